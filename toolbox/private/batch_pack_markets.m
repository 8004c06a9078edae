function pk = batch_pack_markets(markets, caller)
% Flat arrays of many newspaper markets, for newspaper_batch.
%
%   pk = batch_pack_markets(markets, caller)
%
% Used by batch_demand and batch_equilibrium; not meant to be called
% directly. markets is a struct array of markets (one element per market,
% fields tau, morning, rho, quality, beta_0, alpha, beta_1, beta_2, beta_3,
% beta_me, gamma_same, gamma_diff, gamma_same_me, a_h, a_l, MC) or a stacked
% struct (one struct whose field `market` numbers the market of each paper
% row; see help batch_equilibrium). pk holds:
%
%   stacked    true for the stacked form
%   dims       size of the struct array (stacked: [M 1])
%   M, P       markets and paper rows
%   num_paper  M x 1
%   paper      P x 3: tau, morning, quality
%   market     M x 15: refused, model, rho, beta_0 alpha beta_1 beta_2 beta_3
%              beta_me gamma_same gamma_diff gamma_same_me a_h a_l MC
%   message    M x 1 cell: why a market was refused here ('' otherwise)
%
% Logical and integer values are taken as numbers (converted to double).
%   paper_of   P x 1 market number of each paper row
%
% See also BATCH_EQUILIBRIUM, BATCH_DEMAND.

  if ~isstruct(markets)
    error('newspaper:batch_markets', '%s: the markets should be a struct array, or a stacked struct with a field market.', caller);
  end
  parameters = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', ...
                'gamma_same_me', 'a_h', 'a_l', 'MC'};
  required = {'tau', 'rho', 'quality', 'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'gamma_same', ...
              'gamma_diff', 'a_h', 'a_l', 'MC'};
  for f = required
    if ~isfield(markets, f{1})
      error('newspaper:batch_markets', '%s: the markets have no field %s.', caller, f{1});
    end
  end
  if isfield(markets, 'market') && isscalar(markets)
    pk = pack_stacked(markets, parameters, caller);
  else
    pk = pack_array(markets, parameters, caller);
  end
end

function pk = pack_array(markets, parameters, caller)
  pk.stacked = false;
  pk.dims = size(markets);
  M = numel(markets);
  pk.M = M;
  refused = false(M, 1);
  message = repmat({''}, M, 1);
  % Each refusal adds its line to the market's message.

  % Vectors per market: tau sets the number of papers.
  [tau, n, bad_tau] = vectors_of({markets.tau});
  [message, refused] = refuse(message, refused, bad_tau, 'Field tau should be a real double vector.');
  daypart = false(M, 1);
  if isfield(markets, 'morning')
    morning_cell = {markets.morning};
    daypart = ~cellfun('isempty', morning_cell(:));
  end
  [quality, nq, bad] = vectors_of({markets.quality});
  [message, refused] = refuse(message, refused, bad | (nq ~= n & ~bad_tau), 'Field quality should be a real double vector with one value per paper.');
  morning = cell(M, 1);
  if any(daypart)
    [morning(daypart), nm, bad] = vectors_of(morning_cell(daypart));
    d = find(daypart);
    [message, refused] = refuse(message, refused, d(bad | (nm ~= n(daypart) & ~bad_tau(daypart))), 'Field morning should be a real double vector with one value per paper.');
  end

  % Numbers per market.
  market = zeros(M, 15);
  market(:, 2) = daypart;
  [market(:, 3), bad] = numbers_of(markets, 'rho');
  [message, refused] = refuse(message, refused, bad, 'Field rho should be one real double number.');
  for j = 1:numel(parameters)
    f = parameters{j};
    if isfield(markets, f)
      [market(:, 3 + j), bad] = numbers_of(markets, f);
      if any(strcmp(f, {'beta_me', 'gamma_same_me'}))
        bad = bad & daypart;  % the plain model does not read them
        market(~daypart, 3 + j) = 0;
      end
      [message, refused] = refuse(message, refused, bad, sprintf('Field %s should be one real double number.', f));
    elseif any(daypart)
      [message, refused] = refuse(message, refused, daypart, sprintf('Field %s is missing: the time-of-day model needs it.', f));
    end
  end

  % Refused markets keep no papers.
  n(refused) = 0;
  keep = ~refused;
  market(:, 1) = refused;
  pk.num_paper = n;
  pk.P = sum(n);
  % The morning column: 0 in the plain model, the markets' own in the time of day.
  morning_column = zeros(pk.P, 1);
  timed = keep & daypart;
  if any(timed)
    morning_column(repelem(timed(keep), n(keep))) = cat(2, morning{timed}).';
  end
  pk.paper = [cat(2, tau{keep}).', morning_column, cat(2, quality{keep}).'];
  if isempty(pk.paper)
    pk.paper = zeros(0, 3);
  end
  pk.market = market;
  pk.message = message;
  pk.paper_of = zeros(0, 1);
  if M > 0
    pk.paper_of = repelem((1:M)', n);
  end
end

function [message, refused] = refuse(message, refused, which, text)
  which = which(:);
  if islogical(which)
    which = find(which);
  end
  for i = which'
    if isempty(message{i})
      message{i} = text;
    else
      message{i} = [message{i}, sprintf('\n'), text];
    end
    refused(i) = true;
  end
end

% Each entry as a row vector of doubles; bad marks entries that are not real
% full double vectors (those become empty).
function [c, n, bad] = vectors_of(c)
  c = c(:);
  c = as_doubles(c);
  ok = cellfun('isclass', c, 'double') & cellfun('isreal', c) & cellfun('ndims', c) == 2 & ...
       (cellfun('size', c, 1) <= 1 | cellfun('size', c, 2) <= 1);
  rows = cellfun('size', c, 1) == 1;
  for k = find(~(rows & ok))'
    if ok(k)
      c{k} = reshape(c{k}, 1, []);
    else
      c{k} = zeros(1, 0);
    end
  end
  if issparse(cat(2, c{:}))  % rare: find the sparse ones
    s = cellfun(@issparse, c);
    ok(s) = false;
    c(s) = {zeros(1, 0)};
  end
  n = cellfun('prodofsize', c);
  bad = ~ok;
end

% One number per market from a scalar field.
function [v, bad] = numbers_of(markets, f)
  M = numel(markets);
  % Numbers and a text concatenate to a text, with a warning of no use here.
  state = warning('off', 'Octave:num-to-str');
  v = [markets.(f)];
  warning(state);
  if isa(v, 'double') && isreal(v) && ~issparse(v) && numel(v) == M
    v = v(:);
    bad = false(M, 1);
    return
  end
  c = {markets.(f)};
  c = as_doubles(c(:));
  bad = ~(cellfun('isclass', c, 'double') & cellfun('isreal', c) & cellfun('prodofsize', c) == 1);
  bad(~bad) = cellfun(@issparse, c(~bad));
  v = nan(M, 1);
  v(~bad) = [c{~bad}];
end

% Logical and integer values as doubles, as the struct entries take them
% (market_equilibrium, post_estimation_market); other classes stay as they are.
function c = as_doubles(c)
  for k = find(~cellfun('isclass', c, 'double'))'
    if (isnumeric(c{k}) || islogical(c{k})) && ~issparse(c{k})
      c{k} = double(c{k});
    end
  end
end

function pk = pack_stacked(s, parameters, caller)
  pk.stacked = true;
  fields = [{'market', 'tau', 'quality', 'rho', 'daypart'}, parameters];
  if isfield(s, 'morning')
    fields{end + 1} = 'morning';
  end
  for f = fields
    if isfield(s, f{1})
      v = s.(f{1});
      if ~((isnumeric(v) || islogical(v)) && isreal(v) && ~issparse(v) && (isvector(v) || isempty(v)))
        error('newspaper:batch_markets', '%s: field %s of the stacked markets should be a real double vector.', caller, f{1});
      end
      s.(f{1}) = double(v);
    end
  end
  number = s.market(:);
  P = numel(number);
  if any(number < 1 | number ~= floor(number)) || any(diff(number) < 0)
    error('newspaper:batch_markets', '%s: field market should number each paper''s market 1, 2, ..., in order.', caller);
  end
  M = 0;
  if P > 0
    M = number(end);
  end
  for f = {'tau', 'quality'}
    if numel(s.(f{1})) ~= P
      error('newspaper:batch_markets', '%s: field %s should have a value per paper row (as many as market).', caller, f{1});
    end
  end
  % Every market is of the time-of-day model when there is a morning field,
  % unless a per-market field daypart (0 or 1) says which are.
  daypart = repmat(isfield(s, 'morning'), M, 1);
  if isfield(s, 'daypart')
    d = double(s.daypart(:));
    if numel(d) == 1
      d = repmat(d, M, 1);
    end
    if numel(d) ~= M || any(d ~= 0 & d ~= 1) || (any(d) && ~isfield(s, 'morning'))
      error('newspaper:batch_markets', '%s: field daypart should be 0 or 1 for each market (1 needs a morning field).', caller);
    end
    daypart = d == 1;
  end
  if isfield(s, 'morning')
    if numel(s.morning) ~= P
      error('newspaper:batch_markets', '%s: field morning should have a value per paper row (as many as market).', caller);
    end
    morning = s.morning(:);
  else
    morning = zeros(P, 1);
  end
  market = zeros(M, 15);
  market(:, 2) = daypart;
  per_market = [{'rho'}, parameters];
  for j = 1:numel(per_market)
    f = per_market{j};
    if ~isfield(s, f)
      if any(daypart)
        error('newspaper:batch_markets', '%s: field %s is missing: the time-of-day model needs it.', caller, f);
      end
      continue  % beta_me, gamma_same_me of the plain model
    end
    v = s.(f)(:);
    if numel(v) == 1
      v = repmat(v, M, 1);
    elseif numel(v) ~= M
      error('newspaper:batch_markets', '%s: field %s should have one value, or one per market (%d).', caller, f, M);
    end
    market(:, 2 + j) = v;
  end
  pk.dims = [M, 1];
  pk.M = M;
  pk.P = P;
  pk.num_paper = accumarray(number, 1, [M, 1]);
  pk.paper = [s.tau(:), morning, s.quality(:)];
  if P == 0
    pk.paper = zeros(0, 3);
  end
  pk.market = market;
  pk.message = repmat({''}, M, 1);
  pk.paper_of = number;
end
