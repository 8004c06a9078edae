% Newspaper demand estimated on several machines.
%
% The log-likelihood of reading choices is a sum over markets, and so are
% its gradient and Hessian.  Each server of the parallel package's cluster
% functions evaluates its chunks of markets by DEMAND_LIKELIHOOD (through
% likelihood_part.m, on every core of that machine); this machine adds the
% chunks' sums (likelihood_sums.m) and runs the Newton iteration of
% ESTIMATE_DEMAND on them: steps on the exact Hessian, damped in the
% Levenberg-Marquardt way, alpha kept positive, until the Newton step
% sqrt(g' I^-1 g) is below 1e-6.  The estimate is that of estimate_demand
% on one machine, to rounding, and its standard errors are those of the
% inverse information matrix.
%
% The parameters are common to all markets (qualities from covariates, or
% held by 'fixed', 'quality'): the chunks' derivatives are then of one
% parameter vector.  With a quality per paper, each market's qualities
% would stay on its server (a step of the arrowhead system per market):
% this recipe does not do that; estimate such data on one machine.
%
% Each server runs octave-pserver (see help pserver) and sees this
% project's build/octave and examples folders at the same paths.  Hosts
% from the environment variable NEWSPAPER_HOSTS (comma separated; default:
% this machine).  Without TLS here (NEWSPAPER_TLS=1 to use it).  The
% chunks travel to the servers at every evaluation (about 20 per
% estimation here): for large surveys keep the chunks few.
% Run: octave-cli --path build/octave --path examples --eval estimation_cluster
pkg load parallel
hosts = strsplit(getenv('NEWSPAPER_HOSTS'), ',');
if isempty(hosts{1})
  hosts = {'localhost'};
end
connections = pconnect(hosts, struct('use_tls', strcmp(getenv('NEWSPAPER_TLS'), '1')));
plugins = fileparts(which('demand_likelihood'));
examples = fileparts(mfilename('fullpath'));
reval(sprintf('addpath(''%s'', ''%s'');', plugins, examples), connections(2:end));

% Markets of 2 to 5 papers, quality from two covariates, a survey of 300
% households in each.
rand('seed', 11);
M = 120;
truth = struct('beta_0', -1, 'alpha', 2.5, 'beta_1', -0.6, 'beta_2', -0.3, 'beta_3', 1.2, ...
               'gamma_same', 1, 'gamma_diff', 0.5);
markets = cell(1, M);
Z = cell(1, M);
for k = 1:M
  n = 2 + mod(k - 1, 4);
  Z{k} = [rand(n, 1), 2 * rand(n, 1)];
  m = truth;
  m.tau = double(rand(1, n) < 0.5);
  m.rho = 0.3 + 0.3 * rand();
  m.quality = (Z{k} * [0.5; 0.3])';
  m.price = 0.2 + 0.3 * rand(1, n);
  markets{k} = m;
end
markets = [markets{:}];
data = simulate_readers(markets, 300, 'seed', 5, 'type_recorded', 0.5);

% The chunks: two per server.
K = numel(hosts) * 2;
edges = round(linspace(0, M, K + 1));
chunks = arrayfun(@(c) struct('markets', markets(edges(c) + 1:edges(c + 1)), ...
                              'data', data(edges(c) + 1:edges(c + 1)), ...
                              'covariates', {Z(edges(c) + 1:edges(c + 1))}), 1:K, 'UniformOutput', false);
[~, ~, ~, names] = demand_likelihood(markets(1), data(1), 'covariates', Z(1));
alpha = find(strcmp(names, 'alpha'));

% Newton steps on this machine from estimate_demand's default start.
x = zeros(numel(names), 1);
x(alpha) = 1;
[ll, g, H] = likelihood_sums(connections, chunks, names, x);
lambda = 0;
evaluations = 1;
for iteration = 1:100
  newton = sqrt(max(g' * (-H \ g), 0));
  if newton < 1e-6 && all(eig(-H) > 0)
    break;
  end
  while true
    step = (-H + lambda * diag(max(diag(-H), 1e-12))) \ g;
    trial = x + step;
    if trial(alpha) > 0
      [ll_t, g_t, H_t] = likelihood_sums(connections, chunks, names, trial);
      evaluations += 1;
      if ll_t >= ll
        break;
      end
    end
    lambda = max(4 * lambda, 1e-3);
  end
  [x, ll, g, H] = deal(trial, ll_t, g_t, H_t);
  lambda = lambda / 10 * (lambda > 1e-6);
end
sclose(connections);
se = sqrt(diag(inv(-H)));

% The same estimation on this machine.
one = estimate_demand(markets, data, 'covariates', Z, 'starts', 1);
[~, order] = ismember(one.names, names);
z = max(abs(x(order) - one.estimate) ./ one.se);
assert(newton < 1e-6);
assert(z < 1e-4);
assert(abs(ll - one.loglik) < 1e-9 * abs(ll));
assert(max(abs(se(order) ./ one.se - 1)) < 1e-4);
printf('%d servers: %d markets in %d chunks, %d Newton steps, %d evaluations\n', numel(hosts), M, K, ...
       iteration - 1, evaluations);
printf('%-12s %10s %10s %10s\n', '', 'truth', 'estimate', 's.e.');
for j = 1:numel(one.names)
  value = [struct2cell(truth); 0.5; 0.3]{strcmp([fieldnames(truth); {'covariate_1'; 'covariate_2'}], one.names{j})};
  printf('%-12s %10.4f %10.4f %10.4f\n', one.names{j}, value, x(order(j)), se(order(j)));
end
printf('the estimate of estimate_demand on one machine to %.1e standard errors\n', z);
