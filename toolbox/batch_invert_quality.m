% Qualities matching readership in many newspaper markets.
%
%   r = batch_invert_quality(markets, price, share)
%   r = batch_invert_quality(markets, price, share, 'tol', 1e-12, ...
%                            'max_iterations', 50, 'start', q0, 'threads', 0)
%   [r, means] = batch_invert_quality(markets, price, share, ...
%                                     'covariance', c, ...)
%
% INVERT_QUALITY for every market, with the same results bit for bit, on a
% pool of threads inside the call.  A market that INVERT_QUALITY would refuse
% or fail on gets that error's identifier and message, and NaN results; the
% others are inverted.
%
% markets: a struct array or a stacked struct, as for BATCH_EQUILIBRIUM (the
% fields of a INVERT_QUALITY market; quality is used only as the start when
% 'start' is given as 'markets').  price, share and 'start' have one value per
% paper of each market: a cell array of one vector per market, one vector for
% every market when all have its length, or (stacked markets) one value per
% paper row.  Options, each one value for all markets:
%   'tol'             default 1e-12
%   'max_iterations'  Newton steps, default 50
%   'start'           first qualities ([] default: as INVERT_QUALITY chooses;
%                     'markets': each market's quality field)
%   'threads'         worker threads; 0 (default) every core the process may use
%
% r, in the form of markets:
%   struct array (same size as markets): r(k).quality, r(k).readership
%     (n x 1), r(k).iterations, .evaluations, .residual, .share_error, as
%     INVERT_QUALITY returns them, and r(k).identifier and r(k).message: ''
%     for a market inverted, otherwise the error INVERT_QUALITY gives for it
%     (newspaper:badReadership, newspaper:inversionFailed, newspaper:badMarket,
%     newspaper:badPrice, newspaper:badOption, newspaper:outOfMemory when it
%     ran out of memory), with NaN quality and readership.
%   stacked: one struct with r.market, r.quality, r.readership (P x 1, by
%     paper row), r.iterations, r.evaluations, r.residual, r.share_error
%     (M x 1), r.identifier and r.message (M x 1 cells).
%
% Options are read as the single function reads them (names in any case,
% numbers of any real numeric class).  Results do not depend on the number
% of threads.  The call is held to the memory there is as a whole
% (NEWSPAPER_MEMORY_LIMIT included): a market whose single call would be
% refused for memory gets newspaper:outOfMemory and that call's message, no
% more markets run at once than fit beside the results, and only when the
% results themselves do not fit is the call refused.  An allocation that
% fails all the same ends that market alone.  Ctrl-C stops the batch within a
% second and returns nothing.
%
% Standard errors: the options of the single function ('covariance',
% 'level', 'covariates' as a cell array of one matrix per market,
% 'bootstrap', 'seed'; quality(k,i) is paper i of the k-th market) and
% 'weights' (households of each market): [r, means] = ... adds quality_se
% and quality_ci to each market's results (none for a market with an
% error) and returns in means the mean quality over every paper of every
% market, weighted by its market's households, with its _se and _ci, the
% number of markets and uncertainty.  Not for stacked markets.
%
% Example
%   m = struct('tau', {[0 1 1], [1 0]}, 'rho', 0.45, ...
%              'quality', {[0 0 0], [0 0]}, 'beta_0', -1, 'alpha', 2.5, ...
%              'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%              'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, ...
%              'a_l', 0.25, 'MC', 0.2);
%   r = batch_invert_quality(m, {[0.3 0.3 0.3], [0.3 0.4]}, ...
%                            {[0.2 0.1 0.15], [0.3 0.2]});
%   r(2).quality                 % as invert_quality(m(2), [0.3 0.4], [0.3 0.2])
%
% See also INVERT_QUALITY, BATCH_IMPLIED_COSTS, BATCH_EQUILIBRIUM.

function [r, means] = batch_invert_quality(markets, price, share, varargin)
  caller = 'batch_invert_quality';
  if nargin < 3
    error('newspaper:badOption', '%s: markets, their prices and their readership are needed', caller);
  end
  [varargin, u] = parameter_uncertainty('options', caller, varargin, markets);
  means = [];
  taken = {'tol', 1e-12, 'tol'; 'max_iterations', 50, {'count', 0, 1e6}; 'start', [], 'any'; ...
          'threads', 0, {'count', 0, 4096}};
  opt = post_estimation_steps('options', taken, varargin, caller, 4);
  steps = opt.max_iterations;

  pk = post_estimation_steps('markets', markets, caller);
  if pk.stacked && ! isempty(u)
    error('newspaper:badOption', '%s: standard errors need the markets as a struct array, not stacked', caller);
  end
  M = pk.M;
  g = pk.paper_of;
  [paper, market, id, message] = post_estimation_steps('pack', pk, caller);
  [p, bad, why] = post_estimation_steps('per_paper', price, pk, 'the price', caller);
  [id, message] = post_estimation_steps('refuse', id, message, bad, 'newspaper:badPrice', why);
  [s, bad] = post_estimation_steps('per_paper', share, pk, 'the readership', caller);
  for k = find((bad | accumarray(g, ! (s > 0 & s < 1), [M, 1]) > 0) & cellfun('isempty', id))'
    if iscell(share)
      entry = share{k};
    else
      entry = s(g == k);
    end
    [id{k}, message{k}] = post_estimation_steps('readership', entry, pk.num_paper(k), caller);
  end
  from_start = ! isempty(opt.start);
  if ischar(opt.start) && strcmp(opt.start, 'markets')
    start = paper(:, 3);
  elseif from_start
    [start, bad] = post_estimation_steps('per_paper', opt.start, pk, 'option ''start''', caller);
    why = arrayfun(@(n) sprintf('%s: option ''start'' should be %d finite qualities', caller, n), pk.num_paper(:), ...
                   'UniformOutput', false);
    [id, message] = post_estimation_steps('refuse', id, message, bad, 'newspaper:badOption', why);
  else
    start = paper(:, 3);  % not read
  end
  % A refused market goes to the engine with a rho it refuses: its rows stay in place.
  refused = ! cellfun('isempty', id);
  market(refused, 2) = NaN;
  first = cumsum([1; pk.num_paper(:)]);
  ad_group = (1:pk.P)' - first(g) + 1;
  [quality, readership, info, text, text_length] = post_estimation_steps('batch_engine', caller, 3, pk.num_paper, ...
      [paper(:, 1:2), start, p, s, ad_group, ad_group], market, ...
      repmat([opt.tol, steps, from_start], M, 1), opt.threads);

  [id, message] = post_estimation_steps('engine_messages', id, message, text, text_length, caller);
  for k = find(cellfun('isempty', id) & info(:, 1) != 1)'
    [id{k}, message{k}] = post_estimation_steps('inversion_outcome', info(k, :), opt.tol, caller);
  end
  failed = ! cellfun('isempty', id);
  quality(failed(g)) = NaN;
  readership(failed(g)) = NaN;

  if pk.stacked
    r = struct('market', g, 'quality', quality, 'readership', readership, 'iterations', info(:, 2), ...
               'evaluations', info(:, 3), 'residual', info(:, 4), 'share_error', info(:, 5));
    r.identifier = id;
    r.message = message;
    return;
  end
  shape = @(c) reshape(c, pk.dims);
  per_market = @(v) shape(num2cell(v));
  r = struct('quality', shape(mat2cell(quality, pk.num_paper, 1)), ...
             'readership', shape(mat2cell(readership, pk.num_paper, 1)), 'iterations', per_market(info(:, 2)), ...
             'evaluations', per_market(info(:, 3)), 'residual', per_market(info(:, 4)), ...
             'share_error', per_market(info(:, 5)), 'identifier', shape(id), 'message', shape(message));
  if ! isempty(u)
    [r, means] = parameter_uncertainty('batch', u, 3, pk.num_paper, [paper(:, 1:3), p, s, ad_group, ad_group], ...
                                       market, r, opt.threads, nargout > 1);
  end
end

%!shared m
%! m = struct('tau', {[0 1], [0 1 1]}, 'rho', 0.45, 'quality', {[0.6 0.4], [0.6 0.4 0.2]}, ...
%!            'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%!            'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%!test
%! % Each market as INVERT_QUALITY gives it alone, bit for bit.
%! r = batch_invert_quality(m, {[0.3 0.35], [0.3 0.35 0.3]}, {[0.2 0.1], [0.2 0.1 0.15]});
%! for k = 1:2
%!   one = struct('quality', invert_quality(m(k), {[0.3 0.35], [0.3 0.35 0.3]}{k}, {[0.2 0.1], [0.2 0.1 0.15]}{k}));
%!   for f = {'quality'}
%!     assert(isequal(r(k).(f{1}), one.(f{1})), '%s of market %d', f{1}, k);
%!   end
%! end
%!test
%! % Errors market by market as INVERT_QUALITY gives them; the mean's as a weighted sum.
%! price = {[0.3 0.35], [0.3 0.35 0.3]};
%! share = {[0.2 0.1], [0.2 0.1 0.15]};
%! c = {0.01 * eye(2), {'alpha'; 'gamma_same'}};
%! [r, means] = batch_invert_quality(m, price, share, 'covariance', c, 'weights', [2 1]);
%! J = zeros(0, 2);
%! for k = 1:2
%!   one = invert_quality(m(k), price{k}, share{k}, 'covariance', c);
%!   assert(r(k).quality_se, one.quality_se, 1e-14);
%!   J = [J; [2 1](k) * one.jacobian];
%! end
%! g = sum(J, 1) / (2 * 2 + 3);
%! assert(means.quality_se, sqrt(0.01 * g * g'), 1e-14);
%! assert(means.markets, 2);
%!error id=newspaper:badOption batch_invert_quality(setfield(m(1), 'market', [1 1]), [0.3 0.35], [0.2 0.1], 'covariance', {0.01, {'alpha'}})
