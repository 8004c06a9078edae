% One equilibrium solve for any owners, advertising groups and a cost per
% paper, as a user calls it: a table of ownerships x groups x costs in both
% models, every equilibrium judged by each owner's profit alone
% (tests/octave/ownership_profit.m, judge_ownership.m), costs implied at
% those equilibria under the same groups recovering the known ones, labels of
% every form giving the integer owners' bits, the alias and the batch giving
% the single call's bits for any thread count, and errors that name the option.
1;

% Papers 1, 2 have affiliation 0, papers 3, 4 affiliation 1.
cost = [0.2 0.3 0.15 0.25];
cases = {
  'competition',                   [1 2 3 4], [1 2 3 4], cost
  'merger across affiliations',    [1 2 1 3], [1 2 3 4], cost
  'JOA of two papers',             [1 2 3 4], [1 1 2 3], cost
  'JOA of three papers',           [1 2 3 4], [1 1 1 2], cost
  'JOA across affiliations',       [1 2 3 4], [1 2 1 3], cost
  'merger and JOA',                [1 1 2 3], [1 1 2 3], cost
  'merger and a JOA with a rival', [1 1 2 3], [1 2 2 3], cost
  'one owner, a JOA',              [1 1 1 1], [1 1 2 3], cost
  'JOA at one cost',               [1 2 3 4], [1 1 2 3], 0.2
};
judged = 0;
batch_markets = struct([]);
batch_owner = {}; batch_group = {}; batch_cost = {}; single = {};
for daypart = [false true]
  base = demo_market(daypart);
  for k = 1:rows(cases)
    [what, owner, group, c] = cases{k, :};
    what = sprintf('%s, %s', what, {'plain', 'time of day'}{daypart + 1});
    market = setfield(base, 'MC', c .* ones(1, 4));   % the costs as the market's MC, for the judges
    r = market_equilibrium(base, 'owner', owner, 'ad_group', group, 'cost', c);
    assert(r.exit_flag, 1, what);
    % Each owner's profit is maximal in its prices, by profits alone.
    [ok, scaled, noise] = judge_ownership(market, r.price, owner, group);
    assert(ok && scaled <= r.diagnostics.threshold + noise, '%s: not an equilibrium by profits', what);
    [op, profit, S, A] = ownership_profit(market, r.price, owner, group);
    [~, at] = unique(owner, 'first');
    assert(max(abs(r.owner_profit' - op(owner(sort(at))))) < 1e-14, what);
    assert(max(abs([r.profit' - profit, r.paper_share(:, 3)' - S, r.ad_price' - A])) < 1e-14, what);
    assert(isequal(r.cost, c(:) .* ones(4, 1)) && isequal(r.owners, owner(sort(at))'), what);
    % The same point from the market's MC per paper; the surplus at it.
    assert(isequal(r.price, market_equilibrium(market, 'owner', owner, 'ad_group', group).price), what);
    assert(isequal(r.consumer_surplus, consumer_surplus(base, r.price)), what);
    % Costs implied at the equilibrium under the same owners and groups are the known ones.
    implied = implied_costs(base, r.price, 'owner', owner, 'ad_group', group);
    assert(max(abs(implied.cost' - c .* ones(1, 4))) < 1e-10, '%s: implied costs', what);
    % Labels of any form: text owners, scrambled numeric groups, the bits of the integer ids.
    names = {'Post', 'Star', 'Sun', 'Bee'};
    t = market_equilibrium(base, 'owner', names(owner), 'ad_group', 100 - 7 * group, 'cost', c);
    assert(isequal(t.price, r.price) && isequal(t.owner_profit, r.owner_profit), '%s: labels', what);
    assert(isequal(t.owners, names(owner(sort(at)))'), what);
    % The alias: the same struct.
    assert(isequal(cost_equilibrium(base, 'owner', owner, 'ad_group', group, 'cost', c), r), '%s: alias', what);
    judged++;
    batch_markets = [batch_markets, base];
    batch_owner{end + 1} = names(owner);
    batch_group{end + 1} = 100 - 7 * group;
    batch_cost{end + 1} = c;
    single{end + 1} = t;
  end
end
printf('%d equilibria judged by profits\n', judged);

% One cost per owner under a joint operating agreement across owners: the
% merged owner's cost, and the others', recovered per owner.
for daypart = [false true]
  base = demo_market(daypart);
  r = market_equilibrium(base, 'owner', {'M', 'M', 'G', 'H'}, 'ad_group', [1 2 2 3], 'cost', [0.2 0.2 0.15 0.25]);
  c = implied_costs(base, r.price, 'owner', {'M', 'M', 'G', 'H'}, 'ad_group', [1 2 2 3], 'per', 'owner');
  assert(r.exit_flag == 1 && max(abs(c.owner_cost' - [0.2 0.15 0.25])) < 1e-10 && c.residual < 1e-12);
  assert(isequal(c.owners, {'M'; 'G'; 'H'}));
end

% Exit: paper 4 leaves a market with a JOA of papers 1 and 2.
exit_market = newspaper_market(demo_market(false), 'tau', [0 0 1], 'quality', [0.6 0.2 0.4]);
r = market_equilibrium(exit_market, 'ad_group', [1 1 2], 'cost', cost(1:3));
m3 = setfield(exit_market, 'MC', cost(1:3));
[ok, scaled, noise] = judge_ownership(m3, r.price, 1:3, [1 1 2]);
assert(r.exit_flag == 1 && ok && scaled <= r.diagnostics.threshold + noise);

% The batch: every field of the single call, bit for bit, for any thread count.
fields = {'price', 'ad_price', 'paper_share', 'reach', 'profit', 'owner_profit', 'total_profit', 'exit_flag', ...
          'message', 'diagnostics', 'owner', 'ad_group', 'owners', 'cost', 'consumer_surplus'};
for threads = [1 2 0]
  b = batch_cost_equilibrium(batch_markets, 'owner', batch_owner, 'ad_group', batch_group, 'cost', batch_cost, ...
                             'threads', threads);
  for k = 1:numel(single)
    assert(isempty(b(k).identifier), 'market %d: %s', k, b(k).message);
    for f = fields
      assert(isequal(b(k).(f{1}), single{k}.(f{1})), 'market %d, %d threads: %s differs', k, threads, f{1});
    end
  end
end

% batch_equilibrium with owners and groups: market_equilibrium's bits at the markets' MC.
alone = cellfun(@(o, g, k) market_equilibrium(batch_markets(k), 'owner', o, 'ad_group', g), batch_owner, ...
                batch_group, num2cell(1:numel(batch_owner)), 'UniformOutput', false);
for threads = [1 0]
  b = batch_equilibrium(batch_markets, 'owner', batch_owner, 'ad_group', batch_group, 'threads', threads);
  for k = 1:numel(alone)
    assert(isequal(b(k).price, alone{k}.price) && isequal(b(k).owner_profit, alone{k}.owner_profit) && ...
           isequal(b(k).consumer_surplus, alone{k}.consumer_surplus), 'batch_equilibrium, market %d', k);
  end
end
expect_error(@() batch_equilibrium(batch_markets, 'owner', batch_owner, 'price_collusion', 1), ...
             'newspaper:batch_option', '''owner'' and ''ad_group'' take the place');

% Errors name the option, under its identifier.
m = demo_market(false);
expect_error(@() market_equilibrium(m, 'owner', {'a', 'b'}), 'newspaper:badOwner', 'option ''owner''');
expect_error(@() market_equilibrium(m, 'owner', [1 NaN 2 3]), 'newspaper:badOwner', 'option ''owner''');
expect_error(@() cost_equilibrium(m, 'ad_group', 'abcd'), 'newspaper:badAdGroup', 'option ''ad_group''');
expect_error(@() cost_equilibrium(m, 'cost', [1 2 3]), 'newspaper:badCost', 'option ''cost''');
expect_error(@() market_demand(m, 0.3, 'cost', 'x'), 'newspaper:badCost', 'option ''cost''');
expect_error(@() implied_costs(m, [0.3 0.3 0.3 0.3], 'ad_group', {'a', 'b', 'c'}), 'newspaper:badAdGroup', ...
             'option ''ad_group''');
b = batch_cost_equilibrium([m m], 'owner', {[1 2 3], [1 1 2 3]});
assert(strcmp(b(1).identifier, 'newspaper:badOwner') && isempty(b(2).identifier));
assert(strcmp(b(1).message, ['batch_cost_equilibrium: option ''owner'' must give a label for each of the 4 ' ...
                             'papers; it has 3 values']));
disp('1 passed, 0 failed');
