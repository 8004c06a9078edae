% PARAMETER_UNCERTAINTY  Standard errors of newspaper post-estimation results from a covariance.
%
%   [args, u] = parameter_uncertainty('options', caller, args, markets)
%   r = parameter_uncertainty('single', u, target, a, r)
%   [r, means] = parameter_uncertainty('batch', u, target, num_paper, paper, market, r, threads, want_means)
%
%   [r, means] = parameter_uncertainty('batch_surplus', u, num_paper, paper, market, r, threads, want_means, new)
%   shift = parameter_uncertainty('market_draws', u, k, n, zi)
%   [se, lower, upper] = parameter_uncertainty('statistics', X, level)
%
% Used by MARKET_RESPONSES, IMPLIED_COSTS, COST_EQUILIBRIUM, CONSUMER_SURPLUS,
% INVERT_QUALITY and their batch forms; not meant to be called directly.  'options' takes
% this helper's options out of args (u is [] when 'covariance' is not among
% them):
%
%   'covariance'  the estimate struct of ESTIMATE_DEMAND (its covariance and
%                 covariance_names), a struct with fields covariance and
%                 names, or a cell array {V, names}.  V is P x P, symmetric
%                 and positive semi-definite; names are demand parameters
%                 (beta_0, alpha, beta_1, beta_2, beta_3, beta_me,
%                 gamma_same, gamma_diff, gamma_same_me), quality(k,i)
%                 (paper i of market k, see 'market'), or coefficients of the
%                 covariates (see 'covariates').  newspaper:badCovariance
%                 otherwise.
%   'robust'      true: the robust covariance of an estimate struct
%   'level'       of the confidence intervals (default 0.95)
%   'market'      single functions: the market's number k among the
%                 estimated markets, for the names quality(k,i) (default:
%                 the only k they name); a batch's markets are 1, 2, ... in
%                 their order
%   'covariates'  n x K (a batch: a cell array of one per market): the
%                 quality of paper i is covariates(i, :) * c, c the
%                 coefficients named in the covariance in their order
%                 (default: the markets' field covariates)
%   'bootstrap'   number of parametric draws (default 0: the delta method)
%   'seed'        of the draws (default 1)
%   'weights'     batch forms: households of each market, for the means
%                 over markets (default 1 for every market)
%   'readership'  the observed readership (a batch: one vector per market) the
%                 qualities were inverted from, at the prices of the call (an
%                 equilibrium: those of 'surplus_from' or of the costs' source):
%                 the qualities then follow the other parameters
%   'surplus_from'  cost_equilibrium and its batch form: prices from which
%                 the change of consumer surplus to the equilibrium is
%                 reported (surplus_change, 3 x 1)
%
% cost_equilibrium's 'cost' may be a result of implied_costs (or of
% batch_implied_costs) computed with 'covariance': the costs then move with
% the parameters as implied at its prices.  consumer_surplus's new prices may
% be a result of cost_equilibrium computed with 'covariance'.
%
% Each result X gains X_se (its standard error) and X_ci (the interval: the
% value's shape with one more last dimension of 2, lower and upper; n x 2
% for a column), by the delta method with the exact derivatives of the
% result in the parameters (post_estimation_mex's derivative form), or from
% the draws (their standard deviation; percentile intervals); an equilibrium
% that is not verified, or a market of a batch with an error, has none (empty
% fields).  uncertainty
% records the method, the level, the parameters' names, and with draws
% their number, how many were used and how many were not (an equilibrium not
% verified, a draw the model refuses).  derivatives holds the derivatives of
% the results that other results take on (implied costs, equilibrium
% prices) in the 9 + 3n parameters of post_estimation_mex; a single
% function's jacobian, those of every value in the covariance's parameters.
%
% The batch forms' second result holds the means over markets (over every
% paper of every market for the per-paper results, the own-price
% elasticities as elasticity_own, per market for the change of surplus),
% weighted by 'weights', each with _se and _ci, and the number of markets.
%
% See also MARKET_RESPONSES, IMPLIED_COSTS, COST_EQUILIBRIUM, CONSUMER_SURPLUS, ESTIMATE_DEMAND.

function varargout = parameter_uncertainty(step, varargin)
  switch step
    case 'options'
      [varargout{1:2}] = read_options(varargin{:});
    case 'single'
      varargout{1} = single_market(varargin{:});
    case 'batch'
      [varargout{1:max(nargout, 1)}] = batch(varargin{:});
    case 'batch_surplus'
      [varargout{1:max(nargout, 1)}] = batch_surplus(varargin{:});
    case 'market_draws'
      varargout{1} = market_draws(varargin{:});
    case 'statistics'
      [varargout{1:3}] = draw_statistics(varargin{:});
    otherwise
      error('newspaper:badOption', 'parameter_uncertainty: no step ''%s''', step);
  end
end

% ---------------------------------------------------------------------------
% Options and the covariance.

function [rest, u] = read_options(caller, args, markets)
  mine = {'covariance', 'robust', 'level', 'market', 'covariates', 'bootstrap', 'seed', 'weights', 'surplus_from', ...
          'readership'};
  batch_form = strncmp(caller, 'batch_', 6);
  solve = any(strcmp(caller, {'cost_equilibrium', 'batch_cost_equilibrium'}));
  if ! batch_form
    mine(strcmp(mine, 'weights')) = [];
  end
  if ! solve
    mine(strcmp(mine, 'surplus_from')) = [];
  end
  opt = struct('covariance', [], 'robust', false, 'level', 0.95, 'market', [], 'covariates', [], ...
               'bootstrap', 0, 'seed', 1, 'weights', [], 'surplus_from', [], 'readership', []);
  keep = true(1, numel(args));
  cost_source = [];
  for k = 1:2:numel(args) - 1
    if ischar(args{k}) && any(strcmpi(args{k}, mine))
      opt.(mine{strcmpi(args{k}, mine)}) = args{k + 1};
      keep([k, k + 1]) = false;
    elseif solve && ischar(args{k}) && strcmpi(args{k}, 'cost') && isstruct(args{k + 1}) && ...
           all(isfield(args{k + 1}, {'cost', 'owner'}))
      % Results of implied costs: their costs, and how they move with the parameters.
      cost_source = args{k + 1};
      args{k + 1} = {cost_source.cost};
      if ! batch_form
        args{k + 1} = args{k + 1}{1};
      end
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
  if ! (isnumeric(draws) && isscalar(draws) && draws >= 0 && draws <= 1e6 && draws == fix(draws)) || draws == 1
    error('newspaper:badOption', '%s: option ''bootstrap'' must be 0 or a whole number of draws from 2 to 1e6', ...
          caller);
  end
  seed = opt.seed;
  if ! (isnumeric(seed) && isscalar(seed) && isfinite(seed) && seed >= 0 && seed == fix(seed))
    error('newspaper:badOption', '%s: option ''seed'' must be a whole number, 0 or more', caller);
  end
  [V, names] = covariance_of(opt.covariance, opt.robust, caller);
  u = struct('V', V, 'names', {names}, 'level', double(level), 'draws', double(draws), 'seed', double(seed), ...
             'caller', caller, 'batch', batch_form);
  u = classify_names(u, caller);
  u.market = market_number(u, opt.market, batch_form, caller);
  u.Z = covariates_of(opt.covariates, markets, batch_form, caller);
  u.weights = opt.weights;
  u.cost_source = cost_source;
  u.readership = opt.readership;
  if ! isempty(u.readership) && ! iscell(u.readership)
    if batch_form
      error('newspaper:badOption', '%s: option ''readership'' should be a cell array of one vector per market', caller);
    end
    u.readership = {u.readership};
  end
  u.inversion_share = [];
  if ! isempty(u.readership) && any(strcmp(caller, {'invert_quality', 'batch_invert_quality'}))
    error('newspaper:badOption', ['%s: option ''readership'' is for results at inverted qualities; here the ' ...
                                  'readership is the third argument'], caller);
  end
  u.surplus_from = [];
  if ! isempty(opt.surplus_from)
    u.surplus_from = opt.surplus_from;
    if ! ((isnumeric(u.surplus_from) && all(isfinite(u.surplus_from(:)))) || ...
          (batch_form && iscell(u.surplus_from)))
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

% What each name is: a demand parameter (demand: 1 to 9), a quality
% (quality_market, quality_paper) or a coefficient of the covariates.
function u = classify_names(u, caller)
  demand = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', 'gamma_same_me'};
  P = numel(u.names);
  u.demand = zeros(P, 1);
  u.quality_market = zeros(P, 1);
  u.quality_paper = zeros(P, 1);
  for j = 1:P
    d = find(strcmp(u.names{j}, demand));
    if ! isempty(d)
      u.demand(j) = d;
      continue;
    end
    t = regexp(u.names{j}, '^quality\((\d+),(\d+)\)$', 'tokens', 'once');
    if ! isempty(t)
      u.quality_market(j) = str2double(t{1});
      u.quality_paper(j) = str2double(t{2});
    end
  end
  u.coefficient = find(u.demand == 0 & u.quality_market == 0);
  u.common = find(u.demand > 0);
  u.root = [];
end

function k = market_number(u, k, batch_form, caller)
  named = unique(u.quality_market(u.quality_market > 0));
  if batch_form
    if ! isempty(k)
      error('newspaper:badOption', '%s: a batch''s markets are numbered by their order; no option ''market''', caller);
    end
    return;
  end
  if ! isempty(k)
    if ! (isnumeric(k) && isscalar(k) && k >= 1 && k == fix(k))
      error('newspaper:badOption', '%s: option ''market'' must be a whole number from 1', caller);
    end
  elseif numel(named) == 1
    k = named;
  elseif numel(named) > 1
    error('newspaper:badCovariance', ['%s: the covariance holds the qualities of several markets; ' ...
                                      'option ''market'' says which this one is'], caller);
  else
    k = 1;
  end
end

function Z = covariates_of(Z, markets, batch_form, caller)
  if isempty(Z) && isstruct(markets) && isfield(markets, 'covariates')
    Z = {markets.covariates};
  end
  if ! iscell(Z)
    if batch_form && ! isempty(Z)
      error('newspaper:badOption', '%s: option ''covariates'' should be a cell array of one matrix per market', ...
            caller);
    end
    Z = {Z};
  end
  Z = Z(:);
end

% The 9 + 3n parameters of market k in the covariance's: L (9 + 3n rows) in
% the columns `cols` of the names (every other column is 0).
function [L, cols] = parameter_map(u, k, n, caller, zi)
  id = 'newspaper:badCovariance';
  own = find(u.quality_market == k)(:);  % a column also for one name
  if any(u.quality_paper(own) > n)
    bad = own(find(u.quality_paper(own) > n, 1));
    error(id, '%s: covariance name ''%s'': market %d has %d papers', caller, u.names{bad}, k, n);
  end
  cols = [u.common; u.coefficient; own];
  L = zeros(9 + 3 * n, numel(cols));
  c = numel(u.common);
  L(sub2ind(size(L), u.demand(u.common), (1:c)')) = 1;
  K = numel(u.coefficient);
  if K > 0
    Z = [];
    if zi <= numel(u.Z)
      Z = double(u.Z{zi});
    end
    if isempty(Z)
      error(id, ['%s: covariance name ''%s'' is neither a demand parameter nor a quality; a coefficient ' ...
                 'needs the option ''covariates'''], caller, u.names{u.coefficient(1)});
    end
    if ! (rows(Z) == n && columns(Z) == K)
      error(id, ['%s: the covariates of market %d should be %d x %d, a row per paper and a column per ' ...
                 'coefficient of the covariance (%s)'], caller, k, n, K, strjoin(u.names(u.coefficient)', ', '));
    end
    L(9 + (1:n), c + (1:K)) = Z;
  end
  L(sub2ind(size(L), 9 + u.quality_paper(own), c + K + (1:numel(own))')) = 1;
end

% ---------------------------------------------------------------------------
% Layouts of the values of each target, market by market (post_estimation_mex's
% derivative form): a field name and the dimensions of its value for n papers.

function f = layout(target)
  persistent cache
  if isempty(cache)
    cache = cell(1, 7);
  end
  if isempty(cache{target})
    cache{target} = make_layout(target);
  end
  f = cache{target};
end

function f = make_layout(target)
  switch target
    case 1
      f = {'ad_price', @(n) n; 'readership', @(n) [n 3]; 'd_readership', @(n) [n n 3]; ...
           'elasticity', @(n) [n n 3]; 'diversion', @(n) [n n 3]; 'diversion_lost', @(n) [n 3]; ...
           'diversion_nonreading', @(n) [n 3]; 'd_ad_price', @(n) [n n]; 'markup', @(n) n; 'margin', @(n) n};
    case {2, 7}
      f = {'cost', @(n) n};
    case 3
      f = {'quality', @(n) n};
    case 4
      f = {'cs', @(n) 3};
    otherwise
      f = {'price', @(n) n; 'ad_price', @(n) n; 'readership', @(n) [n 3]; 'profit', @(n) n};
  end
end

function V = value_count(target, n)
  switch target
    case 1
      V = 10 * n .^ 2 + 12 * n;
    case {2, 3, 7}
      V = n;
    case 4
      V = 3 + 0 * n;
    otherwise
      V = 6 * n;
  end
end

% Means over markets: {field, how} with how 'papers' (over every paper of
% every market, per column), 'own' (the diagonal, per type) or 'market'.
function q = mean_layout(target)
  switch target
    case 1
      q = {'ad_price', 'papers'; 'readership', 'papers'; 'elasticity', 'own'; 'diversion_lost', 'papers'; ...
           'diversion_nonreading', 'papers'; 'markup', 'papers'; 'margin', 'papers'};
    case {2, 7}
      q = {'cost', 'papers'};
    case 3
      q = {'quality', 'papers'};
    case 4
      q = {'cs', 'market'};
    otherwise
      q = {'price', 'papers'; 'ad_price', 'papers'; 'readership', 'papers'; 'profit', 'papers'};
  end
end

% Positions, within a market's values, of each output column of a mean:
% P (items x columns) and the count of items.
function P = mean_positions(target, q, n)
  persistent cache
  key = sprintf('%d %s %s %d', target, q{1}, q{2}, n);
  if isempty(cache)
    cache = struct('key', {{}}, 'value', {{}});
  end
  at = find(strcmp(key, cache.key), 1);
  if ! isempty(at)
    P = cache.value{at};
    return;
  end
  P = make_positions(target, q, n);
  cache.key{end + 1} = key;
  cache.value{end + 1} = P;
end

function P = make_positions(target, q, n)
  f = layout(target);
  at = 0;
  for j = 1:rows(f)
    d = f{j, 2}(n);
    if strcmp(f{j, 1}, q{1})
      break;
    end
    at = at + prod(d);
  end
  switch q{2}
    case 'papers'
      P = at + reshape(1:prod(d), d(1), []);
    case 'own'
      idx = reshape(1:prod(d), d);
      P = zeros(n, d(3));
      for t = 1:d(3)
        P(:, t) = at + diag(idx(:, :, t));
      end
    otherwise
      P = at + (1:prod(d));
  end
end

% ---------------------------------------------------------------------------
% The engine.

function [d, status] = derivative_call(u, target, num_paper, paper, market, threads, G)
  if nargin < 7
    [d, status] = post_estimation_steps('engine', u.caller, target, num_paper, paper, market, threads);
  else
    [d, status] = post_estimation_steps('engine', u.caller, target, num_paper, paper, market, threads, G, 1);
  end
end

% starts(j) + 1 .. starts(j) + lengths(j) for each j, one column.
function idx = ranges(starts, lengths)
  starts = starts(:);
  lengths = lengths(:);
  idx = reshape(repelem(starts - cumsum([0; lengths(1:end - 1)]), lengths), [], 1) + (1:sum(lengths))';
end

% Local paper numbers 1 .. n of each market, as owner ids of one owner per paper.
function local = local_ids(num_paper)
  first = cumsum([0; num_paper(:)]);
  g = reshape(repelem((1:numel(num_paper))', num_paper(:)), [], 1);
  local = (1:first(end))' - first(g);
end

% ---------------------------------------------------------------------------
% One market: the record of POST_ESTIMATION_MARKET as the batch's arrays.

function r = single_market(u, target, a, r)
  if a.num_paper > 26
    error('newspaper:noDerivative', ['%s: standard errors are computed over the reading sets, for markets ' ...
                                     'of at most 26 papers; this market has %d'], u.caller, a.num_paper);
  end
  if target == 4
    r = single_surplus(u, a, r);
    return;
  end
  n = a.num_paper;
  [morning, theta] = engine_columns(a);
  switch target
    case 1
      price = a.price;
      cost = a.cost;
      owner = (1:n)';
    case {2, 7}
      price = a.price;
      cost = r.cost;
      owner = a.owner;
    case 3
      price = a.price;
      cost = zeros(n, 1);
      owner = (1:n)';
      a.quality = r.quality;
      u.inversion_share = double(r.share(:));
    case 4
      price = a.price;
      cost = zeros(n, 1);
      owner = (1:n)';
    otherwise
      price = r.price;
      cost = a.cost;
      owner = a.owner;
  end
  paper = [a.tau(:), morning, a.quality(:), price(:), cost(:), owner(:), a.ad_group(:)];
  market = [double(a.daypart), a.rho, theta];
  if any(target == [2 7])
    r.source = struct('price', a.price, 'owner', a.owner, 'ad_group', a.ad_group, 'per_owner', target == 7);
  end
  r = errors(u, target, n, paper, market, r, 1, true);
  if any(target == [2 7])
    r = copy_errors(r, 'cost', 'markup');
  end
  if target == 7
    r = owner_errors(r);
  end
end

% Consumer surplus at the prices and its change to new prices (fixed, or an
% equilibrium of cost_equilibrium with its derivatives, r.new_source).
function s = single_surplus(u, a, s)
  if u.draws > 0
    s = single_surplus_draws(u, a, s);
    return;
  end
  n = a.num_paper;
  [L, cols] = parameter_map(u, u.market, n, u.caller, 1);
  [morning, theta] = engine_columns(a);
  market = [double(a.daypart), a.rho, theta];
  paper = [a.tau(:), morning, a.quality(:), a.price(:), zeros(n, 1), (1:n)', a.ad_group(:)];
  if ! isempty(u.readership)
    % Qualities inverted from readership at the prices follow the demand parameters.
    observed = inversion_inputs(u, 4, n, paper, struct(), true, []);
    Q = quality_chain(u, n, paper, market, true, observed, 1);
    L(9 + (1:n), :) = Q{1} * L(1:9, :);
  end
  [d0, s0] = derivative_call(u, 4, n, paper, market, 1);
  F0 = reshape(d0, 3, []);
  g = F0;
  fields = {'cs'};
  bad = s0 != 1;
  if isfield(s, 'change')
    paper(:, 4) = s.price_new;
    [d1, s1] = derivative_call(u, 4, n, paper, market, 1);
    F1 = reshape(d1, 3, []);
    bad = bad || s1 != 1;
    price_cols = 9 + 2 * n + (1:n);
    source = s.new_source;
    if isstruct(source) && isfield(source, 'derivatives') && ! isempty(source.derivatives)
      if ! isequal(size(source.derivatives), [n, 9 + 3 * n])
        error('newspaper:badCovariance', '%s: the new prices'' derivatives are not those of this market', u.caller);
      end
      F1 = F1 + F1(:, price_cols) * source.derivatives;
      F1(:, price_cols) = 0;
    end
    g = [g; F1 - F0];
    fields{end + 1} = 'change';
  end
  if bad
    error('newspaper:noDerivative', '%s: the results have no derivative here: a paper has no readers', u.caller);
  end
  G = L * u.V(cols, cols) * L';
  se = sqrt(max(sum((g * G) .* g, 2), 0));
  s = rmfield(s, {'new_source'});
  s = attach_cells(u, s, 1, 'cs', {se(1:3)}, [], []);
  if numel(fields) > 1
    s = attach_cells(u, s, 1, 'change', {se(4:6)}, [], []);
  end
  J = zeros(rows(g), numel(u.names));
  J(:, cols) = g * L;
  s.jacobian = J;
  s.uncertainty = struct('method', 'delta', 'level', u.level, 'names', {u.names});
end

% Draws of one market's parameters (market k of n papers, covariates of
% slot zi): the 9 demand parameters and the n qualities, (9 + n) x R, the
% same draws as the errors of every other result take.
function shift = market_draws(u, k, n, zi)
  [L, cols] = parameter_map(u, k, n, u.caller, zi);
  delta = parameter_draws(u);
  shift = L(1:9 + n, :) * delta(cols, :);
end

% Draws of the surplus of one market at fixed prices: the market's rows
% (paper n x 7, the new prices in column 5; market 1 x 14) at every draw of
% its parameters, the engine's surplus and change; X (6 x R: cs, change),
% NaN for a draw the model refuses (alpha <= 0).
function X = surplus_at_draws(u, k, zi, n, paper, market, threads)
  if ! isempty(u.readership)
    error('newspaper:badOption', ['%s: draws of the surplus at qualities inverted from readership are not ' ...
                                  'taken; the delta method takes them'], u.caller);
  end
  R = u.draws;
  shift = market_draws(u, k, n, zi);
  market_d = repmat(market, R, 1);
  cols = theta_columns(market(1) == 1);
  for p = find(cols > 0)
    market_d(:, cols(p)) += shift(p, :)';
  end
  paper_d = repmat(paper, R, 1);
  paper_d(:, 3) += reshape(shift(9 + (1:n), :), [], 1);
  paper_d(:, 6) = repmat((1:n)', R, 1);
  good = market_d(:, 4) > 0;
  market_d(! good, 2) = NaN;                     % refused by the engine: its rows stay in place
  [cs, change] = post_estimation_steps('batch_engine', u.caller, 4, repmat(n, R, 1), paper_d, market_d, ones(R, 1), ...
                                       threads);
  X = [cs, change]';
  X(:, ! good) = NaN;
end

% The surplus of one market from draws (fixed prices only: an equilibrium's
% new prices take their draws in cost_equilibrium).
function s = single_surplus_draws(u, a, s)
  source = s.new_source;
  if isstruct(source) && isfield(source, 'price')
    error('newspaper:badOption', ['%s: the draws of a change of surplus to an equilibrium need the equilibrium ' ...
                                  'they come from: cost_equilibrium with ''surplus_from'' and ''bootstrap'''], ...
          u.caller);
  end
  n = a.num_paper;
  [morning, theta] = engine_columns(a);
  market = [double(a.daypart), a.rho, theta];
  has_change = isfield(s, 'change');
  new = a.price(:);
  if has_change
    new = s.price_new(:);
  end
  paper = [a.tau(:), morning, a.quality(:), a.price(:), new, (1:n)', a.ad_group(:)];
  X = surplus_at_draws(u, u.market, 1, n, paper, market, 1);
  [se, lower, upper] = draw_statistics(X, u.level);
  s = rmfield(s, {'new_source'});
  s = attach_cells(u, s, 1, 'cs', {se(1:3)}, {lower(1:3)}, {upper(1:3)});
  if has_change
    s = attach_cells(u, s, 1, 'change', {se(4:6)}, {lower(4:6)}, {upper(4:6)});
  end
  used = sum(all(isfinite(X), 1));
  s.uncertainty = struct('method', 'bootstrap', 'level', u.level, 'names', {u.names}, 'draws', u.draws, ...
                         'used', used, 'unverified', 0, 'refused', u.draws - used, 'seed', u.seed);
  warn_unused(u, 0, u.draws - used, u.draws);
end

% The warning of draws left out of the intervals.
function warn_unused(u, unverified, refused, total)
  if unverified + refused > 0
    warning('newspaper:unusedDraws', ['%s: %d of %d draws left out of the intervals: %d with no verified ' ...
            'equilibrium, %d refused (a parameter out of the model''s range, or costs not implied)'], u.caller, ...
            unverified + refused, total, unverified, refused);
  end
end

% The batch form of the surplus: each market's surplus at the prices and
% its change to the new prices (fixed), with the means over markets.
function [r, means] = batch_surplus(u, num_paper, paper, market, r, threads, want_means, new)
  if u.draws > 0
    [r, means] = batch_surplus_draws(u, num_paper, paper, market, r, threads, want_means, new);
    return;
  end
  num_paper = num_paper(:);
  M = numel(num_paper);
  dims = size(r);
  r = r(:);
  ok = cellfun('isempty', {r.identifier})';
  w = market_weights(u, M);
  structure(u, num_paper, ok, false);            % the covariance's names against the markets
  first = cumsum([0; num_paper]);
  paper(:, 6) = local_ids(num_paper);
  Q = cell(M, 1);
  if ! isempty(u.readership)
    observed = inversion_inputs(u, 4, num_paper, paper, r, ok, []);
    Q = quality_chain(u, num_paper, paper, market, ok, observed, threads);
  end
  K = find(ok);
  Kn = num_paper(K);
  has_new = ! isempty(new);
  means = [];
  if isempty(K)
    r = reshape(r, dims);
    return;
  end
  rows_K = ranges(first(K), Kn);
  [d0, s0] = derivative_call(u, 4, Kn, paper(rows_K, :), market(K, :), threads);
  good = s0(:) == 1;
  if has_new
    at_new = paper(rows_K, :);
    at_new(:, 4) = new(rows_K);
    [d1, s1] = derivative_call(u, 4, Kn, at_new, market(K, :), threads);
    good = good & s1(:) == 1;
  end
  sofs = cumsum([0; 3 * (9 + 3 * Kn)]);
  z = sqrt(2) * erfinv(u.level);
  P = numel(u.names);
  info = struct('method', 'delta', 'level', u.level, 'names', {u.names});
  fields = {'cs'};
  if has_new
    fields{end + 1} = 'change';
  end
  [value, J_sum] = deal(zeros(3 * numel(fields), 1), zeros(3 * numel(fields), P));
  total = 0;
  for j = find(good)'
    k = K(j);
    n = Kn(j);
    d = 9 + 3 * n;
    F0 = reshape(d0(sofs(j) + (1:3 * d)), 3, d);
    g = F0;
    x = r(k).cs;
    if has_new
      g = [g; reshape(d1(sofs(j) + (1:3 * d)), 3, d) - F0];
      x = [x; r(k).change];
    end
    [L, cols] = parameter_map(u, k, n, u.caller, k);
    if ! isempty(Q{k})
      L(9 + (1:n), :) = Q{k} * L(1:9, :);
    end
    J = zeros(rows(g), P);
    J(:, cols) = g * L;
    se = sqrt(max(sum((J * u.V) .* J, 2), 0));
    for f = 1:numel(fields)
      at = 3 * (f - 1) + (1:3);
      r(k).([fields{f} '_se']) = se(at);
      r(k).([fields{f} '_ci']) = [x(at) - z * se(at), x(at) + z * se(at)];
    end
    r(k).uncertainty = info;
    value = value + w(k) * x;
    J_sum = J_sum + w(k) * J;
    total = total + w(k);
  end
  if ! isfield(r, 'cs_se')
    [r.cs_se, r.cs_ci, r.uncertainty] = deal([]);
  end
  if has_new && ! isfield(r, 'change_se')
    [r.change_se, r.change_ci] = deal([]);
  end
  r = reshape(r, dims);
  if want_means && total > 0
    means = struct();
    for f = 1:numel(fields)
      at = 3 * (f - 1) + (1:3);
      means = mean_fields(means, fields{f}, value(at)' / total, J_sum(at, :) / total, u.V, z);
    end
    means.markets = sum(good);
    means.uncertainty = info;
  end
end

% The batch surplus from draws: each market's draws (the same draws of the
% common parameters in every market), the means draw by draw over the draws
% every market used.
function [r, means] = batch_surplus_draws(u, num_paper, paper, market, r, threads, want_means, new)
  num_paper = num_paper(:);
  M = numel(num_paper);
  dims = size(r);
  r = r(:);
  ok = cellfun('isempty', {r.identifier})';
  w = market_weights(u, M);
  structure(u, num_paper, ok, false);
  first = cumsum([0; num_paper]);
  has_new = ! isempty(new);
  fields = {'cs'};
  if has_new
    fields{end + 1} = 'change';
  end
  F = 3 * numel(fields);
  R = u.draws;
  [value_sum, draw_sum] = deal(zeros(F, 1), zeros(F, R));
  all_used = true(1, R);
  [total, markets, left_out] = deal(0);
  for k = find(ok)'
    n = num_paper(k);
    rows_k = first(k) + (1:n);
    at = paper(rows_k, :);
    at(:, 5) = at(:, 4);
    if has_new
      at(:, 5) = new(rows_k);
    end
    X = surplus_at_draws(u, k, k, n, at, market(k, :), threads);
    X = X(1:F, :);
    [se, lower, upper] = draw_statistics(X, u.level);
    x = r(k).cs;
    if has_new
      x = [x; r(k).change];
    end
    for f = 1:numel(fields)
      idx = 3 * (f - 1) + (1:3);
      r(k).([fields{f} '_se']) = se(idx);
      r(k).([fields{f} '_ci']) = [lower(idx), upper(idx)];
    end
    used = all(isfinite(X), 1);
    r(k).uncertainty = struct('method', 'bootstrap', 'level', u.level, 'names', {u.names}, 'draws', R, ...
                              'used', sum(used), 'unverified', 0, 'refused', R - sum(used), 'seed', u.seed);
    left_out += R - sum(used);
    all_used &= used;
    value_sum += w(k) * x;
    draw_sum += w(k) * X;
    total += w(k);
    markets += 1;
  end
  warn_unused(u, 0, left_out, R * markets);
  if ! isfield(r, 'cs_se')
    [r.cs_se, r.cs_ci, r.uncertainty] = deal([]);
  end
  if has_new && ! isfield(r, 'change_se')
    [r.change_se, r.change_ci] = deal([]);
  end
  r = reshape(r, dims);
  means = [];
  if want_means && total > 0
    draw_sum(:, ! all_used) = NaN;
    [se, lower, upper] = draw_statistics(draw_sum / total, u.level);
    means = struct();
    for f = 1:numel(fields)
      idx = 3 * (f - 1) + (1:3);
      means.(fields{f}) = value_sum(idx)' / total;
      means.([fields{f} '_se']) = se(idx)';
      means.([fields{f} '_ci']) = [lower(idx), upper(idx)];
    end
    means.markets = markets;
    means.uncertainty = struct('method', 'bootstrap', 'level', u.level, 'names', {u.names}, 'draws', R, ...
                               'used', sum(all_used), 'seed', u.seed);
  end
end

% Households of each market, for the means over markets ('weights').
function w = market_weights(u, M)
  if u.batch && ! isempty(u.weights)
    w = double(u.weights(:));
    if ! (numel(w) == M && all(isfinite(w)) && all(w >= 0) && any(w > 0))
      error('newspaper:badOption', '%s: option ''weights'' should be %d numbers, 0 or more, not all 0', ...
            u.caller, M);
    end
  else
    w = ones(M, 1);
  end
end

% The batch forms: the arrays as they went to post_estimation_mex.
function [r, means] = batch(u, target, num_paper, paper, market, r, threads, want_means)
  if ! isstruct(r) || isfield(r, 'market') && numel(r) == 1 && numel(r.market) == rows(paper)
    error('newspaper:badOption', '%s: standard errors need the markets as a struct array, not stacked', u.caller);
  end
  num_paper = num_paper(:);
  dims = size(r);
  r = r(:);
  local = local_ids(num_paper);
  switch target
    case {1, 4}
      paper(:, 6) = local;
    case 3
      % The qualities at the result; the shares they match, for the draws.
      u.inversion_share = paper(:, 5);
      paper(:, 3) = vertcat(r.quality);
      paper(isnan(paper(:, 3)), 3) = 0;
      paper(:, 5) = 0;
      paper(:, 6) = local;
    case {2, 7}
      paper(:, 5) = vertcat(r.cost);
      paper(isnan(paper(:, 5)), 5) = 0;
      source = num2cell(struct('price', mat2cell(paper(:, 4), num_paper, 1), 'owner', {r.owner}', ...
                               'ad_group', mat2cell(paper(:, 7), num_paper, 1), 'per_owner', target == 7));
      [r.source] = source{:};
    otherwise
      paper(:, 4) = vertcat(r.price);
  end
  means = [];
  if want_means
    [r, means] = errors(u, target, num_paper, paper, market, r, threads, false);
  else
    r = errors(u, target, num_paper, paper, market, r, threads, false);
  end
  if any(target == [2 7])
    r = copy_errors(r, 'cost', 'markup');
  end
  if target == 7
    r = owner_errors(r);
  end
  r = reshape(r, dims);
end

% Costs one per owner: each owner's error is that of its papers' cost
% (owner_cost in the order of the owners, owner_cost_se and owner_cost_ci).
function r = owner_errors(r)
  for k = find(! cellfun('isempty', {r.cost_se}))
    [~, first] = unique(r(k).owner(:), 'first');
    r(k).owner_cost_se = r(k).cost_se(first);
    r(k).owner_cost_ci = r(k).cost_ci(first, :);
  end
  if ! isfield(r, 'owner_cost_se')
    [r.owner_cost_se, r.owner_cost_ci] = deal([]);
  end
end

function r = copy_errors(r, from, to)
  [r.([to '_se'])] = r.([from '_se']);
  [r.([to '_ci'])] = r.([from '_ci']);
  K = find(! cellfun('isempty', {r.([from '_ci'])}));
  n = cellfun('size', {r(K).(from)}, 1);
  for size_n = unique(n)
    at = K(n == size_n);
    m = numel(at);
    % markup = price - cost: the interval turns around.
    ci = cat(3, r(at).([from '_ci']));           % n x 2 x m
    base = reshape(cat(2, r(at).(to)) + cat(2, r(at).(from)), size_n, 1, m);
    c = num2cell(base - ci(:, [2 1], :), [1 2]);
    [r(at).([to '_ci'])] = c{:};
  end
end

% ---------------------------------------------------------------------------
% The errors of every market of a call.

function [r, means] = errors(u, target, num_paper, paper, market, r, threads, single)
  M = numel(num_paper);
  first = cumsum([0; num_paper(:)]);
  % The markets with results: no error (warnings of costs are results).
  ok = true(M, 1);
  if isfield(r, 'identifier')
    ids = {r.identifier};
    ok = (cellfun('isempty', ids) | strcmp(ids, 'newspaper:illConditionedCosts') | ...
          strcmp(ids, 'newspaper:inconsistentCosts'))';
  end
  if isfield(r, 'exit_flag')
    ok = ok & [r.exit_flag]' == 1;
  end
  w = market_weights(u, M);
  % Each market's parameters in the covariance's: the demand parameters by
  % name, the qualities by covariates and by name; the costs' chain.
  st = structure(u, num_paper, ok, single);
  chain = struct('cost', {cell(M, 1)}, 'quality', {cell(M, 1)});
  surplus_from = [];
  if target == 5
    [chain.cost, surplus_from] = equilibrium_inputs(u, num_paper, r, ok);
  end
  observed = [];
  if ! isempty(u.readership)
    observed = inversion_inputs(u, target, num_paper, paper, r, ok, surplus_from);
    if u.draws == 0
      chain.quality = quality_chain(u, num_paper, paper, market, ok, observed, threads);
    end
  end
  means = [];
  if u.draws > 0 && nargout > 1
    [r, means] = from_draws(u, target, num_paper, paper, market, r, ok, st, w, threads, surplus_from, observed);
  elseif u.draws > 0
    r = from_draws(u, target, num_paper, paper, market, r, ok, st, w, threads, surplus_from, observed);
  elseif nargout > 1
    [r, means] = delta_method(u, target, num_paper, paper, market, r, ok, st, chain, w, threads, single, ...
                              surplus_from);
  else
    r = delta_method(u, target, num_paper, paper, market, r, ok, st, chain, w, threads, single, surplus_from);
  end
end

% The map of the covariance's parameters into each market's 9 + 3n: Ld
% (9 x P, every market), the covariates Z{k} (n x K) of each market and
% own (a row per paper of every market: the name of its quality, P + 1 for
% none).
function st = structure(u, num_paper, ok, single)
  M = numel(num_paper);
  P = numel(u.names);
  first = cumsum([0; num_paper(:)]);
  st.first = first;
  st.Ld = zeros(9, P);
  st.Ld(sub2ind([9, P], u.demand(u.common), u.common)) = 1;
  st.coefficient = u.coefficient;
  Kc = numel(u.coefficient);
  st.own = repmat(P + 1, first(end), 1);
  named = find(u.quality_market > 0);
  k = u.quality_market(named);
  if single
    at = k == u.market;
    k(at) = 1;
    k(! at) = 0;
  end
  inside = k >= 1 & k <= M;
  inside(inside) = ok(k(inside));
  named = named(inside);
  k = k(inside);
  beyond = u.quality_paper(named) > num_paper(k);
  if any(beyond)
    j = find(beyond, 1);
    parameter_map(u, market_index(u, k(j), single), num_paper(k(j)), u.caller, k(j));  % its error
  end
  st.own(first(k) + u.quality_paper(named)) = named;
  st.Z = {};
  % Qualities inverted from readership (or the inversion itself) follow the other parameters.
  st.inverted = ! isempty(u.readership) || ! isempty(u.inversion_share);
  if st.inverted
    % Qualities inverted from readership follow the other parameters.
    st.own(:) = P + 1;
    st.coefficient = [];
    Kc = 0;
  end
  if Kc > 0
    K = find(ok);
    if single
      Zk = u.Z(1);
    elseif numel(u.Z) >= M
      Zk = u.Z(K);
    else
      Zk = {};
    end
    wrong = [];
    if numel(Zk) < numel(K)
      wrong = K(numel(Zk) + 1);
    else
      sizes = [cellfun('size', Zk(:), 1), cellfun('size', Zk(:), 2)];
      wrong = K(find(sizes(:, 1) != num_paper(K) | sizes(:, 2) != Kc, 1));
    end
    if ! isempty(wrong)
      zi = wrong;
      if single
        zi = 1;
      end
      parameter_map(u, market_index(u, wrong, single), num_paper(wrong), u.caller, zi);  % its error
    end
    st.Z = cell(M, 1);
    st.Z(K) = cellfun(@double, Zk(:), 'UniformOutput', false);
  end
end

% The markets at of one size n, their covariates (n x K x m) and own names (n x m).
function [Z, own] = group_structure(st, at, n)
  m = numel(at);
  own = reshape(st.own(st.first(at)' + (1:n)'), n, m);
  if isempty(st.coefficient)
    Z = zeros(n, 0, m);
  else
    Z = cat(3, st.Z{at});
  end
end

function k = market_index(u, k, single)
  if single
    k = u.market;
  end
end

% The costs' chain (the derivatives of each market's costs in the 9 + 3n
% parameters they were implied from: the equilibrium's costs as functions of
% those) and the prices of the surplus change.
function [chain, from] = equilibrium_inputs(u, num_paper, r, ok)
  M = numel(num_paper);
  chain = cell(M, 1);
  s = u.cost_source;
  if ! isempty(s)
    if numel(s) != M || ! isfield(s, 'source') || (u.draws == 0 && ! isfield(s, 'derivatives'))
      error('newspaper:badCovariance', ['%s: the costs should be the results of implied costs with ' ...
                                        '''covariance'' (and without ''bootstrap''), one per market'], u.caller);
    end
    if u.draws == 0
      chain(ok) = {s(ok).derivatives}';
    end
  end
  from = u.surplus_from;
  if ! isempty(from)
    if ! iscell(from)
      from = {from};
    end
    from = from(:);
    if numel(from) == 1 && M > 1
      from = repmat(from, M, 1);
    end
    if numel(from) != M
      error('newspaper:badOption', '%s: option ''surplus_from'' should have one price vector per market', u.caller);
    end
    for k = 1:M
      if numel(from{k}) != num_paper(k)
        error('newspaper:badOption', '%s: option ''surplus_from'' should have %d prices, one per paper', ...
              u.caller, num_paper(k));
      end
      from{k} = double(from{k}(:));
    end
  end
end

% The readership and prices the qualities were inverted from: the prices
% themselves (responses, costs), or those of 'surplus_from' or of the costs'
% source (equilibrium); P x 2 (price, readership), NaN for markets left out.
function observed = inversion_inputs(u, target, num_paper, paper, r, ok, from)
  M = numel(num_paper);
  s = u.readership(:);
  if numel(s) == 1 && M > 1
    s = repmat(s, M, 1);
  end
  if numel(s) != M
    error('newspaper:badOption', '%s: option ''readership'' should have one vector per market', u.caller);
  end
  observed = NaN(rows(paper), 2);
  first = cumsum([0; num_paper(:)]);
  for k = find(ok)'
    n = num_paper(k);
    x = double(s{k}(:));
    if ! (numel(x) == n && all(x > 0 & x < 1))
      error('newspaper:badOption', ['%s: option ''readership'' should hold %d shares, one per paper, each ' ...
                                    'between 0 and 1'], u.caller, n);
    end
    rows_k = first(k) + (1:n);
    if target != 5
      price = paper(rows_k, 4);
    elseif ! isempty(from)
      price = from{k};
    elseif ! isempty(u.cost_source)
      price = u.cost_source(k).source.price(:);
    else
      error('newspaper:badOption', ['%s: with ''readership'' the equilibrium needs the prices it was observed ' ...
                                    'at: ''surplus_from'', or costs implied at them'], u.caller);
    end
    observed(rows_k, :) = [price, x];
  end
end

% The qualities' derivatives in the demand parameters (n x 9 per market)
% where they are inverted from readership at the observed prices: the
% market's qualities must be those inverted there.
function Q = quality_chain(u, num_paper, paper, market, ok, observed, threads)
  M = numel(num_paper);
  Q = cell(M, 1);
  K = find(ok);
  if isempty(K)
    return;
  end
  first = cumsum([0; num_paper(:)]);
  rows_K = ranges(first(K), num_paper(K));
  at = paper(rows_K, :);
  at(:, 4) = observed(rows_K, 1);
  at(:, 6) = local_ids(num_paper(K));
  [d, status] = derivative_call(u, 3, num_paper(K), at, market(K, :), threads);
  if any(status != 1)
    error('newspaper:noDerivative', '%s: the inverted qualities have no derivative at the observed readership', ...
          u.caller);
  end
  D = 9 + 3 * num_paper(K);
  ofs = cumsum([0; num_paper(K) .* D]);
  for j = 1:numel(K)
    n = num_paper(K(j));
    F = reshape(d(ofs(j) + (1:n * D(j))), n, D(j));
    Q{K(j)} = F(:, 1:9);
  end
end

% Derivatives (rows x d x m, the markets Kat of n papers) in the parameters
% the markets' costs and qualities come from: the cost columns through the
% costs' derivatives, then the quality columns through the inversion's.
function p = fold(p, n, chain, Kat)
  if ! isempty(chain.cost) && ! any(cellfun('isempty', chain.cost(Kat)))
    C = cat(3, chain.cost{Kat});
    cost = 9 + n + (1:n);
    pc = p(:, cost, :);
    p(:, cost, :) = 0;
    for c = 1:n
      p(:, 1:9 + n, :) = p(:, 1:9 + n, :) + pc(:, c, :) .* C(c, 1:9 + n, :);
    end
  end
  if ! isempty(chain.quality) && ! any(cellfun('isempty', chain.quality(Kat)))
    Q = cat(3, chain.quality{Kat});
    quality = 9 + (1:n);
    pq = p(:, quality, :);
    p(:, quality, :) = 0;
    for i = 1:n
      p(:, 1:9, :) = p(:, 1:9, :) + pq(:, i, :) .* Q(i, :, :);
    end
  end
end

% ---------------------------------------------------------------------------
% The delta method, the markets of one size at once.

function [r, means] = delta_method(u, target, num_paper, paper, market, r, ok, st, chain, w, threads, single, from)
  K = find(ok);
  first = cumsum([0; num_paper(:)]);
  Vk = value_count(target, num_paper(:));
  voff = cumsum([0; Vk]);
  means = [];
  if isempty(K)
    return;
  end
  Kn = num_paper(K);
  D = 9 + 3 * Kn;
  rows_K = ranges(first(K), Kn);
  gofs = cumsum([0; D .^ 2]);
  G_base = base_covariances(u, st, K, Kn, gofs);
  % Qualities inverted: their rows follow the demand parameters; then the
  % costs' rows, their derivatives in those.
  G_base = chained_covariances(G_base, gofs, chain.quality(K), Kn, 0);
  G = chained_covariances(G_base, gofs, chain.cost(K), Kn, 1);
  [v, status] = derivative_call(u, target, Kn, paper(rows_K, :), market(K, :), threads, G);
  bad = status(:) != 1;
  if single && any(bad)
    error('newspaper:noDerivative', '%s: the results have no derivative here: %s', u.caller, ...
          'a paper has no readers or the system of the implicit function is singular');
  end
  variance = NaN(voff(end), 1);
  keep = reshape(repelem(! bad, Vk(K)), [], 1);
  idx = ranges(voff(K), Vk(K));
  variance(idx(keep)) = v(keep);
  % The derivatives themselves where results take them on, or means need them.
  F = [];
  fofs = cumsum([0; Vk(K) .* D]);
  if single || any(target == [2 5 7]) || nargout > 1
    F = derivative_call(u, target, Kn, paper(rows_K, :), market(K, :), threads);
  end
  good = find(! bad);
  extra = [];
  if any(target == [2 5 7])
    [r, Fp] = store_derivatives(r, K, Kn, good, F, fofs, Vk(K), chain);
    if target == 5 && ! isempty(from)
      extra = surplus_errors(u, Kn, paper(rows_K, :), market(K, :), good, Fp, G_base, gofs, from(K), threads, ...
                             chain, K);
      for j = good'
        r(K(j)).surplus_change = extra.value(:, j);
      end
    end
  end
  if single
    [L, cols] = parameter_map(u, u.market, Kn, u.caller, 1);
    J = zeros(Vk(K), numel(u.names));
    J(:, cols) = reshape(F, Vk(K), D) * chain_of(L, chain, Kn);
    r.jacobian = J;
  end
  Kg = K(good);
  r = attach_all(u, target, num_paper, r, Kg, voff, sqrt(max(variance, 0)), [], []);
  if ! isempty(extra)
    se = sqrt(max(extra.variance, 0));
    se_c = cell(max(K), 1);
    se_c(Kg) = num2cell(se(:, good), 1);
    r = attach_cells(u, r, Kg, 'surplus_change', se_c, [], []);
  end
  info = struct('method', 'delta', 'level', u.level, 'names', {u.names});
  [r(Kg).uncertainty] = deal(info);
  if nargout > 1
    means = delta_means(u, target, r, K, Kn, good, st, F, fofs, Vk(K), chain, w, extra);
  end
end

% The map of a single market's parameters, through the costs' chain.
function L = chain_of(L, chain, n)
  if ! isempty(chain.quality{1})
    L(9 + (1:n), :) = chain.quality{1} * L(1:9, :);
  end
  if ! isempty(chain.cost{1})
    L(9 + n + (1:n), :) = chain.cost{1}(:, 1:9 + n) * L(1:9 + n, :);
  end
end

% The covariance of the 9 + 3n parameters of each market K (blocks in
% turn): the demand parameters by name, the qualities by covariates and by
% name, the costs and prices held.
function G = base_covariances(u, st, K, Kn, gofs)
  P = numel(u.names);
  Vp = zeros(P + 1);
  Vp(1:P, 1:P) = u.V;
  Vdd = st.Ld * u.V * st.Ld';
  LdV = [st.Ld * u.V, zeros(9, 1)];             % 9 x (P + 1)
  b = st.coefficient;
  Kc = numel(b);
  Vcp = Vp(b, :);                                % Kc x (P + 1)
  G = zeros(gofs(end), 1);
  for n = unique(Kn)'
    at = find(Kn == n);
    m = numel(at);
    d = 9 + 3 * n;
    [Z, own] = group_structure(st, K(at), n);
    block = zeros(d, d, m);
    block(1:9, 1:9, :) = repmat(Vdd, [1, 1, m]);
    % Demand with qualities: Ld V (Z E' + e_own)'.
    DQ = reshape(LdV(:, own), 9, n, m);
    I = repmat(reshape(own, n, 1, m), [1, n, 1]);
    J = repmat(reshape(own, 1, n, m), [n, 1, 1]);
    QQ = reshape(Vp(sub2ind(size(Vp), I(:), J(:))), n, n, m);
    if Kc > 0
      LdVc = LdV(:, b);
      VcOwn = reshape(Vcp(:, own), Kc, n, m);    % V(coefficients, own)
      for a = 1:Kc
        DQ = DQ + LdVc(:, a) .* reshape(Z(:, a, :), 1, n, m);
        % Z V(c, own) and its transpose; Z Vcc Z'.
        cross = reshape(Z(:, a, :), n, 1, m) .* VcOwn(a, :, :);
        QQ = QQ + cross + permute(cross, [2 1 3]);
        for c = 1:Kc
          QQ = QQ + u.V(b(a), b(c)) * reshape(Z(:, a, :), n, 1, m) .* reshape(Z(:, c, :), 1, n, m);
        end
      end
    end
    block(1:9, 9 + (1:n), :) = DQ;
    block(9 + (1:n), 1:9, :) = permute(DQ, [2 1 3]);
    block(9 + (1:n), 9 + (1:n), :) = QQ;
    G(gofs(at)' + (1:d ^ 2)') = reshape(block, d ^ 2, m);
  end
end

% The covariances with rows that follow other parameters: T G T' with T the
% identity but for those rows, C: the qualities inverted from readership
% (costs false: rows 9 + (1:n), C n x 9 in the demand parameters) or the
% costs implied from the prices (rows of the costs, C n x D in the demand
% parameters and the qualities).
function G = chained_covariances(G, gofs, C, Kn, costs)
  for n = unique(Kn)'
    at = find(Kn == n & ! cellfun('isempty', C(:)));
    if isempty(at)
      continue;
    end
    m = numel(at);
    d = 9 + 3 * n;
    b = 9 + n * costs;                           % the columns the rows follow
    idx = gofs(at)' + (1:d ^ 2)';
    block = reshape(G(idx), d, d, m);
    T = cat(3, C{at});
    T = T(:, 1:b, :);                            % n x b x m
    B = block(1:b, 1:b, :);
    CB = zeros(n, b, m);
    for a = 1:b
      CB = CB + T(:, a, :) .* B(a, :, :);
    end
    CBC = zeros(n, n, m);
    for a = 1:b
      CBC = CBC + CB(:, a, :) .* permute(T(:, a, :), [2 1 3]);
    end
    rows_c = 9 + n * costs + (1:n);
    block(rows_c, :, :) = 0;
    block(:, rows_c, :) = 0;
    block(rows_c, 1:b, :) = CB;
    block(1:b, rows_c, :) = permute(CB, [2 1 3]);
    block(rows_c, rows_c, :) = CBC;
    G(idx) = reshape(block, d ^ 2, m);
  end
end

% The derivatives of each market's first n values (implied costs,
% equilibrium prices) into r(k).derivatives, through the costs' chain: in
% the parameters the market's results come from.
function [r, Fp] = store_derivatives(r, K, Kn, good, F, fofs, Vk, chain)
  Fp = cell(numel(K), 1);
  for n = unique(Kn(good))'
    at = good(Kn(good) == n);
    m = numel(at);
    d = 9 + 3 * n;
    V = Vk(at(1));
    blocks = reshape(F(fofs(at)' + (1:V * d)'), V, d, m);
    p = fold(blocks(1:n, :, :), n, chain, K(at));
    c = num2cell(p, [1 2]);
    [r(K(at)).derivatives] = c{:};
    Fp(at) = c(:);
  end
end

% The change of consumer surplus from prices p0 to the equilibrium p*(theta):
% its value, and its variance through the parameters and through p*, in the
% parameters the costs came from.
function extra = surplus_errors(u, Kn, paper, market, good, Fp, G, gofs, from, threads, chain, K)
  m = numel(Kn);
  extra.value = NaN(3, m);
  extra.variance = NaN(3, m);
  extra.gradient = cell(m, 1);
  at_price = paper;
  at_price(:, 6) = local_ids(Kn);
  before = at_price;
  before(:, 4) = cell2mat(from(:));
  [~, change] = post_estimation_steps('batch_engine', u.caller, 4, Kn, [before(:, 1:4), at_price(:, 4), before(:, 6:7)], ...
                                      market, ones(m, 1), threads);
  extra.value = change';
  d1 = derivative_call(u, 4, Kn, at_price, market, threads);
  d0 = derivative_call(u, 4, Kn, before, market, threads);
  sofs = cumsum([0; 3 * (9 + 3 * Kn)]);
  for n = unique(Kn(good))'
    at = good(Kn(good) == n);
    k = numel(at);
    d = 9 + 3 * n;
    idx = sofs(at)' + (1:3 * d)';
    F1 = reshape(d1(idx), 3, d, k);
    F0 = reshape(d0(idx), 3, d, k);
    P = cat(3, Fp{at});
    price = 9 + 2 * n + (1:n);
    g = F1;
    for c = 1:n
      g = g + F1(:, price(c), :) .* P(c, :, :);
    end
    g(:, price, :) = 0;
    g = fold(g, n, struct('cost', {{}}, 'quality', {chain.quality}), K(at)) - ...
        fold(F0, n, struct('cost', {{}}, 'quality', {chain.quality}), K(at));
    B = reshape(G(gofs(at)' + (1:d ^ 2)'), d, d, k);
    gB = zeros(3, d, k);
    for a = 1:d
      gB = gB + g(:, a, :) .* B(a, :, :);
    end
    extra.variance(:, at) = reshape(sum(gB .* g, 2), 3, k);
    extra.gradient(at) = num2cell(g, [1 2]);
  end
end

% The means over markets and their errors: the mean's derivative is the
% weighted sum of the markets' derivatives, carried into the covariance's
% parameters by market size.
function means = delta_means(u, target, r, K, Kn, good, st, F, fofs, Vk, chain, w, extra)
  q = mean_layout(target);
  means = struct();
  z = sqrt(2) * erfinv(u.level);
  P = numel(u.names);
  wk = w(K);
  for j = 1:rows(q) + ! isempty(extra)
    name = mean_name(q, j);
    [value, total, g] = deal(0);
    for n = unique(Kn(good))'
      at = good(Kn(good) == n);
      m = numel(at);
      d = 9 + 3 * n;
      weight = reshape(wk(at), 1, 1, m);
      if j <= rows(q)
        pos = mean_positions(target, q(j, :), n);
        blocks = reshape(F(fofs(at)' + (1:Vk(at(1)) * d)'), Vk(at(1)), d, m);
        h = zeros(columns(pos), d, m);
        for c = 1:columns(pos)
          h(c, :, :) = sum(blocks(pos(:, c), :, :), 1);
        end
        items = rows(pos);
        x = group_values(r, K(at), q{j, 1}, q{j, 2}, n);   % columns x m
      else
        h = cat(3, extra.gradient{at});
        items = 1;
        x = extra.value(:, at);
      end
      if j <= rows(q)
        h = fold(h, n, chain, K(at));
      end
      h = h .* weight;
      value = value + sum(x .* reshape(wk(at), 1, m), 2)';
      total = total + sum(wk(at)) * items;
      gk = sum(h(:, 1:9, :), 3) * st.Ld;
      [Z, own] = group_structure(st, K(at), n);
      for i = 1:n
        hq = h(:, 9 + i, :);                     % columns x 1 x m
        if ! isempty(st.coefficient)
          gk(:, st.coefficient) += sum(hq .* Z(i, :, :), 3);
        end
        named = own(i, :) <= P;
        for c = 1:rows(h)
          gk(c, :) += accumarray(own(i, named)', reshape(hq(c, 1, named), [], 1), [P, 1])';
        end
      end
      g = g + gk;
    end
    means = mean_fields(means, name, value / total, g / total, u.V, z);
  end
  means.markets = numel(good);
  means.uncertainty = struct('method', 'delta', 'level', u.level, 'names', {u.names});
end

% The sums over items of field `name` of the markets `at` (all of n papers):
% columns x markets.
function x = group_values(r, at, name, how, n)
  m = numel(at);
  switch how
    case 'papers'
      v = cat(3, r(at).(name));                  % n x columns x m
      x = reshape(sum(v, 1), [], m);
    case 'own'
      v = cat(4, r(at).(name));                  % n x n x t x m
      t = size(v, 3);
      v = reshape(v, n * n, t, m);
      x = reshape(sum(v(1 + (n + 1) * (0:n - 1), :, :), 1), t, m);
    otherwise
      x = reshape(cat(2, r(at).(name)), [], m);
  end
end

function x = x_items(x, how)
  switch how
    case 'own'
      t = size(x, 3);
      n = rows(x);
      idx = reshape(1:numel(x), size(x));
      x = reshape(x(cell2mat(arrayfun(@(s) diag(idx(:, :, s)), 1:t, 'UniformOutput', false))), n, t);
    case 'market'
      x = x(:)';
  end
end

function means = mean_fields(means, name, value, g, V, z)
  se = sqrt(max(sum((g * V) .* g, 2), 0))';
  means.(name) = value;
  means.([name '_se']) = se;
  means.([name '_ci']) = [value(:) - z * se(:), value(:) + z * se(:)];
end

% ---------------------------------------------------------------------------
% Fields beside the values.

% X_se and X_ci of every field of the target for the markets K, from values
% of each market's layout (lower, upper: [] for value -+ z se); the markets
% of one size at once.
function r = attach_all(u, target, num_paper, r, K, voff, se, lower, upper)
  f = layout(target);
  z = sqrt(2) * erfinv(u.level);
  K = K(:);
  M = numel(num_paper);
  se_c = cell(M, rows(f));
  ci_c = cell(M, rows(f));
  for n = unique(num_paper(K))'
    Ks = K(num_paper(K) == n);
    m = numel(Ks);
    at = 0;
    for j = 1:rows(f)
      d = f{j, 2}(n);
      len = prod(d);
      while numel(d) > 1 && d(end) == 1
        d(end) = [];
      end
      nd = numel(d);
      idx = voff(Ks)' + at + (1:len)';
      at = at + len;
      S = reshape(se(idx), [d, m]);
      if isempty(lower)
        X = reshape(cat(nd + 1, r(Ks).(f{j, 1})), [d, m]);
        lo = X - z * S;
        hi = X + z * S;
      else
        lo = reshape(lower(idx), [d, m]);
        hi = reshape(upper(idx), [d, m]);
      end
      se_c(Ks, j) = num2cell(S, 1:nd)(:);
      ci_c(Ks, j) = num2cell(permute(cat(nd + 2, lo, hi), [1:nd, nd + 2, nd + 1]), 1:nd + 1)(:);
    end
  end
  for j = 1:rows(f)
    [r(K).([f{j, 1} '_se'])] = se_c{K, j};
    [r(K).([f{j, 1} '_ci'])] = ci_c{K, j};
  end
end

function r = attach_cells(u, r, K, name, se_c, lo_c, hi_c)
  % Columns of one length (3: the surplus), every market at once.
  z = sqrt(2) * erfinv(u.level);
  K = K(:)';
  if isempty(K)
    return;
  end
  v = cat(2, r(K).(name));
  S = cat(2, se_c{K});
  if isempty(lo_c)
    lo = v - z * S;
    hi = v + z * S;
  else
    lo = cat(2, lo_c{K});
    hi = cat(2, hi_c{K});
  end
  c = num2cell(S, 1);
  [r(K).([name '_se'])] = c{:};
  c = num2cell(permute(cat(3, lo, hi), [1 3 2]), [1 2]);
  [r(K).([name '_ci'])] = c{:};
end

% ---------------------------------------------------------------------------
% Parametric draws.

% Deviations of the covariance's parameters, one column per draw: seeded
% standard normals through a root of the covariance.
function delta = parameter_draws(u)
  state = randn('state');
  randn('state', u.seed);
  Zd = randn(numel(u.names), u.draws);
  randn('state', state);
  [Q, lambda] = eig(u.V);
  delta = Q * diag(sqrt(max(diag(lambda), 0))) * Zd;
end

% The theta column of the market matrix of each of the 9 demand parameters,
% by model (0: not a parameter of the plain model).
function c = theta_columns(daypart)
  if daypart
    c = 2 + (1:9);
  else
    c = 2 + [1 2 3 4 5 0 6 7 0];
  end
end

% The draws in chunks of markets, so that the values of every draw of a
% chunk stay within about 32 MB; the means' sums over the chunks.
function [r, means] = from_draws(u, target, num_paper, paper, market, r, ok, st, w, threads, from, observed)
  K = find(ok);
  Vx = value_count(target, num_paper(:)) + 3 * (target == 5 && ! isempty(from));
  chunk = max(1, floor(4e6 / u.draws));          % values per draw in one chunk
  ends = [0; find(diff(floor(cumsum(Vx(K)) / chunk)) > 0); numel(K)];
  ends = unique(ends);
  sums = [];
  for c = 1:numel(ends) - 1
    part = false(size(ok));
    part(K(ends(c) + 1:ends(c + 1))) = true;
    [r, chunk_sums] = draws_chunk(u, target, num_paper, paper, market, r, part, st, w, threads, from, observed, ...
                                  nargout > 1);
    if isempty(sums)
      sums = chunk_sums;
    else
      for j = 1:numel(sums)
        sums(j).value += chunk_sums(j).value;
        sums(j).draws += chunk_sums(j).draws;
        sums(j).total += chunk_sums(j).total;
      end
    end
  end
  unverified = 0;
  refused = 0;
  for k = K'
    unverified += r(k).uncertainty.unverified;
    refused += r(k).uncertainty.refused;
  end
  if unverified + refused > 0
    warning('newspaper:unusedDraws', ['%s: %d of %d draws left out of the intervals: %d with no verified ' ...
            'equilibrium, %d refused (a parameter out of the model''s range, or costs not implied)'], u.caller, ...
            unverified + refused, u.draws * numel(K), unverified, refused);
  end
  means = [];
  if nargout > 1 && ! isempty(sums)
    means = struct();
    for j = 1:numel(sums)
      value = sums(j).value / sums(j).total;
      draws = sums(j).draws / sums(j).total;
      [se, lower, upper] = draw_statistics(draws, u.level);
      means.(sums(j).name) = value;
      means.([sums(j).name '_se']) = se';
      means.([sums(j).name '_ci']) = [lower, upper];
    end
    means.markets = numel(K);
    means.uncertainty = struct('method', 'bootstrap', 'level', u.level, 'names', {u.names}, 'draws', u.draws, ...
                               'used', sum(all(isfinite(sums(1).draws), 1)), 'seed', u.seed);
  end
end

function [r, sums] = draws_chunk(u, target, num_paper, paper, market, r, ok, st, w, threads, from, observed, ...
                                 want_sums)
  M = numel(num_paper);
  R = u.draws;
  first = cumsum([0; num_paper(:)]);
  delta = parameter_draws(u);
  K = find(ok);
  Vk = value_count(target, num_paper(:));
  extra = target == 5 && ! isempty(from);
  Vx = Vk + 3 * extra;
  voff = cumsum([0; Vx]);
  % Draws of the packed arrays: draw after draw, the markets K in order.
  Kn = num_paper(K);
  Pk = sum(Kn);
  rows_K = ranges(first(K), num_paper(K));
  paper_d = repmat(paper(rows_K, :), R, 1);
  market_d = repmat(market(K, :), R, 1);
  % The demand parameters' shifts (every market), the qualities' by size.
  dd = st.Ld * delta;                            % 9 x R
  m = numel(K);
  rows_all = (1:m)' + m * (0:R - 1);
  daypart = market(K, 1) == 1;
  for p = find(any(dd != 0, 2))'
    for model = [false true]
      c = theta_columns(model)(p);
      sel = daypart == model;
      if c > 0 && any(sel)
        at_rows = rows_all(sel, :);
        market_d(at_rows(:) + rows(market_d) * (c - 1)) += reshape(repmat(dd(p, :), sum(sel), 1), [], 1);
      end
    end
  end
  dp = [delta; zeros(1, R)];
  pofs = cumsum([0; Kn]);
  for n = unique(Kn)'
    at = find(Kn == n);
    mm = numel(at);
    [Z, own] = group_structure(st, K(at), n);
    QS = reshape(dp(own(:), :), n, mm, R);
    for a_ = 1:numel(st.coefficient)
      QS = QS + reshape(Z(:, a_, :), n, mm) .* reshape(delta(st.coefficient(a_), :), 1, 1, R);
    end
    idx = reshape(pofs(at)' + (1:n)', n, mm) + reshape(Pk * (0:R - 1), 1, 1, R);
    paper_d(idx(:) + rows(paper_d) * 2) += QS(:);
  end
  num_d = repmat(Kn, R, 1);
  % Qualities inverted from readership: again at every draw, from the
  % estimates' qualities.
  inverted = true(numel(K), R);
  if ! isempty(observed)
    at_obs = paper_d;
    at_obs(:, 4) = repmat(observed(rows_K, 1), R, 1);
    at_obs(:, 5) = repmat(observed(rows_K, 2), R, 1);
    at_obs(:, 6) = paper_d(:, 7);
    [q, ~, info] = post_estimation_steps('batch_engine', u.caller, 3, num_d, at_obs, market_d, ...
                                         repmat([1e-12, 50, 1], numel(num_d), 1), threads);
    inverted = reshape(info(:, 1) == 1, numel(K), R);
    q(isnan(q)) = 0;
    paper_d(:, 3) = q;
  end
  refused = zeros(M, 1);
  unverified = zeros(M, 1);
  X = NaN(sum(Vx(K)), R);      % the values of markets K, draw by draw
  switch target
    case 1
      [ad, S, dS, el, dv, lost, none, dA, markup, margin, info] = post_estimation_steps('batch_engine', u.caller, 1, ...
          num_d, paper_d, market_d, zeros(numel(num_d), 0), threads);
      fields = {ad, S, dS, el, dv, lost, none, dA, markup, margin};
      good = reshape(info(:, 1) == 1, numel(K), R);
      X = engine_to_values(target, Kn, fields, R);
    case {2, 7}
      [cost, ~, ~, info] = post_estimation_steps('batch_engine', u.caller, 2, num_d, paper_d, market_d, ...
                                                repmat(double(target == 7), numel(num_d), 1), threads);
      good = reshape(info(:, 1) == 1, numel(K), R);
      X = reshape(cost, Pk, R);
    case 3
      % The qualities that match the readership at each draw, from those at the estimates.
      at_inv = paper_d;
      at_inv(:, 5) = repmat(u.inversion_share(rows_K), R, 1);
      at_inv(:, 6) = paper_d(:, 7);
      [q, ~, info] = post_estimation_steps('batch_engine', u.caller, 3, num_d, at_inv, market_d, ...
                                           repmat([1e-12, 50, 1], numel(num_d), 1), threads);
      good = reshape(info(:, 1) == 1, numel(K), R);
      X = reshape(q, Pk, R);
    otherwise
      source = u.cost_source;
      if ! isempty(source)
        % The costs implied at the draws, from the prices they were implied at.
        implied = paper_d;
        origin = [source(K).source];
        implied(:, 4) = repmat(vertcat(origin.price), R, 1);
        implied(:, 6) = repmat(vertcat(origin.owner), R, 1);
        per_owner = zeros(numel(K), 1);
        if isfield(origin, 'per_owner')
          per_owner = double([origin.per_owner]');
        end
        [cost, ~, ~, info] = post_estimation_steps('batch_engine', u.caller, 2, num_d, implied, market_d, ...
                                                  repmat(per_owner, R, 1), threads);
        implied_ok = reshape(info(:, 1) == 1, numel(K), R);
        paper_d(:, 5) = cost;
        paper_d(isnan(paper_d(:, 5)), 5) = 0;

      else
        implied_ok = true(numel(K), R);
      end
      steps = 100 * (num_d + 1);
      % Each draw starts from the equilibrium at the estimates.
      [price, ad, S, profit, ~, ~, info] = post_estimation_steps('batch_engine', u.caller, 5, num_d, paper_d, ...
          market_d, [repmat(sqrt(eps), numel(num_d), 1), steps, ones(numel(num_d), 1)], threads);
      flag = reshape(info(:, 1), numel(K), R);
      alpha_ok = reshape(market_d(:, 4) > 0, numel(K), R);
      bad_input = ! implied_ok | ! alpha_ok | ! inverted;
      good = ! bad_input & flag == 1;
      refused(K) = sum(bad_input, 2);
      unverified(K) = sum(! bad_input & flag != 1, 2);
      X = engine_to_values(target, Kn, {price, ad, S, profit}, R);
      if extra
        at_price = paper_d;
        at_price(:, 4) = repmat(cell2mat(from(K)), R, 1);
        at_price(:, 5) = price;
        at_price(isnan(at_price(:, 5)), 5) = 0;
        at_price(:, 6) = repmat(local_ids(Kn), R, 1);
        [~, change] = post_estimation_steps('batch_engine', u.caller, 4, num_d, at_price, market_d, ...
                                            ones(numel(num_d), 1), threads);
        X = insert_market_values(X, Kn, Vk(K), reshape(change', [], 1), R);
      end
  end
  if target != 5
    good = good & inverted;
    refused(K) = sum(! good, 2);
  end
  % Values of draws not used are NaN; the statistics of each value over the draws used.
  good_rows = reshape(repelem(good, Vx(K), 1), [], R);
  X(! good_rows) = NaN;
  [se, lower, upper] = draw_statistics(X, u.level);
  full_se = NaN(voff(end), 1);
  idx = ranges(voff(K), Vx(K));
  [full_lo, full_hi] = deal(full_se);
  full_se(idx) = se;
  full_lo(idx) = lower;
  full_hi(idx) = upper;
  if extra && ! isempty(K)
    point = paper(rows_K, :);
    point(:, 4) = cell2mat(from(K));
    point(:, 5) = vertcat(r(K).price);
    point(:, 6) = local_ids(Kn);
    [~, change] = post_estimation_steps('batch_engine', u.caller, 4, Kn, point, market(K, :), ones(numel(K), 1), threads);
    for j = 1:numel(K)
      k = K(j);
      rows_k = voff(k) + Vk(k) + (1:3);
      r(k).surplus_change = change(j, :)';
      r(k).surplus_change_se = full_se(rows_k);
      r(k).surplus_change_ci = [full_lo(rows_k), full_hi(rows_k)];
    end
  end
  voff_values = voff;
  r = attach_all(u, target, num_paper, r, K, voff_values, full_se, full_lo, full_hi);
  for j = 1:numel(K)
    used = sum(good(j, :));
    r(K(j)).uncertainty = struct('method', 'bootstrap', 'level', u.level, 'names', {u.names}, 'draws', R, ...
                                 'used', used, 'unverified', unverified(K(j)), 'refused', refused(K(j)), ...
                                 'seed', u.seed);
  end
  sums = [];
  if want_sums
    sums = draw_sums(target, num_paper, r, K, X, Vx, w, extra, good);
  end
end

% The engine's results (one array per field, each market's block in turn,
% draw after draw) as the values of each market in its layout, draw by draw.
function X = engine_to_values(target, Kn, fields, R)
  f = layout(target);
  m = numel(Kn);
  Vk = value_count(target, Kn(:));
  voff = cumsum([0; Vk]);
  X = zeros(voff(end), R);
  field_at = zeros(m, 1);
  for j = 1:rows(f)
    len = arrayfun(@(n) prod(f{j, 2}(n)), Kn);
    block = reshape(fields{j}, sum(len), R);
    start = voff(1:m) + field_at;
    rows_v = reshape(repelem(start - cumsum([0; len(1:end - 1)]), len), [], 1) + (1:sum(len))';
    X(rows_v, :) = block;
    field_at = field_at + len;
  end
end

% Three market-level values after each market's own values.
function Y = insert_market_values(X, Kn, Vk, values, R)
  m = numel(Kn);
  Y = zeros(sum(Vk) + 3 * m, R);
  voff = cumsum([0; Vk + 3]);
  own = ranges(voff(1:m), Vk);
  Y(own, :) = X;
  extra = voff(1:m) + Vk + (1:3);
  Y(extra', :) = reshape(values, 3 * m, R);
end

% Standard deviation and percentile interval of each row over its finite
% values: rows that used every draw by order statistics (nth_element), the
% others sorted.
function [se, lower, upper] = draw_statistics(X, level)
  used = isfinite(X);
  count = sum(used, 2);
  Xz = X;
  Xz(! used) = 0;
  mu = sum(Xz, 2) ./ count;
  dev = (X - mu) .^ 2;
  dev(! used) = 0;
  se = sqrt(sum(dev, 2) ./ (count - 1));
  R = columns(X);
  lower = NaN(rows(X), 1);
  upper = lower;
  full = count == R & R >= 2;
  if any(full)
    lower(full) = order_quantile(X(full, :), (1 - level) / 2);
    upper(full) = order_quantile(X(full, :), (1 + level) / 2);
  end
  part = ! full;
  if any(part)
    Xs = sort(X(part, :), 2);           % NaN last
    lower(part) = quantiles(Xs, count(part), (1 - level) / 2);
    upper(part) = quantiles(Xs, count(part), (1 + level) / 2);
  end
  se(count < 2) = NaN;
end

% Between order statistics (Hyndman and Fan's type 7) of rows of R values each.
function q = order_quantile(X, p)
  R = columns(X);
  h = (R - 1) * p + 1;
  lo = floor(h);
  hi = min(lo + 1, R);
  v = nth_element(X, lo:hi, 2);
  q = v(:, 1) + (h - lo) * (v(:, end) - v(:, 1));
end

% Between order statistics (Hyndman and Fan's type 7), row by row over count values.
function q = quantiles(Xs, count, p)
  h = (count - 1) * p + 1;
  lo = max(floor(h), 1);
  hi = min(lo + 1, max(count, 1));
  rows_x = (1:rows(Xs))';
  a = Xs(sub2ind(size(Xs), rows_x, lo));
  b = Xs(sub2ind(size(Xs), rows_x, hi));
  q = a + (h - lo) .* (b - a);
  q(count < 2) = NaN;
end

% The sums over markets (weighted) of each mean's values, and draw by draw
% (NaN for a draw some market did not use): {name, value, draws, total}.
function sums = draw_sums(target, num_paper, r, K, X, Vx, w, extra, good)
  q = mean_layout(target);
  all_good = all(good, 1);
  R = columns(X);
  voff = cumsum([0; Vx(K)]);
  sums = struct('name', {}, 'value', {}, 'draws', {}, 'total', {});
  for j = 1:rows(q) + extra
    name = mean_name(q, j);
    [value, draws, total] = deal(0);
    for i = 1:numel(K)
      k = K(i);
      if j <= rows(q)
        pos = mean_positions(target, q(j, :), num_paper(k));
        x = r(k).(q{j, 1});
        value = value + w(k) * sum(reshape(x_items(x, q{j, 2}), rows(pos), []), 1);
        total = total + w(k) * rows(pos);
      else
        pos = value_count(target, num_paper(k)) + (1:3);
        value = value + w(k) * r(k).surplus_change';
        total = total + w(k);
      end
      block = X(voff(i) + pos(:), :);
      draws = draws + w(k) * reshape(sum(reshape(block, rows(pos), columns(pos), R), 1), columns(pos), R);
    end
    draws(:, ! all_good) = NaN;
    sums(end + 1) = struct('name', name, 'value', value, 'draws', draws, 'total', total);
  end
end

% The field of the j-th mean over markets: the name of row j of the means'
% layout (own responses with _own), and after the rows the surplus change.
function name = mean_name(q, j)
  if j > rows(q)
    name = 'surplus_change';
    return;
  end
  name = q{j, 1};
  if strcmp(q{j, 2}, 'own')
    name = [name '_own'];
  end
end

% A single market's morning column (zeros in the plain model) and its theta
% padded to the engine's 12 columns.
function [morning, theta] = engine_columns(a)
  morning = zeros(a.num_paper, 1);
  if a.daypart
    morning = a.morning(:);
  end
  theta = zeros(1, 12);
  theta(1:numel(a.theta)) = a.theta;
end
