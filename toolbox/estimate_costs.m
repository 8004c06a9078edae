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
%   cost(i) = g_0 + W(i, :) * g + e(i),
% with standard errors clustered by market (times M/(M - 1)).  The implied
% costs are exact functions of the demand estimates and the prices; the
% errors here treat the demand parameters as known.
%
% markets  struct array, one element per market, with the fields of
%          POST_ESTIMATION_MARKET (the demand parameters, a_h, a_l, quality)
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
%   'threads'        worker threads; 0 (default) every core
%   'display'        'off' (default with an output) or 'final'
%
% Result (a struct)
%   cost             cell array: each market's implied costs (n x 1)
%   names, estimate, se   the regression's coefficients (constant first),
%                    clustered standard errors
%   covariance       their covariance matrix
%   residual         P x 1 residuals, paper by paper (markets used)
%   r2               the regression's R^2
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
                    'threads', 0, 'display', []);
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
  c = batch_implied_costs(markets, price, args{:});
  r.cost = reshape({c.cost}, M, 1);
  r.identifier = reshape({c.identifier}, M, 1);
  r.message = reshape({c.message}, M, 1);
  % Warnings keep their costs; errors leave NaN.
  r.used = cellfun(@(v) all(isfinite(v)), r.cost);
  for k = find(! r.used)'
    warning('newspaper:costsMissing', '%s: market %d has no implied costs (%s: %s); it is left out of the regression', ...
            caller, k, r.identifier{k}, r.message{k});
  end
  used = find(r.used)';
  if isempty(used)
    error('newspaper:costsMissing', '%s: no market has implied costs', caller);
  end
  y = vertcat(r.cost{used});
  X = [ones(numel(y), 1), vertcat(W{used})];
  if rank(X) < columns(X)
    error('newspaper:notIdentified', '%s: the cost shifters are collinear with each other or the constant', caller);
  end
  b = X \ y;
  e = y - X * b;
  G = inv(X' * X);
  meat = zeros(columns(X));
  at = 0;
  for k = used
    rows = at + (1:n(k));
    at += n(k);
    u = X(rows, :)' * e(rows);
    meat += u * u';
  end
  Mu = numel(used);
  V = Mu / max(Mu - 1, 1) * G * meat * G;
  r.names = [{'constant'}, names(:)']';
  r.estimate = b;
  r.se = sqrt(diag(V));
  r.covariance = V;
  r.residual = e;
  r.r2 = 1 - (e' * e) / max(sum((y - mean(y)) .^ 2), realmin);
  display = nargout == 0;
  if ! isempty(opt.display)
    display = strcmpi(opt.display, 'final');
  end
  if display
    printf('Implied marginal costs regressed on cost shifters\n');
    printf('%d markets, %d papers, R^2 %.4f; standard errors clustered by market\n\n', Mu, numel(y), r.r2);
    printf('%-16s %12s %12s %9s\n', 'coefficient', 'estimate', 'std. error', 'z');
    for j = 1:numel(b)
      printf('%-16s %12.5f %12.5f %9.2f\n', r.names{j}, b(j), r.se(j), b(j) / r.se(j));
    end
  end
  if nargout == 0
    clear r;
  end
end
