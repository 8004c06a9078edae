% Qualities of a newspaper market matching readership.
%
%   quality = invert_quality(market, price, share)
%   [quality, info] = invert_quality(market, price, share, 'tol', 1e-12, ...
%                                    'max_iterations', 50, 'start', q0)
%
% The quality term of each paper at which the model's readership of all
% households, at cover prices price, equals the observed readership share (one
% share of households per paper).  market is a struct of the market's fields, as
% NEWSPAPER_MARKET makes it: tau and quality (one per paper), rho, beta_0, alpha
% (positive), beta_1, beta_2, beta_3, gamma_same, gamma_diff, a_h, a_l and MC (a
% scalar or one per paper); a nonempty morning (0 or 1 per paper) with beta_me
% and gamma_same_me selects the time-of-day model; market.quality is replaced
% (its value is not used unless as 'start').  Newton's method on the log-odds of
% the shares,
%   F(i) = log(S(i)/(1 - S(i))) - log(share(i)/(1 - share(i))),
% with the exact response of readership to quality, dS(i)/dq(j), the
% households' covariance of reading i and j (= -dS(i)/dp(j) / alpha), and
% step halving; it stops when every |F(i)| is at most tol, which matches each
% share and its complement to a relative tol.  Options (names in any case):
%   'tol'             default 1e-12
%   'max_iterations'  Newton steps, default 50
%   'start'           first qualities (default: the log-odds of reading
%                     each paper alone, less its mean utility)
%
% Every share strictly between 0 and 1 is matched by exactly one quality
% vector, whatever the shares sum to: households may read several papers, so
% total readership may be anything up to the number of papers.  No other
% share is: readership 0 or 1 (or outside) would need an infinite quality.
%
% quality is n x 1.  info has fields iterations, evaluations (of demand),
% residual (max |F(i)|), share_error (max |S(i) - share(i)| / share(i)) and
% readership (n x 1, the model's S at the result).
%
% Standard errors: 'covariance' (the estimate of ESTIMATE_DEMAND, or
% {V, names}), with 'level', 'market', 'covariates', 'robust', 'bootstrap'
% and 'seed', makes quality a struct of the qualities, quality_se,
% quality_ci (n x 2), jacobian (in the covariance's parameters) and
% uncertainty: the qualities move with the other parameters at the observed
% readership (the implicit function dq = -(dS/dq)^-1 dS), by the delta
% method or, with 'bootstrap', inverted again at every draw (draws that do
% not invert are counted in uncertainty and named in a warning,
% newspaper:unusedDraws).  The covariance's qualities take no part.
%
% Errors (identifiers): newspaper:badReadership for shares that cannot be
% matched, or not one per paper; newspaper:inversionFailed when Newton's
% method stops short of tol (its message says why and how close it came).
% Argument errors as in MARKET_RESPONSES.
%
% Example
%   m = struct('tau', [0 1 1], 'rho', 0.45, 'quality', [0 0 0], ...
%              'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, ...
%              'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%              'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%   q = invert_quality(m, [0.3 0.3 0.3], [0.2 0.1 0.15])
%
% See also BATCH_INVERT_QUALITY, MARKET_RESPONSES, IMPLIED_COSTS,
% ESTIMATE_DEMAND.

function [quality, info] = invert_quality(market, price, share, varargin)
  if nargin < 3
    error('newspaper:badOption', 'invert_quality: a market, its prices and its readership are needed');
  end
  [varargin, u] = parameter_uncertainty('options', 'invert_quality', varargin, market);
  taken = {'tol', 1e-12, 'tol'; 'max_iterations', 50, {'count', 0, 1e6}; 'start', [], 'any'};
  [a, opt] = post_estimation_market('invert_quality', market, price, taken, varargin, 4);
  n = a.num_paper;
  [id, message] = post_estimation_steps('readership', share, n, 'invert_quality');
  if ! isempty(id)
    error(id, '%s', message);
  end
  share = double(share(:));
  start = a.quality;
  if ! isempty(opt.start)
    start = opt.start;
    if ! ((isnumeric(start) || islogical(start)) && isreal(start) && ! issparse(start) && isvector(start) && ...
          numel(start) == n && all(isfinite(start)))
      error('newspaper:badOption', 'invert_quality: option ''start'' should be %d finite qualities', n);
    end
    start = double(start(:));
  end
  [quality, S, r] = post_estimation_steps('engine', 'invert_quality', 3, a.tau, a.morning, a.rho, a.theta, ...
      start, a.price, [], a.ad_group, [], share, [opt.tol, opt.max_iterations, ! isempty(opt.start)]);
  info = struct('iterations', r(2), 'evaluations', r(3), 'residual', r(4), 'share_error', r(5), ...
                'readership', S);
  [id, message] = post_estimation_steps('inversion_outcome', r, opt.tol, 'invert_quality');
  if ! isempty(id)
    error(id, '%s', message);
  end
  if ! isempty(u)
    quality = parameter_uncertainty('single', u, 3, a, struct('quality', quality, 'share', share));
    quality = rmfield(quality, 'share');
  end
end

%!shared m
%! m = struct('tau', [0 0 1], 'rho', 0.45, 'quality', [0.6 0.2 0.4], 'beta_0', -1, 'alpha', 2.5, ...
%!            'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%!            'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%!test
%! % The qualities the readership came from come back from it.
%! p = [0.3 0.3 0.3];
%! share = market_responses(m, p).readership(:, 3);
%! [q, info] = invert_quality(setfield(m, 'quality', [0 0 0]), p, share);
%! assert(q, [0.6; 0.2; 0.4], 1e-9);
%! assert(info.share_error < 1e-12);
%! assert(info.readership, share, 1e-14);
%!error id=newspaper:badReadership invert_quality(m, [0.3 0.3 0.3], [0.2 0.1 1.5])
%!test
%! % The qualities' errors: their derivatives in alpha by central differences.
%! p = [0.3 0.3 0.3];
%! share = market_responses(m, p).readership(:, 3);
%! q = invert_quality(m, p, share, 'covariance', {0.01, {'alpha'}});
%! h = 1e-6;
%! d = (invert_quality(setfield(m, 'alpha', 2.5 + h), p, share) - ...
%!      invert_quality(setfield(m, 'alpha', 2.5 - h), p, share)) / (2 * h);
%! assert(q.jacobian, d, 1e-7);
%! assert(q.quality_se, 0.1 * abs(d), 1e-8);
%! assert(size(q.quality_ci), [3 2]);
%!error id=newspaper:badOption invert_quality(m, [0.3 0.3 0.3], [0.2 0.1 0.15], 'covariance', {0.01, {'alpha'}}, 'readership', [0.2 0.1 0.15])
