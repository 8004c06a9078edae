% Delta-method standard errors against the parametric bootstrap on one
% simulated survey (the towns of se_towns, 400 households each, 70% of the
% types recorded): the elasticities and diversion ratios of town 3 at its
% observed prices, and the price effects of the merger of its papers 1 and 2
% at costs implied from those prices.  The bootstrap draws B = 2000
% parameter vectors from N(estimate, covariance) and recomputes every result
% (the implied costs and the equilibrium too) on the worker pool.
% Run from the project root after ./run build:
%   octave-cli --path build/octave bench/se_delta_bootstrap.m
addpath(fileparts(mfilename('fullpath')));
if ! exist('B', 'var')
  B = 2000;
end
[markets, Z, truth] = se_towns(100);
data = simulate_readers(markets, 400, 'seed', 77, 'type_recorded', 0.7);
est = estimate_demand(markets, data, 'covariates', Z, 'covariate_names', {'local_news', 'pages'}, ...
                      'display', 'off');
town = 3;
mk = rmfield(est.markets(town), 'price');
p0 = markets(town).price;
opt = {'covariance', est, 'covariates', Z{town}};
boot = [opt, {'bootstrap', B, 'seed', 3}];
tic;
rd = market_responses(mk, p0, opt{:});
c = implied_costs(mk, p0, opt{:});
ed = cost_equilibrium(mk, 'cost', c, 'owner', [1 1 3 4], opt{:}, 'surplus_from', p0);
delta_seconds = toc;
tic;
rb = market_responses(mk, p0, boot{:});
cb = implied_costs(mk, p0, opt{:});     % the costs' derivatives carry the parameters into each draw
eb = cost_equilibrium(mk, 'cost', cb, 'owner', [1 1 3 4], boot{:}, 'surplus_from', p0);
boot_seconds = toc;
n = 4;
off = ! eye(n);
table = {'own-price elasticity', rd.elasticity_se(:, :, 3)(logical(eye(n))), rb.elasticity_se(:, :, 3)(logical(eye(n)));
        'cross-price elasticity', rd.elasticity_se(:, :, 3)(off), rb.elasticity_se(:, :, 3)(off);
        'diversion', rd.diversion_se(:, :, 3)(off), rb.diversion_se(:, :, 3)(off);
        'merger price effect', ed.price_se, eb.price_se;
        'surplus change (all)', ed.surplus_change_se(3), eb.surplus_change_se(3)};
printf('Town %d, %d draws (%d used); delta method %.2f s, bootstrap %.2f s\n', town, B, eb.uncertainty.used, ...
       delta_seconds, boot_seconds);
printf('%-24s %6s %12s %12s %12s\n', 'result', 'count', 'ratio min', 'ratio max', 'mean |r - 1|');
for k = 1:size(table, 1)
  ratio = table{k, 2}(:) ./ table{k, 3}(:);
  printf('%-24s %6d %12.3f %12.3f %11.1f%%\n', table{k, 1}, numel(ratio), min(ratio), max(ratio), ...
         100 * mean(abs(ratio - 1)));
end
