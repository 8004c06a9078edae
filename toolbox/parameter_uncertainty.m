% PARAMETER_UNCERTAINTY  Standard errors of post-estimation results from the estimates' covariance.
%
%   [args, u] = parameter_uncertainty('options', caller, args, market)
%   r = parameter_uncertainty('responses', u, a, r, market)
%   c = parameter_uncertainty('costs', u, a, c, market)
%   e = parameter_uncertainty('equilibrium', u, a, e, market)
%   s = parameter_uncertainty('surplus', u, a, s, market, new_source)
%
% cost_equilibrium's 'cost' may be the result of implied_costs (with
% 'covariance': the costs then move with the parameters as implied at its
% prices), and it takes 'surplus_from', prices from which the change of
% consumer surplus to the equilibrium is reported (surplus_change, 3 x 1).
%
% Used by MARKET_RESPONSES, IMPLIED_COSTS, COST_EQUILIBRIUM and
% CONSUMER_SURPLUS; not meant to be called directly.  'options' takes this
% helper's options out of args (u is [] when 'covariance' is not among them):
%
%   'covariance'  the estimate struct of ESTIMATE_DEMAND (its covariance and
%                 covariance_names; 'robust' for its robust_covariance), a
%                 struct with fields covariance and names, or a cell array
%                 {V, names}.  V is P x P, symmetric and positive
%                 semi-definite; names are demand parameters (beta_0, alpha,
%                 beta_1, beta_2, beta_3, beta_me, gamma_same, gamma_diff,
%                 gamma_same_me), quality(k,i) (paper i of market k, see
%                 'market'), or coefficients of the covariates (see
%                 'covariates').  newspaper:badCovariance otherwise.
%   'robust'      true: the robust covariance of an estimate struct
%   'level'       of the confidence intervals (default 0.95)
%   'market'      the market's number k among the estimated markets, for
%                 the names quality(k,i) (default: the only k they name)
%   'covariates'  n x K: the quality of paper i is covariates(i, :) * c, c
%                 the coefficients named in the covariance in their order
%                 (default: the market's field covariates)
%   'bootstrap'   number of parametric draws (default 0: the delta method)
%   'seed'        of the draws (default 1)
%
% Each result X gains X_se (its standard error) and X_ci (the interval, the
% value's shape with a last dimension of 2: lower, upper), by the delta
% method with the exact derivatives of the result in the parameters
% (post_estimation_mex's derivative form), or from the draws.  r.uncertainty
% records the method, the level, and with draws their number, how many were
% used and how many were not (an equilibrium not verified, a draw the model
% refuses).  jacobian holds the derivatives of the results in the
% covariance's parameters, for the results that take these results on.

function varargout = parameter_uncertainty(step, varargin)
  switch step
    case 'options'
      [varargout{1:2}] = read_options(varargin{:});
    case 'responses'
      varargout{1} = responses(varargin{:});
    case 'costs'
      varargout{1} = costs(varargin{:});
    case 'equilibrium'
      varargout{1} = equilibrium(varargin{:});
    case 'surplus'
      varargout{1} = surplus(varargin{:});
    otherwise
      error('newspaper:badOption', 'parameter_uncertainty: no step ''%s''', step);
  end
end

% ---------------------------------------------------------------------------
% Options and the covariance.

function [rest, u] = read_options(caller, args, market)
  mine = {'covariance', 'robust', 'level', 'market', 'covariates', 'bootstrap', 'seed', 'surplus_from'};
  opt = struct('covariance', [], 'robust', false, 'level', 0.95, 'market', [], 'covariates', [], ...
               'bootstrap', 0, 'seed', 1, 'surplus_from', []);
  if ! strcmp(caller, 'cost_equilibrium')
    mine(end) = [];
  end
  keep = true(1, numel(args));
  cost_source = [];
  for k = 1:2:numel(args) - 1
    if ischar(args{k}) && any(strcmpi(args{k}, mine))
      opt.(mine{strcmpi(args{k}, mine)}) = args{k + 1};
      keep([k, k + 1]) = false;
    elseif ischar(args{k}) && strcmpi(args{k}, 'cost') && isstruct(args{k + 1}) && isscalar(args{k + 1}) ...
           && isfield(args{k + 1}, 'cost')
      % The result of implied_costs: its costs, and how they move with the parameters.
      cost_source = args{k + 1};
      args{k + 1} = cost_source.cost;
    end
  end
  rest = args(keep);
  u = [];
  if isempty(opt.covariance)
    if any(! keep)
      error('newspaper:badOption', '%s: the options of standard errors need ''covariance''', caller);
    end
    return;
  end
  level = opt.level;
  if ! (isnumeric(level) && isscalar(level) && isreal(level) && level > 0 && level < 1)
    error('newspaper:badOption', '%s: option ''level'' must lie between 0 and 1', caller);
  end
  draws = opt.bootstrap;
  if ! (isnumeric(draws) && isscalar(draws) && draws >= 0 && draws <= 1e6 && draws == fix(draws))
    error('newspaper:badOption', '%s: option ''bootstrap'' must be a whole number of draws from 0 to 1e6', caller);
  end
  if draws == 1
    error('newspaper:badOption', '%s: option ''bootstrap'' needs at least 2 draws', caller);
  end
  seed = opt.seed;
  if ! (isnumeric(seed) && isscalar(seed) && isfinite(seed) && seed >= 0 && seed == fix(seed))
    error('newspaper:badOption', '%s: option ''seed'' must be a whole number, 0 or more', caller);
  end
  [V, names] = covariance_of(opt.covariance, opt.robust, caller);
  u = struct('V', V, 'names', {names}, 'level', double(level), 'draws', double(draws), 'seed', double(seed), ...
             'market', opt.market, 'covariates', opt.covariates, 'caller', caller);
  u.market = market_number(u, caller);
  u.Z = covariates_of(u, market, caller);
  u.cost_source = cost_source;
  u.surplus_from = [];
  if ! isempty(opt.surplus_from)
    u.surplus_from = double(opt.surplus_from(:));
    if ! (isnumeric(opt.surplus_from) && all(isfinite(u.surplus_from)))
      error('newspaper:badOption', '%s: option ''surplus_from'' should be finite prices, one per paper', caller);
    end
  end
end

function [V, names] = covariance_of(c, robust, caller)
  id = 'newspaper:badCovariance';
  if isstruct(c) && isscalar(c) && isfield(c, 'covariance_names')
    if robust
      V = c.robust_covariance;
    else
      V = c.covariance;
    end
    names = c.covariance_names;
  elseif isstruct(c) && isscalar(c) && isfield(c, 'covariance') && isfield(c, 'names')
    V = c.covariance;
    names = c.names;
  elseif iscell(c) && numel(c) == 2
    [V, names] = deal(c{:});
  else
    error(id, ['%s: option ''covariance'' should be the estimate of estimate_demand, a struct with fields ' ...
               'covariance and names, or {V, names}'], caller);
  end
  if ischar(names)
    names = {names};
  end
  if ! (iscellstr(names) && isvector(names))
    error(id, '%s: the covariance''s names should be a cell array of text', caller);
  end
  names = names(:);
  P = numel(names);
  if ! (isnumeric(V) && isreal(V) && ismatrix(V) && all(size(V) == [P, P]))
    error(id, '%s: the covariance should be %d x %d, one row per name; it is %d x %d', caller, P, P, ...
          rows(V), columns(V));
  end
  V = double(full(V));
  if ! all(isfinite(V(:)))
    error(id, '%s: the covariance should be finite', caller);
  end
  scale = max([abs(V(:)); realmin]);
  if max(max(abs(V - V'))) > 1e-10 * scale
    error(id, '%s: the covariance should be symmetric', caller);
  end
  V = (V + V') / 2;
  lowest = min([eig(V); 0]);
  if lowest < -1e-10 * scale
    error(id, '%s: the covariance should be positive semi-definite; its smallest eigenvalue is %.3g', caller, ...
          lowest);
  end
  if numel(unique(names)) != P
    error(id, '%s: the covariance''s names should differ', caller);
  end
end

function k = market_number(u, caller)
  k = u.market;
  marks = regexp(u.names, '^quality\((\d+),(\d+)\)$', 'tokens', 'once');
  at = ! cellfun(@isempty, marks);
  named = unique(cellfun(@(t) str2double(t{1}), marks(at)));
  if ! isempty(k)
    if ! (isnumeric(k) && isscalar(k) && k >= 1 && k == fix(k))
      error('newspaper:badOption', '%s: option ''market'' must be a whole number from 1', caller);
    end
  elseif numel(named) == 1
    k = named;
  elseif numel(named) > 1
    error('newspaper:badCovariance', ['%s: the covariance holds the qualities of several markets; ' ...
                                      'option ''market'' says which this one is'], caller);
  end
end

function Z = covariates_of(u, market, caller)
  Z = u.covariates;
  if isempty(Z) && isstruct(market) && isfield(market, 'covariates')
    Z = market.covariates;
  end
  Z = double(Z);
end

% The parameters of the derivatives (9 demand parameters, n qualities, n
% costs, n prices) in the covariance's: L ((9 + 3n) x P).
function L = parameter_map(u, n, caller, cost_jacobian)
  demand = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', 'gamma_same_me'};
  P = numel(u.names);
  L = zeros(9 + 3 * n, P);
  coefficients = [];
  for j = 1:P
    name = u.names{j};
    d = find(strcmp(name, demand));
    if ! isempty(d)
      L(d, j) = 1;
      continue;
    end
    t = regexp(name, '^quality\((\d+),(\d+)\)$', 'tokens', 'once');
    if ! isempty(t)
      k = str2double(t{1});
      i = str2double(t{2});
      if k == u.market
        if i > n
          error('newspaper:badCovariance', '%s: covariance name ''%s'': market %d has %d papers', caller, ...
                name, k, n);
        end
        L(9 + i, j) = 1;
      end
      continue;
    end
    coefficients(end + 1) = j;
  end
  if ! isempty(coefficients)
    Z = u.Z;
    if isempty(Z)
      error('newspaper:badCovariance', ['%s: covariance name ''%s'' is neither a demand parameter nor a ' ...
                                        'quality; a coefficient needs the option ''covariates'''], caller, ...
            u.names{coefficients(1)});
    end
    if ! (rows(Z) == n && columns(Z) == numel(coefficients))
      error('newspaper:badCovariance', ['%s: the covariates should be %d x %d, a row per paper and a column ' ...
                                        'per coefficient of the covariance (%s)'], caller, n, ...
            numel(coefficients), strjoin(u.names(coefficients)', ', '));
    end
    L(9 + (1:n), coefficients) = Z;
  end
  if nargin > 3 && ! isempty(cost_jacobian)
    L(9 + n + (1:n), :) = cost_jacobian;
  end
end

% ---------------------------------------------------------------------------
% Derivatives and the delta method.

% The derivatives of a result in the 9 + 3n parameters (V x D), by post_estimation_mex.
function F = derivatives(target, a, price, cost, owner, caller)
  n = a.num_paper;
  morning = zeros(n, 1);
  if a.daypart
    morning = a.morning(:);
  end
  paper = [a.tau(:), morning, a.quality(:), price(:), cost(:), owner(:), a.ad_group(:)];
  theta = zeros(1, 12);
  theta(1:numel(a.theta)) = a.theta;
  market = [double(a.daypart), a.rho, theta];
  [d, status] = post_estimation_steps('engine', caller, target, n, paper, market, 1);
  if status != 1
    error('newspaper:noDerivative', '%s: the results have no derivative here: %s', caller, ...
          ifelse_text(status == 0, 'the system of the implicit function is singular', 'a paper has no readers'));
  end
  F = reshape(d, [], 9 + 3 * n);
end

function t = ifelse_text(c, a, b)
  if c
    t = a;
  else
    t = b;
  end
end

function s = delta_se(J, V)
  s = sqrt(max(sum((J * V) .* J, 2), 0));
end

% X_se and X_ci beside each value named in fields, from the rows of J (or from draws).
function r = attach(r, fields, se, u, draws)
  z = sqrt(2) * erfinv(u.level);
  at = 0;
  for k = 1:numel(fields)
    v = r.(fields{k});
    count = numel(v);
    s = reshape(se(at + (1:count)), size(v));
    r.([fields{k} '_se']) = s;
    last = ndims(v) + 1;
    if nargin > 4
      lower = reshape(draws.lower(at + (1:count)), size(v));
      upper = reshape(draws.upper(at + (1:count)), size(v));
    else
      lower = v - z * s;
      upper = v + z * s;
    end
    if iscolumn(v)
      r.([fields{k} '_ci']) = [lower, upper];
    else
      r.([fields{k} '_ci']) = cat(last, lower, upper);
    end
    at = at + count;
  end
end

function info = method_info(u, used, refused, unverified)
  if u.draws == 0
    info = struct('method', 'delta', 'level', u.level, 'names', {u.names});
  else
    info = struct('method', 'bootstrap', 'level', u.level, 'names', {u.names}, 'draws', u.draws, ...
                  'used', used, 'unverified', unverified, 'refused', refused, 'seed', u.seed);
  end
end

% ---------------------------------------------------------------------------
% Parametric draws: each draw's markets, the percentiles.

% R markets at draws of the parameters from N(estimate, V): the shifts of the
% demand parameters and qualities of L applied to the market's own.
function [markets, shift] = draw_markets(u, market, a, L)
  state = randn('state');
  randn('state', u.seed);
  Zd = randn(numel(u.names), u.draws);
  randn('state', state);
  [Q, lambda] = eig(u.V);
  root = Q * diag(sqrt(max(diag(lambda), 0)));
  shift = L * (root * Zd);   % (9 + 3n) x R
  demand = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', 'gamma_same_me'};
  n = a.num_paper;
  base = market;
  for f = {'covariates', 'price'}
    if isfield(base, f{1})
      base = rmfield(base, f{1});
    end
  end
  base.quality = a.quality(:)';
  markets = repmat(base, 1, u.draws);
  used = find(any(L(1:9, :) != 0, 2))';
  for j = used
    if ! a.daypart && (j == 6 || j == 9)
      continue;
    end
    value = base.(demand{j}) + shift(j, :);
    for d = 1:u.draws
      markets(d).(demand{j}) = value(d);
    end
  end
  if any(any(L(9 + (1:n), :) != 0))
    q = a.quality(:) + shift(9 + (1:n), :);
    for d = 1:u.draws
      markets(d).quality = q(:, d)';
    end
  end
end

% Standard errors and percentile intervals of the values of the draws used (rows: values).
function [se, band] = from_draws(X, u)
  if columns(X) < 2
    se = NaN(rows(X), 1);
    band = struct('lower', se, 'upper', se);
    return;
  end
  se = std(X, 0, 2);
  Xs = sort(X, 2);
  R = columns(X);
  band.lower = quantile_of(Xs, (1 - u.level) / 2, R);
  band.upper = quantile_of(Xs, (1 + u.level) / 2, R);
end

% Linear interpolation between order statistics (Hyndman and Fan's type 7).
function q = quantile_of(Xs, p, R)
  h = (R - 1) * p + 1;
  lo = floor(h);
  hi = min(lo + 1, R);
  q = Xs(:, lo) + (h - lo) * (Xs(:, hi) - Xs(:, lo));
end

function report_unused(u, refused, unverified)
  if refused + unverified > 0
    warning('newspaper:unusedDraws', ['%s: %d of %d draws left out of the intervals: %d with no verified ' ...
            'equilibrium, %d refused (a parameter out of the model''s range)'], u.caller, refused + unverified, ...
            u.draws, unverified, refused);
  end
end

% ---------------------------------------------------------------------------
% The results.

function r = responses(u, a, r, market)
  fields = {'ad_price', 'readership', 'd_readership', 'elasticity', 'diversion', 'diversion_lost', ...
            'diversion_nonreading', 'd_ad_price', 'markup', 'margin'};
  n = a.num_paper;
  L = parameter_map(u, n, u.caller);
  if u.draws == 0
    F = derivatives(1, a, a.price, a.cost, (1:n)', u.caller);
    J = F * L;
    r = attach(r, fields, delta_se(J, u.V), u);
    r.jacobian = J;
    r.uncertainty = method_info(u);
    return;
  end
  markets = draw_markets(u, market, a, L);
  ok = valid_draws(markets);
  X = NaN(10 * n ^ 2 + 12 * n, u.draws);
  if any(ok)
    b = batch_market_responses(markets(ok), a.price, 'cost', a.cost, 'ad_group', a.ad_group);
    cols = find(ok);
    for d = 1:numel(b)
      if isempty(b(d).identifier)
        X(:, cols(d)) = cell2mat(cellfun(@(f) b(d).(f)(:), fields', 'UniformOutput', false));
      else
        ok(cols(d)) = false;
      end
    end
  end
  [se, band] = from_draws(X(:, ok), u);
  r = attach(r, fields, se, u, band);
  r.uncertainty = method_info(u, sum(ok), u.draws - sum(ok), 0);
  report_unused(u, u.draws - sum(ok), 0);
end

function c = costs(u, a, c, market)
  n = a.num_paper;
  L = parameter_map(u, n, u.caller);
  source = struct('price', a.price, 'owner', a.owner, 'ad_group', a.ad_group);
  if u.draws == 0
    F = derivatives(2, a, a.price, c.cost, a.owner, u.caller);
    J = F * L;
    s = delta_se(J, u.V);
    c = attach(c, {'cost', 'markup'}, [s; s], u);
    % The margin moves with the costs and with the advertising prices.
    Fr = derivatives(1, a, a.price, c.cost, (1:n)', u.caller);
    margin_rows = 11 * n + 10 * n ^ 2 + (1:n);
    Jm = Fr(margin_rows, :) * (L + [zeros(9 + n, columns(L)); J; zeros(n, columns(L))]);
    c = attach(c, {'margin'}, delta_se(Jm, u.V), u);
    c.jacobian = J;
    c.source = source;
    c.uncertainty = method_info(u);
    return;
  end
  markets = draw_markets(u, market, a, L);
  ok = valid_draws(markets);
  X = NaN(3 * n, u.draws);
  if any(ok)
    b = batch_implied_costs(markets(ok), a.price, 'owner', a.owner, 'ad_group', a.ad_group);
    cols = find(ok);
    for d = 1:numel(b)
      if isempty(b(d).identifier) || strncmp(b(d).identifier, 'newspaper:illConditioned', 24)
        X(:, cols(d)) = [b(d).cost(:); b(d).markup(:); b(d).margin(:)];
      else
        ok(cols(d)) = false;
      end
    end
  end
  [se, band] = from_draws(X(:, ok), u);
  c = attach(c, {'cost', 'markup', 'margin'}, se, u, band);
  c.source = source;
  c.uncertainty = method_info(u, sum(ok), u.draws - sum(ok), 0);
  report_unused(u, u.draws - sum(ok), 0);
end

% The equilibrium at costs given or implied (cost_source: the implied_costs
% result the costs came from, or []), and with surplus_from the change of
% consumer surplus from those prices to the equilibrium's.
function e = equilibrium(u, a, e, market)
  n = a.num_paper;
  cost_source = u.cost_source;
  surplus_from = u.surplus_from;
  if ! isempty(surplus_from) && numel(surplus_from) != n
    error('newspaper:badOption', '%s: option ''surplus_from'' should have %d prices, one per paper', u.caller, n);
  end
  if ! isempty(surplus_from)
    [~, e.surplus_change] = post_estimation_steps('engine', u.caller, 4, a.tau, a.morning, a.rho, a.theta, ...
        a.quality, surplus_from, [], a.ad_group, [], e.price, []);
  end
  fields = {'price', 'ad_price', 'readership', 'profit'};
  cost_jacobian = [];
  if isstruct(cost_source) && isfield(cost_source, 'jacobian')
    cost_jacobian = cost_source.jacobian;
    if ! isequal(size(cost_jacobian), [n, numel(u.names)])
      error('newspaper:badCovariance', ['%s: the costs'' derivatives are in %d parameters, the covariance ' ...
                                        'has %d'], u.caller, columns(cost_jacobian), numel(u.names));
    end
  end
  L = parameter_map(u, n, u.caller, cost_jacobian);
  if u.draws == 0
    F = derivatives(5, a, e.price, a.cost, a.owner, u.caller);
    J = F * L;
    e = attach(e, fields, delta_se(J, u.V), u);
    e.jacobian = J(1:n, :);
    if ! isempty(surplus_from)
      % CS(p*) - CS(p0): the surplus at p* moves with the parameters and with p*.
      F1 = derivatives(4, a, e.price, a.cost, a.owner, u.caller);
      F0 = derivatives(4, a, surplus_from, a.cost, a.owner, u.caller);
      price_cols = 9 + 2 * n + (1:n);
      Lp = L;
      Lp(price_cols, :) = e.jacobian;
      Js = F1 * Lp - F0 * L;
      e = attach(e, {'surplus_change'}, delta_se(Js, u.V), u);
    end
    e.uncertainty = method_info(u);
    return;
  end
  markets = draw_markets(u, market, a, L);
  ok = valid_draws(markets);
  cost = repmat({a.cost}, 1, u.draws);
  refused = sum(! ok);
  if isstruct(cost_source) && isfield(cost_source, 'source') && any(ok)
    s = cost_source.source;
    b = batch_implied_costs(markets(ok), s.price, 'owner', s.owner, 'ad_group', s.ad_group);
    cols = find(ok);
    for d = 1:numel(b)
      if isempty(b(d).identifier) || strncmp(b(d).identifier, 'newspaper:illConditioned', 24)
        cost{cols(d)} = b(d).cost;
      else
        ok(cols(d)) = false;
        refused = refused + 1;
      end
    end
  end
  X = NaN(6 * n + 3 * ! isempty(surplus_from), u.draws);
  unverified = 0;
  if any(ok)
    b = batch_cost_equilibrium(markets(ok), 'cost', cost(ok), 'owner', a.owner, 'ad_group', a.ad_group, ...
                               'start', e.price);
    cols = find(ok);
    verified = arrayfun(@(x) x.exit_flag == 1, b);
    unverified = sum(! verified);
    for d = find(verified(:)')
      X(1:6 * n, cols(d)) = [b(d).price(:); b(d).ad_price(:); b(d).readership(:); b(d).profit(:)];
    end
    ok(cols(! verified)) = false;
    if ! isempty(surplus_from) && any(verified)
      s = batch_consumer_surplus(markets(cols(verified)), surplus_from, {b(verified).price});
      used = cols(verified);
      for d = 1:numel(s)
        X(6 * n + (1:3), used(d)) = s(d).change(:);
      end
    end
  end
  [se, band] = from_draws(X(:, ok), u);
  if ! isempty(surplus_from)
    fields{end + 1} = 'surplus_change';
  end
  e = attach(e, fields, se, u, band);
  e.uncertainty = method_info(u, sum(ok), refused, unverified);
  report_unused(u, refused, unverified);
end

% Consumer surplus at the prices and its change to new prices (fixed, or an
% equilibrium result of cost_equilibrium with its derivatives).
function s = surplus(u, a, s, market, new_source)
  n = a.num_paper;
  L = parameter_map(u, n, u.caller);
  if u.draws > 0
    error('newspaper:badOption', ['%s: the draws of a change of surplus need the equilibrium they come from: ' ...
                                  'cost_equilibrium with ''surplus_from'' and ''bootstrap'''], u.caller);
  end
  F0 = derivatives(4, a, a.price, a.cost, (1:n)', u.caller);
  J0 = F0 * L;
  fields = {'cs'};
  J = J0;
  if isfield(s, 'change')
    F1 = derivatives(4, a, s.price_new, a.cost, (1:n)', u.caller);
    Lp = L;
    if isstruct(new_source) && isfield(new_source, 'jacobian')
      Lp(9 + 2 * n + (1:n), :) = new_source.jacobian;
    end
    J = [J; F1 * Lp - J0];
    fields{end + 1} = 'change';
  end
  s = attach(s, fields, delta_se(J, u.V), u);
  s.uncertainty = method_info(u);
end

% Draws the model takes: alpha positive.
function ok = valid_draws(markets)
  ok = arrayfun(@(m) m.alpha > 0, markets);
end
