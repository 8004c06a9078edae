% The estimation functions as a user calls them: the gradient and Hessian of
% demand_likelihood against central differences of its log-likelihood, a
% seeded Monte Carlo in both models (every estimate within 4 standard errors
% of the truth), the refusals of bad data with market and household named,
% the warnings, the table, and the result struct.
1;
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
  [m, Z] = estimation_markets(6, 10 + c, daypart);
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
  [m, Z] = estimation_markets(300, 3, daypart);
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
m = estimation_markets(120, 4, false);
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
[m, Z] = estimation_markets(3, 1, false);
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
m = estimation_markets(20, 6, false);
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
%% Market readership: gradients against central differences of the objective.
rcases = {'plain, parametric, readership alone', false, 'parametric', false
          'plain, inverted, readership alone', false, 'per_paper', false
          'time of day, parametric, with households', true, 'parametric', true
          'time of day, inverted, with households', true, 'per_paper', true};
for c = 1:rows(rcases)
  [name, daypart, route, with_households] = rcases{c, :};
  [m, Z] = estimation_markets(7, 20 + c, daypart);
  agg = simulate_readers(m, 300, 'seed', c, 'form', 'readership');
  data = [];
  if with_households
    data = simulate_readers(m, 100, 'seed', 40 + c, 'type_recorded', 0.5);
    agg(2).share = [];  % market 2 by its households alone
  end
  agg(3).reach = [];    % market 3 without its reach
  opt = {'readership', agg, 'covariates', Z, 'quality', route};
  if strcmp(route, 'parametric')
    opt = [opt, {'at', struct('covariate_1', 0.3, 'covariate_2', 0.7)}];
  else
    opt = [opt, {'at', struct('beta_2', 0.1, 'beta_3', 0.6)}];
  end
  [ll, g, H, names] = demand_likelihood(m, data, opt{:});
  assert(H, H', 1e-10 * max(abs(H(:))));
  h = 1e-6;
  for j = 1:numel(names)
    shifted = @(step) shift_likelihood(m, data, opt, names{j}, step, true);
    lp = shifted(h);
    lm = shifted(-h);
    assert(abs(g(j) - (lp - lm) / (2 * h)) < 1e-6 * (1 + abs(g(j))), '%s: gradient of %s', name, names{j});
  end
end

%% Monte Carlo from market readership with co-readership alone (no reach, no
%% households): 300 markets of 1 to 6 papers, 400 households behind each tabulation.
for daypart = [false true]
  [m, Z] = estimation_markets(300, 3, daypart);
  agg = simulate_readers(m, 400, 'seed', 7 + daypart, 'form', 'readership');
  agg = rmfield(agg, 'reach');
  for route = {'parametric', 'per_paper'}
    est = estimate_demand(m, [], 'readership', agg, 'covariates', Z, 'covariate_names', {'local', 'pages'}, ...
                          'quality', route{1}, 'display', 'off');
    assert(est.exit_flag == 1, est.message);
    common = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'gamma_same', 'gamma_diff'};
    shown = [common, {'local', 'pages'}];
    want = [truth(m, common), 0.4, 0.8];
    if daypart
      shown = [shown, {'beta_me', 'gamma_same_me'}];
      want = [want, 0.25, 0.35];
    end
    for j = 1:numel(shown)
      at = find(strcmp(est.names, shown{j}));
      z = (est.estimate(at) - want(j)) / est.se(at);
      assert(abs(z) < 4, '%s, %s readership: %s is %.4f, %.1f standard errors from %.4f', ifelse_model(daypart), ...
             route{1}, shown{j}, est.estimate(at), z, want(j));
    end
    assert(est.J_pvalue > 0.001, 'J = %.1f on %d degrees of freedom', est.J, est.J_dof);
  end
  % The inverted qualities reproduce every tabulated share at the estimates.
  [~, model] = simulate_readers(est.markets, 0);
  assert(max(abs(vertcat(model.share) - vertcat(agg.share))) < 1e-10);
  assert(est.iv.first_stage.instruments, 0);
end

%% Bad market readership, refused with the market (and paper) named.
[m, Z] = estimation_markets(3, 1, false);
agg = simulate_readers(m, 200, 'seed', 1, 'form', 'readership');
badr = {
  'a paper nobody reads, qualities inverted', @(a) setfield(a, {3}, 'share', [0.2; 0; 0.3]), 'per_paper', ...
      'market 3, paper 2: nobody reads it (share 0), but the inversion of the qualities needs a share strictly between 0 and 1'
  'a NaN share', @(a) setfield(a, {2}, 'share', [NaN; 0.2]), 'parametric', ...
      'market 2, paper 1: the readership share is NaN'
  'shares of another size', @(a) setfield(a, {2}, 'share', [0.1; 0.2; 0.3]), 'parametric', ...
      'market 2: the readership share has 3 values, but the market has 2 papers'
  'a co-readership of another size', @(a) setfield(a, {3}, 'co_readership', eye(2)), 'parametric', ...
      'market 3: co_readership is 2 x 2, but the market has 3 papers'
  'co-readership of a market of one paper', @(a) setfield(a, {1}, 'co_readership', 0.3), 'per_paper', ...
      'market 1: the market has one paper, so it has no co-readership'
  'a NaN co-readership', @(a) setfield(a, {3}, 'co_readership', subsasgn(a(3).co_readership, substruct('()', {1, 3}), NaN)), 'parametric', ...
      'market 3, papers 1 and 3: the co-readership is NaN'
  'a NaN reach', @(a) setfield(a, {2}, 'reach', NaN), 'parametric', ...
      'market 2: the reach is NaN'
  'no survey size', @(a) setfield(a, {2}, 'households', []), 'parametric', ...
      'market 2: households (the survey size behind the readership) should be one positive number'
  'tabulations of two markets for three', @(a) a(1:2), 'parametric', ...
      'one element per market (3); it has 2'};
for c = 1:rows(badr)
  expect_error(@() estimate_demand(m, [], 'readership', badr{c, 2}(agg), 'covariates', Z, 'quality', badr{c, 3}), ...
               'newspaper:badData', badr{c, 4});
end
% The shares' moment covariance of a market of two papers: S N = Cov(read 1, read 2, read both).
two = m(2);
ag2 = simulate_readers(two, 500, 'seed', 3, 'form', 'readership');
[~, model] = simulate_readers(two, 0);
s = model.share;
b = model.co_readership(1, 2);
want = [s(1) * (1 - s(1)), b - s(1) * s(2), b * (1 - s(1))
        b - s(1) * s(2), s(2) * (1 - s(2)), b * (1 - s(2))
        b * (1 - s(1)), b * (1 - s(2)), b * (1 - b)] / 500;
engines = fullfile(fileparts(which('demand')), 'private');
addpath(engines);   % the engine itself, from the private folder
paper = [two.tau(:), zeros(2, 1), two.quality(:), two.price(:)];
theta = [two.beta_0, two.alpha, two.beta_1, two.beta_2, two.beta_3, 0, two.gamma_same, two.gamma_diff, 0];
parameter_table = [(0:8)', zeros(9, 1), zeros(9, 1), -inf(9, 1), inf(9, 1)];
[~, ~, ~, S, moments] = estimation_mex(4, 2, paper, [0, two.rho, theta, 0, 0], zeros(0, 3), parameter_table, zeros(0, 1), ...
                                       [0, 1, 1, 0, 0], [1, 0, 0, 1, 500], [ag2.share; 0; ag2.co_readership(:)], eye(3)(:));
assert(reshape(S, 3, 3), want, 1e-14);
assert(moments, [s; b], 1e-14);
% Qualities inverted: the one moment is the co-readership, its covariance
% through the inversion: [-d(model co-readership)/d(tabulated shares), 1]
% (central differences) against Cov(read 1, read 2, read both) at the tabulated shares.
inverted = @(shares) estimation_mex(4, 2, paper, [0, two.rho, theta, 0, 0], zeros(0, 3), parameter_table, zeros(0, 1), ...
                                    [0, 1, 1, 0, 0], [1, 1, 0, 1, 500], [shares; 0; ag2.co_readership(:)], 1);
[~, q, ~, S, co_model] = inverted(ag2.share);
s = ag2.share;
b = co_model;
cov3 = [s(1) * (1 - s(1)), b - s(1) * s(2), b * (1 - s(1))
        b - s(1) * s(2), s(2) * (1 - s(2)), b * (1 - s(2))
        b * (1 - s(1)), b * (1 - s(2)), b * (1 - b)];
T = [0, 0, 1];
for i = 1:2
  e = zeros(2, 1);
  e(i) = 1e-6;
  [~, ~, ~, ~, up] = inverted(s + e);
  [~, ~, ~, ~, down] = inverted(s - e);
  T(i) = -(up - down) / 2e-6;
end
assert(S, T * cov3 * T' / 500, -1e-6);
rmpath(engines);
% One-step and two-step weights: the same truth, the efficient errors no larger.
[m, Z] = estimation_markets(120, 8, false);
agg = simulate_readers(m, 400, 'seed', 11, 'form', 'readership');
one = estimate_demand(m, [], 'readership', agg, 'covariates', Z, 'weighting', 'one-step', 'display', 'off');
two = estimate_demand(m, [], 'readership', agg, 'covariates', Z, 'display', 'off');
assert(one.exit_flag == 1 && two.exit_flag == 1);
assert(all(two.se <= 1.05 * one.se), 'the efficient weights give larger errors');
assert(isnan(one.J_pvalue) && two.J_pvalue > 0.001);
% The same bits on one thread and on every core.
lone = estimate_demand(m, [], 'readership', agg, 'covariates', Z, 'quality', 'per_paper', 'threads', 1, 'display', 'off');
all_cores = estimate_demand(m, [], 'readership', agg, 'covariates', Z, 'quality', 'per_paper', 'threads', 0, 'display', 'off');
assert(isequal(lone.estimate, all_cores.estimate) && isequal(lone.se, all_cores.se) && isequal(lone.J, all_cores.J));
% Households and tabulations together: the sum of the log-likelihood and the moments' objective.
data = simulate_readers(m, 200, 'seed', 12);
both = estimate_demand(m, data, 'readership', agg, 'covariates', Z, 'display', 'off');
alone = estimate_demand(m, data, 'covariates', Z, 'display', 'off');
assert(both.exit_flag == 1, both.message);
assert(all(both.se < alone.se) && all(both.se < two.se));
assert(abs(both.estimate - alone.estimate) < 4 * alone.se);
% Per paper: the tabulated half of the markets inverted, the other half's
% qualities estimated from their households, every market's households in
% the likelihood (those of the tabulated half at their inverted qualities).
half = agg;
[half(61:end).share] = deal([]);
mixed = estimate_demand(m, data, 'readership', half, 'covariates', Z, 'quality', 'per_paper', 'display', 'off');
assert(mixed.exit_flag == 1, mixed.message);
common = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'gamma_same', 'gamma_diff', 'covariate_1', 'covariate_2'};
want = [truth(m, common(1:7)), 0.4, 0.8];
for j = 1:numel(common)
  at = find(strcmp(mixed.names, common{j}));
  assert(abs(mixed.estimate(at) - want(j)) < 4 * mixed.se(at), 'both forms, per paper: %s', common{j});
end
assert(sum(strncmp(mixed.names, 'quality(', 8)), sum(cellfun(@numel, {m(61:end).tau})));
[~, model] = simulate_readers(mixed.markets(1:60), 0);
assert(max(abs(vertcat(model.share) - vertcat(half(1:60).share))) < 1e-10);
% The table alone (these starts reach two maxima: the warning says so).
weak = warning('off', 'newspaper:weakIdentification');
out = evalc('estimate_demand(m, [], ''readership'', agg, ''covariates'', Z, ''quality'', ''per_paper'')');
warning(weak);
lines = strsplit(out, "\n");
assert(strcmp(lines{1}, 'Minimum distance estimates of reader demand (two-step weights)'));
assert(! isempty(regexp(lines{2}, '^120 markets, \d+ readership moments, J \d+\.\d{4} \(\d+ degrees of freedom, p = \d\.\d{3}\)$', 'once')));
assert(any(strncmp(lines, 'Mean utilities on covariates and price by least squares (420 papers, no instruments)', 80)));

%% Monte Carlo of inverted qualities within the condition of their labelling:
%% rho from 0.1 to 0.9, 60 markets of 1 to 6 papers, 30000 households behind
%% each tabulation (shares and co-readership), quality from two covariates.
%% Every replication keeps a verified maximum whose labelling is told apart
%% (est.labelling.gap at least 16, no warning), every estimate (the search's
%% and the regression's) lies within 4 standard errors of the truth, and
%% starts in other labellings end at the same maximum.
rand('seed', 21);
wide = struct('tau', cell(1, 60));
Zw = cell(1, 60);
for k = 1:60
  n = 1 + mod(k - 1, 6);
  Zw{k} = [rand(n, 1), 2 * rand(n, 1)];
  wide(k).tau = double(rand(1, n) < 0.5);
  wide(k).rho = 0.1 + 0.8 * rand();
  wide(k).quality = (Zw{k} * [0.5; 0.3])';
  wide(k).price = 0.15 + 0.3 * rand(1, n);
end
for f = {'beta_0', -1; 'alpha', 2.5; 'beta_1', -0.6; 'beta_2', -0.3; 'beta_3', 1.2; 'gamma_same', 1; 'gamma_diff', 0.5}'
  [wide.(f{1})] = deal(f{2});
end
shown = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'gamma_same', 'gamma_diff', 'local', 'pages'};
want = [truth(wide, shown(1:7)), 0.5, 0.3];
% Starts in the other labellings: d = (beta_2, beta_2 + beta_3) of the other
% sign, and of the other sign in tau 1 only.
swapped = {struct('beta_2', 0.3, 'beta_3', -1.2, 'gamma_same', 1, 'gamma_diff', 0.5), ...
           struct('beta_2', -0.3, 'beta_3', -0.6, 'gamma_same', 1, 'gamma_diff', 0.5)};
for r = 1:4
  tab = rmfield(simulate_readers(wide, 30000, 'seed', r, 'form', 'readership'), 'reach');
  opt = {'readership', tab, 'covariates', Zw, 'covariate_names', {'local', 'pages'}, 'quality', 'per_paper', ...
         'starts', 1, 'display', 'off'};
  lastwarn('');
  est = estimate_demand(wide, [], opt{:});
  assert(est.exit_flag == 1, est.message);
  assert(est.labelling.gap >= 16, 'replication %d: labelling gap %.3g', r, est.labelling.gap);
  assert(! strcmp(nthargout(2, @lastwarn), 'newspaper:weakIdentification'));
  for j = 1:numel(shown)
    at = find(strcmp(est.names, shown{j}));
    z = (est.estimate(at) - want(j)) / est.se(at);
    assert(abs(z) < 4, 'replication %d: %s is %.4f, %.1f standard errors from %.4f', r, shown{j}, ...
           est.estimate(at), z, want(j));
  end
  for s = 1:numel(swapped)
    other = estimate_demand(wide, [], opt{:}, 'start', swapped{s});
    assert(other.exit_flag == 1 && all(abs(other.estimate - est.estimate) < 0.01 * est.se), ...
           'replication %d: start %d in another labelling ends elsewhere', r, s);
  end
end
% One-step weights: the gap is still measured with the efficient weights,
% so it tells the labellings apart as clearly.
lastwarn('');
one = estimate_demand(wide, [], opt{:}, 'weighting', 'one-step');
assert(one.exit_flag == 1 && one.labelling.gap >= 16, 'one-step: labelling gap %.3g', one.labelling.gap);
assert(abs(one.labelling.gap - est.labelling.gap) < 0.5 * est.labelling.gap);
assert(! strcmp(nthargout(2, @lastwarn), 'newspaper:weakIdentification'));

%% The supply side: costs from shifters, prices at their equilibrium under
%% each market's ownership, the implied costs and their regression recover the shifters' coefficients.
[m, Z] = estimation_markets(12, 30, false);
W = cell(1, numel(m));
owner = cell(1, numel(m));
for k = 1:numel(m)
  n = numel(m(k).tau);
  W{k} = [rand(n, 1), rand(n, 1) - 0.5];
  m(k).a_h = 0.4;
  m(k).a_l = 0.2;
  m(k).MC = (0.1 + W{k} * [0.2; -0.1])';
  owner{k} = 1:n;
  if n >= 3
    owner{k}(2) = 1;  % papers 1 and 2 under one owner
  end
end
eq = batch_cost_equilibrium(m, 'owner', owner);
assert(all([eq.exit_flag] == 1));
for k = 1:numel(m)
  m(k).price = eq(k).price;
end
r = estimate_costs(m, 'owner', owner, 'shifters', W, 'shifter_names', {'newsprint', 'wages'});
assert(r.names', {'constant', 'newsprint', 'wages'});
assert(r.estimate, [0.1; 0.2; -0.1], 1e-8);
assert(all(r.used) && r.r2 > 1 - 1e-12);
out = evalc('estimate_costs(m, ''owner'', owner, ''shifters'', W)');
assert(strncmp(out, "Implied marginal costs regressed on cost shifters\n12 markets, 42 papers, R^2 1.0000", 83));
% Competitive pricing assumed where papers 1 and 2 share an owner: other costs, the regression no longer exact.
wrong = estimate_costs(m, 'shifters', W);
assert(wrong.r2 < 1 - 1e-6);

% Several maxima: tabulations alone with inverted qualities, where the
% types' roles are weakly told apart, against the likelihood of households.
rand('seed', 3);
towns = struct('tau', {});
for k = 1:150
  n = 2 + mod(k, 4);
  z = [rand(n, 1), 2 * rand(n, 1)];
  towns(k).tau = double(rand(1, n) < 0.5);
  towns(k).rho = 0.3 + 0.4 * rand();
  towns(k).quality = (z * [0.5; 0.3])';
  towns(k).price = 0.1 + 0.3 * rand(1, n);
end
for f = {'beta_0', -1; 'alpha', 2.5; 'beta_1', -0.6; 'beta_2', -0.3; 'beta_3', 1.2; 'gamma_same', 1; 'gamma_diff', 0.5}'
  [towns.(f{1})] = deal(f{2});
end
tab = rmfield(simulate_readers(towns, 400, 'seed', 5, 'form', 'readership'), 'reach');
expect_warning(@() estimate_demand(towns, [], 'readership', tab, 'display', 'off'), 'newspaper:weakIdentification', ...
               'the types'' roles (beta_2, beta_2 + beta_3 of other signs) are told apart only weakly');
weak = warning('off', 'newspaper:weakIdentification');
inverted = estimate_demand(towns, [], 'readership', tab, 'display', 'off');
warning(weak);
assert(inverted.maxima, 2);
assert(inverted.labelling.gap >= 0 && inverted.labelling.gap < 16 && ! isempty(inverted.labelling.maxima));
% One rho in every market: the labellings are not told apart, and the warning names rho.
[towns.rho] = deal(0.5);
tab = rmfield(simulate_readers(towns, 400, 'seed', 5, 'form', 'readership'), 'reach');
expect_warning(@() estimate_demand(towns, [], 'readership', tab, 'display', 'off'), 'newspaper:weakIdentification', ...
               'rho is 0.5 in every market');
lastwarn('');
households = estimate_demand(towns, simulate_readers(towns, 400, 'seed', 5), 'fixed', 'quality', 'display', 'off');
assert(households.maxima, 1);
assert(! strcmp(nthargout(2, @lastwarn), 'newspaper:weakIdentification'));

% The advertising values from the pricing conditions.  Markets whose costs
% are the shifters times known coefficients (no constant) plus, in the
% Monte Carlo, a cost shock per paper; prices at the competitive equilibrium.
rand('seed', 7);
randn('seed', 7);
M = 300;
supply = cell(1, M);
W = cell(1, M);
Z = cell(1, M);
shock = cell(1, M);
for k = 1:M
  n = 2 + mod(k - 1, 3);
  W{k} = [0.5 + rand(n, 1), rand(n, 1)];
  Z{k} = [rand(n, 1), 2 * rand(n, 1)];
  shock{k} = 0.03 * randn(n, 1);
  supply{k} = struct('tau', double(rand(1, n) < 0.5), 'rho', 0.2 + 0.6 * rand(), 'quality', (Z{k} * [0.5; 0.3])', ...
                     'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.6, 'beta_2', -0.3, 'beta_3', 1.2, 'gamma_same', 1, ...
                     'gamma_diff', 0.5, 'a_h', 0.6, 'a_l', 0.2);
end
supply = [supply{:}];
truth = [0.3; 0.1; 0.6; 0.2];
priced = @(s, e) [arrayfun(@(m, w, u) setfield(m, 'MC', (w{1} * truth(1:2) + e * u{1})'), s, W, shock, ...
                          'UniformOutput', false){:}];
exact = priced(supply, 0);
eq = batch_cost_equilibrium(exact);
assert(all([eq.exit_flag] == 1));
noisy = priced(supply, 1);
eq_noisy = batch_cost_equilibrium(noisy);
assert(all([eq_noisy.exit_flag] == 1));
for k = 1:M
  exact(k).price = eq(k).price;
  noisy(k).price = eq_noisy(k).price;
end
both = {'shifters', W, 'advertising', {'a_l', 'a_h'}, 'constant', false};
% Without cost shocks the conditions hold exactly: the truth, to rounding.
exact_lo = exact;
[exact_lo.a_h] = deal(0);  % not used where estimated
r = estimate_costs(exact_lo, both{:});
assert(r.names', {'shifter_1', 'shifter_2', 'a_h', 'a_l'});
assert(r.estimate, truth, 1e-8);
assert(vertcat(r.cost{:}), [exact.MC]', 1e-8);  % the costs at the estimated values
r = estimate_costs(exact, 'shifters', W, 'advertising', 'a_h');
assert(r.names', {'constant', 'shifter_1', 'shifter_2', 'a_h'});
assert(r.estimate, [0; truth(1:3)], 1e-8);
% The Monte Carlo: demand known, then estimated from a survey, its errors passed on.
r = estimate_costs(noisy, both{:});
assert(all(abs(r.estimate - truth) < 4 * r.se));
assert(isequal(r.se, r.se_demand_known) && isempty(r.demand_names));
data = simulate_readers(noisy, 400, 'seed', 3, 'type_recorded', 0.5);
est = estimate_demand(noisy, data, 'covariates', Z, 'starts', 1);
assert(est.exit_flag, 1);
out = evalc('r = estimate_costs(est.markets, both{:}, ''demand'', est, ''covariates'', Z, ''display'', ''final'');');
assert(all(abs(r.estimate - truth) < 4 * r.se));
assert(r.demand_names, est.names(1:9)');
assert(all(r.se > r.se_demand_known));
head = ["Implied marginal costs regressed on cost shifters\n" ...
        "a_h and a_l from the pricing conditions by 2SLS (2 excluded instruments)\n" ...
        "300 markets, 900 papers; standard errors clustered by market, with the errors of 9 demand estimates\n\n" ...
        "coefficient          estimate   std. error         z\n"];
assert(strncmp(out, head, numel(head)));
% What the option refuses.
expect_error(@() estimate_costs(exact, 'shifters', W, 'advertising', {'a_h', 'a_l'}), 'newspaper:notIdentified', ...
             'a_l is not identified');
expect_error(@() estimate_costs(exact, 'shifters', W, 'advertising', 'MC'), 'newspaper:badOption', '''advertising'' should name');
expect_error(@() estimate_costs(exact, 'shifters', W, 'demand', est), 'newspaper:badOption', '''demand'' passes');
expect_error(@() estimate_costs(est.markets, both{:}, 'demand', est), 'newspaper:badOption', '''covariates''');
expect_error(@() estimate_costs(exact, both{:}, 'instruments', {1}), 'newspaper:badOption', '''instruments'' should be');

printf('estimation tests passed\n');
