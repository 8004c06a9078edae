% Standard errors of the results added beside the first ones: qualities
% inverted from readership, costs implied one per owner under a joint
% operating agreement, and a study in which a paper leaves as two others
% merge and sell advertising jointly. First, on one simulated survey of the
% towns of se_towns (400 households a town, 70% of the types recorded), the
% delta method against a 2000-draw seeded bootstrap in town 3. Then, R
% replications (default 200) of the survey, the coverage of the 95%
% delta-method intervals of the same results against the truth (the results
% at the true parameters).
% Run from the project root after ./run build:
%   octave-cli --path build/octave bench/se_more_forms.m
if ! exist('R', 'var')
  R = 200;
end
if ! exist('B', 'var')
  B = 2000;
end
M = 100;
H = 400;
addpath(fileparts(mfilename('fullpath')));
[markets, Z, truth] = se_towns(M);
town = 3;                                   % 4 papers
m0 = rmfield(markets(town), 'price');
p0 = markets(town).price(:)';
n = numel(p0);
share = market_responses(m0, p0).readership(:, 3);   % the readership observed at p0
owner = [1 1 2 3];
group = [1 1 2 3];
costs = {'owner', owner, 'ad_group', group, 'per', 'owner'};
study_change = struct('exit', 4, 'owner', [1 1 2 3], 'ad_group', [1 1 2 3]);
study_at = {'cost', m0.MC * ones(1, n)};
warning('off', 'newspaper:inconsistentCosts');

% The truth: every result at the true parameters.
true_quality = invert_quality(m0, p0, share);
true_cost = implied_costs(m0, p0, costs{:}).owner_cost;
true_study = market_study(m0, study_change, study_at{:});
true_price = true_study.change.price(1:3);

% First: one survey, delta against bootstrap.
data = simulate_readers(markets, H, 'seed', 77, 'type_recorded', 0.7);
est = estimate_demand(markets, data, 'covariates', Z, 'covariate_names', {'local_news', 'pages'}, ...
                      'display', 'off');
mk = rmfield(est.markets(town), 'price');
opt = {'covariance', est, 'covariates', Z{town}, 'market', town};
boot = [opt, {'bootstrap', B, 'seed', 3}];
tic;
qd = invert_quality(mk, p0, share, opt{:});
cd = implied_costs(mk, p0, costs{:}, opt{:});
sd = market_study(mk, study_change, study_at{:}, opt{:});
delta_seconds = toc;
tic;
qb = invert_quality(mk, p0, share, boot{:});
cb = implied_costs(mk, p0, costs{:}, boot{:});
sb = market_study(mk, study_change, study_at{:}, boot{:});
boot_seconds = toc;
printf('Town %d, %d draws (used: inversion %d, costs %d, study %d); delta %.2f s, bootstrap %.2f s\n', town, B, ...
       qb.uncertainty.used, cb.uncertainty.used, sb.uncertainty.used, delta_seconds, boot_seconds);
table = {'inverted quality', qd.quality_se, qb.quality_se;
         'cost per owner (agreement)', cd.owner_cost_se, cb.owner_cost_se;
         'study: price change', sd.change.price_se(1:3), sb.change.price_se(1:3);
         'study: profit change', sd.change.profit_se(1:3), sb.change.profit_se(1:3);
         'study: surplus change', sd.change.consumer_surplus_se(3), sb.change.consumer_surplus_se(3)};
printf('%-28s %6s %10s %10s %12s\n', 'result', 'count', 'ratio min', 'ratio max', 'mean |r - 1|');
for k = 1:rows(table)
  ratio = table{k, 2}(:) ./ table{k, 3}(:);
  printf('%-28s %6d %10.3f %10.3f %11.1f%%\n', table{k, 1}, numel(ratio), min(ratio), max(ratio), ...
         100 * mean(abs(ratio - 1)));
end

% Then: coverage over R surveys.
cover = struct('quality', zeros(n, R), 'cost', zeros(3, R), 'price', zeros(3, R));
z = struct('quality', zeros(n, R), 'cost', zeros(3, R), 'price', zeros(3, R));
tic;
for r = 1:R
  data = simulate_readers(markets, H, 'seed', 9000 + r, 'type_recorded', 0.7);
  est = estimate_demand(markets, data, 'covariates', Z, 'covariate_names', {'local_news', 'pages'}, ...
                        'starts', 1, 'display', 'off');
  mk = rmfield(est.markets(town), 'price');
  opt = {'covariance', est, 'covariates', Z{town}, 'market', town};
  q = invert_quality(mk, p0, share, opt{:});
  c = implied_costs(mk, p0, costs{:}, opt{:});
  s = market_study(mk, study_change, study_at{:}, opt{:});
  got = {q.quality, q.quality_se, true_quality; c.owner_cost, c.owner_cost_se, true_cost; ...
         s.change.price(1:3), s.change.price_se(1:3), true_price};
  f = {'quality', 'cost', 'price'};
  for j = 1:3
    zz = (got{j, 1} - got{j, 3}) ./ got{j, 2};
    z.(f{j})(:, r) = zz;
    cover.(f{j})(:, r) = abs(zz) <= sqrt(2) * erfinv(0.95);
  end
end
printf('%d replications, %.1f s; 95%% delta-method intervals:\n', R, toc);
printf('%-34s %10s %10s %10s\n', 'result', 'truth', 'sd of z', 'coverage');
labels = {'inverted quality of paper %d', 'cost of owner %d (agreement 1+2)', ...
          'study price change, paper %d'};
truths = {true_quality, true_cost, true_price};
f = {'quality', 'cost', 'price'};
for j = 1:3
  for i = 1:rows(z.(f{j}))
    printf('%-34s %+10.4f %10.3f %9.1f%%\n', sprintf(labels{j}, i), truths{j}(i), std(z.(f{j})(i, :)), ...
           100 * mean(cover.(f{j})(i, :)));
  end
end
