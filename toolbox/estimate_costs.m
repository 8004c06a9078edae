% Newspaper marginal costs implied by demand, on shifters.
%
%   r = estimate_costs(markets)
%   r = estimate_costs(markets, 'owner', o, 'shifters', W, ...
%                      'shifter_names', {...}, ...)
%   estimate_costs(...)             % prints the table of the cost regression
%
% The supply side once demand is estimated: in every market the marginal
% costs per paper at which the observed cover prices satisfy the pricing
% conditions of the market's ownership (IMPLIED_COSTS, all markets in one
% call on all cores through BATCH_IMPLIED_COSTS), then the least-squares
% regression of those costs on a constant and the cost shifters,
%   cost(i) = g_0 + W(i, :) * g + e(i)  (g_0 left out with 'constant', false),
% with standard errors clustered by market (times M/(M - 1)).  The implied
% costs are exact functions of the demand estimates and the prices; the
% errors treat the demand parameters as known (but see 'demand' below).
%
% Advertising values as well ('advertising', 'a_h', or {'a_h', 'a_l'}):
% after demand, a_h and a_l (the advertising values of an exclusive and of a
% shared reader) are estimated with the cost coefficients from the same
% pricing conditions, as moments.  The implied costs are linear in a_h and
% a_l, c = c0 + a_h*d_h + a_l*d_l, so that
%   c0(i) = g_0 + W(i, :) * g - a_h*d_h(i) - a_l*d_l(i) + e(i),
% estimated by two-stage least squares: d_h and d_l depend on the prices,
% and so on the cost shocks e, and are instrumented by the constant, the
% shifters and the excluded 'instruments' (default: each paper's tau, rho
% times tau, and the mean shifters of the market's other papers).  Raising
% both values by t raises every implied cost by t (d_h + d_l = 1), as the
% constant does: with a constant only a_h is estimated (a_l held at the
% markets' value); both need 'constant', false, costs on the shifters
% alone.  Standard errors are clustered by market; with 'demand' (the
% result of ESTIMATE_DEMAND) they add D V D', V the covariance of the
% demand estimates' common parameters (demand parameters and the
% qualities' coefficients) and D the derivatives of the supply estimates
% in them by central differences of the whole computation: the survey's
% sampling error is taken as independent of the cost shocks, and per-paper
% qualities' errors are not passed on (only the common parameters'; the
% markets' qualities taken as known).  Qualities inverted from readership
% are refused there.
%
% markets  struct array, one element per market, with the fields of
%          NEWSPAPER_MARKET (the demand parameters, a_h, a_l, quality)
%          and the observed cover prices in a field price (or the option
%          'price'): est.markets of ESTIMATE_DEMAND, with a_h and a_l given.
%
% Options (name/value pairs, names in any case)
%   'owner'          cell array of one owner vector per market (default:
%                    each paper its own owner), as IMPLIED_COSTS takes them
%   'ad_group'       cell array of advertising groups per market (default
%                    one per paper)
%   'shifters'       cell array of one n x L matrix per market (default
%                    none: the constant alone)
%   'shifter_names'  L names (default shifter_1, ...)
%   'price'          cell array of one price vector per market, in place of
%                    the field price
%   'advertising'    'a_h' or {'a_h', 'a_l'}: estimated too (default none:
%                    the markets' values)
%   'constant'       true (default) or false: a constant in the costs
%   'instruments'    cell array of one n x Q matrix per market: excluded
%                    instruments of the advertising values (default above)
%   'demand'         the estimate of ESTIMATE_DEMAND (with 'advertising'):
%                    its errors passed on to the supply estimates
%   'covariates'     the covariates that ESTIMATE_DEMAND took (with
%                    'demand' and parametric qualities)
%   'threads'        worker threads; 0 (default) every core
%   'display'        'off' (default with an output) or 'final'
%
% Result (a struct)
%   cost             cell array: each market's implied costs (n x 1), at
%                    the estimated advertising values with 'advertising'
%   names, estimate, se   the regression's coefficients (constant first),
%                    clustered standard errors
%   covariance       their covariance matrix
%   residual         P x 1 residuals, paper by paper (markets used)
%   r2               the regression's R^2
%   advertising      the advertising values estimated (names), their
%                    estimates last in names; with them instruments (the
%                    number excluded), se_demand_known (the errors with
%                    demand taken as known) and demand_names (the demand
%                    estimates whose errors se passes on)
%   used             M x 1: true for markets whose costs were implied
%   identifier, message  M x 1 cells: '' or why a market's costs are
%                    missing (as BATCH_IMPLIED_COSTS says it; those markets
%                    are left out of the regression, with the warning
%                    newspaper:costsMissing)
%
% Example
%   m = struct('tau', {[0 1], [0 1 1]}, 'rho', 0.45, ...
%       'quality', {[0.6 0.4], [0.6 0.4 0.2]}, 'beta_0', -1, 'alpha', 2.5, ...
%       'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, ...
%       'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, ...
%       'price', {[0.3 0.35], [0.3 0.35 0.3]});
%   r = estimate_costs(m, 'shifters', {[1; 2], [1; 2; 3]});
%
% See also IMPLIED_COSTS, BATCH_IMPLIED_COSTS, ESTIMATE_DEMAND.

%!test
%! % Costs from a shifter, prices at their equilibrium: the regression recovers them.
%! m = struct('tau', {[0 1], [0 1 1], [1 0]}, 'rho', 0.45, 'quality', {[0.6 0.4], [0.6 0.4 0.2], [0.3 0.5]}, ...
%!     'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%!     'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25);
%! w = {[1; 2], [0.5; 1; 3], [2; 0]};
%! for k = 1:3
%!   m(k).MC = (0.1 + 0.05 * w{k})';
%!   m(k).price = cost_equilibrium(m(k)).price;
%! end
%! r = estimate_costs(m, 'shifters', w);
%! assert(r.estimate, [0.1; 0.05], 1e-8);
%! assert(r.names', {'constant', 'shifter_1'});
%!error <no field price> estimate_costs(struct('tau', [0 1]))

function r = estimate_costs(markets, varargin)
  caller = 'estimate_costs';
  if nargin < 1 || ! isstruct(markets) || isempty(markets)
    error('newspaper:badMarket', '%s: the markets should be a struct array, one element per market', caller);
  end
  defaults = struct('owner', [], 'ad_group', [], 'shifters', [], 'shifter_names', [], 'price', [], ...
                    'threads', 0, 'display', [], 'advertising', [], 'constant', true, 'instruments', [], ...
                    'demand', [], 'covariates', []);
  opt = estimation_steps('options', defaults, varargin, caller);
  M = numel(markets);
  price = opt.price;
  if isempty(price)
    if ! isfield(markets, 'price')
      error('newspaper:badMarket', '%s: the markets have no field price, and no option ''price'' gives the cover prices', caller);
    end
    price = {markets.price};
  elseif ! iscell(price) || numel(price) != M
    error('newspaper:badOption', '%s: ''price'' should be a cell array of one price vector per market', caller);
  end
  n = cellfun(@numel, {markets.tau});
  L = 0;
  W = cell(1, M);
  if ! isempty(opt.shifters)
    if ! iscell(opt.shifters) || numel(opt.shifters) != M
      error('newspaper:badOption', '%s: ''shifters'' should be a cell array of one matrix per market (papers x shifters)', caller);
    end
    L = columns(opt.shifters{1});
    for k = 1:M
      w = opt.shifters{k};
      if ! (isnumeric(w) && isreal(w) && isequal(size(w), [n(k), L]) && all(isfinite(w(:))))
        error('newspaper:badOption', '%s: the shifters of market %d should be a %d x %d matrix of finite numbers', ...
              caller, k, n(k), L);
      end
      W{k} = double(w);
    end
  else
    W = arrayfun(@(k) zeros(n(k), 0), 1:M, 'UniformOutput', false);
  end
  names = opt.shifter_names;
  if isempty(names)
    names = arrayfun(@(j) sprintf('shifter_%d', j), 1:L, 'UniformOutput', false);
  end
  if ! iscellstr(names) || numel(names) != L
    error('newspaper:badOption', '%s: ''shifter_names'' should be %d names', caller, L);
  end
  args = {'threads', opt.threads};
  if ! isempty(opt.owner)
    args = [args, {'owner', opt.owner}];
  end
  if ! isempty(opt.ad_group)
    args = [args, {'ad_group', opt.ad_group}];
  end
  if ! (isscalar(opt.constant) && (islogical(opt.constant) || isnumeric(opt.constant)))
    error('newspaper:badOption', '%s: ''constant'' should be true or false', caller);
  end
  advertising = opt.advertising;
  if ischar(advertising)
    advertising = {advertising};
  end
  if ! (isempty(advertising) || (iscellstr(advertising) && all(ismember(advertising, {'a_h', 'a_l'})) && ...
                                 numel(unique(advertising)) == numel(advertising)))
    error('newspaper:badOption', '%s: ''advertising'' should name a_h, a_l or both: the values estimated', caller);
  end
  advertising = sort(advertising(:)');  % a_h before a_l
  if numel(advertising) == 2 && opt.constant
    error('newspaper:notIdentified', ['%s: a_h and a_l together with a constant cost: raising both by t ' ...
          'raises every implied cost by t, as the constant does, so a_l is not identified; ' ...
          'estimate a_h alone or set ''constant'', false (costs on the shifters alone)'], caller);
  end
  if ! isempty(opt.demand) && isempty(advertising)
    error('newspaper:badOption', '%s: ''demand'' passes the demand estimates'' errors on with ''advertising''', caller);
  end
  if ! isempty(opt.instruments) && isempty(advertising)
    error('newspaper:badOption', '%s: ''instruments'' serve ''advertising'', the values estimated', caller);
  end
  problem = struct('price', {price}, 'args', {args}, 'W', {W}, 'n', n, 'constant', logical(opt.constant), ...
                   'advertising', {advertising}, 'caller', caller);
  if isempty(advertising)
    [r, y, X, used] = cost_regression(markets, problem);
    b = X \ y;
    e = y - X * b;
    G = inv(X' * X);
    H = X;
  else
    problem.Q = cost_instruments(markets, opt.instruments, W, caller);
    [r, y, X, used] = cost_regression(markets, problem);
    Q = vertcat(problem.Q{used});
    Q = [ones(rows(Q), problem.constant), vertcat(W{used}), Q];
    if rank(Q) < columns(Q)
      error('newspaper:notIdentified', '%s: the instruments are collinear with each other, the shifters or the constant', caller);
    end
    H = Q * (Q \ X);  % the fitted regressors of the first stage
    if rank(H) < columns(X)
      error('newspaper:notIdentified', '%s: the instruments do not move %s apart from the shifters', caller, ...
            strjoin(advertising, ' and '));
    end
    b = (H' * X) \ (H' * y);
    e = y - X * b;
    G = inv(H' * H);
  end
  meat = zeros(columns(X));
  at = 0;
  for k = used
    rows = at + (1:n(k));
    at += n(k);
    u = H(rows, :)' * e(rows);
    meat += u * u';
  end
  Mu = numel(used);
  V = Mu / max(Mu - 1, 1) * G * meat * G;
  r.names = [repmat({'constant'}, 1, problem.constant), names(:)', advertising]';
  r.estimate = b;
  r.se = sqrt(diag(V));
  r.covariance = V;
  r.residual = e;
  r.r2 = 1 - (e' * e) / max(sum((y - mean(y)) .^ 2), realmin);
  r.advertising = advertising;
  % The implied costs at the estimated advertising values.
  for k = 1:M
    for j = 1:numel(advertising)
      r.cost{k} = r.cost{k} + b(end - numel(advertising) + j) * r.slope{k, j};
    end
  end
  r = rmfield(r, 'slope');
  r.demand_names = {};
  if ! isempty(advertising)
    r.instruments = columns(Q) - columns(X);
    r.se_demand_known = r.se;
    if ! isempty(opt.demand)
      [D, r.demand_names] = demand_derivative(markets, problem, opt.demand, opt.covariates, b, caller);
      Vd = opt.demand.covariance;
      [~, at] = ismember(r.demand_names, opt.demand.covariance_names);
      r.covariance = V + D * Vd(at, at) * D';
      r.se = sqrt(diag(r.covariance));
    end
  end
  display = nargout == 0;
  if ! isempty(opt.display)
    display = strcmpi(opt.display, 'final');
  end
  if display
    printf('Implied marginal costs regressed on cost shifters\n');
    if isempty(advertising)
      printf('%d markets, %d papers, R^2 %.4f; standard errors clustered by market\n\n', Mu, numel(y), r.r2);
    else
      printf('%s from the pricing conditions by 2SLS (%d excluded instruments)\n', strjoin(advertising, ' and '), ...
             r.instruments);
      printf('%d markets, %d papers; standard errors clustered by market', Mu, numel(y));
      if isempty(r.demand_names)
        printf(', demand taken as known\n\n');
      else
        printf(', with the errors of %d demand estimates\n\n', numel(r.demand_names));
      end
    end
    printf('%-16s %12s %12s %9s\n', 'coefficient', 'estimate', 'std. error', 'z');
    for j = 1:numel(b)
      printf('%-16s %12.5f %12.5f %9.2f\n', r.names{j}, b(j), r.se(j), b(j) / r.se(j));
    end
  end
  if nargout == 0
    clear r;
  end
end

% The implied costs at the markets' own advertising values, or, with
% values to estimate, the regression of the costs at a_h = a_l = 0 on the
% shifters and minus the costs' derivatives in the estimated values (the
% costs are linear in a_h and a_l: the advertising price per reader is).
function [r, y, X, used] = cost_regression(markets, problem)
  M = numel(markets);
  caller = problem.caller;
  base = markets;
  for f = problem.advertising
    [base.(f{1})] = deal(0);
  end
  c = batch_implied_costs(base, problem.price, problem.args{:});
  r.cost = reshape({c.cost}, M, 1);
  r.identifier = reshape({c.identifier}, M, 1);
  r.message = reshape({c.message}, M, 1);
  slope = cell(M, numel(problem.advertising));
  for j = 1:numel(problem.advertising)
    moved = base;
    [moved.(problem.advertising{j})] = deal(1);
    cj = batch_implied_costs(moved, problem.price, problem.args{:});
    slope(:, j) = cellfun(@(a, z) a(:) - z(:), {cj.cost}', r.cost, 'UniformOutput', false);
  end
  % Warnings keep their costs; errors leave NaN.
  r.used = cellfun(@(v) all(isfinite(v)), r.cost) & all(cellfun(@(v) all(isfinite(v)), slope), 2);
  r.slope = slope;  % each market's derivatives of its costs in the values estimated
  if ! isfield(problem, 'quiet')
    for k = find(! r.used)'
      warning('newspaper:costsMissing', '%s: market %d has no implied costs (%s: %s); it is left out of the regression', ...
              caller, k, r.identifier{k}, r.message{k});
    end
  end
  used = find(r.used)';
  if isempty(used)
    error('newspaper:costsMissing', '%s: no market has implied costs', caller);
  end
  X = [ones(sum(problem.n(used)), problem.constant), vertcat(problem.W{used})];
  if columns(X) == 0 || rank(X) < columns(X)
    error('newspaper:notIdentified', '%s: the cost shifters are collinear with each other or the constant (or there are none)', caller);
  end
  y = vertcat(r.cost{used});
  if ! isempty(problem.advertising)
    y = vertcat(c(used).cost);
    X = [X, -cell2mat(slope(used, :))];
  end
end

% Excluded instruments of the advertising values: given, or each paper's
% tau, the market's rho times tau, and the mean shifters of its rivals.
function Q = cost_instruments(markets, given, W, caller)
  M = numel(markets);
  n = arrayfun(@(m) numel(m.tau), markets);
  if ! isempty(given)
    if ! iscell(given) || numel(given) != M
      error('newspaper:badOption', '%s: ''instruments'' should be a cell array of one matrix per market (papers x instruments)', caller);
    end
    Q = cell(1, M);
    for k = 1:M
      z = given{k};
      if ! (isnumeric(z) && isreal(z) && rows(z) == n(k) && columns(z) == columns(given{1}) && all(isfinite(z(:))))
        error('newspaper:badOption', '%s: the instruments of market %d should be a %d x %d matrix of finite numbers', ...
              caller, k, n(k), columns(given{1}));
      end
      Q{k} = double(z);
    end
    return;
  end
  Q = cell(1, M);
  for k = 1:M
    tau = double(markets(k).tau(:));
    w = W{k};
    rival = (sum(w, 1) - w) / max(n(k) - 1, 1);
    Q{k} = [tau, markets(k).rho * tau, rival];
  end
end

% The supply estimates' derivatives in the demand estimates' common
% parameters (demand parameters and the qualities' coefficients), by
% central differences of the whole computation.
function [D, used_names] = demand_derivative(markets, problem, est, Z, b, caller)
  if ! (isstruct(est) && isfield(est, 'covariance') && isfield(est, 'covariance_names'))
    error('newspaper:badOption', '%s: ''demand'' should be the result of estimate_demand', caller);
  end
  if isfield(est, 'inversion') && est.inversion
    error('newspaper:badOption', ['%s: ''demand'' with qualities inverted from readership is not supported: ' ...
          'the qualities follow the common parameters through the inversion'], caller);
  end
  demand_names = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', ...
                  'gamma_same_me'};
  cov_names = est.covariance_names(:)';
  is_demand = ismember(cov_names, demand_names);
  is_quality = strncmp(cov_names, 'quality(', 8);
  coefficients = find(! is_demand & ! is_quality);
  if ! isempty(coefficients)
    if isempty(Z) || ! iscell(Z) || numel(Z) != numel(markets) || columns(Z{1}) != numel(coefficients)
      error('newspaper:badOption', '%s: ''covariates'' (as estimate_demand took them) should give the qualities'' %d coefficients', ...
            caller, numel(coefficients));
    end
  end
  used_names = cov_names(! is_quality);
  problem.quiet = true;
  D = zeros(numel(b), numel(used_names));
  for j = 1:numel(used_names)
    name = used_names{j};
    value = est.parameters.(name);
    h = 1e-5 * max(1, abs(value));
    side = cell(1, 2);
    for s = 1:2
      m = markets;
      for k = 1:numel(m)
        if any(strcmp(name, demand_names))
          if isfield(m, name) && ! isempty(m(k).(name))
            m(k).(name) += (3 - 2 * s) * h;
          end
        else
          c = find(coefficients == find(strcmp(cov_names, name)));
          m(k).quality = m(k).quality + (3 - 2 * s) * h * reshape(Z{k}(:, c), size(m(k).quality));
        end
      end
      [~, y, X, used] = cost_regression(m, problem);
      Q = vertcat(problem.Q{used});
      Q = [ones(rows(Q), problem.constant), vertcat(problem.W{used}), Q];
      H = Q * (Q \ X);
      side{s} = (H' * X) \ (H' * y);
    end
    D(:, j) = (side{1} - side{2}) / (2 * h);
  end
end
