% What a user writes by hand, side by side with estimate_demand: the
% log-likelihood of the households' reading choices from a loop of DEMAND
% calls (one per market and evaluation, the reading-set shares of each type),
% maximised by Octave's fminunc with its own numerical gradients, against
% estimate_demand from the same start ('starts', 1) on the same data: M (40;
% set M before running for more)
% markets of 2 to 4 papers, 400 households each with their types recorded,
% quality from two covariates, plain model (9 parameters).  Prints both
% times, the ratio and the largest difference of the estimates in standard
% errors.
%   octave-cli --path build/octave bench/estimation_by_hand.m
1;
function v = by_hand(x, m, Z, counts, order)
  % Minus the log-likelihood; x = [beta_0 alpha beta_1 beta_2 beta_3 gamma_same gamma_diff c1 c2].
  v = 0;
  theta = [x(1:7)', 0, 0, 0];
  for k = 1:numel(m)
    q = Z{k} * x(8:9);
    [~, ~, ~, sb, ~, ~, nr] = demand(m(k).tau, m(k).rho, theta, m(k).price, q, 1);
    p = [nr(1:2)'; sb(:, 1:2)];  % every set (empty first) by type 0 and 1
    p = p(order{k}, :);          % in the order of the households' sets
    v -= sum(sum(counts{k} .* log(p)));
  end
end
% The test markets of tests/octave/estimation_markets.m.
addpath(fullfile(fileparts(mfilename('fullpath')), '..', 'tests', 'octave'));
if ! exist('M', 'var')
  M = 40;
end
[m, Z] = estimation_markets(M, 4, false, 2:4);
data = simulate_readers(m, 400, 'seed', 9);
% Households counted by (set, type), the sets in DEMAND's order.
counts = cell(1, M);
order = cell(1, M);
for k = 1:M
  n = numel(m(k).tau);
  [~, ~, ~, ~, comp] = demand(m(k).tau, m(k).rho, [0 1 0 0 0 0 0 0 0 0], m(k).price, zeros(1, n), 1);
  sets = [zeros(1, n); comp > 0];
  key = sets * 2 .^ (n - 1:-1:0)';
  [~, order{k}] = sort(key);  % order{k}(mask + 1): the row of set `mask` among DEMAND's
  mask = double(data(k).reads) * 2 .^ (n - 1:-1:0)';
  counts{k} = accumarray([mask + 1, data(k).type + 1], 1, [2 ^ n, 2]);
  order{k} = order{k}(:);
end
x0 = [0; 1; 0; 0; 0; 0; 0; 0; 0];
tic;
est = estimate_demand(m, data, 'covariates', Z, 'starts', 1, 'display', 'off');
ours = toc;
tic;
% fminunc's own tolerances (default), or tight ones: set tight = true.
if ! exist('tight', 'var')
  tight = false;
end
settings = optimset('MaxIter', 400, 'MaxFunEvals', 1e5);
if tight
  settings = optimset(settings, 'TolFun', 1e-12, 'TolX', 1e-12);
end
[xh, fh, flag, out] = fminunc(@(x) by_hand(x, m, Z, counts, order), x0, settings);
theirs = toc;
names = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'gamma_same', 'gamma_diff', 'covariate_1', 'covariate_2'};
ours_x = cellfun(@(f) est.estimate(strcmp(est.names, f)), names)';
ours_se = cellfun(@(f) est.se(strcmp(est.names, f)), names)';
printf('estimate_demand: %.3f s, exit flag %d, log-likelihood %.6f\n', ours, est.exit_flag, est.loglik);
printf('fminunc over DEMAND: %.3f s, exit flag %d, %d iterations, %d evaluations, log-likelihood %.6f\n', theirs, ...
       flag, out.iterations, out.funcCount, -fh);
printf('ratio %.0fx; largest difference of the estimates %.2g standard errors\n', theirs / ours, ...
       max(abs(xh - ours_x) ./ ours_se));
