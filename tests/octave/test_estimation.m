% The estimation functions as a user calls them: the gradient and Hessian of
% demand_likelihood against central differences of its log-likelihood, a
% seeded Monte Carlo in both models (every estimate within 4 standard errors
% of the truth), the refusals of bad data with market and household named,
% the warnings, the table, and the result struct.
1;
function [m, Z] = market_family(M, seed, daypart)
  % M markets of 1 to 6 papers, prices and two covariates that move across
  % papers (Z, one matrix per market; the qualities are Z * [0.4; 0.8]).
  rand('seed', seed);
  m = struct('tau', cell(1, M));
  Z = cell(1, M);
  for k = 1:M
    n = 1 + mod(k - 1, 6);
    m(k).tau = double(rand(1, n) < 0.5);
    m(k).rho = 0.3 + 0.4 * rand();
    m(k).price = 0.15 + 0.3 * rand(1, n);
    Z{k} = [1 + rand(n, 1), rand(n, 1) - 0.5];
    m(k).quality = (Z{k} * [0.4; 0.8])';
    m(k).beta_0 = -1.2;
    m(k).alpha = 2.0;
    m(k).beta_1 = -0.4;
    m(k).beta_2 = -0.3;
    m(k).beta_3 = 1.0;
    m(k).gamma_same = 0.9;
    m(k).gamma_diff = 0.5;
    m(k).morning = [];
    m(k).beta_me = 0;
    m(k).gamma_same_me = 0;
    if daypart
      m(k).morning = double(rand(1, n) < 0.5);
      m(k).beta_me = 0.25;
      m(k).gamma_same_me = 0.35;
    end
  end
end

function expect_error(f, id, text)
  try
    f();
  catch err
    assert(strcmp(err.identifier, id), 'identifier %s, not %s (%s)', err.identifier, id, err.message);
    assert(! isempty(strfind(err.message, text)), 'message "%s" lacks "%s"', err.message, text);
    return;
  end
  error('no error; expected %s', id);
end

function expect_warning(f, id, text)
  lastwarn('');
  state = warning();
  warning('off', 'all');
  warning('on', id);
  f();
  warning(state);
  [message, got] = lastwarn();
  assert(strcmp(got, id), 'warning %s, not %s', got, id);
  assert(! isempty(strfind(message, text)), 'warning "%s" lacks "%s"', message, text);
end

function [ll, g] = shift_likelihood(m, data, opt, name, step, parametric)
  at = opt{find(strcmp(opt, 'at')) + 1};
  k = strfind(name, 'quality(');
  if ! isempty(k)
    v = sscanf(name, 'quality(%d,%d)');
    m(v(1)).quality(v(2)) += step;
  elseif isfield(at, name)
    at.(name) += step;
  else
    for q = 1:numel(m)
      m(q).(name) += step;
    end
  end
  opt{find(strcmp(opt, 'at')) + 1} = at;
  [ll, g] = demand_likelihood(m, data, opt{:});
end

function t = ifelse_model(daypart)
  t = 'plain';
  if daypart
    t = 'time of day';
  end
end

truth = @(m, names) cellfun(@(f) m(1).(f), names);

%% Gradient and Hessian against central differences of the log-likelihood.
cases = {'plain, types known, parametric', false, 1, true
         'plain, types mixed, per paper', false, 0, false
         'time of day, partly recorded, parametric', true, 0.5, true
         'time of day, types known, per paper', true, 1, false};
for c = 1:rows(cases)
  [name, daypart, recorded, parametric] = cases{c, :};
  [m, Z] = market_family(6, 10 + c, daypart);
  data = simulate_readers(m, 150, 'seed', c, 'type_recorded', recorded);
  opt = {};
  if parametric
    opt = {'covariates', Z, 'at', struct('covariate_1', 0.3, 'covariate_2', 0.7)};
  else
    opt = {'at', struct('beta_2', 0.1)};
  end
  [ll, g, H, names] = demand_likelihood(m, data, opt{:});
  h = 1e-5;
  for j = 1:numel(names)
    shifted = @(step) shift_likelihood(m, data, opt, names{j}, step, parametric);
    [lp, gp] = shifted(h);
    [lm, gm] = shifted(-h);
    assert(abs(g(j) - (lp - lm) / (2 * h)) < 1e-5 * (1 + abs(g(j))), '%s: gradient of %s', name, names{j});
    assert(max(abs(H(:, j) - (gp - gm) / (2 * h))) < 1e-5 * max(abs(H(:))), '%s: Hessian column of %s', name, names{j});
  end
end

%% Monte Carlo: 300 markets of 1 to 6 papers, 400 households each.
names = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'gamma_same', 'gamma_diff'};
for daypart = [false true]
  [m, Z] = market_family(300, 3, daypart);
  data = simulate_readers(m, 400, 'seed', 5 + daypart, 'type_recorded', 0.7);
  est = estimate_demand(m, data, 'covariates', Z, 'covariate_names', {'local', 'pages'});
  assert(est.exit_flag == 1, est.message);
  want = [truth(m, names), 0.4, 0.8];
  shown = [names, {'local', 'pages'}];
  if daypart
    want = [want, 0.25, 0.35];
    shown = [shown, {'beta_me', 'gamma_same_me'}];
  end
  for j = 1:numel(shown)
    at = find(strcmp(est.names, shown{j}));
    z = (est.estimate(at) - want(j)) / est.se(at);
    assert(abs(z) < 4, '%s: %s is %.4f, %.1f standard errors from %.4f', ifelse_model(daypart), shown{j}, ...
           est.estimate(at), z, want(j));
    assert(abs(est.robust_se(at) / est.se(at) - 1) < 0.5, 'robust and model standard errors of %s', shown{j});
  end
  assert(est.markets(7).alpha, est.parameters.alpha);
  assert(est.markets(7).quality, (Z{7} * [est.parameters.local; est.parameters.pages])', 1e-12);
end
% Per-paper qualities: the common parameters and every quality.
m = market_family(120, 4, false);
data = simulate_readers(m, 400, 'seed', 9);
est = estimate_demand(m, data);
assert(est.exit_flag == 1, est.message);
assert(isequal(est.fixed, {'beta_0', 'alpha', 'beta_1'}));
for k = 1:numel(m)
  base = m(k).beta_0 - m(k).alpha * m(k).price + m(k).beta_1 * m(k).tau;  % the qualities are net of these
  for i = 1:numel(m(k).tau)
    at = find(strcmp(est.names, sprintf('quality(%d,%d)', k, i)));
    z = (est.estimate(at) - m(k).quality(i)) / est.se(at);
    assert(abs(z) < 4.5, 'quality(%d,%d): %.1f standard errors off', k, i, z);
  end
end
assert(all(isnan(est.robust_se(5:end))));
household = estimate_demand(m, data, 'cluster', 'household', 'starts', 1);
assert(all(isfinite(household.robust_se)));
assert(abs(household.estimate - est.estimate) < 1e-6 * max(1, abs(est.estimate)));
assert(size(est.covariance), [numel(est.names), numel(est.names)]);
assert(est.covariance_names, est.names);

% Types never recorded: the mixture alone identifies beta_2 and beta_3, also
% from a first start where the two types look alike (beta_2 = beta_3 = 0).
mixed = simulate_readers(m(1:30), 2000, 'seed', 12, 'type_recorded', 0);
est = estimate_demand(m(1:30), mixed, 'display', 'off');
assert(isempty(est.not_identified), 'held: %s', strjoin(est.not_identified, ', '));
assert(est.exit_flag == 1, est.message);
for j = 1:2
  z = (est.estimate(j) - [m(1).beta_2, m(1).beta_3](j)) / est.se(j);
  assert(abs(z) < 4, '%s, types never recorded: %.1f standard errors off', est.names{j}, z);
end

% Survey weights: doubling every weight doubles the log-likelihood, leaves the
% estimates and the robust errors as they are, and divides the model errors by sqrt(2).
w = data;
for k = 1:numel(w)
  w(k).weight = 2 * ones(size(w(k).reads, 1), 1);
end
heavy = estimate_demand(m, w, 'fixed', 'quality', 'starts', 1);
light = estimate_demand(m, data, 'fixed', 'quality', 'starts', 1);
assert(heavy.loglik, 2 * light.loglik, 1e-9 * abs(light.loglik));
assert(heavy.estimate, light.estimate, 1e-7);
assert(heavy.se, light.se / sqrt(2), 1e-7);
assert(heavy.robust_se, light.robust_se, 1e-7);

%% Bad data, refused with the market and household named.
[m, Z] = market_family(3, 1, false);
data = simulate_readers(m, 5, 'seed', 1);
bad = {
  'a household reading a paper its market lacks', @(d) setfield(d, {2}, 'reads', [d(2).reads, [false; false; true; false; false]]), ...
      'newspaper:badData', 'market 2, household 3 reads paper 3, but the market has 2 papers'
  'NaN in reads', @(d) setfield(d, {3}, 'reads', subsasgn(double(d(3).reads), substruct('()', {4, 2}), NaN)), ...
      'newspaper:badData', 'market 3, household 4: reads(4, 2) is NaN'
  'a column short', @(d) setfield(d, {3}, 'reads', d(3).reads(:, 1:2)), ...
      'newspaper:badData', 'market 3: reads should have 3 columns, one per paper; it has 2'
  'a type of 2', @(d) setfield(d, {1}, 'type', [0; 1; 2; 0; 1]), ...
      'newspaper:badData', 'market 1, household 3: the type is 2'
  'types of another size', @(d) setfield(d, {2}, 'type', [0; 1]), ...
      'newspaper:badData', 'market 2: type has 2 values, but reads has 5 households'
  'a negative weight', @(d) setfield(d, {2}, 'weight', [1; 1; 1; 1; -1]), ...
      'newspaper:badData', 'market 2, household 5: the weight is -1'
  'a NaN weight', @(d) setfield(d, {1}, 'weight', [1; NaN; 1; 1; 1]), ...
      'newspaper:badData', 'market 1, household 2: the weight is NaN'
  'data of two markets for three', @(d) d(1:2), ...
      'newspaper:badData', 'one element per market (3); it has 2'
  'no reads field', @(d) rmfield(d, 'reads'), ...
      'newspaper:badData', 'the data have no field reads'
  'no positive weight anywhere', @(d) arrayfun(@(x) setfield(x, 'weight', zeros(5, 1)), d), ...
      'newspaper:badData', 'no household with a positive weight'};
for c = 1:rows(bad)
  expect_error(@() estimate_demand(m, bad{c, 2}(data), 'fixed', 'quality'), bad{c, 3}, bad{c, 4});
end
badm = {
  'a NaN price', setfield(m, {2}, 'price', [0.2 NaN]), 'newspaper:badMarket', 'market 2: the price should be 2 finite numbers'
  'rho above 1', setfield(m, {3}, 'rho', 1.5), 'newspaper:badMarket', 'market 3: rho should be a share of households'
  'no prices', rmfield(m, 'price'), 'newspaper:badMarket', 'the markets have no field price'
  'a fixed parameter missing', rmfield(m, 'beta_3'), 'newspaper:badMarket', 'market 1 has no beta_3, which is held fixed'};
for c = 1:rows(badm)
  expect_error(@() estimate_demand(badm{c, 2}, data, 'fixed', {'quality', 'beta_3'}), badm{c, 3}, badm{c, 4});
end
expect_error(@() estimate_demand(m, data, 'fixed', 'MC'), 'newspaper:badOption', 'a_h, a_l and MC do not enter reading choices');
expect_error(@() estimate_demand(m, data, 'cluster', 'town'), 'newspaper:badOption', '''cluster'' should be');
expect_error(@() estimate_demand(m, data, 'start', struct('alpha', -1), 'covariates', Z), ...
             'newspaper:badOption', 'the start of alpha lies outside its bounds');

%% Warnings that name what the data leave open.
one = m;
for k = 1:numel(one)
  one(k).tau(:) = 1;
end
d1 = simulate_readers(one, 300, 'seed', 2);
expect_warning(@() estimate_demand(one, d1, 'fixed', {'quality', 'beta_1', 'beta_3'}, 'display', 'off'), 'newspaper:notIdentified', ...
               'gamma_diff is not identified by these data');
expect_warning(@() estimate_demand(m, data, 'fixed', 'quality', 'max_iterations', 0, 'display', 'off'), 'newspaper:notVerified', ...
               'the iteration limit (0) was reached');
quiet = simulate_readers(m, 300, 'seed', 4);
quiet(2).reads(:, 1) = false;
expect_warning(@() estimate_demand(m, quiet, 'display', 'off'), 'newspaper:noReaders', 'market 2: no household reads paper 1');

%% The table.
m = market_family(20, 6, false);
data = simulate_readers(m, 300, 'seed', 3);
out = evalc('estimate_demand(m, data, ''fixed'', {''quality'', ''beta_0'', ''alpha'', ''beta_1''})');
lines = strsplit(out, "\n");
lines = lines(! cellfun('isempty', lines));  % blank lines aside
assert(strcmp(lines{1}, 'Maximum likelihood estimates of reader demand'));
assert(strcmp(lines{2}(1:60), '20 markets, 6000 households (types recorded for 100%), log-l'));
assert(strncmp(lines{3}, 'Exit flag 1: a verified maximum', 31));
assert(strcmp(lines{4}, 'parameter            estimate   std. error    robust (market)         z'));
assert(! isempty(regexp(lines{5}, '^beta_2 +-?\d+\.\d{5} +\d+\.\d{5} +\d+\.\d{5} +-?\d+\.\d{2}$', 'once')));
assert(strcmp(lines{9}, 'Held fixed: beta_0, alpha, beta_1, quality'));
printf('estimation tests passed\n');
