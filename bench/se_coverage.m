% Coverage of the delta-method intervals of a merger counterfactual: R
% replications (default 200) of a reader survey of 100 towns of 2 to 5 papers
% (400 households each, 70% of the types recorded), quality from two
% covariates, prices at the competitive equilibrium of the true parameters.
% Each replication estimates demand, implies each paper's cost in town 3 from
% its observed prices (competitive pricing) and solves the merger of its
% papers 1 and 2 at those costs, with 95% intervals from the estimated
% covariance (exact derivatives through the implied costs and the
% equilibrium); the truth is the merger at the true parameters and costs.
% Run from the project root after ./run build:
%   octave-cli --path build/octave bench/se_coverage.m
if ! exist('R', 'var')
  R = 200;
end
M = 100;
H = 400;
addpath(fileparts(mfilename('fullpath')));
[markets, Z, truth] = se_towns(M);
town = 3;                                   % 4 papers
owner = [1 1 3 4];
m0 = markets(town);
p0 = m0.price(:);
after = cost_equilibrium(rmfield(m0, 'price'), 'owner', owner);
[~, true_change] = consumer_surplus(rmfield(m0, 'price'), p0, after.price);
true_effect = after.price - p0;
cover_price = zeros(4, R);
cover_cs = zeros(1, R);
z_price = zeros(4, R);
flags = zeros(1, R);
tic;
for r = 1:R
  data = simulate_readers(markets, H, 'seed', 5000 + r, 'type_recorded', 0.7);
  est = estimate_demand(markets, data, 'covariates', Z, 'covariate_names', {'local_news', 'pages'}, ...
                        'starts', 1, 'display', 'off');
  flags(r) = est.exit_flag;
  mk = rmfield(est.markets(town), 'price');
  c = implied_costs(mk, p0, 'covariance', est, 'covariates', Z{town});
  e = cost_equilibrium(mk, 'cost', c, 'owner', owner, 'covariance', est, 'covariates', Z{town}, ...
                       'surplus_from', p0);
  effect_ci = e.price_ci - p0;
  cover_price(:, r) = effect_ci(:, 1) <= true_effect & true_effect <= effect_ci(:, 2);
  z_price(:, r) = (e.price - p0 - true_effect) ./ e.price_se;
  cover_cs(r) = e.surplus_change_ci(3, 1) <= true_change(3) && true_change(3) <= e.surplus_change_ci(3, 2);
end
seconds = toc;
printf('%d replications of %d towns x %d households, %.1f s; exit flag 1 in %d\n', R, M, H, seconds, ...
       sum(flags == 1));
printf('Merger of papers 1 and 2 of town %d (4 papers), 95%% delta-method intervals:\n', town);
printf('%-30s %10s %10s %10s\n', 'result', 'truth', 'sd of z', 'coverage');
for i = 1:4
  printf('%-30s %+10.4f %10.3f %9.1f%%\n', sprintf('price change of paper %d', i), true_effect(i), ...
         std(z_price(i, :)), 100 * mean(cover_price(i, :)));
end
printf('%-30s %+10.4f %10s %9.1f%%\n', 'consumer surplus change', true_change(3), '', 100 * mean(cover_cs));
