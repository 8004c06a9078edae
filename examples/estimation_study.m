% Newspaper demand from survey data, then a merger.
%
% Run: octave-cli --path build/octave --eval estimation_study
%
% 1. A region of 200 towns, each with 2 to 5 papers.  A paper's quality is
%    0.5 * local_news + 0.3 * pages (two observed covariates); costs differ
%    by town, so that prices move apart from quality.  Cover prices are the
%    competitive equilibrium of each town at the true parameters.
% 2. A reader survey: 500 households per town, drawn by simulate_readers;
%    the household type is recorded for 60% of them.
% 3. estimate_demand: maximum likelihood, standard errors from the
%    information matrix and clustered by town.
% 4. A counterfactual at the estimates: the first two papers of town 3 merge
%    (one owner of both cover prices), solved by market_equilibrium, with its
%    standard error by the delta method (cost_equilibrium with 'covariance')
%    and a band from 200 draws of the parameters from their estimated
%    distribution, against the merger at the true parameters.
% 5. estimate_costs: the costs the estimates imply, on a cost shifter.
% 6. The same from the towns' readership tabulations alone (minimum distance).

truth = struct('beta_0', -1.0, 'alpha', 2.5, 'beta_1', -0.6, 'beta_2', -0.3, 'beta_3', 1.2, ...
               'gamma_same', 1.0, 'gamma_diff', 0.5, 'local_news', 0.5, 'pages', 0.3);
names = fieldnames(truth)';

% 1. The towns and their equilibrium prices.
rand('seed', 42);
M = 200;
towns = cell(1, M);
Z = cell(1, M);
for k = 1:M
  n = 2 + mod(k - 1, 4);
  Z{k} = [rand(n, 1), 2 * rand(n, 1)];           % local_news, pages
  m = struct('tau', double(rand(1, n) < 0.5), 'rho', 0.3 + 0.3 * rand(), ...
             'quality', (Z{k} * [truth.local_news; truth.pages])');
  for f = names(1:7)
    m.(f{1}) = truth.(f{1});
  end
  m.a_h = 0.5;
  m.a_l = 0.25;
  m.MC = 0.1 + 0.3 * rand();                      % costs differ by town
  r = market_equilibrium(m);
  if r.exit_flag != 1
    error('estimation_study: town %d has no verified equilibrium', k);
  end
  m.price = r.price';
  towns{k} = m;
end
markets = [towns{:}];

% 2. The survey.
data = simulate_readers(markets, 500, 'seed', 2024, 'type_recorded', 0.6);

% 3. The estimates (the table is what estimate_demand prints).
tic;
est = estimate_demand(markets, data, 'covariates', Z, 'covariate_names', {'local_news', 'pages'}, ...
                      'display', 'final');
seconds = toc;
fprintf('\n%-12s %9s %9s %9s %9s\n', '', 'truth', 'estimate', 's.e.', 'z');
for j = 1:numel(names)
  at = find(strcmp(est.names, names{j}));
  fprintf('%-12s %9.4f %9.4f %9.4f %9.2f\n', names{j}, truth.(names{j}), est.estimate(at), est.se(at), ...
          (est.estimate(at) - truth.(names{j})) / est.se(at));
end

% 4. The merger of papers 1 and 2 of town 3, at the truth and at the estimates.
town = 3;
owner = [1, 1, 3:numel(markets(town).tau)];
plain = @(m) rmfield(m, 'price');
merge = @(m) market_equilibrium(plain(m), 'owner', owner).price - market_equilibrium(plain(m)).price;
true_change = merge(markets(town));
est_change = merge(est.markets(town));
% Draws from the estimates' distribution; the qualities follow the coefficients.
randn('seed', 7);
L = chol(est.covariance, 'lower');
draws = zeros(numel(owner), 200);
for d = 1:200
  x = est.estimate + L * randn(numel(est.estimate), 1);
  m = est.markets(town);
  for j = 1:7
    m.(names{j}) = x(strcmp(est.names, names{j}));
  end
  m.quality = (Z{town} * [x(strcmp(est.names, 'local_news')); x(strcmp(est.names, 'pages'))])';
  m.alpha = max(m.alpha, 0.1);
  draws(:, d) = merge(m);
end
sorted = sort(draws, 2);
band = sorted(:, [6, 195]);
% The delta method: the change's derivatives are those of the two
% equilibria's prices in the estimated parameters (exact, through the
% implicit function theorem), the qualities through the covariates.
opt = {'covariance', est, 'covariates', Z{town}};
before = cost_equilibrium(plain(est.markets(town)), opt{:});
after = cost_equilibrium(plain(est.markets(town)), 'owner', owner, opt{:});
n = numel(owner);
d = after.jacobian(1:n, :) - before.jacobian(1:n, :);
se = sqrt(sum((d * est.covariance) .* d, 2));
fprintf('\nMerger of papers 1 and 2 of town 3 (%d papers): change of the cover prices\n', numel(owner));
fprintf('%-8s %12s %12s %10s %22s\n', 'paper', 'at truth', 'at estimate', 's.e.', '95% band (200 draws)');
for i = 1:numel(owner)
  fprintf('%-8d %+12.4f %+12.4f %10.4f %10.4f to %+8.4f\n', i, true_change(i), est_change(i), se(i), band(i, 1), ...
          band(i, 2));
end
fprintf('\n%d parameters from %d households in %.1f s\n', numel(est.names), est.households, seconds);

% 5. The supply side at the estimates: each town's implied marginal costs
%    under its (competitive) ownership, regressed on the town's cost
%    shifter, here w with MC = 0.1 + 0.3 * w.
shifter = arrayfun(@(m) repmat((m.MC - 0.1) / 0.3, numel(m.tau), 1), markets, 'UniformOutput', false);
fprintf('\n');
estimate_costs(est.markets, 'shifters', shifter, 'shifter_names', {'w'});

% 6. The same towns from their readership tabulation alone (each paper's
%    share, the co-readership of every pair, of the same 500 households):
%    minimum distance with efficient two-step weights.
tab = simulate_readers(markets, 500, 'seed', 2024, 'form', 'readership');
tab = rmfield(tab, 'reach');
fprintf('\n');
agg = estimate_demand(markets, [], 'readership', tab, 'covariates', Z, 'covariate_names', {'local_news', 'pages'}, ...
                      'display', 'final');
fprintf('\n%-12s %9s %9s %9s %9s\n', '', 'truth', 'estimate', 's.e.', 'z');
for j = 1:numel(names)
  at = find(strcmp(agg.names, names{j}));
  fprintf('%-12s %9.4f %9.4f %9.4f %9.2f\n', names{j}, truth.(names{j}), agg.estimate(at), agg.se(at), ...
          (agg.estimate(at) - truth.(names{j})) / agg.se(at));
end
