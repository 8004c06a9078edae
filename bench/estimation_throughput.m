% The demand estimation at the size of a national survey: 1000 markets of 2
% to 8 papers (plain model), 1000 households each, half their types
% recorded, quality from two covariates.  Times demand_likelihood (one
% log-likelihood with its gradient and Hessian, the data checked and
% grouped first) and estimate_demand from its default start (3 starts,
% standard errors, covariances), on every core and on one thread.  Run from
% the project root after ./run build:
%   octave-cli --path build/octave bench/estimation_throughput.m
M = 1000;
H = 1000;
rand('seed', 1);
markets = struct('tau', cell(1, M));
Z = cell(1, M);
list = cell(1, M);
for k = 1:M
  n = 2 + mod(k - 1, 7);
  Z{k} = [rand(n, 1), 2 * rand(n, 1)];
  list{k} = struct('tau', double(rand(1, n) < 0.5), 'rho', 0.3 + 0.3 * rand(), ...
                   'quality', (Z{k} * [0.5; 0.3])', 'price', 0.2 + 0.2 * rand(1, n), 'beta_0', -1, ...
                   'alpha', 2.5, 'beta_1', -0.6, 'beta_2', -0.3, 'beta_3', 1.2, 'gamma_same', 1, 'gamma_diff', 0.5);
end
markets = [list{:}];
tic;
data = simulate_readers(markets, H, 'seed', 3, 'type_recorded', 0.5);
t_sim = toc;
printf('%d markets of 2 to 8 papers, %d households each, %d cores\n', M, H, nproc());
printf('simulate_readers: %.2f s\n', t_sim);

function t = best_time(f, repeats)
  t = Inf;
  for r = 1:repeats
    tic; f(); t = min(t, toc);
  end
end

for threads = [0, 1]
  like = @() demand_likelihood(markets, data, 'covariates', Z, 'at', struct('covariate_1', 0.5, 'covariate_2', 0.3), ...
                               'threads', threads);
  t_like = best_time(like, 3);
  t_est = Inf;
  for r = 1:2
    tic;
    est = estimate_demand(markets, data, 'covariates', Z, 'threads', threads);
    t_est = min(t_est, toc);
  end
  printf('threads %d: demand_likelihood %.3f s, estimate_demand %.2f s (%d iterations, %d evaluations, exit flag %d)\n', ...
         threads, t_like, t_est, est.iterations, est.evaluations, est.exit_flag);
end
