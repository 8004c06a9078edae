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
% 'covariates', 'covariate_names', 'fixed', 'price' and 'threads', as for
% ESTIMATE_DEMAND.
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

function [loglik, gradient, hessian, names, by_market] = demand_likelihood(markets, data, varargin)
  caller = 'demand_likelihood';
  if nargin < 2
    error('newspaper:badOption', '%s: the markets and their data are needed', caller);
  end
  defaults = struct('at', [], 'covariates', [], 'covariate_names', [], 'fixed', [], 'start', [], ...
                    'lower', [], 'upper', [], 'price', [], 'threads', 0);
  opt = estimation_steps('options', defaults, varargin, caller);
  t = opt.threads;
  if ! (isnumeric(t) && isscalar(t) && isreal(t) && t >= 0 && t <= 4096 && t == floor(t))
    error('newspaper:badOption', '%s: ''threads'' should be a whole number, 0 for every core', caller);
  end
  mk = estimation_steps('markets', markets, opt.price, caller, {});
  hh = estimation_steps('data', data, mk, caller);
  pr = estimation_steps('parameters', mk, hh, opt, caller);
  spec = pr.spec;
  spec(:, 4) = -Inf;  % no bounds: the likelihood is defined everywhere
  [loglik, gradient, hessian, by_market] = estimation_mex(2, mk.n, pr.paper_table, pr.market_table, hh.rows, ...
      spec, pr.x0, [0, 1, t, 0, 0]);
  names = [pr.common_names, pr.quality_names]';
end
