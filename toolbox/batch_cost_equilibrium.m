% Equilibrium of many newspaper markets at given costs.
%
%   r = batch_cost_equilibrium(markets)
%   r = batch_cost_equilibrium(markets, 'cost', c, 'owner', o, ...
%                              'ad_group', g, 'start', p0, 'tol', t, ...
%                              'max_evaluations', k, 'threads', 0)
%
% COST_EQUILIBRIUM for every market, with the same results bit for bit, on a
% pool of threads inside the call.  A market that COST_EQUILIBRIUM would
% refuse gets that error's identifier and message, and NaN results; the
% others are solved.
%
% markets: a struct array or a stacked struct, as for BATCH_EQUILIBRIUM (the
% fields of a COST_EQUILIBRIUM market; MC one per paper in a struct array).
% 'cost', 'owner', 'ad_group' and 'start' have one value per paper of each
% market: a cell array of one vector per market, one vector for every market
% when all have its length, or (stacked markets) one value per paper row.
% Options:
%   'cost'             marginal costs ([] default: each market's MC); a
%                      scalar, or a scalar entry of the cell array, for all
%                      papers
%   'owner'            owner labels ([] default: one owner per paper)
%   'ad_group'         advertising groups ([] default: one per paper)
%   'start'            first start prices ([] default, or an empty entry of
%                      the cell array: cost + 1/alpha)
%   'tol'              for every market, default sqrt(eps)
%   'max_evaluations'  per start, for every market ([] default: 100*(n+1)
%                      for a market of n papers)
%   'threads'          worker threads; 0 (default) every core the process
%                      may use
%
% r, in the form of markets:
%   struct array (same size as markets): the fields of COST_EQUILIBRIUM
%     (price, ad_price, readership, profit, owner_profit, cost, exit_flag,
%     message, evaluations, starts, residual, scaled_residual, threshold,
%     verified) and identifier: '' for a market solved, whose message is
%     COST_EQUILIBRIUM's outcome, otherwise the error COST_EQUILIBRIUM gives
%     for it (newspaper:badMarket, newspaper:badOption for the start,
%     newspaper:badOwner, newspaper:badAdGroup, newspaper:badCost,
%     newspaper:outOfMemory when it ran out of memory) with that error's
%     message, NaN results and verified false.
%   stacked: one struct with r.market and the per-paper fields by paper row
%     (price, ad_price, profit, cost P x 1; readership P x 3), r.owner_profit
%     with r.owner_market (the market of each owner's profit), and
%     r.exit_flag, r.evaluations, r.starts, r.residual, r.scaled_residual,
%     r.threshold, r.verified (M x 1), r.identifier and r.message (M x 1 cells).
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
%   r = batch_cost_equilibrium(m, 'owner', {[1 2], [1 2 2]});
%   r(2).price             % as cost_equilibrium(m(2), 'owner', [1 2 2]).price
%
% See also COST_EQUILIBRIUM, MARKET_EQUILIBRIUM, BATCH_EQUILIBRIUM,
% BATCH_IMPLIED_COSTS.

function r = batch_cost_equilibrium(markets, varargin)
  caller = 'batch_cost_equilibrium';
  if nargin < 1
    error('newspaper:badOption', '%s: markets are needed', caller);
  end
  taken = {'cost', [], 'any'; 'owner', [], 'any'; 'ad_group', [], 'any'; 'start', [], 'any'; ...
          'tol', sqrt(eps), 'tol'; 'max_evaluations', [], {'count', 1, 1e9}; 'threads', 0, {'count', 0, 4096}};
  opt = post_estimation_steps('options', taken, varargin, caller, 2);
  steps = opt.max_evaluations;

  pk = post_estimation_steps('markets', markets, caller);
  M = pk.M;
  g = pk.paper_of;
  n = pk.num_paper(:);
  [paper, market, id, message] = post_estimation_steps('pack', pk, caller);
  [owner, owners, bad, why] = post_estimation_steps('labels', opt.owner, pk, 'owner', caller);
  [id, message] = post_estimation_steps('refuse', id, message, bad, 'newspaper:badOwner', why);
  [ad_group, id, message] = post_estimation_steps('ad_groups', opt.ad_group, pk, id, message, caller);
  [cost, bad, why] = post_estimation_steps('costs', opt.cost, pk, caller);
  [id, message] = post_estimation_steps('refuse', id, message, bad, 'newspaper:badCost', why);
  start = cost + 1 ./ pk.market(g, 5);  % cost + 1/alpha, as COST_EQUILIBRIUM starts
  if ! isempty(opt.start)
    if iscell(opt.start) && numel(opt.start) == M
      for k = find(cellfun('isempty', opt.start(:)))'
        opt.start{k} = start(g == k);  % an empty entry: that market's default, as COST_EQUILIBRIUM takes []
      end
    end
    [start, bad, why] = post_estimation_steps('per_paper', opt.start, pk, 'option ''start''', caller);
    [id, message] = post_estimation_steps('refuse', id, message, bad, 'newspaper:badOption', why);
  end
  if isempty(steps)
    steps = 100 * (n + 1);
  end
  % A refused market goes to the engine with a rho it refuses: its rows stay in place.
  refused = ! cellfun('isempty', id);
  market(refused, 2) = NaN;
  [price, ad_price, S, profit, info, text, text_length] = post_estimation_steps('engine', caller, 5, pk.num_paper, ...
      [paper, start, cost, owner, ad_group], market, [repmat(opt.tol, M, 1), steps .* ones(M, 1)], opt.threads);

  [id, message] = post_estimation_steps('engine_messages', id, message, text, text_length, caller);
  failed = ! cellfun('isempty', id);
  outcomes = {'not an equilibrium: the conditions vanish but some owner''s profit is not locally maximal', ...
              'not an equilibrium: the conditions do not vanish, or a paper is not read', ...
              'stopped by the evaluation limit short of an equilibrium', ...
              'verified equilibrium: the conditions vanish and each owner''s profit is locally maximal'};
  flags = [-3, -2, 0, 1];  % as COST_EQUILIBRIUM words its exit flag, -3 for any other
  for k = find(! failed)'
    message{k} = outcomes{max([1, find(flags == info(k, 1))])};
  end
  cost(failed(g)) = NaN;
  first_owner = cumsum([0; owners]);
  owner_of = zeros(0, 1);  % repelem refuses an empty batch
  if M > 0
    owner_of = repelem((1:M)', owners);
  end
  owner_profit = accumarray(first_owner(g) + owner, profit, [first_owner(end), 1]);
  verified = info(:, 1) == 1;
  first = cumsum([0; n]);
  local = (1:pk.P)' - first(g);
  readership = S(3 * first(g) + local + n(g) .* [0, 1, 2]);  % the n x 3 blocks as P x 3

  if pk.stacked
    r = struct('market', g, 'price', price, 'ad_price', ad_price, 'readership', readership, 'profit', profit, ...
               'owner_profit', owner_profit, 'owner_market', owner_of, 'cost', cost, 'exit_flag', info(:, 1), ...
               'evaluations', info(:, 2), 'starts', info(:, 3), 'residual', info(:, 4), ...
               'scaled_residual', info(:, 5), 'threshold', info(:, 6), 'verified', verified);
    r.identifier = id;
    r.message = message;
    return;
  end
  shape = @(c) reshape(c, pk.dims);
  by_paper = @(v) shape(mat2cell(v, n, size(v, 2)));
  per_market = @(v) shape(num2cell(v));
  r = struct('price', by_paper(price), 'ad_price', by_paper(ad_price), 'readership', by_paper(readership), ...
             'profit', by_paper(profit), 'owner_profit', shape(mat2cell(owner_profit, owners, 1)), ...
             'cost', by_paper(cost), 'exit_flag', per_market(info(:, 1)), 'message', shape(message), ...
             'evaluations', per_market(info(:, 2)), 'starts', per_market(info(:, 3)), ...
             'residual', per_market(info(:, 4)), 'scaled_residual', per_market(info(:, 5)), ...
             'threshold', per_market(info(:, 6)), 'verified', per_market(verified), 'identifier', shape(id));
end

%!shared m
%! m = struct('tau', {[0 1], [0 1 1]}, 'rho', 0.45, 'quality', {[0.6 0.4], [0.6 0.4 0.2]}, ...
%!            'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%!            'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%!test
%! % Each market as COST_EQUILIBRIUM gives it alone, bit for bit.
%! r = batch_cost_equilibrium(m, 'owner', {[1 2], [1 2 2]}, 'cost', {[0.2 0.3], [0.2 0.3 0.25]});
%! for k = 1:2
%!   one = cost_equilibrium(m(k), 'owner', {[1 2], [1 2 2]}{k}, 'cost', {[0.2 0.3], [0.2 0.3 0.25]}{k});
%!   for f = {'price', 'ad_price', 'readership', 'profit', 'owner_profit', 'exit_flag'}
%!     assert(isequal(r(k).(f{1}), one.(f{1})), '%s of market %d', f{1}, k);
%!   end
%! end
