% Standard errors of market_study's changes, both models: the delta method's
% standard error of each change equals sqrt(g' V g) with g the central
% differences of the whole study (both solves) in the parameters, for a
% merger, an affiliation switch, an efficiency at costs implied at observed
% prices (the costs move with the parameters); the table gains a column of
% them; what the errors cannot take is refused by name (exit, entry, many
% markets and draws: test_study_changes_errors).
1;
function m = moved(m, name, h)
  % The market with one named parameter moved by h (quality(1,i): paper i's quality).
  paper = regexp(name, '^quality\(1,(\d+)\)$', 'tokens', 'once');
  if ! isempty(paper)
    i = str2double(paper{1});
    m.quality(i) = m.quality(i) + h;
  else
    m.(name) = m.(name) + h;
  end
end
function c = changes(s, fields)
  c = [];
  for f = fields
    c = [c; s.change.(f{1})(:)];
  end
end

fields = {'price', 'profit', 'readership', 'ad_payment', 'owner_profit', 'total_profit', 'ad_payments', ...
          'consumer_surplus', 'total_surplus'};
observed = [0.25 0.27 0.28 0.26];  % prices the costs are implied at
for daypart = [false true]
  m = demo_market(daypart);
  names = {'beta_0'; 'alpha'; 'beta_2'; 'gamma_same'; 'quality(1,2)'};
  if daypart
    names{end + 1} = 'beta_me';
  end
  P = numel(names);
  A = 0.05 * (eye(P) + 0.3 * (magic(P) / P^2 - 0.5));
  V = A * A';
  % change, how the market as it is is given (a function of the market).
  cases = {
    struct('owner', [1 1 3 4]), @(mk) {'cost', [0.2 0.3 0.15 0.25]}, 'a merger'
    struct('tau', [0 1 1 1]), @(mk) {'owner', [1 1 2 3]}, 'an affiliation switch'
    struct('owner', [1 1 3 4]), @(mk) {'cost', implied_costs(mk, observed, 'covariance', {V, names})}, ...
      'a merger at implied costs'
    struct('owner', [1 1 3 4], 'cost', [0.18 0.27 0.2 0.2]), ...
      @(mk) {'cost', implied_costs(mk, observed, 'covariance', {V, names})}, 'a merger with efficiencies'
  };
  for k = 1:rows(cases)
    [c, as_it_is, what] = cases{k, :};
    what = sprintf('%s, daypart %d', what, daypart);
    s = market_study(m, c, as_it_is(m){:}, 'covariance', {V, names});
    plain = market_study(m, c, as_it_is(m){:});
    assert(isequal(s.change.price, plain.change.price), what);
    % The whole study again at each parameter moved both ways.
    h = 1e-5;
    G = zeros(numel(changes(s, fields)), P);
    for j = 1:P
      up = moved(m, names{j}, h);
      down = moved(m, names{j}, -h);
      G(:, j) = (changes(market_study(up, c, as_it_is(up){:}), fields) - ...
                 changes(market_study(down, c, as_it_is(down){:}), fields)) / (2 * h);
    end
    want = sqrt(sum((G * V) .* G, 2));
    got = [];
    for f = fields
      got = [got; s.change.([f{1} '_se'])(:)];
    end
    assert(all(abs(got - want) <= 1e-6 * max(want) + 1e-5 * want), '%s: largest difference %g', what, ...
           max(abs(got - want)));
    assert(all(want(1:4) > 1e-4), what);  % the prices do move
    % Intervals at the level, the value's shape with a last dimension of 2.
    z = sqrt(2) * erfinv(0.95);
    assert(s.change.price_ci, [s.change.price - z * s.change.price_se, s.change.price + z * s.change.price_se], ...
           1e-15);
    assert(size(s.change.readership_ci), [4 3 2]);
    assert(size(s.change.consumer_surplus_ci), [3 2]);
    assert(size(s.change.total_profit_ci), [1 2]);
    assert(s.uncertainty.names, names);
  end
  % A level of 0.9 narrows the intervals; the errors are the same.
  s95 = market_study(m, struct('owner', [1 1 3 4]), 'covariance', {V, names});
  s90 = market_study(m, struct('owner', [1 1 3 4]), 'covariance', {V, names}, 'level', 0.9);
  assert(s90.change.price_se, s95.change.price_se, 1e-12 * max(s95.change.price_se));
  width = @(s) diff(s.change.price_ci, 1, 2);
  assert(width(s90), width(s95) * erfinv(0.9) / erfinv(0.95), 1e-12);
end

% At costs implied from observed prices the market as it is solves to those
% prices whatever the parameters, so the errors of the study's price changes
% and change of consumer surplus are cost_equilibrium's of the prices after
% and of the change of surplus from the observed prices.
m = demo_market(false);
names = {'beta_0'; 'alpha'; 'gamma_same'; 'gamma_diff'; 'quality(1,1)'};
cv = {diag([0.05 0.08 0.02 0.03 0.02] .^ 2), names};
p = [0.2604 0.2337 0.2774 0.2495];
c = implied_costs(m, p, 'covariance', cv);
e = cost_equilibrium(m, 'cost', c, 'owner', [1 1 2 3], 'covariance', cv, 'surplus_from', p);
s = market_study(m, struct('owner', [1 1 3 4]), 'cost', c, 'covariance', cv);
assert(s.change.price_se, e.price_se, 1e-9 * max(e.price_se));
assert(s.change.consumer_surplus_se, e.surplus_change_se, 1e-9 * max(e.surplus_change_se));

% The table: a column of standard errors when a covariance is given, and
% the table without one as it was.
m = demo_market(false);
cv = {diag([0.01 0.0004]), {'beta_0'; 'alpha'}};
s = market_study(m, struct('owner', [1 1 3 4]), 'covariance', cv);
text = evalc('market_study(m, struct(''owner'', [1 1 3 4]), ''covariance'', cv)');
lines = strsplit(text, "\n");
assert(strcmp(lines{1}, sprintf('%-28s %10s %10s %10s %10s', '', 'before', 'after', 'change', 's.e.')));
want = {sprintf('%-28s %10.4f %10.4f %+10.4f %10.2e', 'Cover price, paper 2', s.before.price(2), ...
                s.after.price(2), s.change.price(2), s.change.price_se(2))
        sprintf('%-28s %10.4f %10.4f %+10.4f %10.2e', 'Consumer surplus', s.before.consumer_surplus(3), ...
                s.after.consumer_surplus(3), s.change.consumer_surplus(3), s.change.consumer_surplus_se(3))
        sprintf('%-28s %10.4f %10.4f %+10.4f', 'Reach', s.before.reach, s.after.reach, s.change.reach)};
for j = 1:numel(want)
  assert(any(strcmp(lines, want{j})), 'the table has no line "%s"', want{j});
end
plain = evalc('market_study(m, struct(''owner'', [1 1 3 4]))');
header = sprintf('%-28s %10s %10s %10s\n', '', 'before', 'after', 'change');
assert(strncmp(plain, header, numel(header)));
assert(isempty(strfind(plain, 's.e.')));

% What the derivatives cannot take, refused by name.
refusals = {
  @() market_study([m; m], struct('owner', [1 1 3 4]), 'covariance', cv, 'market', 2), 'numbered by their order'
  @() market_study(setfield(m, 'market', ones(4, 1)), struct('owner', [1 1 3 4]), 'covariance', cv), 'not stacked'
  @() market_study(m, struct('owner', [1 1 3 4]), 'level', 0.9), 'need ''covariance'''
};
for k = 1:rows(refusals)
  expect_error(refusals{k, 1}, 'newspaper:badOption', refusals{k, 2});
end
disp('1 passed, 0 failed');
