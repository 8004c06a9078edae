% Consumer surplus of many newspaper markets in one call.
%
%   r = batch_consumer_surplus(markets, price)
%   r = batch_consumer_surplus(markets, price, price_new, 'threads', 0)
%   r = batch_consumer_surplus(markets, price, 'threads', 0)
%   [r, means] = batch_consumer_surplus(markets, price, price_new, ...
%                                       'covariance', c, ...)
%
% CONSUMER_SURPLUS for every market, with the same results bit for bit, on a
% pool of threads inside the call.  A market that CONSUMER_SURPLUS would
% refuse gets that error's identifier and message, and NaN results; the
% others are evaluated.
%
% markets: a struct array or a stacked struct, as for BATCH_EQUILIBRIUM (the
% fields of a CONSUMER_SURPLUS market).  price and price_new have one value per
% paper of each market: a cell array of one vector per market, one vector for
% every market when all have its length, or (stacked markets) one value per
% paper row; price_new [] (or left out) asks for no change.  Options:
%   'threads'   worker threads; 0 (default) every core the process may use
%
% r, in the form of markets:
%   struct array (same size as markets): r(k).cs (3 x 1: type 0, type 1, all
%     households) and r(k).change (3 x 1; [] without price_new), as
%     CONSUMER_SURPLUS returns them, and r(k).identifier and r(k).message: ''
%     for a market evaluated, otherwise the error CONSUMER_SURPLUS gives for
%     it (newspaper:badMarket, alpha <= 0 among them, newspaper:badPrice,
%     newspaper:outOfMemory when it ran out of memory), with NaN results.
%   stacked: one struct with r.cs and r.change (M x 3, a row per market;
%     change M x 0 without price_new), r.identifier and r.message (M x 1 cells).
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
% 'readership' as one vector per market (delta method only); quality(k,i)
% is paper i of the k-th market; 'bootstrap', 'seed': draws at the fixed
% prices, the same draws in every market) and 'weights' (households of each
% market): [r, means] = ... adds cs_se, cs_ci and (with price_new)
% change_se, change_ci to each market's results (none for a market with an
% error) and returns in means the means over markets of cs and change
% (1 x 3), weighted by households, with their _se and _ci (3 x 2), the
% number of markets and uncertainty; with draws the means are taken draw by
% draw over the draws every market used.  Not for stacked markets.
%
% Example
%   m = struct('tau', {[0 1], [0 1 1]}, 'rho', 0.45, ...
%              'quality', {[0.6 0.4], [0.6 0.4 0.2]}, 'beta_0', -1, ...
%              'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%              'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, ...
%              'a_l', 0.25, 'MC', 0.2);
%   r = batch_consumer_surplus(m, {[0.3 0.35], [0.3 0.35 0.3]}, ...
%                              {[0.4 0.35], [0.4 0.35 0.3]});
%   r(2).change
%   % as [~, change] = consumer_surplus(m(2), [0.3 0.35 0.3], [0.4 0.35 0.3])
%
% See also CONSUMER_SURPLUS, BATCH_MARKET_RESPONSES, BATCH_EQUILIBRIUM.

function [r, means] = batch_consumer_surplus(markets, price, price_new, varargin)
  caller = 'batch_consumer_surplus';
  if nargin < 2
    error('newspaper:badOption', '%s: markets and their prices are needed', caller);
  end
  if nargin < 3
    price_new = [];
  elseif ischar(price_new)  % options without new prices
    varargin = [{price_new}, varargin];
    price_new = [];
  end
  first_option = nargin - numel(varargin) + 1;  % the position of the first option, for its messages
  [varargin, u] = parameter_uncertainty('options', caller, varargin, markets);
  means = [];
  opt = post_estimation_steps('options', {'threads', 0, {'count', 0, 4096}}, varargin, caller, first_option);

  pk = post_estimation_steps('markets', markets, caller);
  if pk.stacked && ! isempty(u)
    error('newspaper:badOption', '%s: standard errors need the markets as a struct array, not stacked', caller);
  end
  M = pk.M;
  [paper, market, id, message] = post_estimation_steps('pack', pk, caller);
  [p, bad, why] = post_estimation_steps('per_paper', price, pk, 'the price', caller);
  [id, message] = post_estimation_steps('refuse', id, message, bad, 'newspaper:badPrice', why);
  change = ! isempty(price_new);
  new = zeros(pk.P, 1);
  if change
    [new, bad, why] = post_estimation_steps('per_paper', price_new, pk, 'the new price', caller);
    [id, message] = post_estimation_steps('refuse', id, message, bad, 'newspaper:badPrice', why);
  end
  % A refused market goes to the engine with a rho it refuses: its rows stay in place.
  refused = ! cellfun('isempty', id);
  market(refused, 2) = NaN;
  one_each = post_estimation_steps('labels', [], pk, 'ad_group', caller);  % as CONSUMER_SURPLUS passes them
  [cs, dcs, ~, text, text_length] = post_estimation_steps('batch_engine', caller, 4, pk.num_paper, ...
      [paper, p, new, zeros(pk.P, 1), one_each], market, repmat(double(change), M, 1), opt.threads);
  [id, message] = post_estimation_steps('engine_messages', id, message, text, text_length, caller);
  if ! change
    dcs = zeros(M, 0);
  end

  if pk.stacked
    r = struct('cs', cs, 'change', dcs);
    r.identifier = id;
    r.message = message;
    return;
  end
  shape = @(c) reshape(c, pk.dims);
  by_market = @(v) shape(mat2cell(v', size(v, 2), ones(1, M)));
  if change
    changes = by_market(dcs);
  else
    changes = shape(repmat({[]}, M, 1));
  end
  r = struct('cs', by_market(cs), 'change', changes, 'identifier', shape(id), 'message', shape(message));
  if ! isempty(u)
    new_at = [];
    if change
      new_at = new;
    end
    [r, means] = parameter_uncertainty('batch_surplus', u, pk.num_paper, [paper, p, zeros(pk.P, 1), ...
                                       zeros(pk.P, 1), one_each], market, r, opt.threads, nargout > 1, new_at);
  end
end

%!shared m
%! m = struct('tau', {[0 1], [0 1 1]}, 'rho', 0.45, 'quality', {[0.6 0.4], [0.6 0.4 0.2]}, ...
%!            'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%!            'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%!test
%! % Each market as CONSUMER_SURPLUS gives it alone, bit for bit.
%! r = batch_consumer_surplus(m, {[0.3 0.35], [0.3 0.35 0.3]}, {[0.4 0.35], [0.4 0.35 0.3]});
%! for k = 1:2
%!   [one.cs, one.change] = consumer_surplus(m(k), {[0.3 0.35], [0.3 0.35 0.3]}{k}, ...
%!                                           {[0.4 0.35], [0.4 0.35 0.3]}{k});
%!   for f = {'cs', 'change'}
%!     assert(isequal(r(k).(f{1}), one.(f{1})), '%s of market %d', f{1}, k);
%!   end
%! end
%!test
%! % Errors market by market as CONSUMER_SURPLUS gives them; the means' as weighted sums.
%! price = {[0.3 0.35], [0.3 0.35 0.3]};
%! new = {[0.4 0.35], [0.4 0.35 0.3]};
%! c = {0.01 * eye(2), {'alpha'; 'quality(2,1)'}};
%! [r, means] = batch_consumer_surplus(m, price, new, 'covariance', c, 'weights', [1 3]);
%! J = 0;
%! for k = 1:2
%!   one = consumer_surplus(m(k), price{k}, new{k}, 'covariance', c, 'market', k);
%!   assert([r(k).cs_se; r(k).change_se], [one.cs_se; one.change_se], 1e-14);
%!   J = J + [1 3](k) * one.jacobian / 4;
%! end
%! assert([means.cs_se, means.change_se]', sqrt(0.01 * sum(J .^ 2, 2)), 1e-14);
%! assert(size(means.change_ci), [3 2]);
%!test
%! % Draws: each market counts its own, the seed fixes them.
%! c = {0.0001, {'alpha'}};
%! r = batch_consumer_surplus(m, {[0.3 0.35], [0.3 0.35 0.3]}, 'covariance', c, 'bootstrap', 20, 'seed', 4);
%! assert([r.uncertainty].used, [20 20]);
%! one = consumer_surplus(m(2), [0.3 0.35 0.3], 'covariance', c, 'bootstrap', 20, 'seed', 4);
%! assert(r(2).cs_se, one.cs_se, 1e-15);
%!error id=newspaper:badOption batch_consumer_surplus(setfield(m(1), 'market', [1 1]), [0.3 0.35], 'covariance', {0.01, {'alpha'}})
