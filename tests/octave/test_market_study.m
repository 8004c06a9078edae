% market_study on a table of changes, both models: each side is the single
% call of market_equilibrium on the market as changed (bit for bit), each
% change the difference of those calls, per paper row (NaN for a paper on
% one side only), per owner label, and for the market; many markets in one
% call give each market's single study; faults of the change are named.
1;

cost = [0.2 0.3 0.15 0.25];
as_it_is = {'owner', {'A', 'B', 'C', 'D'}, 'ad_group', [1 1 2 3], 'cost', cost};
% change, then the market, owners, groups and costs after it, and each row's paper before and after.
entrant = struct('tau', 1, 'quality', 0.1, 'morning', 1, 'cost', 0.22, 'owner', {{'E'}}, 'ad_group', 9);
cases = {
  struct('owner', {{'A', 'A', 'C', 'D'}}), @(m) m, {'A', 'A', 'C', 'D'}, [1 1 2 3], cost, [1:4; 1:4]'
  struct('ad_group', [1 2 3 4]), @(m) m, {'A', 'B', 'C', 'D'}, [1 2 3 4], cost, [1:4; 1:4]'
  struct('cost', 0.9 * cost), @(m) m, {'A', 'B', 'C', 'D'}, [1 1 2 3], 0.9 * cost, [1:4; 1:4]'
  struct('exit', 3), @(m) drop(m, 3), {'A', 'B', 'D'}, [1 1 3], cost([1 2 4]), [1 2 3 4; 1 2 0 3]'
  struct('enter', entrant), @(m) add(m, entrant), {'A', 'B', 'C', 'D', 'E'}, [1 1 2 3 9], [cost 0.22], ...
    [1 2 3 4 0; 1 2 3 4 5]'
  struct('tau', [0 1 1 1]), @(m) setfield(m, 'tau', [0 1 1 1]), {'A', 'B', 'C', 'D'}, [1 1 2 3], cost, [1:4; 1:4]'
  struct('owner', {{'A', 'A', 'C', 'C'}}, 'ad_group', [1 1 1 1], 'exit', 4), @(m) drop(m, 4), {'A', 'A', 'C'}, ...
    [1 1 1], cost(1:3), [1 2 3 4; 1 2 3 0]'
};
function m = drop(m, i)
  keep = setdiff(1:numel(m.tau), i);
  m.tau = m.tau(keep); m.quality = m.quality(keep);
  if ! isempty(m.morning), m.morning = m.morning(keep); end
end
function m = add(m, e)
  m.tau = [m.tau(:)' e.tau]; m.quality = [m.quality(:)' e.quality];
  if ! isempty(m.morning), m.morning = [m.morning(:)' e.morning]; end
end
function d = difference(after, before, rows)
  % after - before per paper row, NaN where a paper is on one side only.
  d = nan(size(rows, 1), size(before, 2));
  for r = 1:size(rows, 1)
    if all(rows(r, :) > 0)
      d(r, :) = after(rows(r, 2), :) - before(rows(r, 1), :);
    end
  end
end

for daypart = [false true]
  market = demo_market(daypart);
  before = market_equilibrium(market, as_it_is{:});
  for k = 1:rows(cases)
    [c, f, owner, group, c_after, rows_want] = cases{k, :};
    what = sprintf('case %d, daypart %d', k, daypart);
    s = market_study(market, c, as_it_is{:});
    after = market_equilibrium(f(market), 'owner', owner, 'ad_group', group, 'cost', c_after);
    assert(all(s.verified), what);
    assert(isequal(s.paper, rows_want), what);
    for field = {'price', 'ad_price', 'paper_share', 'profit', 'owner_profit', 'consumer_surplus', 'owners', 'cost'}
      assert(isequal(s.before.(field{1}), before.(field{1})), '%s: before %s', what, field{1});
      assert(isequal(s.after.(field{1}), after.(field{1})), '%s: after %s', what, field{1});
    end
    d = s.change;
    assert(isequaln(d.price, difference(after.price, before.price, rows_want)), what);
    assert(isequaln(d.readership, difference(after.paper_share, before.paper_share, rows_want)), what);
    assert(isequaln(d.profit, difference(after.profit, before.profit, rows_want)), what);
    pay = @(r) r.ad_price .* r.paper_share(:, 3);
    assert(isequaln(d.ad_payment, difference(pay(after), pay(before), rows_want)), what);
    assert(isequal(d.ad_payments, sum(pay(after)) - sum(pay(before))), what);
    assert(isequal(d.consumer_surplus, after.consumer_surplus - before.consumer_surplus), what);
    assert(isequal(d.total_profit, after.total_profit - before.total_profit), what);
    assert(isequal(d.total_surplus, (after.consumer_surplus(3) + after.total_profit) - ...
                                    (before.consumer_surplus(3) + before.total_profit)), what);
    % Owners of either side, absent ones counted 0.
    labels = unique([before.owners; after.owners], 'stable');
    assert(isequal(d.owners, labels), what);
    for j = 1:numel(labels)
      p = @(r) sum(r.owner_profit(strcmp(r.owners, labels{j})));
      assert(d.owner_profit(j) == p(after) - p(before), '%s: owner %s', what, labels{j});
    end
    % The printed table says what the struct holds.
    text = evalc('market_study(market, c, as_it_is{:})');
    line = sprintf('%-28s %10.4f %10.4f %+10.4f', 'Total surplus', before.consumer_surplus(3) + ...
                   before.total_profit, after.consumer_surplus(3) + after.total_profit, d.total_surplus);
    assert(! isempty(strfind(text, line)), '%s: the table has no line "%s"', what, line);
  end
end

% Many markets: each market's single study.
towns = repmat(demo_market(false), 3, 1);
towns(2).quality = [0.2 0.6 0.4 0];
towns(3).rho = 0.6;
many = market_study(towns, struct('owner', {{'A', 'A', 'C', 'D'}}), as_it_is{:}, 'threads', 2);
for k = 1:3
  one = market_study(towns(k), struct('owner', {{'A', 'A', 'C', 'D'}}), as_it_is{:});
  assert(isequal(many(k).change, one.change) && isequal(many(k).paper, one.paper), 'town %d', k);
end

% Faults of the change.
m = demo_market(false);
expect_error(@() market_study(m, struct('merger', 1)), 'newspaper:badChange', '''merger'' is not a change');
expect_error(@() market_study(m, struct('exit', 5)), 'newspaper:badChange', 'exit should be indices of papers');
expect_error(@() market_study(m, struct('owner', [1 1 2])), 'newspaper:badChange', 'owner should have 4 values');
expect_error(@() market_study(m, struct('exit', 1:4)), 'newspaper:badChange', 'has no paper');
expect_error(@() market_study(m, struct('cost', 'x')), 'newspaper:badChange', 'cost should be finite numbers');
expect_error(@() market_study(m, struct(), 'cost', 'x'), 'newspaper:badCost', 'market_study: option ''cost''');
disp('1 passed, 0 failed');
