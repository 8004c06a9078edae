% Steps that the newspaper estimation functions share.
%
%   opt = estimation_steps('options', defaults, args, caller)
%   mk = estimation_steps('markets', markets, price, caller, needs)
%   hh = estimation_steps('data', data, mk, caller)
%   pr = estimation_steps('parameters', mk, hh, opt, caller)
%   x = estimation_steps('starts', pr, count)
%   rd = estimation_steps('readership', readership, mk, invert, caller)
%   [mk, hh, opt, invert, aggregates] = estimation_steps('inputs', markets, data, opt, caller)
%
% Used by SIMULATE_READERS, DEMAND_LIKELIHOOD and ESTIMATE_DEMAND; not meant
% to be called directly.
%
%   'options'     name/value options (names in any case) over the defaults
%                 (newspaper:badOption)
%   'markets'     the markets as estimation_mex takes them, each field checked
%                 and named (newspaper:badMarket); needs lists the fields
%                 beyond tau, rho and price that the caller requires
%   'data'        the households of every market as rows of (reading set as
%                 a bitmask, type, weight), each fault named by market and
%                 household (newspaper:badData)
%   'parameters'  the parameters: names, which are free, their values, start
%                 values and bounds, from the options 'fixed', 'start',
%                 'lower', 'upper', 'covariates' and 'covariate_names'
%   'starts'      the starts: the first, then points around it (see
%                 ESTIMATE_DEMAND)
%   'readership'  the market readership tabulations (shares, survey size,
%                 reach, co-readership) as estimation_mex takes them, each
%                 fault named by market and paper (newspaper:badData)
%   'inputs'      the markets and households of DEMAND_LIKELIHOOD and
%                 ESTIMATE_DEMAND (no household at all where data is empty
%                 and the tabulations in opt.readership are all there is),
%                 and the route of the qualities: per-paper qualities from
%                 tabulated shares are inverted (invert), covariates then
%                 left to the regression of the mean utilities
%                 (opt.iv_covariates)
%
% See also ESTIMATE_DEMAND, DEMAND_LIKELIHOOD, SIMULATE_READERS.

function varargout = estimation_steps(step, varargin)
  switch step
    case 'options'
      varargout{1} = read_options(varargin{:});
    case 'markets'
      varargout{1} = read_markets(varargin{:});
    case 'data'
      varargout{1} = read_data(varargin{:});
    case 'parameters'
      varargout{1} = read_parameters(varargin{:});
    case 'starts'
      varargout{1} = make_starts(varargin{:});
    case 'readership'
      varargout{1} = read_readership(varargin{:});
    case 'inputs'
      [varargout{1:5}] = read_inputs(varargin{:});
    otherwise
      error('newspaper:badOption', 'estimation_steps: no step ''%s''', step);
  end
end

function [mk, hh, opt, invert, aggregates] = read_inputs(markets, data, opt, caller)
  mk = read_markets(markets, opt.price, caller, {});
  aggregates = ! isempty(opt.readership);
  if isempty(data) && aggregates
    hh.count = zeros(mk.M, 1);
    hh.rows = zeros(0, 3);
    hh.first = zeros(mk.M + 1, 1);
    hh.market = zeros(0, 1);
    hh.weight_total = zeros(mk.M, 1);
  else
    hh = read_data(data, mk, caller);
  end
  [mk, opt, invert] = quality_route(mk, opt, aggregates, caller);
end

function opt = read_options(opt, args, caller)
  if numel(args) == 1 && isstruct(args{1})
    s = args{1};
    args = [fieldnames(s)'; struct2cell(s)'];
    args = args(:)';
  end
  if mod(numel(args), 2) != 0
    error('newspaper:badOption', '%s: options come in name/value pairs', caller);
  end
  names = fieldnames(opt);
  for k = 1:2:numel(args)
    hit = [];
    if ischar(args{k})
      hit = find(strcmpi(args{k}, names));
    end
    if isempty(hit)
      error('newspaper:badOption', '%s: unknown option %s (options: %s)', caller, num2str(args{k}), ...
            strjoin(names', ', '));
    end
    opt.(names{hit}) = args{k + 1};
  end
end

% The demand parameters in theta's order of the time-of-day model, and
% which the plain model lacks.
function [names, daypart_only] = demand_names()
  names = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', 'gamma_same_me'};
  daypart_only = [false false false false false true false false true];
end

function ok = real_vector(v, n)
  ok = (isnumeric(v) || islogical(v)) && isreal(v) && ! issparse(v) && (isvector(v) || isempty(v)) && ...
       numel(v) == n && all(isfinite(double(v(:))));
end

function mk = read_markets(markets, price, caller, needs)
  if ! isstruct(markets) || isempty(markets)
    error('newspaper:badMarket', '%s: the markets should be a struct array, one element per market', caller);
  end
  M = numel(markets);
  for f = [{'tau', 'rho'}, needs]
    if ! isfield(markets, f{1})
      error('newspaper:badMarket', '%s: the markets have no field %s', caller, f{1});
    end
  end
  if isempty(price)
    if ! isfield(markets, 'price')
      error('newspaper:badMarket', '%s: the markets have no field price, and no option ''price'' gives the cover prices', caller);
    end
    price = {markets.price};
  elseif ! iscell(price) || numel(price) != M
    error('newspaper:badOption', '%s: ''price'' should be a cell array of one price vector per market', caller);
  end
  [names, daypart_only] = demand_names();
  mk.M = M;
  mk.n = zeros(M, 1);
  mk.daypart = false(M, 1);
  mk.rho = zeros(M, 1);
  mk.theta = nan(M, 9);
  mk.tau = cell(M, 1);
  mk.morning = cell(M, 1);
  mk.price = cell(M, 1);
  mk.quality = cell(M, 1);
  has_morning = isfield(markets, 'morning');
  has_quality = isfield(markets, 'quality');
  has = cellfun(@(f) isfield(markets, f), names);
  values = cell(M, 9);
  for j = find(has)
    values(:, j) = {markets.(names{j})}';
  end
  taus = {markets.tau};
  rhos = {markets.rho};
  if has_morning
    mornings = {markets.morning};
  end
  if has_quality
    qualities = {markets.quality};
  end
  needs_quality = any(strcmp(needs, 'quality'));
  needs_alpha = any(strcmp(needs, 'alpha'));
  needed = ismember(names, needs);
  % The usual case checked for all markets at once: every value a real,
  % full double vector of its size with finite entries. The markets that are
  % not are checked one by one below, and their faults named.
  n_all = cellfun('numel', taus(:));
  plain_vector = @(c) cellfun('isclass', c(:), 'double') & cellfun('isreal', c(:)) & ! cellfun('issparse', c(:)) & ...
                      cellfun('ndims', c(:)) == 2 & (cellfun('size', c(:), 1) == 1 | cellfun('size', c(:), 2) == 1);
  all_finite = @(c) cellfun(@(x) all(isfinite(x)), c(:));
  fine = plain_vector(taus) & n_all >= 1 & n_all <= 20 & all_finite(taus) & ...
         plain_vector(price) & cellfun('numel', price(:)) == n_all & all_finite(price) & ...
         cellfun('isclass', rhos(:), 'double') & cellfun('numel', rhos(:)) == 1 & cellfun('isreal', rhos(:));
  if any(fine)
    r = [rhos{fine}];
    fine(fine) = r >= 0 & r <= 1;
  end
  daypart_fine = false(M, 1);
  if has_morning
    m_empty = cellfun('isempty', mornings(:));
    daypart_fine = ! m_empty;
    fine = fine & (m_empty | (plain_vector(mornings) & cellfun('numel', mornings(:)) == n_all & all_finite(mornings)));
  end
  if has_quality
    q_empty = cellfun('isempty', qualities(:));
    fine = fine & ! (q_empty & needs_quality) & ...
           (q_empty | (plain_vector(qualities) & cellfun('numel', qualities(:)) == n_all & all_finite(qualities)));
  elseif needs_quality
    fine(:) = false;
  end
  theta_fine = nan(M, 9);
  for j = 1:9
    if ! has(j)
      fine = fine & ! (needed(j) & ! (daypart_only(j) & ! daypart_fine));
      theta_fine(daypart_only(j) & ! daypart_fine, j) = 0;
      continue;
    end
    v = values(:, j);
    empty = cellfun('isempty', v);
    scalar = cellfun('isclass', v, 'double') & cellfun('numel', v) == 1 & cellfun('isreal', v);
    x = nan(M, 1);
    x(scalar) = [v{scalar}];
    scalar(scalar) = isfinite(x(scalar));
    off = daypart_only(j) & ! daypart_fine;  % not in the plain model
    fine = fine & (off | scalar | (empty & ! needed(j)));
    theta_fine(:, j) = x;
    theta_fine(off, j) = 0;
    theta_fine(empty & ! off, j) = NaN;
  end
  if needs_alpha
    fine = fine & theta_fine(:, 2) > 0;
  end
  for k = find(fine)'
    n = n_all(k);
    mk.n(k) = n;
    mk.tau{k} = taus{k}(:);
    mk.daypart(k) = daypart_fine(k);
    if daypart_fine(k)
      mk.morning{k} = mornings{k}(:);
    else
      mk.morning{k} = zeros(n, 1);
    end
    mk.rho(k) = rhos{k};
    mk.price{k} = price{k}(:);
    if has_quality && ! q_empty(k)
      mk.quality{k} = qualities{k}(:);
    end
  end
  mk.theta(fine, :) = theta_fine(fine, :);
  for k = find(! fine)'
    tau = taus{k};
    n = numel(tau);
    if ! real_vector(tau, n) || n < 1 || n > 20
      bad_market(caller, k, 'tau should be 1 to 20 finite numbers, the affiliation of each paper');
    end
    mk.n(k) = n;
    mk.tau{k} = double(tau(:));
    if has_morning && ! isempty(mornings{k})
      if ! real_vector(mornings{k}, n)
        bad_market(caller, k, 'morning should be %d finite numbers, one per paper (or empty: the plain model)', n);
      end
      mk.daypart(k) = true;
      mk.morning{k} = double(mornings{k}(:));
    else
      mk.morning{k} = zeros(n, 1);
    end
    rho = rhos{k};
    if ! (isnumeric(rho) && isreal(rho) && isscalar(rho) && rho >= 0 && rho <= 1)
      bad_market(caller, k, 'rho should be a share of households, from 0 to 1');
    end
    mk.rho(k) = double(rho);
    p = price{k};
    if ! real_vector(p, n)
      bad_market(caller, k, 'the price should be %d finite numbers, one per paper', n);
    end
    mk.price{k} = double(p(:));
    if has_quality && ! isempty(qualities{k})
      if ! real_vector(qualities{k}, n)
        bad_market(caller, k, 'quality should be %d finite numbers, one per paper', n);
      end
      mk.quality{k} = double(qualities{k}(:));
    elseif needs_quality
      bad_market(caller, k, 'quality should be %d finite numbers, one per paper', n);
    end
    for j = 1:9
      if daypart_only(j) && ! mk.daypart(k)
        mk.theta(k, j) = 0;  % not in the plain model
        continue;
      end
      v = values{k, j};
      if has(j) && ! isempty(v)
        if ! (isnumeric(v) && isreal(v) && isscalar(v) && isfinite(v))
          bad_market(caller, k, '%s should be one finite number', names{j});
        end
        mk.theta(k, j) = double(v);
      elseif needed(j)
        bad_market(caller, k, '%s is missing', names{j});
      end
    end
    if needs_alpha && mk.theta(k, 2) <= 0
      bad_market(caller, k, 'alpha should be positive (utility falls with price)');
    end
  end
  if isfield(markets, 'covariates') && ! all(cellfun('isempty', {markets.covariates}))
    mk.covariates = {markets.covariates};
  end
  mk.first = cumsum([0; mk.n]);
  mk.tau_all = vertcat(mk.tau{:});
  mk.morning_all = vertcat(mk.morning{:});
  mk.price_all = vertcat(mk.price{:});
  q = mk.quality;
  q(cellfun('isempty', q)) = arrayfun(@(k) zeros(mk.n(k), 1), find(cellfun('isempty', q)), 'UniformOutput', false);
  mk.quality_all = vertcat(q{:});
  mk.has_quality = ! cellfun('isempty', mk.quality);
end

function bad_market(caller, k, text, varargin)
  error('newspaper:badMarket', ['%s: market %d: ' text], caller, k, varargin{:});
end

function bad_data(caller, k, text, varargin)
  error('newspaper:badData', ['%s: market %d: ' text], caller, k, varargin{:});
end

function hh = read_data(data, mk, caller)
  M = mk.M;
  if ! isstruct(data) || numel(data) != M
    error('newspaper:badData', '%s: the data should be a struct array with one element per market (%d); it has %d', ...
          caller, M, numel(data) * isstruct(data));
  end
  if ! isfield(data, 'reads')
    error('newspaper:badData', '%s: the data have no field reads (households x papers, true where a household reads the paper)', caller);
  end
  hh.count = zeros(M, 1);
  rows = cell(M, 1);
  % The usual case checked for all markets at once (logical reads of the
  % market's width, types 0, 1 or NaN and finite weights not negative, of
  % one per household); the others one by one below, faults named.
  reads = {data.reads};
  H_all = cellfun('size', reads(:), 1);
  fine = (cellfun('islogical', reads(:)) & ! cellfun('issparse', reads(:)) & cellfun('ndims', reads(:)) == 2 & ...
          cellfun('size', reads(:), 2) == mk.n(:));
  types = cell(M, 1);
  weights = cell(M, 1);
  if isfield(data, 'type')
    types = {data.type}';
    t_empty = cellfun('isempty', types);
    fine = fine & (t_empty | (cellfun('isclass', types, 'double') & cellfun('isreal', types) & ...
                   cellfun('numel', types) == H_all & (cellfun('size', types, 2) == 1 | cellfun('size', types, 1) == 1) & ...
                   cellfun(@(t) all(t == 0 | t == 1 | isnan(t)), types)));
  end
  if isfield(data, 'weight')
    weights = {data.weight}';
    w_empty = cellfun('isempty', weights);
    fine = fine & (w_empty | (cellfun('isclass', weights, 'double') & cellfun('isreal', weights) & ...
                   cellfun('numel', weights) == H_all & (cellfun('size', weights, 2) == 1 | cellfun('size', weights, 1) == 1) & ...
                   cellfun(@(w) all(isfinite(w) & w >= 0), weights)));
  end
  for k = find(fine)'
    n = mk.n(k);
    H = H_all(k);
    t = types{k};
    if isempty(t)
      t = nan(H, 1);
    end
    w = weights{k};
    if isempty(w)
      w = ones(H, 1);
    end
    hh.count(k) = H;
    rows{k} = [double(reads{k}) * 2 .^ (n - 1:-1:0)', t(:), w(:)];
  end
  for k = find(! fine)'
    n = mk.n(k);
    d = data(k);
    r = d.reads;
    if ! ((isnumeric(r) || islogical(r)) && isreal(r) && ndims(r) == 2 && ! issparse(r))
      bad_data(caller, k, 'reads should be a logical matrix, a row per household and a column per paper');
    end
    H = rows_of(r, n);
    if size(r, 2) != n
      if size(r, 2) > n && H > 0
        [h, i] = find(double(r(:, n + 1:end)) != 0, 1);
        if ! isempty(h)
          error('newspaper:badData', '%s: market %d, household %d reads paper %d, but the market has %d papers', ...
                caller, k, h, n + i, n);
        end
      end
      bad_data(caller, k, 'reads should have %d columns, one per paper; it has %d', n, size(r, 2));
    end
    r = double(r);
    [h, i] = find(! (r == 0 | r == 1), 1);
    if ! isempty(h)
      error('newspaper:badData', '%s: market %d, household %d: reads(%d, %d) is %g; each entry should be true or false (1 or 0)', ...
            caller, k, h, h, i, r(h, i));
    end
    type = nan(H, 1);
    if isfield(d, 'type') && ! isempty(d.type)
      t = d.type;
      if ! ((isnumeric(t) || islogical(t)) && isreal(t) && isvector(t))
        bad_data(caller, k, 'type should be a vector, a value per household: 0, 1 or NaN (not recorded)');
      end
      if numel(t) != H
        bad_data(caller, k, 'type has %d values, but reads has %d households', numel(t), H);
      end
      t = double(t(:));
      h = find(! (t == 0 | t == 1 | isnan(t)), 1);
      if ! isempty(h)
        error('newspaper:badData', '%s: market %d, household %d: the type is %g; it should be 0, 1 or NaN (not recorded)', ...
              caller, k, h, t(h));
      end
      type = t;
    end
    weight = ones(H, 1);
    if isfield(d, 'weight') && ! isempty(d.weight)
      w = d.weight;
      if ! (isnumeric(w) && isreal(w) && isvector(w))
        bad_data(caller, k, 'weight should be a vector, a survey weight per household');
      end
      if numel(w) != H
        bad_data(caller, k, 'weight has %d values, but reads has %d households', numel(w), H);
      end
      w = double(w(:));
      h = find(! (isfinite(w) & w >= 0), 1);
      if ! isempty(h)
        error('newspaper:badData', '%s: market %d, household %d: the weight is %g; weights should be finite and not negative', ...
              caller, k, h, w(h));
      end
      weight = w;
    end
    hh.count(k) = H;
    rows{k} = [r * 2 .^ (n - 1:-1:0)', type, weight];
  end
  hh.rows = vertcat(rows{:});
  if isempty(hh.rows)
    hh.rows = zeros(0, 3);
  end
  if sum(hh.rows(:, 3)) == 0
    error('newspaper:badData', '%s: no household with a positive weight in any market', caller);
  end
  hh.first = cumsum([0; hh.count]);
  hh.market = reshape(repelem((1:M)', hh.count), [], 1);  % a column also for one market
  hh.weight_total = accumarray(hh.market, hh.rows(:, 3), [M, 1]);
end

% Rows of a reads matrix, also when it is empty with no columns.
function H = rows_of(r, n)
  H = size(r, 1);
  if isempty(r) && size(r, 2) == 0 && n > 0
    H = 0;
  end
end

% A struct, a cell of names, or a cell of name/value pairs, as a struct of
% values (NaN: the markets' own value).
function s = named_values(v, what, caller)
  s = struct();
  if isempty(v)
    return;
  end
  if isstruct(v) && isscalar(v)
    s = v;
  elseif ischar(v)
    s.(v) = NaN;
  elseif iscellstr(v)
    for k = 1:numel(v)
      s.(v{k}) = NaN;
    end
  elseif iscell(v) && mod(numel(v), 2) == 0 && iscellstr(v(1:2:end))
    for k = 1:2:numel(v)
      s.(v{k}) = v{k + 1};
    end
  else
    error('newspaper:badOption', '%s: ''%s'' should be a parameter name, a cell array of names, a struct or a cell array of name/value pairs', caller, what);
  end
end

function pr = read_parameters(mk, hh, opt, caller)
  [names, daypart_only] = demand_names();
  M = mk.M;
  % Quality: parametric with covariates, else per paper (or held, when fixed).
  Z = opt.covariates;
  if isempty(Z) && isfield(mk, 'covariates')
    Z = mk.covariates;
  end
  K = 0;
  if ! isempty(Z)
    if ! iscell(Z) || numel(Z) != M
      error('newspaper:badOption', '%s: ''covariates'' should be a cell array of one matrix per market (papers x covariates)', caller);
    end
    K = size(Z{1}, 2);
    for k = 1:M
      z = Z{k};
      if ! (isnumeric(z) && isreal(z) && ndims(z) == 2 && all(size(z) == [mk.n(k), K]) && all(isfinite(z(:))))
        error('newspaper:badOption', '%s: the covariates of market %d should be a %d x %d matrix of finite numbers (papers x covariates)', ...
              caller, k, mk.n(k), K);
      end
    end
    if K == 0
      error('newspaper:badOption', '%s: ''covariates'' should have at least one column', caller);
    end
    Z = vertcat(Z{:});
  else
    Z = zeros(sum(mk.n), 0);
  end
  cov_names = opt.covariate_names;
  if isempty(cov_names)
    cov_names = arrayfun(@(j) sprintf('covariate_%d', j), 1:K, 'UniformOutput', false);
  end
  if ! iscellstr(cov_names) || numel(cov_names) != K || any(ismember(cov_names, [names, {'quality'}])) || ...
     numel(unique(cov_names)) != K
    error('newspaper:badOption', '%s: ''covariate_names'' should be %d distinct names, none a demand parameter''s', caller, K);
  end
  fixed = named_values(opt.fixed, 'fixed', caller);
  start = struct();
  start_from_markets = ischar(opt.start) && strcmpi(opt.start, 'markets');
  if isfield(opt, 'at')
    start_from_markets = true;  % the markets' values, some replaced by name
    start = named_values(opt.at, 'at', caller);
  elseif ! start_from_markets
    start = named_values(opt.start, 'start', caller);
  end
  lower = named_values(opt.lower, 'lower', caller);
  upper = named_values(opt.upper, 'upper', caller);
  known = [names, cov_names, {'quality'}];
  for s = {fixed, start, lower, upper; 'fixed', 'start', 'lower', 'upper'}
    f = fieldnames(s{1});
    unknown = f(! ismember(f, known));
    if ! isempty(unknown)
      extra = '';
      if any(ismember(unknown, {'a_h', 'a_l', 'MC', 'rho'}))
        extra = ' (a_h, a_l and MC do not enter reading choices, and rho is each market''s own)';
      end
      error('newspaper:badOption', '%s: ''%s'' names %s, which is no demand parameter%s; the parameters are %s', ...
            caller, s{2}, unknown{1}, extra, strjoin(known, ', '));
    end
  end
  per_paper = K == 0 && ! isfield(fixed, 'quality');
  any_daypart = any(mk.daypart);
  theta = mk.theta;
  free = true(1, 9);
  free(daypart_only & ! any_daypart) = false;   % no time-of-day market: nothing to estimate
  if per_paper
    free([1 2 3 6]) = false;  % absorbed by each paper's own quality
  end
  for j = 1:9
    if isfield(fixed, names{j})
      free(j) = false;
      v = fixed.(names{j});
      if ! (isnumeric(v) && isscalar(v) && isreal(v) && (isfinite(v) || isnan(v)))
        error('newspaper:badOption', '%s: the fixed value of %s should be one number (NaN: each market''s own)', caller, names{j});
      end
      if ! isnan(v)
        theta(:, j) = v;
        theta(! mk.daypart, j) = theta(! mk.daypart, j) * ! daypart_only(j);
      end
    end
  end
  for j = find(! free)
    missing = find(isnan(theta(:, j)), 1);
    if ! isempty(missing)
      why = '';
      if per_paper && any(j == [1 2 3 6])
        why = sprintf(' (with a quality per paper, %s is absorbed by the qualities and held at the markets'' value)', names{j});
      end
      error('newspaper:badMarket', '%s: market %d has no %s, which is held fixed%s; give it in the market or through ''fixed''', ...
            caller, missing, names{j}, why);
    end
  end
  % Coefficients: all free unless fixed (then at their fixed value).
  coef_free = true(1, K);
  coef_value = zeros(1, K);
  for c = 1:K
    if isfield(fixed, cov_names{c})
      coef_free(c) = false;
      coef_value(c) = fixed.(cov_names{c});
      if ! (isnumeric(coef_value(c)) && isfinite(coef_value(c)))
        error('newspaper:badOption', '%s: the fixed value of %s should be a finite number', caller, cov_names{c});
      end
    end
  end
  % Bounds: alpha > 0, as the model needs.
  lo = -inf(1, 9 + K);
  hi = inf(1, 9 + K);
  lo(2) = 0;
  all_names = [names, cov_names];
  for j = 1:9 + K
    if isfield(lower, all_names{j})
      lo(j) = lower.(all_names{j});
    end
    if isfield(upper, all_names{j})
      hi(j) = upper.(all_names{j});
    end
    if ! (isnumeric(lo(j)) && isnumeric(hi(j)) && lo(j) < hi(j))
      error('newspaper:badOption', '%s: the bounds of %s should satisfy lower < upper', caller, all_names{j});
    end
  end
  % Start values of the free commons: 'start', else the markets' values
  % ('start', 'markets'), else the default start.
  default = [0 1 0 0 0 0 0 0 0, zeros(1, K)];
  if isfield(opt, 'readership') && ! isempty(opt.readership)
    % Where beta_2 = beta_3 = 0 the two types are alike, and readership
    % moments move with either only as with beta_0 (and, at inverted
    % qualities, not at all) to first order.
    default(4:5) = [-0.5, 0.5];
  end
  x_common = default;
  for j = 1:9 + K
    if start_from_markets && j <= 9 && ! isnan(theta(1, j))
      x_common(j) = theta(1, j);
    end
    if isfield(start, all_names{j})
      v = start.(all_names{j});
      if ! (isnumeric(v) && isscalar(v) && isfinite(v))
        error('newspaper:badOption', '%s: the start of %s should be one finite number', caller, all_names{j});
      end
      x_common(j) = v;
    end
    if ! (x_common(j) > lo(j) && x_common(j) < hi(j))
      if isfinite(lo(j)) && isfinite(hi(j))
        x_common(j) = (lo(j) + hi(j)) / 2;
      elseif isfinite(lo(j))
        x_common(j) = lo(j) + 1;
      else
        x_common(j) = hi(j) - 1;
      end
      if isfield(start, all_names{j})
        error('newspaper:badOption', '%s: the start of %s lies outside its bounds (%g, %g)', caller, all_names{j}, lo(j), hi(j));
      end
    end
  end
  % The order of x: the coefficients, then the demand parameters (a
  % parameter is reported not identified when those before it span it).
  order = [9 + (1:K), 1:9];
  is_free = [free, coef_free];
  pr.parameter_table = [order' - 1, is_free(order)', [zeros(1, 9), coef_value](order)', lo(order)', hi(order)'];
  pr.common = order(is_free(order));
  pr.common_names = all_names(pr.common);
  pr.names_all = all_names;
  pr.K = K;
  pr.Z = Z;
  pr.cov_names = cov_names;
  pr.per_paper = per_paper;
  pr.theta = theta;
  pr.coef_value = coef_value;
  pr.lower = lo(pr.common);
  pr.upper = hi(pr.common);
  in_model = [! daypart_only | any_daypart, true(1, K)];
  pr.fixed_names = all_names(! is_free & in_model);
  if isfield(fixed, 'quality')
    pr.fixed_names{end + 1} = 'quality';
  end
  % Per-paper qualities: estimated in every market with weight.
  pr.free_quality = per_paper & hh.weight_total > 0;
  if isfield(opt, 'inverted')
    pr.free_quality = pr.free_quality & ! opt.inverted(:);  % qualities from the inversion of their shares
  end
  x_local = cell(M, 1);
  for k = find(pr.free_quality)'
    rows = hh.first(k) + 1:hh.first(k + 1);
    w = hh.rows(rows, 3);
    n = mk.n(k);
    reads = mod(floor(hh.rows(rows, 1) ./ 2 .^ (n - 1:-1:0)), 2) > 0;
    share = (w' * reads)' / sum(w);
    share = min(max(share, 0.5 / max(numel(rows), 1)), 1 - 0.5 / max(numel(rows), 1));
    base = theta(k, 1) - theta(k, 2) * mk.price{k} + theta(k, 3) * mk.tau{k} + theta(k, 6) * mk.morning{k};
    q = log(share ./ (1 - share)) - base;
    if isfield(start, 'quality')
      q = start_quality(start.quality, k, n, caller);
    elseif start_from_markets && mk.has_quality(k)
      q = mk.quality{k};
    end
    x_local{k} = q;
  end
  pr.x0 = [x_common(pr.common)'; vertcat(x_local{:})];
  pr.mirror = isfield(opt, 'inverted') && any(opt.inverted);
  pr.num_local = numel(pr.x0) - numel(pr.common);
  pr.quality_names = {};
  for k = find(pr.free_quality)'
    pr.quality_names = [pr.quality_names, arrayfun(@(i) sprintf('quality(%d,%d)', k, i), 1:mk.n(k), 'UniformOutput', false)];
  end
  pr.market_table = [double(mk.daypart), mk.rho, theta, double(pr.free_quality), hh.count];
  q = mk.quality_all;
  pr.paper_table = [mk.tau_all, mk.morning_all, q, mk.price_all, Z];
end

function q = start_quality(v, k, n, caller)
  if ! iscell(v) || numel(v) < k || ! real_vector(v{k}, n)
    error('newspaper:badOption', '%s: the start of quality should be a cell array of one vector of qualities per market', caller);
  end
  q = double(v{k}(:));
end

% The starts as columns: the first, then points around it. Start s > 1 moves
% parameter j by u = frac(0.5 + (s - 1) * sqrt(p_j)) (p_j the j-th prime, a
% Richtmyer sequence): to x + (2u - 1) * max(1, |x|) / 2, or, with a lower
% bound only, to lower + (x - lower) * exp(2u - 1).
function X = make_starts(pr, count)
  x = pr.x0;
  P = numel(x);
  X = repmat(x, 1, count);
  if count < 2
    return;
  end
  limit = 20;
  while numel(primes(limit)) < P
    limit = 2 * limit;
  end
  p = primes(limit)(1:P)';
  lo = [pr.lower(:); -inf(pr.num_local, 1)];
  hi = [pr.upper(:); inf(pr.num_local, 1)];
  for s = 2:count
    u = mod(0.5 + (s - 1) * sqrt(p), 1);
    y = x + (2 * u - 1) .* max(1, abs(x)) / 2;
    only_lower = isfinite(lo) & ! isfinite(hi);
    y(only_lower) = lo(only_lower) + (x(only_lower) - lo(only_lower)) .* exp(2 * u(only_lower) - 1);
    only_upper = ! isfinite(lo) & isfinite(hi);
    y(only_upper) = hi(only_upper) - (hi(only_upper) - x(only_upper)) .* exp(2 * u(only_upper) - 1);
    both = isfinite(lo) & isfinite(hi);
    y(both) = lo(both) + (hi(both) - lo(both)) .* (0.05 + 0.9 * u(both));
    X(:, s) = y;
  end
  % Qualities inverted from tabulations: the second start has the types'
  % roles swapped (beta_2 and beta_3 of the other sign), where the objective
  % can have its other maximum.
  if isfield(pr, 'mirror') && pr.mirror
    rows = find(ismember(pr.common, [4 5]));
    y = x;
    y(rows) = -x(rows);
    if all(y(rows) > lo(rows) & y(rows) < hi(rows))
      X(:, 2) = y;
    end
  end
end

% The tabulations: per market the shares (n), the survey size, and the
% reach and co-readership when given. rd.table (M x 5: active, invert, reach
% used, co-readership used, survey size), rd.values (per market n shares,
% reach, n x n co-readership), rd.moments{k} (observed moments in the
% order of the core), rd.count (moments per market).
function rd = read_readership(r, mk, invert, caller)
  M = mk.M;
  if ! isstruct(r) || numel(r) != M
    error('newspaper:badData', '%s: ''readership'' should be a struct array with one element per market (%d); it has %d', ...
          caller, M, numel(r) * isstruct(r));
  end
  for f = {'share', 'households'}
    if ! isfield(r, f{1})
      error('newspaper:badData', '%s: the readership has no field %s', caller, f{1});
    end
  end
  has_reach = isfield(r, 'reach');
  has_co = isfield(r, 'co_readership');
  rd.table = zeros(M, 5);
  values = cell(M, 1);
  rd.moments = cell(M, 1);
  rd.count = zeros(M, 1);
  for k = 1:M
    n = mk.n(k);
    s = r(k).share;
    if isempty(s)
      values{k} = zeros(0, 1);
      continue;  % no tabulation for this market
    end
    if ! ((isnumeric(s) || islogical(s)) && isreal(s) && (isvector(s) || isempty(s)))
      bad_data(caller, k, 'the readership share should be a vector, one share per paper');
    end
    if numel(s) != n
      bad_data(caller, k, 'the readership share has %d values, but the market has %d papers', numel(s), n);
    end
    s = double(s(:));
    i = find(isnan(s), 1);
    if ! isempty(i)
      error('newspaper:badData', '%s: market %d, paper %d: the readership share is NaN', caller, k, i);
    end
    i = find(! (s >= 0 & s <= 1), 1);
    if ! isempty(i)
      error('newspaper:badData', '%s: market %d, paper %d: the readership share is %g; shares lie from 0 to 1', caller, k, i, s(i));
    end
    if invert(k)
      i = find(s == 0 | s == 1, 1);
      if ! isempty(i)
        how = 'nobody reads';
        if s(i) == 1
          how = 'every household reads';
        end
        error('newspaper:badData', ['%s: market %d, paper %d: %s it (share %g), but the inversion of the ' ...
               'qualities needs a share strictly between 0 and 1'], caller, k, i, how, s(i));
      end
    end
    N = r(k).households;
    if ! (isnumeric(N) && isreal(N) && isscalar(N) && isfinite(N) && N > 0)
      bad_data(caller, k, 'households (the survey size behind the readership) should be one positive number');
    end
    reach = NaN;
    use_reach = false;
    if has_reach && ! isempty(r(k).reach)
      reach = r(k).reach;
      if ! (isnumeric(reach) && isreal(reach) && isscalar(reach))
        bad_data(caller, k, 'reach should be one number, the share reading any paper');
      end
      if isnan(reach)
        bad_data(caller, k, 'the reach is NaN');
      end
      if ! (reach >= max(s) && reach <= min(1, sum(s)) + 1e-12)
        bad_data(caller, k, 'the reach %g should lie from the largest share (%g) to the sum of the shares (%g)', ...
                 reach, max(s), min(1, sum(s)));
      end
      use_reach = n > 1;
    end
    co = zeros(n, n);
    use_co = false;
    if has_co && ! isempty(r(k).co_readership)
      c = r(k).co_readership;
      if n == 1
        bad_data(caller, k, 'the market has one paper, so it has no co-readership; leave its co_readership empty');
      end
      if ! (isnumeric(c) && isreal(c) && ismatrix(c))
        bad_data(caller, k, 'co_readership should be a %d x %d matrix', n, n);
      end
      if ! isequal(size(c), [n, n])
        bad_data(caller, k, 'co_readership is %d x %d, but the market has %d papers', rows(c), columns(c), n);
      end
      c = double(c);
      [i, j] = find(isnan(c), 1);
      if ! isempty(i)
        error('newspaper:badData', '%s: market %d, papers %d and %d: the co-readership is NaN', caller, k, i, j);
      end
      [i, j] = find(abs(c - c') > 1e-12, 1);
      if ! isempty(i)
        error('newspaper:badData', '%s: market %d, papers %d and %d: co_readership(%d, %d) is %g but co_readership(%d, %d) is %g', ...
              caller, k, i, j, i, j, c(i, j), j, i, c(j, i));
      end
      lim = min(s, s');
      [i, j] = find(! (c >= 0 & c <= lim + 1e-12) & ! eye(n), 1);
      if ! isempty(i)
        error('newspaper:badData', '%s: market %d, papers %d and %d: the co-readership %g should lie from 0 to the smaller share (%g)', ...
              caller, k, i, j, c(i, j), lim(i, j));
      end
      co = c;
      use_co = true;
    end
    if n == 2 && use_co
      use_reach = false;  % the reach is the shares' sum less the co-readership
    end
    rd.table(k, :) = [1, invert(k), use_reach, use_co, N];
    reach_value = 0;
    if use_reach
      reach_value = reach;
    end
    values{k} = [s; reach_value; co(:)];
    m = [];
    if ! invert(k)
      m = s;
    end
    if use_reach
      m = [m; reach];
    end
    % Pairs (1,2), (1,3), ..., (2,3), ...: the upper triangle row by row.
    if use_co
      pairs = [];
      for i = 1:n
        for j = i + 1:n
          pairs(end + 1, 1) = co(i, j);
        end
      end
      m = [m; pairs];
    end
    rd.moments{k} = m;
    rd.count(k) = numel(m);
  end
  rd.values = vertcat(values{:});
end

function [mk, opt, invert] = quality_route(mk, opt, aggregates, caller)
  Z = opt.covariates;
  if isempty(Z) && isfield(mk, 'covariates')
    Z = mk.covariates;
  end
  if ! (isempty(opt.quality) || (ischar(opt.quality) && any(strcmpi(opt.quality, {'per_paper', 'parametric'}))))
    error('newspaper:badOption', '%s: ''quality'' should be ''per_paper'' or ''parametric''', caller);
  end
  if strcmpi(opt.quality, 'parametric') && isempty(Z)
    error('newspaper:badOption', '%s: parametric quality needs ''covariates''', caller);
  end
  per_paper = strcmpi(opt.quality, 'per_paper') || (isempty(opt.quality) && isempty(Z));
  opt.iv_covariates = [];
  if per_paper && ! isempty(Z)
    opt.iv_covariates = Z;
    opt.covariates = [];
    opt.covariate_names = [];
    if isfield(mk, 'covariates')
      mk = rmfield(mk, 'covariates');
    end
  end
  fixed = opt.fixed;
  fixed_quality = (ischar(fixed) && strcmp(fixed, 'quality')) || (iscellstr(fixed) && any(strcmp(fixed, 'quality'))) || ...
      (isstruct(fixed) && isfield(fixed, 'quality')) || ...
      (iscell(fixed) && ! iscellstr(fixed) && any(cellfun(@(s) ischar(s) && strcmp(s, 'quality'), fixed(1:2:end))));
  invert = false(mk.M, 1);
  if aggregates && per_paper && ! fixed_quality
    if isstruct(opt.readership) && numel(opt.readership) == mk.M && isfield(opt.readership, 'share')
      invert = ! cellfun('isempty', {opt.readership.share})';  % markets with a tabulation
    else
      invert(:) = true;  % refused by the readership step
    end
    % Absorbed by the qualities: where a market lacks them, 0.
    held = mk.theta(:, [1 2 3 6]);
    held(isnan(held)) = 0;
    mk.theta(:, [1 2 3 6]) = held;
  end
  opt.inverted = invert;
end
