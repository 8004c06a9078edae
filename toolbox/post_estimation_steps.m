% POST_ESTIMATION_STEPS  Steps that the newspaper post-estimation functions share with their batch forms.
%
%   [id, message] = post_estimation_steps('readership', share, n, caller)
%   [id, message] = post_estimation_steps('inversion_outcome', r, tol, caller)
%   [id, message, warnings] = post_estimation_steps('costs_outcome', info, share, alpha, per_owner, price, caller)
%   [values, bad, why] = post_estimation_steps('per_paper', x, pk, what, caller)
%   [paper, market, id, message] = post_estimation_steps('pack', pk, caller)
%   [ids, count, bad, why] = post_estimation_steps('labels', x, pk, what, caller)
%   [ad_group, id, message] = post_estimation_steps('ad_groups', x, pk, id, message, caller)
%   [cost, bad, why] = post_estimation_steps('costs', x, pk, caller)
%   opt = post_estimation_steps('options', defaults, args, caller)
%   threads = post_estimation_steps('threads', value, caller)
%   [id, message] = post_estimation_steps('refuse', id, message, bad, identifier, why)
%   [id, message] = post_estimation_steps('engine_messages', id, message, text, text_length)
%
% Used by INVERT_QUALITY, IMPLIED_COSTS and the batch forms BATCH_INVERT_QUALITY,
% BATCH_IMPLIED_COSTS, BATCH_MARKET_RESPONSES and BATCH_CONSUMER_SURPLUS, so that a market gives the same errors alone and in a
% batch; not meant to be called directly.  id and message are '' when there
% is nothing to say; warnings is a cell array of {identifier, message} pairs.
%
%   'readership'         why the observed readership of n papers cannot be
%                        matched (newspaper:badReadership)
%   'inversion_outcome'  why the inversion failed, from post_estimation_mex's
%                        info r (newspaper:inversionFailed)
%   'costs_outcome'      why no costs were implied (newspaper:unreadPaper,
%                        newspaper:singularCosts) and the warnings of costs
%                        that were (newspaper:illConditionedCosts,
%                        newspaper:inconsistentCosts)
%   'per_paper'          a batch's per-paper values of a field of the markets
%                        packed by BATCH_PACK_MARKETS: x a cell array of one
%                        vector per market, or a numeric vector (stacked
%                        markets: one value per paper row; otherwise one
%                        vector for every market); values has a value per
%                        paper row (NaN for markets marked bad), bad marks
%                        the markets whose entry has the wrong length or is
%                        not finite real numbers, why (M x 1 cell) says so
%   'pack'               the markets packed by BATCH_PACK_MARKETS as
%                        post_estimation_mex's batch takes them: paper (P x
%                        3: tau, morning, quality), market (M x 14: model,
%                        rho, theta), and per market the identifier and
%                        message of a market refused (M x 1 cells, '' for none)
%   'labels'             per-paper labels (as 'per_paper'; [] gives 1, 2, ...
%                        in each market) as dense ids 1, 2, ... within each
%                        market in order of first appearance, with the
%                        number of ids of each market and the markets whose labels are bad
%   'ad_groups'          the advertising groups as 'labels', refusing
%                        (newspaper:badAdGroup) the markets whose labels are
%                        bad or whose groups are neither one per paper nor
%                        one for all papers
%   'costs'              per-paper marginal costs as 'per_paper', where a
%                        scalar (or a scalar entry of a cell array) is one
%                        cost for all papers, and [] each market's MC
%   'options', 'threads' a batch's name/value options and its thread count
%   'refuse'             gives the markets marked bad that have no identifier
%                        yet this one and its message
%   'engine_messages'    the messages of post_estimation_mex's batch, for the
%                        markets not refused before it
%
% See also INVERT_QUALITY, IMPLIED_COSTS, BATCH_INVERT_QUALITY, BATCH_IMPLIED_COSTS,
% BATCH_MARKET_RESPONSES, BATCH_CONSUMER_SURPLUS.

function varargout = post_estimation_steps(step, varargin)
  switch step
    case 'readership'
      [varargout{1:2}] = readership(varargin{:});
    case 'inversion_outcome'
      [varargout{1:2}] = inversion_outcome(varargin{:});
    case 'costs_outcome'
      [varargout{1:3}] = costs_outcome(varargin{:});
    case 'per_paper'
      [varargout{1:3}] = per_paper(varargin{:});
    case 'pack'
      [varargout{1:4}] = pack(varargin{:});
    case 'labels'
      [varargout{1:4}] = labels(varargin{:});
    case 'ad_groups'
      [varargout{1:3}] = ad_groups(varargin{:});
    case 'costs'
      [varargout{1:3}] = costs(varargin{:});
    case 'options'
      varargout{1} = read_options(varargin{:});
    case 'threads'
      varargout{1} = threads_of(varargin{:});
    case 'refuse'
      [varargout{1:2}] = refuse(varargin{:});
    case 'engine_messages'
      [varargout{1:2}] = engine_messages(varargin{:});
    otherwise
      error('newspaper:badOption', 'post_estimation_steps: no step ''%s''', step);
  end
end

function [id, message] = readership(share, n, caller)
  id = '';
  message = '';
  if ! ((isnumeric(share) || islogical(share)) && isreal(share) && isvector(share) && numel(share) == n)
    id = 'newspaper:badReadership';
    message = sprintf('%s: the readership should be %d real numbers, one per paper', caller, n);
    return;
  end
  share = double(share(:));
  bad = find(! (share > 0 & share < 1), 1);
  if ! isempty(bad)
    id = 'newspaper:badReadership';
    message = sprintf(['%s: the readership of paper %d is %g; every share must be strictly between 0 and 1 ' ...
                       '(0 or 1 would need an infinite quality)'], caller, bad, share(bad));
  end
end

function [id, message] = inversion_outcome(r, tol, caller)
  id = '';
  message = '';
  if r(1) == 1
    return;
  end
  switch r(1)
    case 0
      why = sprintf('%d Newton steps were not enough', r(2));
    case -1
      why = 'no step length reduced the residual (rounding, or shares too close to 0 or 1)';
    otherwise
      why = 'the response of readership to quality is numerically singular';
  end
  id = 'newspaper:inversionFailed';
  message = sprintf(['%s: no qualities found: %s; the largest log-odds residual is %.3g (tolerance %.3g) ' ...
                     'after %d steps'], caller, why, r(4), tol, r(2));
end

function [id, message, warnings] = costs_outcome(info, share, alpha, per_owner, price, caller)
  id = '';
  message = '';
  warnings = {};
  status = info(1);
  if status == -1
    id = 'newspaper:unreadPaper';
    message = sprintf('%s: paper %d has no readers at these prices, so its condition says nothing about costs', ...
                      caller, find(! (share > 0), 1));
    return;
  elseif status == 0
    if alpha == 0
      why = 'demand does not respond to prices (alpha = 0)';
    else
      why = 'the readership of an owner''s papers does not respond to their prices independently';
    end
    id = 'newspaper:singularCosts';
    message = sprintf('%s: the pricing conditions are singular in the costs (rcond %.3g): %s', caller, info(2), why);
    return;
  end
  if info(2) < 1e-8
    warnings(end + 1, :) = {'newspaper:illConditionedCosts', ...
                            sprintf(['%s: the conditions are ill-conditioned in the costs (rcond %.3g); the ' ...
                                     'costs may have lost digits'], caller, info(2))};
  end
  threshold = 64 * sqrt(eps) * max(1, max(abs(price)));
  if per_owner && info(3) > threshold
    warnings(end + 1, :) = {'newspaper:inconsistentCosts', ...
                            sprintf(['%s: one cost per owner leaves conditions of up to %.3g per copy (an ' ...
                                     'equilibrium allows %.3g): these prices are not an equilibrium of one ' ...
                                     'cost per owner'], caller, info(3), threshold)};
  end
end

function [values, bad, why] = per_paper(x, pk, what, caller)
  M = pk.M;
  n = pk.num_paper;
  bad = false(M, 1);
  why = repmat({''}, M, 1);
  if iscell(x)
    if numel(x) != M
      error('newspaper:badOption', '%s: a cell array of %s should have one entry per market', caller, what);
    end
    c = x(:);
    numeric = cellfun('isreal', c) & (cellfun(@isnumeric, c) | cellfun('islogical', c));
    bad = ! numeric | cellfun('prodofsize', c) != n;
    bad(pk.market(:, 1) == 1) = false;  % refused while packing: no papers
    for k = find(bad | cellfun('size', c, 1) != 1)'
      if bad(k)
        c{k} = nan(1, n(k));
      else
        c{k} = reshape(c{k}, 1, []);
      end
    end
    values = double([c{:}].');
  elseif (isnumeric(x) || islogical(x)) && isreal(x) && (isvector(x) || isempty(x))
    if pk.stacked && numel(x) == pk.P
      values = double(x(:));
    elseif all(n(pk.market(:, 1) != 1) == numel(x))
      values = repmat(double(x(:)), sum(n > 0), 1);  % markets refused while packing have no papers
    else
      error('newspaper:badOption', ['%s: %s should be a cell array of one vector per market, one vector for ' ...
                                    'every market%s'], caller, what, ...
            ifelse_text(pk.stacked, ', or one value per paper row', ''));
    end
  else
    error('newspaper:badOption', '%s: %s should be real numbers', caller, what);
  end
  if isempty(values)
    values = zeros(0, 1);
  end
  % A value that is not finite spoils its market.
  spoilt = accumarray(pk.paper_of, ! isfinite(values), [M, 1]) > 0 & ! bad;
  for k = find(bad)'
    why{k} = sprintf('%s: %s should have %d values, one per paper', caller, what, n(k));
  end
  for k = find(spoilt)'
    why{k} = sprintf('%s: %s should be finite', caller, what);
  end
  bad = bad | spoilt;
end

function [paper, market, id, message] = pack(pk, caller)
  M = pk.M;
  id = repmat({''}, M, 1);
  message = pk.message;
  id(pk.market(:, 1) == 1) = {'newspaper:badMarket'};
  daypart = pk.market(:, 2) == 1;
  paper = pk.paper;
  % theta as the single-market functions pass it: the model's parameters, MC 0.
  theta = pk.market(:, 4:15);
  theta(:, 12) = 0;
  plain = ! daypart;
  theta(plain, :) = [theta(plain, [1:5, 7, 8, 10, 11, 12]), zeros(sum(plain), 2)];
  market = [double(daypart), pk.market(:, 3), theta];
  % The checks of POST_ESTIMATION_MARKET that packing leaves, in its order.
  g = pk.paper_of;
  n = pk.num_paper(:);
  any_of = @(rows) accumarray(g, rows, [M, 1]) > 0;
  names = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', ...
           'gamma_same_me', 'a_h', 'a_l', 'MC'};
  checks = {any_of(! isfinite(paper(:, 1))), 'market.tau should be finite'; ...
            n > 26, 'market.tau should have 1 to 26 papers, not %d'; ...
            any_of(paper(:, 1) != 0 & paper(:, 1) != 1), 'every market.tau should be 0 or 1 (the affiliation of a paper)'; ...
            any_of(daypart(g) & ! isfinite(paper(:, 2))), 'market.morning should be finite'; ...
            any_of(daypart(g) & paper(:, 2) != 0 & paper(:, 2) != 1), 'market.morning should be %d values, each 0 or 1'; ...
            any_of(! isfinite(paper(:, 3))), 'market.quality should be finite'; ...
            ! isfinite(pk.market(:, 3)), 'market.rho should be finite'; ...
            pk.market(:, 3) < 0 | pk.market(:, 3) > 1, 'market.rho should be in [0, 1] (a share of households)'};
  for j = 1:12
    used = daypart | ! any(strcmp(names{j}, {'beta_me', 'gamma_same_me'}));
    checks(end + 1, :) = {used & ! isfinite(pk.market(:, 3 + j)), ['market.' names{j} ' should be finite']};
  end
  for c = 1:size(checks, 1)
    for k = find(checks{c, 1} & cellfun('isempty', id))'
      id{k} = 'newspaper:badMarket';
      if any(checks{c, 2} == '%')
        message{k} = sprintf(['%s: ' checks{c, 2}], caller, n(k));
      else
        message{k} = [caller ': ' checks{c, 2}];
      end
    end
  end
end

function [ids, count, bad, why] = labels(x, pk, what, caller)
  g = pk.paper_of;
  if isempty(x)
    first = cumsum([1; pk.num_paper(:)]);
    ids = (1:pk.P)' - first(g) + 1;
    count = pk.num_paper(:);
    bad = false(pk.M, 1);
    why = repmat({''}, pk.M, 1);
    return;
  end
  [v, bad, why] = per_paper(x, pk, ['the ' what], caller);
  for k = find(bad)'
    why{k} = strrep(why{k}, [': the ' what], [': ' what]);  % as POST_ESTIMATION_MARKET names them
  end
  v(bad(g)) = 1;
  % Rows come market by market, so the first rows of the (market, label)
  % pairs, in order, give each market's labels in order of first appearance.
  [~, f, j] = unique([g, v], 'rows', 'first');
  [f, order] = sort(f);
  at = (1:numel(f))';
  first_at = accumarray(g(f), at, [pk.M, 1], @min);
  position(order, 1) = at - first_at(g(f)) + 1;
  ids = position(j);
  count = accumarray(g, ids, [pk.M, 1], @max);
end

function [values, bad, why] = costs(x, pk, caller)
  n = pk.num_paper(:);
  if isempty(x)
    values = pk.market(pk.paper_of, 15);
    bad = false(pk.M, 1);
    why = repmat({''}, pk.M, 1);
    return;
  end
  if iscell(x) && numel(x) == pk.M
    for k = find(cellfun('prodofsize', x(:)) == 1 & n != 1)'
      x{k} = repmat(x{k}, 1, n(k));
    end
  elseif (isnumeric(x) || islogical(x)) && isscalar(x) && ! (pk.stacked && pk.P == 1)
    x = repmat({x}, pk.M, 1);
    for k = 1:pk.M
      x{k} = repmat(x{k}, 1, n(k));
    end
  end
  [values, bad, why] = per_paper(x, pk, 'the cost', caller);
  for k = find(bad & ! strcmp(why, sprintf('%s: the cost should be finite', caller)))'
    why{k} = sprintf('%s: the cost should be a scalar or %d values, one per paper', caller, n(k));
  end
end

function t = ifelse_text(c, a, b)
  if c
    t = a;
  else
    t = b;
  end
end

function opt = read_options(opt, args, caller)
  if mod(numel(args), 2) != 0
    error('newspaper:badOption', '%s: options come in name/value pairs', caller);
  end
  for k = 1:2:numel(args)
    if ! ischar(args{k}) || ! isfield(opt, args{k})
      error('newspaper:badOption', '%s: unknown option %s (options: %s)', caller, num2str(args{k}), ...
            strjoin(fieldnames(opt)', ', '));
    end
    opt.(args{k}) = args{k + 1};
  end
end

function t = threads_of(t, caller)
  if ! (isnumeric(t) && isscalar(t) && isreal(t) && t >= 0 && t <= 4096 && t == floor(t))
    error('newspaper:badOption', '%s: ''threads'' should be a whole number, 0 for every core', caller);
  end
  t = double(t);
end

% The first reason a market is refused is the one it gets.
function [id, message] = refuse(id, message, bad, identifier, why)
  for k = find(bad(:) & cellfun('isempty', id))'
    id{k} = identifier;
    if iscell(why)
      message{k} = why{k};
    else
      message{k} = why;
    end
  end
end

% The engine's messages of markets not refused before it.
function [id, message] = engine_messages(id, message, text, text_length)
  if isempty(text)
    text = char(zeros(1, 0));
  end
  engine = mat2cell(text, 1, text_length(:)')';
  for k = find(! cellfun('isempty', engine) & cellfun('isempty', id))'
    message{k} = engine{k};
    if strcmp(engine{k}, 'Fail to allocate heap memory for dynamic array.')
      id{k} = 'newspaper:outOfMemory';
    else
      id{k} = 'newspaper:badMarket';
    end
  end
end

function [ad_group, id, message] = ad_groups(x, pk, id, message, caller)
  [ad_group, groups, bad, why] = labels(x, pk, 'ad_group', caller);
  [id, message] = refuse(id, message, bad, 'newspaper:badAdGroup', why);
  n = pk.num_paper(:);
  some = n > 1 & groups != 1 & groups != n;
  [id, message] = refuse(id, message, some, 'newspaper:badAdGroup', ...
      sprintf(['%s: advertising groups should be one per paper or one for all papers (groups of some papers ' ...
               'are not supported yet)'], caller));
end
