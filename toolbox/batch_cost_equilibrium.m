% Equilibrium of many newspaper markets at given costs.
%
%   r = batch_cost_equilibrium(markets)
%   r = batch_cost_equilibrium(markets, 'cost', c, 'owner', o, ...
%                              'ad_group', g, 'start', p0, 'tol', t, ...
%                              'max_evaluations', k, 'starts', s, ...
%                              'threads', 0)
%
% MARKET_EQUILIBRIUM (alias COST_EQUILIBRIUM) for every market, with the same
% results bit for bit, on a pool of threads inside the call: any owners, any
% advertising groups (joint operating agreements of some papers among them),
% a cost per paper.  A market that the single function would refuse gets
% that error's identifier and message, and NaN results; the others are
% solved.
%
% markets: a struct array or a stacked struct, as for BATCH_EQUILIBRIUM (the
% fields of a COST_EQUILIBRIUM market; MC one per paper in a struct array).
% 'cost', 'owner', 'ad_group' and 'start' have one value per paper of each
% market: a cell array of one vector per market (owner and group labels may
% be a cell array of text for a market), one vector for every market when
% all have its length, or (stacked markets) one value per paper row.
% Options:
%   'cost'             marginal costs ([] default: each market's MC); a
%                      scalar, or a scalar entry of the cell array, for all
%                      papers
%   'owner'            owner labels ([] default: one owner per paper)
%   'ad_group'         advertising group labels ([] default: one per paper)
%   'start'            first start prices ([] default, or an empty entry of
%                      the cell array: the costs, as MARKET_EQUILIBRIUM starts)
%   'tol'              for every market, default sqrt(eps)
%   'max_evaluations'  per start, for every market ([] default: 100*(n+1)
%                      for a market of n papers)
%   'starts'           starts asked for, for every market (default 1)
%   'threads'          worker threads; 0 (default) every core the process
%                      may use
%
% r, in the form of markets:
%   struct array (same size as markets): the fields of MARKET_EQUILIBRIUM but
%     equilibria (price, ad_price, paper_share, reach, profit, owner_profit,
%     total_profit, exit_flag, message, diagnostics, owner, ad_group, owners,
%     cost, consumer_surplus; owner_profit and owners in the order of the
%     owner labels' first appearance) and identifier: '' for a market
%     solved, whose message is the single function's outcome, otherwise the
%     error the single function gives for it (newspaper:badMarket,
%     newspaper:badOption for the start, newspaper:badOwner,
%     newspaper:badAdGroup, newspaper:badCost, newspaper:outOfMemory when it
%     ran out of memory) with that error's message and NaN results.
%   stacked: one struct with r.market and the per-paper fields by paper row
%     (price, ad_price, profit, cost, owner, ad_group P x 1 as dense ids;
%     paper_share P x 3), r.owner_profit with r.owner_market (the market of
%     each owner's profit), r.reach, r.total_profit, r.exit_flag (M x 1),
%     r.consumer_surplus (M x 3), r.diagnostics (a struct of M x 1 fields),
%     r.identifier and r.message (M x 1 cells).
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
%   r(2).price       % as market_equilibrium(m(2), 'owner', [1 2 2]).price
%
% Standard errors: the options of the single function ('covariance',
% 'level', 'covariates' as a cell array of one matrix per market,
% 'bootstrap', 'seed', 'surplus_from'; quality(k,i) is paper i of the k-th
% market) and 'weights' (households of each market): [r, means] = ... adds
% X_se and X_ci to each market's results and returns their means over
% markets with their errors.  Not for stacked markets, nor for a joint
% operating agreement of some papers (newspaper:badOption).
%
% See also MARKET_EQUILIBRIUM, COST_EQUILIBRIUM, BATCH_IMPLIED_COSTS,
% BATCH_EQUILIBRIUM.

function [r, means] = batch_cost_equilibrium(markets, varargin)
  caller = 'batch_cost_equilibrium';
  if nargin < 1
    error('newspaper:badOption', '%s: markets are needed', caller);
  end
  [varargin, u] = parameter_uncertainty('options', caller, varargin, markets);
  taken = {'cost', [], 'any'; 'owner', [], 'any'; 'ad_group', [], 'any'; 'start', [], 'any'; ...
          'tol', sqrt(eps), 'tol'; 'max_evaluations', [], {'count', 1, 1e9}; 'starts', 1, {'count', 1, 10000}; ...
          'threads', 0, {'count', 0, 4096}};
  opt = post_estimation_steps('options', taken, varargin, caller, 2);
  steps = opt.max_evaluations;

  pk = post_estimation_steps('markets', markets, caller);
  means = [];
  if pk.stacked && ! isempty(u)
    error('newspaper:badOption', '%s: standard errors need the markets as a struct array, not stacked', caller);
  end
  M = pk.M;
  g = pk.paper_of;
  n = pk.num_paper(:);
  [paper, market, id, message] = post_estimation_steps('pack', pk, caller);
  [owner, owners, bad, why] = post_estimation_steps('labels', opt.owner, pk, 'owner', caller);
  [id, message] = post_estimation_steps('refuse', id, message, bad, 'newspaper:badOwner', why);
  [ad_group, id, message] = post_estimation_steps('ad_groups', opt.ad_group, pk, id, message, caller);
  [cost, bad, why] = post_estimation_steps('costs', opt.cost, pk, caller);
  [id, message] = post_estimation_steps('refuse', id, message, bad, 'newspaper:badCost', why);
  start = cost;  % the costs, as MARKET_EQUILIBRIUM starts
  if ! isempty(opt.start)
    if iscell(opt.start) && numel(opt.start) == M
      for k = find(cellfun('isempty', opt.start(:)))'
        opt.start{k} = start(g == k);  % an empty entry: that market's default
      end
    end
    [start, bad, why] = post_estimation_steps('per_paper', opt.start, pk, 'option ''start''', caller, true);
    [id, message] = post_estimation_steps('refuse', id, message, bad, 'newspaper:badOption', why);
  end
  if isempty(steps)
    steps = 100 * (n + 1);
  end
  % A market whose options the checks above refuse gets the single
  % function's own error, in its words.
  options = {'cost', opt.cost; 'owner', opt.owner; 'ad_group', opt.ad_group; 'start', opt.start};
  for k = find(! cellfun('isempty', id) & ! strcmp(id, 'newspaper:badMarket'))'
    args = {};
    for j = 1:rows(options)
      if ! isempty(options{j, 2})
        args(end + 1:end + 2) = {options{j, 1}, market_option(options{j, 2}, pk, k)};
      end
    end
    try
      cost_equilibrium(post_estimation_steps('market_of', pk, k), args{:});
    catch err
      id{k} = err.identifier;
      message{k} = regexprep(err.message, '^cost_equilibrium: ', [caller ': '], 'once');
    end
  end
  % A refused market goes to the engine with a rho it refuses: its rows stay in place.
  refused = ! cellfun('isempty', id);
  market(refused, 2) = NaN;
  [price, ad_price, S, profit, owner_profit, cs, info, text, text_length] = post_estimation_steps('batch_engine', ...
      caller, 5, pk.num_paper, [paper, start, cost, owner, ad_group], market, ...
      [repmat(opt.tol, M, 1), steps .* ones(M, 1), repmat(opt.starts, M, 1)], opt.threads);

  % A market solved has its outcome as its message; the others the engine's refusal.
  solved = isfinite(info(:, 1));
  if isempty(text)
    text = char(zeros(1, 0));
  end
  outcome = mat2cell(text, 1, text_length(:)')';
  message(solved) = outcome(solved);
  % The engine's refusals of markets not refused before it, as the other batch forms word them.
  unsolved = find(! solved & text_length(:) > 0 & cellfun('isempty', id));
  if ! isempty(unsolved)
    [id(unsolved), message(unsolved)] = post_estimation_steps('engine_messages', id(unsolved), message(unsolved), ...
        [outcome{unsolved}], text_length(unsolved), caller);
  end
  unverified = solved & info(:, 1) != 1;  % the single function's warning
  id(unverified) = {'newspaper:notVerified'};
  message(unverified) = cellfun(@(t) [caller ': ' t], message(unverified), 'UniformOutput', false);
  failed = ! solved;
  cost(failed(g)) = NaN;
  kept_owners = owners .* solved;  % a market not solved has no owners' rows
  owner_of = zeros(0, 1);  % repelem refuses an empty batch
  if M > 0
    owner_of = repelem((1:M)', kept_owners);
  end
  first = cumsum([0; n]);
  local = (1:pk.P)' - first(g);
  paper_share = S(3 * first(g) + local + n(g) .* [0, 1, 2]);  % the n x 3 blocks as P x 3
  diagnostics = struct('verified', info(:, 8) == 1, 'scaled_residual', info(:, 5), 'residual', info(:, 4), ...
                       'threshold', info(:, 6), 'shares_positive', info(:, 9) == 1, ...
                       'second_order', info(:, 7) == 1, 'evaluations', info(:, 2), 'starts', info(:, 3));

  if pk.stacked
    r = struct('market', g, 'price', price, 'ad_price', ad_price, 'paper_share', paper_share, ...
               'reach', info(:, 11), 'profit', profit, 'owner_profit', owner_profit, 'owner_market', owner_of, ...
               'total_profit', info(:, 12), 'exit_flag', info(:, 1), 'owner', owner, 'ad_group', ad_group, ...
               'cost', cost, 'consumer_surplus', cs);
    r.diagnostics = diagnostics;
    r.identifier = id;
    r.message = message;
    return;
  end
  shape = @(c) reshape(c, pk.dims);
  by_paper = @(v) shape(mat2cell(v, n, size(v, 2)));
  per_market = @(v) shape(num2cell(v));
  names = fieldnames(diagnostics);
  values = cellfun(@num2cell, struct2cell(diagnostics), 'UniformOutput', false);
  pairs = [names'; values'];
  d = num2cell(struct(pairs{:}));  % one diagnostics struct per market
  [owner_given, owners_given] = post_estimation_steps('given_labels', opt.owner, pk, owner);
  group_given = post_estimation_steps('given_labels', opt.ad_group, pk, ad_group);
  r = struct('price', by_paper(price), 'ad_price', by_paper(ad_price), 'paper_share', by_paper(paper_share), ...
             'reach', per_market(info(:, 11)), 'profit', by_paper(profit), ...
             'owner_profit', shape(mat2cell(owner_profit, kept_owners, 1)), ...
             'total_profit', per_market(info(:, 12)), 'exit_flag', per_market(info(:, 1)), ...
             'message', shape(message), 'diagnostics', shape(d), 'owner', shape(owner_given), ...
             'ad_group', shape(group_given), 'owners', shape(owners_given), 'cost', by_paper(cost), ...
             'consumer_surplus', shape(mat2cell(cs', 3, ones(1, M))), 'identifier', shape(id));
  if ! isempty(u)
    [r, means] = standard_errors(u, pk, [paper, start, cost, owner, ad_group], market, r, opt.threads, ...
                                 nargout > 1);
  end
end

% The errors of parameter_uncertainty at the equilibria: the results under
% the names it reads, its fields copied back (paper_share for its
% readership), and its means likewise.
function [r, means] = standard_errors(u, pk, paper, market, r, threads, want_means)
  rr = struct('price', {r.price}, 'ad_price', {r.ad_price}, 'readership', {r.paper_share}, ...
              'profit', {r.profit}, 'cost', {r.cost}, 'exit_flag', {r.exit_flag}, 'identifier', {r.identifier});
  rr = reshape(rr, size(r));
  % A market not verified carries the single function's warning, not an error.
  unverified = strcmp({rr.identifier}, 'newspaper:notVerified');
  [rr(unverified).identifier] = deal('');
  [rr, means] = parameter_uncertainty('batch', u, 5, pk.num_paper, paper, market, rr, threads, want_means);
  from = fieldnames(rr);
  for j = 1:numel(from)
    name = from{j};
    if any(strcmp(name, {'price', 'ad_price', 'readership', 'profit', 'cost', 'exit_flag', 'identifier'}))
      continue;
    end
    [r.(regexprep(name, '^readership', 'paper_share'))] = rr.(name);
  end
  if isstruct(means)
    names = fieldnames(means);
    for j = find(strncmp(names, 'readership', 10))'
      means.(regexprep(names{j}, '^readership', 'paper_share')) = means.(names{j});
      means = rmfield(means, names{j});
    end
  end
end

% Market k's entry of a per-paper option, as the single function would be given it.
function v = market_option(x, pk, k)
  n = pk.num_paper(:);
  first = cumsum([0; n]);
  if iscell(x) && numel(x) == pk.M && ! (iscellstr(x) && pk.stacked && numel(x) == pk.P)
    v = x{k};
  elseif pk.stacked && numel(x) == pk.P
    v = x(first(k) + (1:n(k)));
  else
    v = x;
  end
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
%!   for f = {'price', 'ad_price', 'paper_share', 'profit', 'owner_profit', 'exit_flag'}
%!     assert(isequal(r(k).(f{1}), one.(f{1})), '%s of market %d', f{1}, k);
%!   end
%! end
%!test
%! % A joint operating agreement of some papers: errors as the single function gives them.
%! c = {0.01, {'alpha'}};
%! r = batch_cost_equilibrium(m, 'ad_group', {[1 2], [1 1 2]}, 'covariance', c);
%! one = cost_equilibrium(m(2), 'ad_group', [1 1 2], 'covariance', c);
%! assert(r(2).price_se, one.price_se, 1e-14);
%! assert(all(r(2).price_se > 0));
