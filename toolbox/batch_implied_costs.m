% Costs implied by prices in many newspaper markets.
%
%   r = batch_implied_costs(markets, price)
%   r = batch_implied_costs(markets, price, 'owner', o, 'ad_group', g, ...
%                           'per', 'owner', 'threads', 0)
%
% IMPLIED_COSTS for every market, with the same results bit for bit, on a
% pool of threads inside the call.  A market that IMPLIED_COSTS would refuse
% gets that error's identifier and message, and NaN results; the others are
% solved.  A market for which IMPLIED_COSTS warns keeps its results, and the
% warning's identifier and message (no warning is issued).
%
% markets: a struct array or a stacked struct, as for BATCH_EQUILIBRIUM (the
% fields of a IMPLIED_COSTS market).  price, 'owner' and 'ad_group' have one
% value per paper of each market: a cell array of one vector per market, one
% vector for every market when all have its length, or (stacked markets) one
% value per paper row.  Options:
%   'owner'     owner labels of each market's papers ([] default: one owner
%               per paper), as IMPLIED_COSTS takes them
%   'ad_group'  advertising groups ([] default: one per paper)
%   'per'       'paper' (default) or 'owner', for every market
%   'threads'   worker threads; 0 (default) every core the process may use
%
% r, in the form of markets:
%   struct array (same size as markets): the fields of IMPLIED_COSTS (cost,
%     owner_cost, owner, owners, ad_price, readership, markup, margin,
%     conditions, residual, rcond), and identifier and message: '' for a
%     market solved without remark, otherwise the error or warning
%     IMPLIED_COSTS gives for it (newspaper:unreadPaper,
%     newspaper:singularCosts, newspaper:badMarket, newspaper:badPrice,
%     newspaper:badOwner, newspaper:badAdGroup,
%     newspaper:outOfMemory when it ran out of memory; warnings
%     newspaper:illConditionedCosts, newspaper:inconsistentCosts).
%   stacked: one struct with r.market and the per-paper fields by paper row
%     (P x 1), r.owner_cost with r.owner_market (the market of each owner's
%     cost), and r.residual, r.rcond (M x 1), r.identifier, r.message
%     (M x 1 cells).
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
%   r = batch_implied_costs(m, {[0.3 0.35], [0.3 0.35 0.3]}, ...
%                           'owner', {[1 2], [1 2 2]});
%   r(2).cost
%   % as implied_costs(m(2), [0.3 0.35 0.3], 'owner', [1 2 2]).cost
%
% Standard errors: the options of the single function ('covariance',
% 'level', 'covariates' as a cell array of one matrix per market,
% 'bootstrap', 'seed'; quality(k,i) is paper i of the k-th market) and
% 'weights' (households of each market): [r, means] = ... adds X_se and X_ci
% to each market's results (with 'per' 'owner' also owner_cost_se and
% owner_cost_ci) and returns their means over markets with their errors.
% Not for stacked markets.
% See also IMPLIED_COSTS, BATCH_INVERT_QUALITY, BATCH_COST_EQUILIBRIUM,
% BATCH_EQUILIBRIUM.

function [r, means] = batch_implied_costs(markets, price, varargin)
  caller = 'batch_implied_costs';
  if nargin < 2
    error('newspaper:badOption', '%s: markets and their prices are needed', caller);
  end
  [varargin, u] = parameter_uncertainty('options', caller, varargin, markets);
  taken = {'owner', [], 'any'; 'ad_group', [], 'any'; 'per', 'paper', {'choice', 'paper', 'owner'}; ...
          'threads', 0, {'count', 0, 4096}};
  opt = post_estimation_steps('options', taken, varargin, caller, 3);
  per_owner = strcmp(opt.per, 'owner');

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
  [owner, ~, bad, why] = post_estimation_steps('labels', opt.owner, pk, 'owner', caller);
  [id, message] = post_estimation_steps('refuse', id, message, bad, 'newspaper:badOwner', why);
  [ad_group, id, message] = post_estimation_steps('ad_groups', opt.ad_group, pk, id, message, caller);
  % A refused market goes to the engine with a rho it refuses: its rows stay in place.
  refused = ! cellfun('isempty', id);
  market(refused, 2) = NaN;
  [cost, owner_cost, conditions, info, ad_price, share, owner_rows, text, text_length] = ...
      post_estimation_steps('batch_engine', caller, 2, pk.num_paper, [paper, p, zeros(pk.P, 1), owner, ad_group], ...
                            market, repmat(double(per_owner), M, 1), opt.threads);

  [id, message] = post_estimation_steps('engine_messages', id, message, text, text_length, caller);
  % Outcomes and warnings as IMPLIED_COSTS gives them, for the markets that need a word.
  largest_price = accumarray(g, abs(p), [M, 1], @max);
  threshold = 64 * sqrt(eps) * max(1, largest_price);
  remark = cellfun('isempty', id) & (info(:, 1) != 1 | info(:, 2) < 1e-8 | (per_owner & info(:, 3) > threshold));
  for k = find(remark)'
    rows_k = g == k;
    [id{k}, message{k}, warnings] = post_estimation_steps('costs_outcome', info(k, :), share(rows_k), per_owner, ...
                                                         p(rows_k), caller);
    if isempty(id{k}) && ! isempty(warnings)
      id{k} = warnings{1, 1};
      message{k} = strjoin(warnings(:, 2)', "\n");
    end
  end
  failed = ! cellfun('isempty', id) & ! (isfinite(info(:, 1)) & info(:, 1) == 1);
  owner_of = zeros(0, 1);  % repelem refuses an empty batch
  if M > 0
    owner_of = repelem((1:M)', owner_rows);
  end
  cost(failed(g)) = NaN;
  conditions(failed(g)) = NaN;
  ad_price(failed(g)) = NaN;
  share(failed(g)) = NaN;
  owner_cost(failed(owner_of)) = NaN;
  info(failed, 2:3) = NaN;
  markup = p - cost;
  margin = p + ad_price - cost;

  if pk.stacked
    r = struct('market', g, 'cost', cost, 'owner_cost', owner_cost, 'owner_market', owner_of, 'owner', owner, ...
               'ad_price', ad_price, 'readership', share, 'markup', markup, 'margin', margin, ...
               'conditions', conditions, 'residual', info(:, 3), 'rcond', info(:, 2));
    r.identifier = id;
    r.message = message;
    return;
  end
  shape = @(c) reshape(c, pk.dims);
  by_paper = @(v) shape(mat2cell(v, n, 1));
  [~, owners] = post_estimation_steps('given_labels', opt.owner, pk, owner);
  r = struct('cost', by_paper(cost), 'owner_cost', shape(mat2cell(owner_cost, owner_rows, 1)), ...
             'owner', by_paper(owner), 'owners', shape(owners), 'ad_price', by_paper(ad_price), ...
             'readership', by_paper(share), ...
             'markup', by_paper(markup), 'margin', by_paper(margin), 'conditions', by_paper(conditions), ...
             'residual', shape(num2cell(info(:, 3))), 'rcond', shape(num2cell(info(:, 2))), ...
             'identifier', shape(id), 'message', shape(message));
  if ! isempty(u)
    [r, means] = parameter_uncertainty('batch', u, 2 + 5 * per_owner, pk.num_paper, [paper, p, zeros(pk.P, 1), owner, ad_group], ...
                                       market, r, opt.threads, nargout > 1);
  end
end

%!shared m
%! m = struct('tau', {[0 1], [0 1 1]}, 'rho', 0.45, 'quality', {[0.6 0.4], [0.6 0.4 0.2]}, ...
%!            'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%!            'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%!test
%! % Each market as IMPLIED_COSTS gives it alone, bit for bit.
%! r = batch_implied_costs(m, {[0.3 0.35], [0.3 0.35 0.3]}, 'owner', {[1 2], [1 2 2]});
%! for k = 1:2
%!   one = implied_costs(m(k), {[0.3 0.35], [0.3 0.35 0.3]}{k}, 'owner', {[1 2], [1 2 2]}{k});
%!   for f = {'cost', 'owner'}
%!     assert(isequal(r(k).(f{1}), one.(f{1})), '%s of market %d', f{1}, k);
%!   end
%! end
