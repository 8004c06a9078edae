% Log-likelihood of reading choices in newspaper markets.
%
%   loglik = demand_likelihood(markets, data)
%   [loglik, gradient, hessian, names, by_market] = ...
%       demand_likelihood(markets, data, 'at', values, ...)
%
% The log-likelihood that ESTIMATE_DEMAND maximises, at the markets' own
% parameter values (each market's field, common to all the markets for the
% parameters that are free), with its gradient and Hessian in those free
% parameters.  markets and data as for ESTIMATE_DEMAND; which parameters are
% free follows its rules: with per-paper qualities, beta_2, beta_3, the gammas
% and every paper's quality (beta_0, alpha, beta_1 and beta_me are absorbed
% by the qualities); with 'covariates', every demand parameter and the
% coefficients; 'fixed' holds more.
%
% Options: 'at' (a struct, or a cell array of name/value pairs, of values
% that replace the markets' own, and the coefficients' values, default 0),
% 'covariates', 'covariate_names', 'fixed', 'price', 'threads', 'quality'
% and 'readership', as for ESTIMATE_DEMAND (data may then be []), and
% 'weights' (each market's moment weights, default N*I; est.weights).  With
% 'readership' loglik is the objective of ESTIMATE_DEMAND: the
% log-likelihood less half the weighted squared distance of the moments;
% the gradient stays exact, the hessian holds minus G'WG for the moments
% (Gauss-Newton).
%
% The log-likelihood, its gradient and its Hessian are sums over markets.
% Where every free parameter is common to all markets (qualities from
% 'covariates', or held by 'fixed', 'quality'), those of parts of the
% markets at one 'at' add up to those of all of them: parts can be
% evaluated on other machines while the maximisation runs on one
% (examples/estimation_cluster.m, with the parallel package's cluster
% functions).  With qualities per paper each part has its own.  The parts
% free the same parameters when each has a time-of-day market or none does
% (else hold beta_me and gamma_same_me with 'fixed').
%
% loglik     the weighted sum over households of log P(set read | type), or
%            of log(rho P(set | 1) + (1 - rho) P(set | 0)) where the type
%            is not recorded
% gradient   P x 1, and hessian P x P: exact (closed forms over the reading
%            sets)
% names      P x 1 cell: the free parameters, the coefficients first, then
%            the demand parameters in theta's order, then quality(k,i)
% by_market  M x 1: each market's log-likelihood
%
% Example
%   markets = struct('tau', {[0 1], [0 1 1]}, 'rho', 0.45, ...
%       'quality', {[0.6 0.4], [0.6 0.4 0.2]}, 'beta_0', -1, 'alpha', 2.5, ...
%       'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, ...
%       'gamma_diff', 0.6, 'price', {[0.3 0.35], [0.3 0.35 0.3]});
%   data = simulate_readers(markets, 500);
%   [ll, g, H, names] = demand_likelihood(markets, data, 'fixed', 'quality');
%
% See also ESTIMATE_DEMAND, SIMULATE_READERS, DEMAND.

%!test
%! markets = struct('tau', {[0 1], [0 1 1]}, 'rho', 0.45, 'quality', {[0.6 0.4], [0.6 0.4 0.2]}, ...
%!     'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%!     'gamma_same', 1.2, 'gamma_diff', 0.6, 'price', {[0.3 0.35], [0.3 0.35 0.3]});
%! data = simulate_readers(markets, 200, 'seed', 4);
%! [ll, g, H, names, by_market] = demand_likelihood(markets, data, 'fixed', 'quality');
%! assert(names', {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'gamma_same', 'gamma_diff'});
%! assert(sum(by_market), ll, 1e-9 * abs(ll));
%! assert(H, H', 1e-12 * max(abs(H(:))));
%! assert(all(eig(-H) > 0));
%!test
%! % Parts of the markets, one of a single market, add up to the whole at one point.
%! rand('seed', 3);
%! markets = struct('tau', {[0 1], [0 1 1], [1 0 0 1]}, 'rho', 0.45, 'quality', {[0.6 0.4], [0.6 0.4 0.2], [0.1 0.3 0.5 0]}, ...
%!     'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%!     'gamma_same', 1.2, 'gamma_diff', 0.6, 'price', {[0.3 0.35], [0.3 0.35 0.3], [0.2 0.3 0.25 0.3]});
%! data = simulate_readers(markets, 300, 'seed', 4, 'type_recorded', 0.5);
%! Z = arrayfun(@(m) rand(numel(m.tau), 2), markets, 'UniformOutput', false);
%! at = struct('alpha', 2, 'beta_3', 1, 'covariate_1', 0.5, 'covariate_2', -0.2);
%! [ll, g, H, names] = demand_likelihood(markets, data, 'covariates', Z, 'at', at);
%! [ll1, g1, H1, names1] = demand_likelihood(markets(2), data(2), 'covariates', Z(2), 'at', at);
%! [ll2, g2, H2] = demand_likelihood(markets([1 3]), data([1 3]), 'covariates', Z([1 3]), 'at', at);
%! assert(names1, names);
%! assert(ll1 + ll2, ll, 1e-12 * abs(ll));
%! assert(g1 + g2, g, 1e-10 * max(abs(g)));
%! assert(H1 + H2, H, 1e-10 * max(abs(H(:))));

function [loglik, gradient, hessian, names, by_market] = demand_likelihood(markets, data, varargin)
  caller = 'demand_likelihood';
  if nargin < 2
    error('newspaper:badOption', '%s: the markets and their data are needed', caller);
  end
  defaults = struct('at', [], 'covariates', [], 'covariate_names', [], 'fixed', [], 'start', [], ...
                    'lower', [], 'upper', [], 'price', [], 'threads', 0, 'readership', [], 'quality', [], 'weights', []);
  opt = estimation_steps('options', defaults, varargin, caller);
  t = opt.threads;
  if ! (isnumeric(t) && isscalar(t) && isreal(t) && t >= 0 && t <= 4096 && t == floor(t))
    error('newspaper:badOption', '%s: ''threads'' should be a whole number, 0 for every core', caller);
  end
  [mk, hh, opt, invert, aggregates] = estimation_steps('inputs', markets, data, opt, caller);
  pr = estimation_steps('parameters', mk, hh, opt, caller);
  parameter_table = pr.parameter_table;
  parameter_table(:, 4) = -Inf;  % no bounds: the likelihood is defined everywhere
  extra = {};
  if aggregates
    rd = estimation_steps('readership', opt.readership, mk, invert, caller);
    W = arrayfun(@(k) rd.table(k, 5) * eye(rd.count(k)), (1:mk.M)', 'UniformOutput', false);
    if ! isempty(opt.weights)
      if ! (iscell(opt.weights) && numel(opt.weights) == mk.M && ...
            all(cellfun(@(w, m) isnumeric(w) && isequal(size(w), [m, m]), opt.weights(:), num2cell(rd.count))))
        error('newspaper:badOption', '%s: ''weights'' should be a cell array of one matrix per market, its moments square', caller);
      end
      W = opt.weights(:);
    end
    W = cellfun(@(w) w(:), W, 'UniformOutput', false);
    extra = {rd.table, rd.values, vertcat(W{:}, zeros(0, 1))};
  end
  [loglik, gradient, hessian, by_market] = estimation_mex(2, mk.n, pr.paper_table, pr.market_table, hh.rows, ...
      parameter_table, pr.x0, [0, 1, t, 0, 0], extra{:});
  names = [pr.common_names, pr.quality_names]';
end
