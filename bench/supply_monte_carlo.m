% Monte Carlo of the advertising values from the pricing conditions.
%
% R replications (default 100) of 300 markets of 2 to 4 papers whose costs
% are 0.3 * w_1 + 0.1 * w_2 (two cost shifters, no constant) plus a cost
% shock per paper (normal, s.d. 0.03), prices at the competitive
% equilibrium with a_h = 0.6, a_l = 0.2, quality from two covariates.  In
% each: demand estimated from a survey of 400 households per market (half
% the types recorded), then estimate_costs with 'advertising' {'a_h',
% 'a_l'}, 'constant' false, 'demand' est.  For every supply parameter: the
% bias in standard errors, the s.d. of the estimates against the mean
% standard error, and the coverage of the 95% intervals with the demand
% estimates' errors passed on and with demand taken as known.  Also the
% same with demand known (the true markets).  Run from the project root:
%   octave-cli --path build/octave bench/supply_monte_carlo.m
if ! exist('R', 'var')
  R = 100;
end
M = 300;
truth = [0.3; 0.1; 0.6; 0.2];
names = {'shifter_1', 'shifter_2', 'a_h', 'a_l'};
estimate = zeros(4, R);
se = zeros(4, R);
se_known = zeros(4, R);
known = zeros(4, R);
known_se = zeros(4, R);
tic;
for rep = 1:R
  rand('seed', 1000 + rep);
  randn('seed', 1000 + rep);
  markets = cell(1, M);
  W = cell(1, M);
  Z = cell(1, M);
  for k = 1:M
    n = 2 + mod(k - 1, 3);
    W{k} = [0.5 + rand(n, 1), rand(n, 1)];
    Z{k} = [rand(n, 1), 2 * rand(n, 1)];
    m = struct('tau', double(rand(1, n) < 0.5), 'rho', 0.2 + 0.6 * rand(), 'quality', (Z{k} * [0.5; 0.3])', ...
               'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.6, 'beta_2', -0.3, 'beta_3', 1.2, 'gamma_same', 1, ...
               'gamma_diff', 0.5, 'a_h', 0.6, 'a_l', 0.2);
    m.MC = (W{k} * truth(1:2) + 0.03 * randn(n, 1))';
    markets{k} = m;
  end
  markets = [markets{:}];
  eq = batch_cost_equilibrium(markets, 'threads', 4);
  if ! all([eq.exit_flag] == 1)
    error('supply_monte_carlo: replication %d has a market without a verified equilibrium', rep);
  end
  for k = 1:M
    markets(k).price = eq(k).price;
  end
  both = {'shifters', W, 'advertising', {'a_h', 'a_l'}, 'constant', false, 'threads', 4};
  r = estimate_costs(markets, both{:});
  known(:, rep) = r.estimate;
  known_se(:, rep) = r.se;
  data = simulate_readers(markets, 400, 'seed', rep, 'type_recorded', 0.5);
  est = estimate_demand(markets, data, 'covariates', Z, 'starts', 1, 'threads', 4);
  r = estimate_costs(est.markets, both{:}, 'demand', est, 'covariates', Z);
  estimate(:, rep) = r.estimate;
  se(:, rep) = r.se;
  se_known(:, rep) = r.se_demand_known;
end
seconds = toc;
cover = @(x, s, t) 100 * mean(abs(x - t) < 1.96 * s);
printf('%d replications of %d markets (%.0f s)\n\n', R, M, seconds);
printf('%-10s %6s | %9s %9s %8s %8s %8s | %9s %8s\n', '', 'truth', 'bias/se', 'sd', 'mean se', 'cover', 'cover', ...
       'bias/se', 'cover');
printf('%-10s %6s | %9s %9s %8s %8s %8s | %9s %8s\n', '', '', 'estimated', 'demand', '', 'passed', 'known', ...
       'true', 'demand');
for j = 1:4
  printf('%-10s %6.2f | %9.3f %9.4f %8.4f %7.1f%% %7.1f%% | %9.3f %7.1f%%\n', names{j}, truth(j), ...
         (mean(estimate(j, :)) - truth(j)) / mean(se(j, :)), std(estimate(j, :)), mean(se(j, :)), ...
         cover(estimate(j, :), se(j, :), truth(j)), cover(estimate(j, :), se_known(j, :), truth(j)), ...
         (mean(known(j, :)) - truth(j)) / mean(known_se(j, :)), cover(known(j, :), known_se(j, :), truth(j)));
end
