% Price responses of many newspaper markets in one call.
%
%   r = batch_market_responses(markets, price)
%   r = batch_market_responses(markets, price, 'ad_group', g, 'cost', c, ...
%                              'threads', 0)
%
% MARKET_RESPONSES for every market, with the same results bit for bit, on a
% pool of threads inside the call.  A market that MARKET_RESPONSES would
% refuse gets that error's identifier and message, and NaN results; the
% others are evaluated.
%
% markets: a struct array or a stacked struct, as for BATCH_EQUILIBRIUM (the
% fields of a MARKET_RESPONSES market; MC one per paper in a struct array).
% price, 'ad_group' and 'cost' have one value per paper of each market: a cell
% array of one vector per market, one vector for every market when all have its
% length, or (stacked markets) one value per paper row.  Options:
%   'ad_group'  advertising groups ([] default: one per paper), as
%               MARKET_RESPONSES takes them
%   'cost'      marginal costs per reader ([] default: each market's MC); a
%               scalar, or a scalar entry of the cell array, for all papers
%   'threads'   worker threads; 0 (default) every core the process may use
%
% r, in the form of markets:
%   struct array (same size as markets): the fields of MARKET_RESPONSES
%     (price, ad_price, readership, d_readership, elasticity, diversion,
%     diversion_lost, diversion_nonreading, d_ad_price, cost, markup,
%     margin), and identifier and message: '' for a market evaluated,
%     otherwise the error MARKET_RESPONSES gives for it (newspaper:badMarket,
%     newspaper:badPrice, newspaper:badAdGroup, newspaper:badCost,
%     newspaper:outOfMemory when it ran out of memory).
%   stacked: one struct with r.market and, by paper row, r.price,
%     r.ad_price, r.cost, r.markup, r.margin (P x 1), r.readership,
%     r.diversion_lost, r.diversion_nonreading (P x 3); the n x n fields
%     r.d_readership, r.elasticity, r.diversion (n x n x 3) and r.d_ad_price
%     (n x n) as M x 1 cells of each market's matrix; r.identifier and
%     r.message (M x 1 cells).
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
% Example
%   m = struct('tau', {[0 1], [0 1 1]}, 'rho', 0.45, ...
%              'quality', {[0.6 0.4], [0.6 0.4 0.2]}, 'beta_0', -1, ...
%              'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%              'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, ...
%              'a_l', 0.25, 'MC', 0.2);
%   r = batch_market_responses(m, {[0.3 0.35], [0.3 0.35 0.3]});
%   r(2).elasticity(:, :, 3)
%   % as market_responses(m(2), [0.3 0.35 0.3]).elasticity(:, :, 3)
%
% Standard errors: the options of the single function ('covariance',
% 'level', 'covariates' as a cell array of one matrix per market,
% 'bootstrap', 'seed'; quality(k,i) is paper i of the k-th market) and
% 'weights' (households of each market): [r, means] = ... adds X_se and X_ci
% to each market's results and returns their means over markets with their
% errors.  Not for stacked markets.
% See also MARKET_RESPONSES, BATCH_CONSUMER_SURPLUS, BATCH_IMPLIED_COSTS.

function [r, means] = batch_market_responses(markets, price, varargin)
  caller = 'batch_market_responses';
  if nargin < 2
    error('newspaper:badOption', '%s: markets and their prices are needed', caller);
  end
  [varargin, u] = parameter_uncertainty('options', caller, varargin, markets);
  taken = {'ad_group', [], 'any'; 'cost', [], 'any'; 'threads', 0, {'count', 0, 4096}};
  opt = post_estimation_steps('options', taken, varargin, caller, 3);

  pk = post_estimation_steps('markets', markets, caller);
  means = [];
  if pk.stacked && ! isempty(u)
    error('newspaper:badOption', '%s: standard errors need the markets as a struct array, not stacked', caller);
  end
  M = pk.M;
  g = pk.paper_of;
  n = pk.num_paper(:);
  [paper, market, id, message] = post_estimation_steps('pack', pk, caller);
  [p, bad, why] = post_estimation_steps('per_paper', price, pk, 'the price', caller);
  [id, message] = post_estimation_steps('refuse', id, message, bad, 'newspaper:badPrice', why);
  [ad_group, id, message] = post_estimation_steps('ad_groups', opt.ad_group, pk, id, message, caller);
  [cost, bad, why] = post_estimation_steps('costs', opt.cost, pk, caller);
  [id, message] = post_estimation_steps('refuse', id, message, bad, 'newspaper:badCost', why);
  % A refused market goes to the engine with a rho it refuses: its rows stay in place.
  refused = ! cellfun('isempty', id);
  market(refused, 2) = NaN;
  [ad, S, dS, el, dv, lost, none, dA, markup, margin, ~, text, text_length] = post_estimation_steps('batch_engine', caller, 1, ...
      pk.num_paper, [paper, p, cost, zeros(pk.P, 1), ad_group], market, zeros(M, 0), opt.threads);

  [id, message] = post_estimation_steps('engine_messages', id, message, text, text_length, caller);
  failed = ! cellfun('isempty', id);
  p(failed(g)) = NaN;
  cost(failed(g)) = NaN;
  first = cumsum([0; n]);
  local = (1:pk.P)' - first(g);
  by_row = @(v) v(3 * first(g) + local + n(g) .* [0, 1, 2]);  % the n x 3 blocks as P x 3
  squares = @(v, t) square_blocks(v, n, t);

  if pk.stacked
    r = struct('market', g, 'price', p, 'ad_price', ad, 'readership', by_row(S), ...
               'd_readership', {squares(dS, 3)}, 'elasticity', {squares(el, 3)}, 'diversion', {squares(dv, 3)}, ...
               'diversion_lost', by_row(lost), 'diversion_nonreading', by_row(none), ...
               'd_ad_price', {squares(dA, 1)}, 'cost', cost, 'markup', markup, 'margin', margin);
    r.identifier = id;
    r.message = message;
    return;
  end
  shape = @(c) reshape(c, pk.dims);
  by_paper = @(v) shape(mat2cell(v, n, 1));
  types = @(v) shape(mat2cell(by_row(v), n, 3));
  squares = @(v, t) shape(square_blocks(v, n, t));
  r = struct('price', by_paper(p), 'ad_price', by_paper(ad), 'readership', types(S), ...
             'd_readership', squares(dS, 3), 'elasticity', squares(el, 3), 'diversion', squares(dv, 3), ...
             'diversion_lost', types(lost), 'diversion_nonreading', types(none), 'd_ad_price', squares(dA, 1), ...
             'cost', by_paper(cost), 'markup', by_paper(markup), 'margin', by_paper(margin), ...
             'identifier', shape(id), 'message', shape(message));
  if ! isempty(u)
    [r, means] = parameter_uncertainty('batch', u, 1, pk.num_paper, [paper, p, cost, zeros(pk.P, 1), ad_group], ...
                                       market, r, opt.threads, nargout > 1);
  end
end

% Each market's n x n x t block of v (t n^2 values after those of the
% markets before it), by market size rather than market by market; NaN for a
% market beyond the reading sets, which the engine gives no block.
function c = square_blocks(v, n, t)
  c = cell(numel(n), 1);
  q = n .^ 2 .* (n <= 500);
  first = t * cumsum([0; q(1:end - 1)]);
  for size_n = unique(n)'
    k = find(n == size_n);
    if size_n > 500
      c(k) = {nan(size_n, size_n, t)};
      continue;
    end
    rows = first(k)' + (1:t * size_n ^ 2)';
    c(k) = reshape(num2cell(reshape(v(rows), size_n, size_n, t, numel(k)), [1, 2, 3]), [], 1);
  end
end

%!shared m
%! m = struct('tau', {[0 1], [0 1 1]}, 'rho', 0.45, 'quality', {[0.6 0.4], [0.6 0.4 0.2]}, ...
%!            'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%!            'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%!test
%! % Each market as MARKET_RESPONSES gives it alone, bit for bit.
%! r = batch_market_responses(m, {[0.3 0.35], [0.3 0.35 0.3]});
%! for k = 1:2
%!   one = market_responses(m(k), {[0.3 0.35], [0.3 0.35 0.3]}{k});
%!   for f = {'price', 'ad_price', 'readership', 'd_readership', 'elasticity', 'diversion', 'diversion_lost', 'd_ad_price', 'markup', 'margin'}
%!     assert(isequal(r(k).(f{1}), one.(f{1})), '%s of market %d', f{1}, k);
%!   end
%! end
%!test
%! % A market MARKET_RESPONSES refuses gets its identifier and NaN results.
%! bad = m;
%! bad(1).alpha = -1;
%! r = batch_market_responses(bad, {[0.3 0.35], [0.3 0.35 0.3]});
%! assert(r(1).identifier, 'newspaper:badMarket');
%! assert(all(isnan(r(1).readership(:))) && isempty(r(2).identifier));
