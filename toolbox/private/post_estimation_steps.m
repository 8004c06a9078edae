% Steps the newspaper post-estimation functions share.
%
%   opt = post_estimation_steps('options', taken, args, caller, first)
%   [...] = post_estimation_steps('engine', caller, ...)
%   [...] = post_estimation_steps('batch_engine', caller, task, num_paper, paper, market, options, threads)
%   [why, id, message] = post_estimation_steps('market_fault', market, caller)
%   v = post_estimation_steps('vector', x, n, what, caller, id, scalar_ok)
%   [id, message] = post_estimation_steps('readership', share, n, caller)
%   [id, message] = post_estimation_steps('inversion_outcome', r, tol, caller)
%   [id, message, warnings] = post_estimation_steps('costs_outcome', info, share, per_owner, price, caller)
%   pk = post_estimation_steps('markets', markets, caller)
%   [paper, market, id, message] = post_estimation_steps('pack', pk, caller)
%   [values, bad, why] = post_estimation_steps('per_paper', x, pk, what, caller)
%   [ids, count, bad, why] = post_estimation_steps('labels', x, pk, what, caller)
%   [ad_group, id, message] = post_estimation_steps('ad_groups', x, pk, id, message, caller)
%   [cost, bad, why] = post_estimation_steps('costs', x, pk, caller)
%   [id, message] = post_estimation_steps('refuse', id, message, bad, identifier, why)
%   [id, message] = post_estimation_steps('engine_messages', id, message, text, text_length, caller)
%   m = post_estimation_steps('market_of', pk, k)
%   [given, distinct] = post_estimation_steps('given_labels', x, pk, dense)
%
% Used by MARKET_RESPONSES, IMPLIED_COSTS, INVERT_QUALITY, CONSUMER_SURPLUS,
% COST_EQUILIBRIUM, POST_ESTIMATION_MARKET and their batch forms, so that a
% market gives the same errors alone and in a batch; not meant to be called
% directly.  id and message are '' when there is nothing to say; warnings is
% a cell array of {identifier, message} pairs.
%
%   'options'            the one reader of the name/value options of every
%                        post-estimation function and batch form, with the
%                        rules and messages of MARKET_EQUILIBRIUM's: names in
%                        any case, the last pair for a name counts, numbers of
%                        any real numeric class (counts not logical).  taken
%                        is a cell array of rows {name, default, kind}; kind
%                        'any' (checked by the caller), 'tol' (a number
%                        between 0 and 1), {'count', least, most} (a whole
%                        number; [] too when the default is []) or {'choice',
%                        a, b, ...} (text, any case: opt holds the choice as
%                        taken writes it).  first is the argument number of
%                        args{1}, for the messages.  newspaper:badOption.
%   'engine'             post_estimation_mex, with its errors named for the
%                        function called
%   'batch_engine'       the batch of post_estimation_mex (its form named
%                        'batch'), its errors named likewise
%   'market_fault'       why (the message without the caller), identifier and
%                        message of newspaper_market's refusal of a market
%                        ('' when it is taken)
%   'vector'             x as one value per paper (a column of doubles), or
%                        the error id naming what ('the price', 'option
%                        ''cost''', ...); a scalar stands for every paper
%                        when scalar_ok
%   'readership'         why the observed readership of n papers cannot be
%                        matched (newspaper:badReadership)
%   'inversion_outcome'  why the inversion failed, from post_estimation_mex's
%                        info r (newspaper:inversionFailed)
%   'costs_outcome'      why no costs were implied (newspaper:unreadPaper,
%                        newspaper:singularCosts) and the warnings of costs
%                        that were (newspaper:illConditionedCosts,
%                        newspaper:inconsistentCosts)
%   'markets'            the markets of a batch packed by BATCH_PACK_MARKETS,
%                        numbers of any real numeric class taken as doubles
%                        and MC one number or one per paper (pk.mc: each
%                        market's MC as given; pk.source: the markets)
%   'pack'               the packed markets as post_estimation_mex's batch
%                        takes them: paper (P x 3: tau, morning, quality),
%                        market (M x 14: model, rho, theta), and per market
%                        the identifier and message of newspaper_market's
%                        refusal (M x 1 cells, '' for none)
%   'per_paper'          a batch's per-paper values: x a cell array of one
%                        vector per market, or a numeric vector (stacked
%                        markets: one value per paper row; otherwise one
%                        vector for every market); values has a value per
%                        paper row (NaN for markets marked bad), bad marks
%                        the markets whose entry the single function would
%                        refuse, why (M x 1 cell) says so in its words
%   'labels'             per-paper labels (as 'per_paper', or text: a cell
%                        array of text per market, or stacked one by paper
%                        row; [] gives 1, 2, ... in each market) as dense
%                        ids 1, 2, ... within each market in order of first
%                        appearance, with the number of ids of each market
%                        and the markets whose labels are bad
%   'ad_groups'          the advertising groups as 'labels', refusing
%                        (newspaper:badAdGroup) the markets whose labels are
%                        bad
%   'costs'              per-paper marginal costs as 'per_paper', where a
%                        scalar (or a scalar entry of a cell array) is one
%                        cost for all papers, and [] each market's MC
%   'refuse'             gives the markets marked bad that have no identifier
%                        yet this one and its message
%   'engine_messages'    the messages of post_estimation_mex's batch, for the
%                        markets not refused before it
%   'market_of'          market k of packed markets as one market struct
%   'given_labels'       each market's labels x as given (a column of
%                        numbers, or a cell column of text) and its distinct
%                        labels in order of first appearance (the order of
%                        the dense ids `dense`), as the single functions
%                        return them
%
% See also POST_ESTIMATION_MARKET, MARKET_RESPONSES, BATCH_MARKET_RESPONSES.

function varargout = post_estimation_steps(step, varargin)
  switch step
    case 'options'
      varargout{1} = read_options(varargin{:});
    case 'engine'
      [varargout{1:max(nargout, 1)}] = engine(varargin{:});
    case 'batch_engine'
      [varargout{1:max(nargout, 1)}] = engine(varargin{1}, 'batch', varargin{2:end});
    case 'market_fault'
      [varargout{1:3}] = market_fault(varargin{:});
    case 'vector'
      varargout{1} = vector(varargin{:});
    case 'readership'
      [varargout{1:2}] = readership(varargin{:});
    case 'inversion_outcome'
      [varargout{1:2}] = inversion_outcome(varargin{:});
    case 'costs_outcome'
      [varargout{1:3}] = costs_outcome(varargin{:});
    case 'markets'
      varargout{1} = batch_markets(varargin{:});
    case 'pack'
      [varargout{1:4}] = pack(varargin{:});
    case 'per_paper'
      [varargout{1:3}] = per_paper(varargin{:});
    case 'labels'
      [varargout{1:4}] = labels(varargin{:});
    case 'ad_groups'
      [varargout{1:3}] = ad_groups(varargin{:});
    case 'costs'
      [varargout{1:3}] = costs(varargin{:});
    case 'refuse'
      [varargout{1:2}] = refuse(varargin{:});
    case 'engine_messages'
      [varargout{1:2}] = engine_messages(varargin{:});
    case 'market_of'
      varargout{1} = market_of(varargin{:});
    case 'given_labels'
      [varargout{1:2}] = given_labels(varargin{:});
    otherwise
      error('newspaper:badOption', 'post_estimation_steps: no step ''%s''', step);
  end
end

% ---------------------------------------------------------------------------
% Options, as gateway/market_reading.h reads MARKET_EQUILIBRIUM's (read_pairs,
% read_scalar, read_whole_option): the same rules and the same words.

function opt = read_options(taken, args, caller, first)
  names = taken(:, 1)';
  opt = cell2struct(taken(:, 2), names, 1);
  given = false(1, numel(names));
  for k = 1:2:numel(args)
    name = args{k};
    if ! (ischar(name) && ndims(name) == 2 && rows(name) <= 1 && numel(name) < 64)
      if ischar(name)
        what = 'text of more than one row or too long';
      else
        what = kind_name(name);
      end
      error('newspaper:badOption', '%s: options come as name/value pairs: argument %d should be a name; it is %s', ...
            caller, first + k - 1, what);
    end
    j = find(strcmpi(name, names), 1);
    if isempty(j)
      error('newspaper:badOption', '%s: ''%s'' is not one of the options: %s', caller, name, strjoin(names, ', '));
    end
    if k == numel(args)
      error('newspaper:badOption', '%s: options come as name/value pairs: ''%s'' has no value', caller, names{j});
    end
    opt.(names{j}) = args{k + 1};
    given(j) = true;
  end
  for j = find(given)
    opt.(names{j}) = option_value(opt.(names{j}), names{j}, taken{j, 2}, taken{j, 3}, caller);
  end
end

function v = option_value(v, name, default, kind, caller)
  if ischar(kind)
    kind = {kind};
  end
  switch kind{1}
    case 'any'
    case 'tol'
      v = number(v, name, caller);
      if ! (v > 0 && v < 1)
        error('newspaper:badOption', '%s: option ''%s'' must lie between 0 and 1; it is %s', caller, name, show(v));
      end
    case 'count'
      if isempty(default) && isnumeric(v) && isempty(v)
        v = [];
        return;
      end
      range = sprintf('from %.0f to %.0f', kind{2}, kind{3});
      if islogical(v)
        error('newspaper:badOption', '%s: option ''%s'' must be a whole number %s; it is %s', caller, name, range, ...
              kind_name(v));
      end
      v = number(v, name, caller);
      if ! (v >= kind{2} && v <= kind{3} && v == floor(v))
        error('newspaper:badOption', '%s: option ''%s'' must be a whole number %s; it is %s', caller, name, range, ...
              show(v));
      end
    case 'choice'
      choices = kind(2:end);
      words = strjoin(cellfun(@(c) ['''' c ''''], choices, 'UniformOutput', false), ', ');
      words = regexprep(words, ', ([^,]*)$', ' or $1');
      if ! (ischar(v) && rows(v) <= 1)
        if ischar(v)
          what = 'other text';
        else
          what = kind_name(v);
        end
        error('newspaper:badOption', '%s: option ''%s'' must be %s; it is %s', caller, name, words, what);
      end
      j = find(strcmpi(v, choices), 1);
      if isempty(j)
        error('newspaper:badOption', '%s: option ''%s'' must be %s; it is ''%s''', caller, name, words, v);
      end
      v = choices{j};
  end
end

% One finite number of any real numeric class (or logical), as a double.
function v = number(v, name, caller)
  what = unreadable(v);
  if ! isempty(what)
    error('newspaper:badOption', '%s: option ''%s'' must be a number; it is %s', caller, name, what);
  elseif numel(v) != 1
    error('newspaper:badOption', '%s: option ''%s'' must be one number; it is %s', caller, name, show_shape(v));
  end
  v = double(v);
  if ! isfinite(v)
    error('newspaper:badOption', '%s: option ''%s'' must be finite; it is %s', caller, name, show(v));
  end
end

% '' when the numbers of v can be read (real, full, numeric or logical), else what v is.
function what = unreadable(v)
  what = '';
  if ! (isnumeric(v) || islogical(v))
    what = kind_name(v);
  elseif ! isreal(v)
    what = 'complex';
  elseif issparse(v)
    what = 'sparse';
  end
end

function what = kind_name(v)
  if ischar(v)
    what = 'text';
  elseif isstruct(v)
    what = 'a struct';
  elseif iscell(v)
    what = 'a cell array';
  elseif islogical(v)
    what = 'a logical array';
  elseif isa(v, 'double')
    what = 'a double array';
  elseif isa(v, 'single')
    what = 'a single array';
  elseif isa(v, 'function_handle')
    what = 'a function handle';
  elseif isnumeric(v)
    what = 'an integer array';
  else
    what = 'not a number';
  end
end

function t = show(v)
  if isnan(v)
    t = 'NaN';
  elseif isinf(v)
    t = ifelse_text(v > 0, 'Inf', '-Inf');
  else
    t = sprintf('%.6g', v);
  end
end

function t = show_shape(v)
  t = sprintf('%d x %d%s', size(v, 1), size(v, 2), ifelse_text(ndims(v) > 2, ' x ...', ''));
end

% ---------------------------------------------------------------------------
% The engine and the market check.

% post_estimation_mex, its errors named for the function called.
function varargout = engine(caller, varargin)
  try
    [varargout{1:max(nargout, 1)}] = post_estimation_mex(varargin{:});
  catch err
    message = err.message;
    prefix = 'post_estimation_mex: ';
    if strncmp(message, prefix, numel(prefix))
      message = message(numel(prefix) + 1:end);
    end
    id = err.identifier;
    if isempty(id)
      id = 'newspaper:badArguments';
    end
    error(id, '%s: %s', caller, message);
  end
end

% newspaper_market's refusal of a market, through post_estimation_mex's market check.
function [why, id, message] = market_fault(market, caller)
  why = '';
  id = '';
  message = '';
  try
    post_estimation_mex(0, market);
  catch err
    id = err.identifier;
    why = regexprep(err.message, '^post_estimation_mex: ', '');
    message = [caller ': ' why];
  end
end

% The words of the single functions for a vector of one value per paper.
function why = vector_fault(x, n, what, scalar_ok)
  why = '';
  if ! ((isnumeric(x) || islogical(x)) && isreal(x) && ! issparse(x) && (isempty(x) || isvector(x)))
    why = sprintf('%s should be a real numeric vector', what);
  elseif ! all(isfinite(x(:)))
    why = sprintf('%s should be finite', what);
  elseif scalar_ok && numel(x) != 1 && numel(x) != n
    why = sprintf('%s should be a scalar or %d values, one per paper', what, n);
  elseif ! scalar_ok && numel(x) != n
    why = sprintf('%s should have %d values, one per paper', what, n);
  end
end

function v = vector(x, n, what, caller, id, scalar_ok)
  why = vector_fault(x, n, what, scalar_ok);
  if ! isempty(why)
    error(id, '%s: %s', caller, why);
  end
  v = double(x(:));
  if numel(v) != n
    v = repmat(v, n, 1);
  end
end

% ---------------------------------------------------------------------------
% Outcomes of the tasks.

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

function [id, message, warnings] = costs_outcome(info, share, per_owner, price, caller)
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
    id = 'newspaper:singularCosts';
    message = sprintf(['%s: the pricing conditions are singular in the costs (rcond %.3g): the readership of an ' ...
                       'owner''s papers does not respond to their prices independently'], caller, info(2));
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

% ---------------------------------------------------------------------------
% The markets of a batch.

function pk = batch_markets(markets, caller)
  stacked = isstruct(markets) && isscalar(markets) && isfield(markets, 'market');
  mc = {};
  source = markets;
  if isstruct(markets)
    % Numbers of any real numeric class, as the single functions take them.
    for f = fieldnames(markets)'
      c = {markets.(f{1})};
      convert = find(! cellfun('isclass', c, 'double') & (cellfun('isnumeric', c) | cellfun('islogical', c)) & ...
                     cellfun('isreal', c));
      for k = convert(:)'
        if ! issparse(c{k})
          markets(k).(f{1}) = double(c{k});
        end
      end
    end
    source = markets;
    % MC one number per market for packing; one per paper comes back as the costs.
    if ! stacked && isfield(markets, 'MC')
      mc = {markets.MC};
      vectors = find(cellfun('prodofsize', mc) != 1 & cellfun('isnumeric', mc) & cellfun('isreal', mc));
      for k = vectors(:)'
        markets(k).MC = 0;
      end
    end
  end
  pk = batch_pack_markets(markets, caller);
  pk.paper_of = pk.paper_of(:);
  pk.mc = mc(:);
  pk.source = source;  % the markets as given, numbers as doubles
end

function [paper, market, id, message] = pack(pk, caller)
  M = pk.M;
  id = repmat({''}, M, 1);
  message = repmat({''}, M, 1);
  daypart = pk.market(:, 2) == 1;
  paper = pk.paper;
  % theta as the single-market functions pass it: the model's parameters, MC 0.
  theta = pk.market(:, 4:15);
  theta(:, 12) = 0;
  plain = ! daypart;
  theta(plain, :) = [theta(plain, [1:5, 7, 8, 10, 11, 12]), zeros(sum(plain), 2)];
  market = [double(daypart), pk.market(:, 3), theta];

  % Every market newspaper_market would refuse is found here; each then gets
  % the refusal itself, so that its identifier and message are the single
  % function's.
  g = pk.paper_of;
  n = pk.num_paper(:);
  any_of = @(rows) accumarray(g, rows, [M, 1]) > 0;
  suspect = pk.market(:, 1) == 1 | n < 1 | n > 26 | ...
            any_of(paper(:, 1) != 0 & paper(:, 1) != 1) | ...
            any_of(daypart(g) & paper(:, 2) != 0 & paper(:, 2) != 1) | ...
            any_of(! isfinite(paper(:, 3))) | ...
            ! (pk.market(:, 3) >= 0 & pk.market(:, 3) <= 1) | ! (pk.market(:, 5) > 0);
  for j = 1:12
    if any(j == [6, 9])  % beta_me, gamma_same_me: 0 without a time of day
      suspect = suspect | (daypart & ! isfinite(pk.market(:, 3 + j))) | (! daypart & pk.market(:, 3 + j) != 0);
    else
      suspect = suspect | ! isfinite(pk.market(:, 3 + j));
    end
  end
  if ! pk.stacked
    % Packing leaves beta_me and gamma_same_me of a plain market out.
    for f = {'beta_me', 'gamma_same_me'}
      if isfield(pk.source, f{1})
        c = {pk.source.(f{1})};
        c = c(:);
        number = cellfun('isclass', c, 'double') & cellfun('isreal', c) & cellfun('prodofsize', c) == 1;
        value = ones(M, 1);
        value(number) = [c{number}];
        suspect = suspect | (! daypart & ! cellfun('isempty', c) & ! (number & value == 0));
      end
    end
    count = cellfun('prodofsize', pk.mc);
    for k = find(count != 1 & count == n)'
      suspect(k) = suspect(k) | ! all(isfinite(pk.mc{k}(:)));
    end
    suspect = suspect | (count != 1 & count != n);
  end
  first = cumsum([1; n]);
  for k = find(suspect)'
    if pk.stacked
      m = stacked_market(pk, k, first(k):first(k + 1) - 1);
    else
      m = pk.source(k);
    end
    [~, id{k}, message{k}] = market_fault(m, caller);
    if isempty(id{k}) && pk.market(k, 1) == 1  % packing refused what newspaper_market takes
      id{k} = 'newspaper:badMarket';
      message{k} = [caller ': ' strrep(pk.message{k}, "\n", ' ')];
    end
  end
end

% Market k of a batch as one market struct, as given (numbers as doubles).
function m = market_of(pk, k)
  if pk.stacked
    first = cumsum([0; pk.num_paper(:)]);
    m = stacked_market(pk, k, first(k) + 1:first(k + 1));
  else
    m = pk.source(k);
  end
end

% Market k of a stacked batch as one market struct.
function m = stacked_market(pk, k, rows)
  m.tau = pk.paper(rows, 1)';
  m.morning = [];
  if pk.market(k, 2) == 1
    m.morning = pk.paper(rows, 2)';
  end
  m.rho = pk.market(k, 3);
  m.quality = pk.paper(rows, 3)';
  names = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', ...
           'gamma_same_me', 'a_h', 'a_l', 'MC'};
  for j = 1:12
    m.(names{j}) = pk.market(k, 3 + j);
  end
end

% ---------------------------------------------------------------------------
% Per-paper values of a batch.

function [values, bad, why] = per_paper(x, pk, what, caller, scalar_ok)
  if nargin < 5
    scalar_ok = false;
  end
  M = pk.M;
  n = pk.num_paper(:);
  live = n > 0;  % markets refused while packing, or of no papers, have no rows
  bad = false(M, 1);
  why = repmat({''}, M, 1);
  if iscell(x)
    if numel(x) != M
      error('newspaper:badOption', '%s: %s as a cell array should have one entry per market', caller, what);
    end
    c = x(:);
    c(! live) = {zeros(1, 0)};
    count = cellfun('prodofsize', c);
    fits = cellfun('isreal', c) & (cellfun('isnumeric', c) | cellfun('islogical', c)) & cellfun('ndims', c) == 2 & ...
           (cellfun('size', c, 1) == 1 | cellfun('size', c, 2) == 1 | count == 0) & ...
           (count == n | (scalar_ok & count == 1));
    fits = fits & ! cellfun(@issparse, c);
    bad = live & ! fits;
    for k = find(bad)'
      why{k} = [caller ': ' vector_fault(x{k}, n(k), what, scalar_ok)];
      c{k} = nan(1, n(k));
    end
    for k = find(! cellfun('isclass', c, 'double') | cellfun('size', c, 1) != 1 | count != n)'
      c{k} = reshape(double(c{k}), 1, []);
      if numel(c{k}) != n(k)
        c{k} = repmat(c{k}, 1, n(k));  % a scalar for every paper
      end
    end
    values = [c{:}].';
  elseif (isnumeric(x) || islogical(x)) && isreal(x) && (isvector(x) || isempty(x))
    if pk.stacked && numel(x) == pk.P
      values = double(x(:));
    elseif scalar_ok && isscalar(x)
      values = repmat(double(x), pk.P, 1);
    elseif all(n(live) == numel(x))
      values = repmat(double(x(:)), sum(live), 1);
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
  for k = find(spoilt)'
    why{k} = sprintf('%s: %s should be finite', caller, what);
  end
  bad = bad | spoilt;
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
  [v, bad, why] = per_paper(text_labels(x, pk), pk, sprintf('option ''%s''', what), caller);
  v(bad(g)) = 1;
  % Rows come market by market, so the first rows of the (market, label)
  % pairs, in order, give each market's labels in order of first appearance.
  [~, f, j] = unique([g, v], 'rows', 'first');
  [f, order] = sort(f);
  at = (1:numel(f))';
  first_at = accumarray(g(f), at, [pk.M, 1], @min);
  position(order, 1) = at - first_at(g(f)) + 1;
  ids = position(j);
  if isempty(ids)
    ids = zeros(0, 1);
  end
  count = accumarray(g, ids, [pk.M, 1], @max);
end

function [values, bad, why] = costs(x, pk, caller)
  if isempty(x)
    values = pk.market(pk.paper_of, 15);
    bad = false(pk.M, 1);
    why = repmat({''}, pk.M, 1);
    if ! isempty(pk.mc)
      % MC per paper; a market whose MC does not fit is refused as a market.
      n = pk.num_paper(:);
      first = cumsum([0; n]);
      for k = find(cellfun('prodofsize', pk.mc(:)) == n & n > 1)'
        values(first(k) + (1:n(k))) = double(pk.mc{k}(:));
      end
    end
    return;
  end
  [values, bad, why] = per_paper(x, pk, 'option ''cost''', caller, true);
end

function t = ifelse_text(c, a, b)
  if c
    t = a;
  else
    t = b;
  end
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

% The engine's messages of markets not refused before it, named for the batch
% and identified as the single call's would be.
function [id, message] = engine_messages(id, message, text, text_length, caller)
  if isempty(text)
    text = char(zeros(1, 0));
  end
  engine_text = mat2cell(text, 1, text_length(:)')';
  for k = find(! cellfun('isempty', engine_text) & cellfun('isempty', id))'
    message{k} = [caller ': ' engine_text{k}];
    if strcmp(engine_text{k}, 'Fail to allocate heap memory for dynamic array.') || ...
       strncmp(engine_text{k}, 'This call needs ', 16)
      id{k} = 'newspaper:outOfMemory';
    else
      id{k} = 'newspaper:badArguments';
    end
  end
end

function [ad_group, id, message] = ad_groups(x, pk, id, message, caller)
  [ad_group, ~, bad, why] = labels(x, pk, 'ad_group', caller);
  [id, message] = refuse(id, message, bad, 'newspaper:badAdGroup', why);
end

% Text labels as numbers: each market's texts numbered in order of first
% appearance (a cell array of one cell array of text per market, or, stacked,
% one cell array of text by paper row); an empty entry of a cell array of one
% entry per market, one label per paper; other values as they are.
function x = text_labels(x, pk)
  if ! iscell(x)
    return;
  end
  if iscellstr(x) && pk.stacked && numel(x) == pk.P
    x = text_codes(x);
    return;
  end
  c = x(:);
  for k = find(cellfun('isclass', c, 'cell') & ! cellfun('isempty', c))'
    if iscellstr(x{k})
      x{k} = text_codes(x{k});
    end
  end
  if numel(x) == pk.M
    for k = find(cellfun('isempty', c) & cellfun('isnumeric', c))'
      x{k} = 1:pk.num_paper(k);  % an empty entry: one label per paper, the default
    end
  end
end

function v = text_codes(c)
  [~, first, j] = unique(c(:), 'first');
  [~, order] = sort(first);
  relabel(order) = 1:numel(order);
  v = reshape(relabel(j), size(c));
end

% Each market's labels as given (a column of numbers, or a cell column of
% text) and its distinct labels in order of first appearance, as the single
% function returns them; [] gives 1, 2, ... in each market.  Numbers are
% split in one go; only markets with text labels are taken one by one.
function [given, distinct] = given_labels(x, pk, dense)
  M = pk.M;
  if M == 0
    [given, distinct] = deal(cell(0, 1));  % no market at all
    return;
  end
  n = pk.num_paper(:);
  g = pk.paper_of;
  first = cumsum([0; n]);
  values = dense;
  text = false(M, 1);
  if iscell(x) && numel(x) == M
    text = cellfun('iscellstr', x(:)) & ! cellfun('isempty', x(:));
    numbers = find(! text & cellfun('prodofsize', x(:)) == n & ...
                   (cellfun('isnumeric', x(:)) | cellfun('islogical', x(:))));
    for k = numbers'
      values(first(k) + (1:n(k))) = double(x{k}(:));
    end
  elseif (isnumeric(x) || islogical(x)) && ! isempty(x)
    v = double(x(:));
    if numel(v) == pk.P
      values = v;
    elseif all(n == numel(v))
      values = repmat(v, M, 1);
    end
  end
  given = mat2cell(values, n, 1);
  % The first row of each market's each owner: dense ids number the labels in
  % order of first appearance.
  offset_of = cumsum([0; n]);
  [~, at] = unique(offset_of(g) + dense, 'first');  % (market, id) pairs, in order
  count = accumarray(g(at), 1, [M, 1]);
  offset = cumsum([0; count]);
  distinct = mat2cell(values(at), count, 1);
  for k = find(text)'
    given{k} = x{k}(:);
    distinct{k} = given{k}(at(offset(k) + 1:offset(k + 1)) - first(k));
  end
end
