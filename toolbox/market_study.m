% A newspaper market before and after a change, in one call.
%
%   s = market_study(market, change)
%   s = market_study(market, change, 'owner', o, 'ad_group', g, 'cost', c, ...)
%   s = market_study(markets, change, ...)  % a struct array: every market
%   market_study(...)                       % no result: prints the table
%
% Solves the equilibrium of a market (a struct, as for MARKET_EQUILIBRIUM)
% as it is, then after a change, both by the one solve of MARKET_EQUILIBRIUM
% (verified; every distinct equilibrium that 'starts' finds is kept), and
% returns both sides and their differences.  The market as it is: owners
% 'owner', advertising groups 'ad_group' and marginal costs 'cost' (defaults:
% one owner and group per paper, market.MC; costs recovered by IMPLIED_COSTS
% go here).  change is a struct with any of these fields:
%   owner     the owners after (a merger of papers 1 and 2: [1 1 3 4]);
%             labels as MARKET_EQUILIBRIUM takes them
%   ad_group  the advertising groups after (a joint operating agreement)
%   cost      the marginal costs after, one or one per paper (efficiencies)
%   tau       the affiliations after (a paper switches)
%   exit      the papers that leave (indices)
%   enter     a struct of the papers that enter: tau, quality (and morning
%             in the time-of-day model) one per entrant; cost (default the
%             mean cost), owner and ad_group (default: one new label each)
% The changes apply to the market as it is, papers in its order (exit last:
% change.owner, cost and tau are of the market before its papers leave);
% entrants come after the other papers.
%
% Options: 'owner', 'ad_group', 'cost' (the market as it is), 'start',
% 'starts', 'tol', 'max_evaluations' (each solve, as MARKET_EQUILIBRIUM),
% 'threads' (a struct array of markets: the batch's threads), 'figure', file
% (one market: its prices and profits per paper before and after, drawn to
% the PNG file, also without a display).
%
% Standard errors: 'covariance' (the estimate of ESTIMATE_DEMAND, or
% {V, names}), with 'level', 'robust', 'market' and 'covariates' as
% COST_EQUILIBRIUM takes them, adds X_se and X_ci (the value's shape with
% one more last dimension of 2: lower, upper) beside the changes price,
% ad_price, readership, profit, ad_payment, owner_profit, total_profit,
% ad_payments, consumer_surplus and total_surplus, by the delta method: the
% derivative of a change in the parameters is the derivative after less the
% derivative before, each side's prices moving with the parameters through
% the implicit function of its equilibrium.  'cost' may then be a result of
% IMPLIED_COSTS with 'covariance': the costs move with the parameters as
% implied at its prices, on both sides unless the change sets the costs
% after.  s gains jacobian (each change's derivatives in the covariance's
% parameters) and uncertainty; the table a column of standard errors.
% With exit or entry the covariance's quality of a paper is that of the
% market as it is (a paper that leaves has none after; entrants' qualities
% are known), a paper on one side only has NaN errors, and costs implied at
% observed prices need the costs after as the change's cost (or the draws).
% A struct array of markets: each market's study and errors in turn, its
% qualities quality(k,i) and covariates the k-th of a cell array.
% 'bootstrap', R and 'seed' (default 1): the errors from R parametric draws
% instead, the whole study again at each (costs implied again at the draw
% from their prices), the standard deviation and percentile interval of
% each change over the draws whose two sides are verified equilibria; the
% draws left out (no verified equilibrium, or refused: alpha <= 0, costs
% not implied) are counted in uncertainty and named in the warning
% newspaper:unusedDraws.
%
% Result s (a struct; a struct array for many markets):
%   before, after  the two solves: MARKET_EQUILIBRIUM's results (for many
%                  markets BATCH_COST_EQUILIBRIUM's), with ad_payment (n x 1,
%                  the advertisers' payments per household of the market,
%                  A(i) S(i)) and total_surplus (consumer surplus of all
%                  households plus total profit)
%   paper          n x 2: the paper of each row in the market before and
%                  after (0: not there), rows the papers of either
%   change         the differences after - before, NaN for a paper that is
%                  on one side only: price, ad_price, readership (rows x 3:
%                  type 0, type 1, all households), profit, ad_payment per
%                  paper row; owner_profit per owner label (owners: the
%                  labels of either side, absent owners counted 0); reach,
%                  total_profit, ad_payments, consumer_surplus (3 x 1: type
%                  0, type 1, all), total_surplus
%   verified       1 x 2 logical: both solves verified
%   jacobian, uncertainty  with 'covariance' (above)
%
% Errors: those of MARKET_EQUILIBRIUM (and with 'covariance' those of
% COST_EQUILIBRIUM's standard errors), named market_study, and
% newspaper:badChange for a change it cannot read.  A solve that is not
% verified gives the warning newspaper:notVerified and its results.
%
% Example (the demo market: Courier and Tribune merge)
%   m = newspaper_market('tau', [0 0 1 1], 'quality', [0.6 0.2 0.4 0], ...
%         'rho', 0.45, 'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, ...
%         'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, ...
%         'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%   market_study(m, struct('owner', [1 1 3 4]))       % prints the table
%   cv = {diag([0.01 0.0004]), {'beta_0'; 'alpha'}};  % a covariance
%   s = market_study(m, struct('owner', [1 1 3 4]), 'covariance', cv);
%   [s.change.price, s.change.price_se]
%
% See also MARKET_EQUILIBRIUM, IMPLIED_COSTS, CONSUMER_SURPLUS,
% BATCH_COST_EQUILIBRIUM.

function s = market_study(market, change, varargin)
  caller = 'market_study';
  if nargin < 2
    error('newspaper:badArguments', '%s needs a market and a change: market_study(market, change, ...)', caller);
  end
  taken = {'owner', [], 'any'; 'ad_group', [], 'any'; 'cost', [], 'any'; 'start', [], 'any'; ...
           'starts', [], 'any'; 'tol', [], 'any'; 'max_evaluations', [], 'any'; 'threads', 0, 'any'; ...
           'figure', '', 'any'; 'covariance', [], 'any'; 'level', [], 'any'; 'robust', [], 'any'; ...
           'market', [], 'any'; 'covariates', [], 'any'; 'bootstrap', [], 'any'; 'seed', [], 'any'};
  opt = post_estimation_steps('options', taken, varargin, caller, 3);
  % A cost of implied_costs: its costs, and for the errors its derivatives.
  cost_source = [];
  if isstruct(opt.cost) && isscalar(opt.cost) && all(isfield(opt.cost, {'cost', 'owner'}))
    cost_source = opt.cost;
    opt.cost = cost_source.cost;
  end
  if ! (ischar(opt.figure) && (isrow(opt.figure) || isempty(opt.figure)))
    error('newspaper:badOption', '%s: option ''figure'' should be the name of a PNG file to write', caller);
  end
  if ! isstruct(market) || isempty(market)
    error('newspaper:badMarket', '%s: the market must be a market struct (see newspaper_market)', caller);
  end
  M = numel(market);
  if ! isstruct(change) || ! (numel(change) == 1 || numel(change) == M)
    error('newspaper:badChange', '%s: the change must be a struct, or one per market', caller);
  end
  known = {'owner', 'ad_group', 'cost', 'tau', 'exit', 'enter'};
  unknown = setdiff(fieldnames(change), known);
  if ! isempty(unknown)
    error('newspaper:badChange', '%s: ''%s'' is not a change; the changes are %s', caller, unknown{1}, ...
          strjoin(known, ', '));
  end
  solve = {};
  for name = {'starts', 'tol', 'max_evaluations'}
    if ! isempty(opt.(name{1}))
      solve(end + 1:end + 2) = {name{1}, opt.(name{1})};
    end
  end
  [se_args, u] = error_options(opt, market, change, caller);
  if ! isempty(u) && M > 1
    % Many markets: each market's study and its errors in turn (market k's
    % qualities are quality(k,i), its covariates the k-th).
    s = many_studies(market, change, varargin, opt, u, caller);
    if nargout == 0
      for k = 1:M
        print_study(s(k), k, M);
      end
      clear s;
    end
    return;
  end
  [before_market, after_market, before_opt, after_opt, paper] = deal(cell(M, 1));
  for k = 1:M
    c = change(min(k, numel(change)));
    [before_market{k}, before_opt{k}] = as_it_is(market(k), opt, k, M);
    [after_market{k}, after_opt{k}, paper{k}] = changed(before_market{k}, before_opt{k}, c, caller);
  end
  if M == 1 && ! isfield(market, 'market')
    [b_opt, a_opt] = deal(before_opt{1}, after_opt{1});
    if ! isempty(u) && u.draws == 0 && ! isempty(cost_source)
      % The costs implied move with the parameters on both sides, unless the change sets them.
      b_opt{6} = cost_source;
    end
    [b_args, a_args] = deal({});
    if ! isempty(u) && u.draws == 0
      [b_args, a_args, costs_move] = side_error_args(se_args, u, before_market{1}, paper{1}, ...
                                                     numel(after_market{1}.tau), change, cost_source, caller);
      if costs_move
        a_opt{6} = cost_source;
      end
    end
    before = solved(before_market{1}, [b_opt, start_of(opt.start), solve, b_args], caller);
    after = solved(after_market{1}, [a_opt, solve, a_args], caller);
  else
    before = in_batch(before_market, before_opt, [solve, {'threads', opt.threads}], caller);
    after = in_batch(after_market, after_opt, [solve, {'threads', opt.threads}], caller);
  end
  s = struct([]);
  for k = 1:M
    s = [s; study(before(k), after(k), paper{k}, before_market{k})];
  end
  if ! isempty(u) && u.draws > 0
    s = draw_errors(s, u, market, change, opt, cost_source, solve, caller);
  elseif ! isempty(u)
    s = change_errors(s, u, before_market{1}, after_market{1}, {b_args, a_args}, caller);
  end
  s = reshape(s, size(market));
  if ! isempty(opt.figure)
    if M != 1
      error('newspaper:badOption', '%s: option ''figure'' draws one market; this call has %d', caller, M);
    end
    draw_study(s, opt.figure, caller);
  end
  if nargout == 0
    for k = 1:M
      print_study(s(k), k, M);
    end
    clear s;
  end
end

% The options of standard errors as cost_equilibrium takes them, and what
% they read (u: [] without 'covariance'); what the derivatives cannot take
% refused.
function [args, u] = error_options(opt, market, change, caller)
  args = {};
  for name = {'covariance', 'level', 'robust', 'market', 'covariates', 'bootstrap', 'seed'}
    if ! isempty(opt.(name{1}))
      args(end + 1:end + 2) = {name{1}, opt.(name{1})};
    end
  end
  u = [];
  if isempty(args)
    return;
  end
  if numel(market) > 1 && ! isempty(opt.market)
    error('newspaper:badOption', ['%s: the markets of a struct array are numbered by their order; no option ' ...
                                  '''market'''], caller);
  end
  if numel(market) > 1
    args(end + 1:end + 2) = {'market', 1};  % the options read as market 1's; each market's in its own study
  end
  [~, u] = parameter_uncertainty('options', caller, args, market(1));
  if isempty(u)
    error('newspaper:badOption', '%s: the options of standard errors need ''covariance''', caller);
  end
  if isfield(market, 'market')
    error('newspaper:badOption', '%s: standard errors of a study take market structs, not stacked markets', caller);
  end
  if numel(market) > 1 && ! isempty(opt.covariates) && ! (iscell(opt.covariates) && ...
                                                          numel(opt.covariates) == numel(market))
    error('newspaper:badOption', '%s: option ''covariates'' should be a cell array of one matrix per market', caller);
  end
end

% Many markets with errors: the study of each market in turn, its own
% options (those given one per market as cell arrays taken apart).
function s = many_studies(market, change, args, opt, u, caller)
  M = numel(market);
  s = struct([]);
  for k = 1:M
    a = args;
    for j = 1:2:numel(a) - 1
      name = lower(a{j});
      if any(strcmp(name, {'owner', 'ad_group', 'cost', 'start', 'covariates'})) && iscell(a{j + 1}) && ...
         numel(a{j + 1}) == M && ! iscellstr(a{j + 1})
        a{j + 1} = a{j + 1}{k};
      elseif strcmp(name, 'cost') && isstruct(a{j + 1}) && numel(a{j + 1}) == M
        a{j + 1} = a{j + 1}(k);
      end
    end
    c = change(min(k, numel(change)));
    try
      one = market_study(market(k), c, a{:}, 'market', k);
    catch err
      error(err.identifier, '%s', regexprep(err.message, ['^' caller ': '], sprintf('%s: market %d: ', caller, k), ...
                                            'once'));
    end
    if isempty(s)
      s = one;
    else
      s(end + 1, 1) = orderfields(one, s(1));
    end
  end
  s = reshape(s, size(market));
end

% The errors' options of each side: before, those given; after, the
% covariance's qualities of the papers that stay renamed to their places
% after (those of papers that leave, and the covariates' rows, to none;
% entrants' qualities are known). Costs implied at observed prices move
% with the parameters after the change only when the papers stay.
function [b_args, a_args, costs_move] = side_error_args(args, u, market, paper, n_after, change, cost_source, caller)
  b_args = args;
  a_args = args;
  same = size(paper, 1) == numel(market.tau) && all(paper(:, 1) == paper(:, 2)) && n_after == size(paper, 1);
  costs_move = ! isempty(cost_source) && ! (isfield(change, 'cost') && ! isempty(change.cost));
  if costs_move && ! same
    error('newspaper:badOption', ['%s: costs implied at observed prices move with the parameters, and after ' ...
                                  'papers leave or enter they have no such costs: give the costs after as the ' ...
                                  'change''s cost, or use ''bootstrap'''], caller);
  end
  if same
    return;
  end
  names = u.names;
  k = u.market;
  for j = find(u.quality_market(:)' == k)
    at = find(paper(:, 1) == u.quality_paper(j), 1);
    if isempty(at) || paper(at, 2) == 0
      names{j} = sprintf('quality(%d,%d)', k + 1, u.quality_paper(j));  % another market's: no part here
    else
      names{j} = sprintf('quality(%d,%d)', k, paper(at, 2));
    end
  end
  a_args = set_option(a_args, 'covariance', {u.V, names});
  a_args = set_option(a_args, 'robust', []);
  a_args = set_option(a_args, 'market', k);
  Z = u.Z;
  if ! isempty(u.coefficient) && ! isempty(Z) && ! isempty(Z{1})
    Zb = double(Z{1});
    Za = zeros(n_after, columns(Zb));
    stay = paper(:, 1) > 0 & paper(:, 2) > 0;
    Za(paper(stay, 2), :) = Zb(paper(stay, 1), :);
    a_args = set_option(a_args, 'covariates', Za);
  end
end

function a = set_option(a, name, value)
  at = find(strcmp(a(1:2:end), name));
  if isempty(value)
    a([2 * at - 1, 2 * at]) = [];
  elseif isempty(at)
    a(end + 1:end + 2) = {name, value};
  else
    a{2 * at} = value;
  end
end

% The errors of the changes by the delta method: each side's values move with
% the parameters (its prices through the implicit function of its
% equilibrium), the change's derivative is the difference of the sides'.
function s = change_errors(s, u, before_market, after_market, args, caller)
  names = error_fields();
  if ! all(s.verified) || ! all(isfield(s.before, {'jacobian'})) || ! all(isfield(s.after, {'jacobian'})) || ...
     isempty(s.before.jacobian) || isempty(s.after.jacobian)
    % A side that is not a verified equilibrium has no derivatives: no errors.
    for f = names
      [s.change.([f{1} '_se']), s.change.([f{1} '_ci'])] = deal([]);
    end
    s.jacobian = struct();
    s.uncertainty = struct('method', 'delta', 'level', u.level, 'names', {u.names});
    return;
  end
  J = {s.before.jacobian, s.after.jacobian};
  sides = {s.before, s.after};
  markets = {before_market, after_market};
  rows_of = s.paper;                             % each row's paper before and after (0: not there)
  R = rows(rows_of);
  per_paper = {'price', 'ad_price', 'readership', 'profit', 'ad_payment'};
  side = cell(1, 2);
  for j = 1:2
    e = sides{j};
    n = numel(e.price);
    % Consumer surplus at the side's prices as they move: at the prices found,
    % plus the change from those to the prices as the parameters move them.
    try
      cs = consumer_surplus(markets{j}, e.price, e, args{j}{:});
    catch err
      error(err.identifier, '%s', regexprep(err.message, '^consumer_surplus: ', [caller ': '], 'once'));
    end
    d.price = J{j}(1:n, :);
    d.ad_price = J{j}(n + (1:n), :);
    d.readership = J{j}(2 * n + (1:3 * n), :);
    d.profit = J{j}(5 * n + (1:n), :);
    d.ad_payment = e.paper_share(:, 3) .* d.ad_price + e.ad_price .* d.readership(2 * n + (1:n), :);
    % Each owner's profit: the sum over its papers on this side (none: 0).
    labels = ifelse(iscell(e.owner), e.owner, num2cell(e.owner));
    owners = ifelse(iscell(s.change.owners), s.change.owners, num2cell(s.change.owners));
    d.owner_profit = zeros(numel(owners), columns(d.profit));
    for k = 1:numel(owners)
      mine = cellfun(@(x) isequal(x, owners{k}), labels(:));
      d.owner_profit(k, :) = sum(d.profit(mine, :), 1);
    end
    d.total_profit = sum(d.profit, 1);
    d.ad_payments = sum(d.ad_payment, 1);
    d.consumer_surplus = cs.jacobian(1:3, :) + cs.jacobian(4:6, :);
    d.total_surplus = d.consumer_surplus(3, :) + d.total_profit;
    % The per-paper rows in the study's rows (NaN for a paper not on this side).
    for f = per_paper
      x = d.(f{1});
      t = rows(x) / n;
      y = NaN(R * t, columns(x));
      at = rows_of(:, j);
      here = find(at > 0);
      for c = 1:t
        y(here + R * (c - 1), :) = x(at(here) + n * (c - 1), :);
      end
      d.(f{1}) = y;
    end
    side{j} = d;
  end
  g = struct();
  for f = fieldnames(side{2})'
    g.(f{1}) = side{2}.(f{1}) - side{1}.(f{1});
  end
  z = sqrt(2) * erfinv(u.level);
  g = orderfields(g, names);
  for f = fieldnames(g)'
    v = s.change.(f{1});
    G = g.(f{1});
    se = sqrt(max(sum((G * u.V) .* G, 2), 0));
    se(any(isnan(G), 2)) = NaN;
    se = reshape(se, size(v));
    if isvector(v) && ! isscalar(v)
      v = v(:);
      se = se(:);
    end
    s.change.([f{1} '_se']) = se;
    s.change.([f{1} '_ci']) = cat(ifelse(iscolumn(v), 2, ndims(v) + 1), v - z * se, v + z * se);
  end
  s.jacobian = g;
  s.uncertainty = struct('method', 'delta', 'level', u.level, 'names', {u.names});
end

% The changes that get errors, in their order.
function names = error_fields()
  names = {'price', 'ad_price', 'readership', 'profit', 'ad_payment', 'owner_profit', 'total_profit', ...
           'ad_payments', 'consumer_surplus', 'total_surplus'};
end

% The market as it is and its options (owner, ad_group, cost), market k of M.
function [m, o] = as_it_is(m, opt, k, M)
  o = {};
  for name = {'owner', 'ad_group', 'cost'}
    v = opt.(name{1});
    if iscell(v) && numel(v) == M && M > 1
      v = v{k};
    end
    if isempty(v)
      if strcmp(name{1}, 'cost')
        v = m.MC(:)' .* ones(1, numel(m.tau));
      else
        v = 1:numel(m.tau);
      end
    end
    o(end + 1:end + 2) = {name{1}, v};
  end
end

function a = start_of(start)
  a = {};
  if ! isempty(start)
    a = {'start', start};
  end
end

% The market and options after the change, and the papers of both sides.
function [m, o, paper] = changed(m, o, c, caller)
  n = numel(m.tau);
  value = @(name) o{find(strcmp(o(1:2:end), name)) * 2};
  owner = value('owner'); group = value('ad_group'); cost = value('cost');
  owner = owner(:)'; group = group(:)'; cost = cost(:)' .* ones(1, n);
  if isfield(c, 'owner') && ! isempty(c.owner), owner = c.owner(:)'; end
  if isfield(c, 'ad_group') && ! isempty(c.ad_group), group = c.ad_group(:)'; end
  if isfield(c, 'cost') && ! isempty(c.cost)
    if ! (isnumeric(c.cost) && isreal(c.cost) && all(isfinite(c.cost(:))))
      error('newspaper:badChange', '%s: the change''s cost should be finite numbers, one or one per paper', caller);
    end
    cost = double(c.cost(:)') .* ones(1, n);
  end
  if isfield(c, 'tau') && ! isempty(c.tau), m.tau = c.tau; end
  given = {'owner', owner; 'ad_group', group; 'cost', cost};
  for j = 1:rows(given)
    if numel(given{j, 2}) != n
      error('newspaper:badChange', '%s: the change''s %s should have %d values, one per paper', caller, ...
            given{j, 1}, n);
    end
  end
  keep = true(1, n);
  if isfield(c, 'exit') && ! isempty(c.exit)
    if ! (isnumeric(c.exit) && all(c.exit == fix(c.exit)) && all(c.exit >= 1 & c.exit <= n))
      error('newspaper:badChange', '%s: the change''s exit should be indices of papers, 1 to %d', caller, n);
    end
    keep(c.exit) = false;
  end
  if ! any(keep) && ! (isfield(c, 'enter') && ! isempty(c.enter))
    error('newspaper:badChange', '%s: after the change the market has no paper', caller);
  end
  m.tau = m.tau(keep); m.quality = m.quality(keep);
  if isfield(m, 'morning') && ! isempty(m.morning), m.morning = m.morning(keep); end
  owner = owner(keep); group = group(keep); cost = cost(keep);
  paper = [find(keep)', (1:sum(keep))'];
  if isfield(c, 'enter') && ! isempty(c.enter)
    e = c.enter;
    if ! (isstruct(e) && isscalar(e) && isfield(e, 'tau') && isfield(e, 'quality') && ...
          numel(e.tau) == numel(e.quality))
      error('newspaper:badChange', '%s: the change''s enter should be a struct with tau and quality, one per entrant', ...
            caller);
    end
    k = numel(e.tau);
    m.tau = [m.tau(:)', e.tau(:)'];
    m.quality = [m.quality(:)', e.quality(:)'];
    if isfield(m, 'morning') && ! isempty(m.morning)
      if ! isfield(e, 'morning') || numel(e.morning) != k
        error('newspaper:badChange', '%s: entrants to a time-of-day market need morning, one per entrant', caller);
      end
      m.morning = [m.morning(:)', e.morning(:)'];
    end
    new_cost = mean(value('cost')) * ones(1, k);  % the mean cost of the market as it is
    if isfield(e, 'cost') && ! isempty(e.cost), new_cost = double(e.cost(:)') .* ones(1, k); end
    [owner, group] = entrants(owner, group, e, k);
    cost = [cost, new_cost];
    paper = [paper; zeros(k, 1), numel(owner) - k + (1:k)'];
  end
  m.MC = cost;
  o = {'owner', owner, 'ad_group', group, 'cost', cost};
end

% Labels for entrants: given, or new ones of the labels' kind.
function [owner, group] = entrants(owner, group, e, k)
  fresh = @(labels, given) fresh_labels(labels, given, k);
  owner = fresh(owner, getfield_or(e, 'owner'));
  group = fresh(group, getfield_or(e, 'ad_group'));
end

function v = getfield_or(s, name)
  v = [];
  if isfield(s, name)
    v = s.(name);
  end
end

function labels = fresh_labels(labels, given, k)
  if ! isempty(given)
    if iscell(labels) != iscell(given)
      error('newspaper:badChange', 'market_study: an entrant''s labels should be of the other papers'' kind');
    end
    labels = [labels, reshape(given, 1, [])];
  elseif iscell(labels)
    labels = [labels, arrayfun(@(j) sprintf('entrant %d', j), 1:k, 'UniformOutput', false)];
  else
    labels = [labels, max([labels, 0]) + (1:k)];
  end
end

% One solve, named for the study.
function r = solved(m, args, caller)
  try
    r = cost_equilibrium(m, args{:});
  catch err
    error(err.identifier, '%s', regexprep(err.message, '^cost_equilibrium: ', [caller ': '], 'once'));
  end
end

% Many markets: the batch, its refusals as errors.
function r = in_batch(markets, options, rest, caller)
  r = sides_in_batch(markets, options, rest);
  bad = find(! cellfun('isempty', {r.identifier}) & ! strcmp({r.identifier}, 'newspaper:notVerified'), 1);
  if ! isempty(bad)
    error(r(bad).identifier, '%s', regexprep(r(bad).message, '^batch_cost_equilibrium: ', ...
                                             sprintf('%s: market %d: ', caller, bad), 'once'));
  end
end

% The batch of one side of many markets, each market's refusal in its result.
function r = sides_in_batch(markets, options, rest)
  M = numel(markets);
  names = {'owner', 'ad_group', 'cost'};
  per = cell(1, 6);
  for j = 1:3
    per{2 * j - 1} = names{j};
    per{2 * j} = cellfun(@(o) o{2 * j}, options, 'UniformOutput', false);
  end
  fields = fieldnames(markets{1});
  for k = 2:M
    markets{k} = orderfields(markets{k}, markets{1});
  end
  r = batch_cost_equilibrium(vertcat(markets{:}), per{:}, rest{:});
end

% The errors of the changes from parametric draws: the whole study again at
% each draw of the parameters (the costs implied again at the draw when they
% come from implied costs), both sides from the study's prices; the standard
% deviation and percentile interval of each change over the draws whose two
% sides are verified equilibria. Draws left out are counted and named.
function s = draw_errors(s, u, market, change, opt, cost_source, solve, caller)
  R = u.draws;
  n = numel(market.tau);
  shift = parameter_uncertainty('market_draws', u, u.market, n, 1);
  daypart = isfield(market, 'morning') && ! isempty(market.morning);
  parameters = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', ...
                'gamma_same_me'};
  draws = repmat(market, R, 1);
  for p = find(any(shift(1:9, :) != 0, 2))'
    if ! daypart && any(p == [6 9])
      continue;
    end
    v = num2cell(market.(parameters{p}) + shift(p, :));
    [draws.(parameters{p})] = v{:};
  end
  quality = num2cell(reshape(market.quality, [], 1) + shift(9 + (1:n), :), 1);
  for r = 1:R
    draws(r).quality = reshape(quality{r}, size(market.quality));
  end
  refused = [draws.alpha]' <= 0;
  cost = repmat({opt.cost}, R, 1);
  if ! isempty(cost_source)
    if ! isfield(cost_source, 'source')
      error('newspaper:badCovariance', ['%s: the costs should be the results of implied costs with ' ...
                                        '''covariance'', one per market'], caller);
    end
    src = cost_source.source;
    per = ifelse(isfield(src, 'per_owner') && src.per_owner, 'owner', 'paper');
    at = find(! refused);
    state = warning('off', 'all');
    c = batch_implied_costs(draws(at), src.price, 'owner', src.owner, 'ad_group', src.ad_group, 'per', per, ...
                            'threads', opt.threads);
    warning(state);
    ok = cellfun('isempty', {c.identifier}) | strcmp({c.identifier}, 'newspaper:illConditionedCosts') | ...
         strcmp({c.identifier}, 'newspaper:inconsistentCosts');
    refused(at(! ok)) = true;
    cost(at) = {c.cost};
  end
  at = find(! refused);
  [bm, bo, am, ao] = deal(cell(numel(at), 1));
  paper = [];
  for j = 1:numel(at)
    o = opt;
    o.cost = cost{at(j)};
    [bm{j}, bo{j}] = as_it_is(draws(at(j)), o, 1, 1);
    [am{j}, ao{j}, paper] = changed(bm{j}, bo{j}, change, caller);
  end
  names = error_fields();
  point = cellfun(@(f) s.change.(f), names, 'UniformOutput', false);
  count = cellfun('numel', point);
  X = NaN(sum(count), R);
  unverified = 0;
  if ! isempty(at)
    m = numel(at);
    rest = [solve, {'threads', opt.threads}];
    state = warning('off', 'all');
    before = sides_in_batch(bm, bo, [rest, {'start', repmat({s.before.price}, m, 1)}]);
    after = sides_in_batch(am, ao, [rest, {'start', repmat({s.after.price}, m, 1)}]);
    warning(state);
    for j = 1:m
      ids = {before(j).identifier, after(j).identifier};
      if ! all(cellfun('isempty', ids) | strcmp(ids, 'newspaper:notVerified'))
        refused(at(j)) = true;
        continue;
      end
      d = study(before(j), after(j), paper, bm{j});
      if ! all(d.verified)
        unverified += 1;
        continue;
      end
      X(:, at(j)) = cell2mat(cellfun(@(f) d.change.(f)(:), names(:), 'UniformOutput', false));
    end
  end
  [se, lower, upper] = parameter_uncertainty('statistics', X, u.level);
  first = cumsum([0, count]);
  for f = 1:numel(names)
    v = s.change.(names{f});
    idx = first(f) + (1:count(f));
    shape = size(v);
    if isvector(v) && ! isscalar(v)
      shape = [numel(v), 1];
    end
    dim = ifelse(shape(2) == 1, 2, numel(shape) + 1);
    s.change.([names{f} '_se']) = reshape(se(idx), shape);
    s.change.([names{f} '_ci']) = cat(dim, reshape(lower(idx), shape), reshape(upper(idx), shape));
  end
  used = sum(any(isfinite(X), 1));
  s.uncertainty = struct('method', 'bootstrap', 'level', u.level, 'names', {u.names}, 'draws', R, 'used', used, ...
                         'unverified', unverified, 'refused', sum(refused), 'seed', u.seed);
  if unverified + sum(refused) > 0
    warning('newspaper:unusedDraws', ['%s: %d of %d draws left out of the intervals: %d with no verified ' ...
            'equilibrium, %d refused (a parameter out of the model''s range, or costs not implied)'], caller, ...
            unverified + sum(refused), R, unverified, sum(refused));
  end
end

% Both sides and their differences.
function s = study(before, after, paper, market)
  sides = {before, after};
  for j = 1:2
    sides{j}.ad_payment = sides{j}.ad_price .* sides{j}.paper_share(:, 3);
    sides{j}.total_surplus = sides{j}.consumer_surplus(3) + sides{j}.total_profit;
  end
  [before, after] = sides{:};
  % Rows: every paper before in its order (0 after where it left), then entrants.
  all_rows = [(1:numel(before.price))', zeros(numel(before.price), 1)];
  for r = 1:size(paper, 1)
    if paper(r, 1) > 0
      all_rows(paper(r, 1), 2) = paper(r, 2);
    else
      all_rows(end + 1, :) = [0, paper(r, 2)];
    end
  end
  at = @(v, i) ifelse(i > 0, v(max(i, 1), :), nan(1, size(v, 2)));
  d = struct();
  for f = {'price', 'ad_price', 'paper_share', 'profit', 'ad_payment'}
    w = size(before.(f{1}), 2);
    v = nan(size(all_rows, 1), w);
    for r = 1:size(all_rows, 1)
      v(r, :) = at(after.(f{1}), all_rows(r, 2)) - at(before.(f{1}), all_rows(r, 1));
    end
    d.(strrep(f{1}, 'paper_share', 'readership')) = v;
  end
  [owners, before_profit, after_profit] = owner_union(before, after);
  d.owners = owners;
  d.owner_profit = after_profit - before_profit;
  d.reach = after.reach - before.reach;
  d.total_profit = after.total_profit - before.total_profit;
  d.ad_payments = sum(after.ad_payment) - sum(before.ad_payment);
  d.consumer_surplus = after.consumer_surplus - before.consumer_surplus;
  d.total_surplus = after.total_surplus - before.total_surplus;
  s = struct('before', before, 'after', after, 'paper', all_rows, 'change', d, ...
             'verified', [before.exit_flag == 1, after.exit_flag == 1]);
end

% Prices and profits per paper before and after, two panels, written to file
% as a PNG (without a display too, through gnuplot where that is the toolkit).
function draw_study(s, file, caller)
  rows = s.paper;
  value = @(side, f, i) ifelse(i > 0, side.(f)(max(i, 1)), NaN);
  label = cell(1, size(rows, 1));
  [price, profit] = deal(nan(size(rows, 1), 2));
  for r = 1:size(rows, 1)
    price(r, :) = [value(s.before, 'price', rows(r, 1)), value(s.after, 'price', rows(r, 2))];
    profit(r, :) = [value(s.before, 'profit', rows(r, 1)), value(s.after, 'profit', rows(r, 2))];
    label{r} = ifelse(rows(r, 1) > 0, sprintf('%d', rows(r, 1)), 'new');
  end
  device = '-dpng';
  if exist('OCTAVE_VERSION', 'builtin') && (isempty(getenv('DISPLAY')) || strcmp(graphics_toolkit(), 'gnuplot')) ...
     && any(strcmp(available_graphics_toolkits(), 'gnuplot'))
    state = warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit('gnuplot');
    warning(state);
    device = '-dpngcairo';
  end
  h = figure('visible', 'off');
  set(h, 'paperunits', 'inches', 'paperposition', [0 0 10 3.5]);
  panels = {price, 'cover price'; profit, 'profit per household'};
  for p = 1:2
    subplot(1, 2, p);
    bar(panels{p, 1});
    set(gca, 'xtick', 1:size(rows, 1), 'xticklabel', label, 'fontsize', 8);
    xlabel('paper');
    ylabel(panels{p, 2});
  end
  legend({'before', 'after'}, 'location', 'northeast');
  print(h, file, device, '-r100');
  close(h);
  listing = dir(file);
  if isempty(listing) || listing.bytes == 0
    error('newspaper:badOption', '%s: no figure written to %s', caller, file);
  end
end

function v = ifelse(c, a, b)
  if c
    v = a;
  else
    v = b;
  end
end

% The owner labels of either side, in order of first appearance, with each
% side's profit (0 for an owner absent there).
function [owners, before_profit, after_profit] = owner_union(before, after)
  key = @(o) ifelse(iscell(o), o, num2cell(o));
  a = key(before.owners); b = key(after.owners);
  owners = a(:);
  for j = 1:numel(b)
    if ! any(cellfun(@(x) isequal(x, b{j}), owners))
      owners{end + 1, 1} = b{j};
    end
  end
  before_profit = zeros(numel(owners), 1);
  after_profit = zeros(numel(owners), 1);
  for j = 1:numel(owners)
    i = find(cellfun(@(x) isequal(x, owners{j}), a), 1);
    if ! isempty(i), before_profit(j) = before.owner_profit(i); end
    i = find(cellfun(@(x) isequal(x, owners{j}), b), 1);
    if ! isempty(i), after_profit(j) = after.owner_profit(i); end
  end
  if ! iscell(before.owners) && ! iscell(after.owners)
    owners = cell2mat(owners);
  end
end

% The table of one study.
function print_study(s, k, M)
  if M > 1
    fprintf('Market %d\n', k);
  end
  b = s.before; a = s.after; d = s.change;
  % With standard errors, a fourth column: the change's.
  errors = isfield(d, 'price_se') && ! isempty(d.price_se);
  se = @(name, r) ifelse(errors && isfield(d, [name '_se']), @() sprintf(' %10.2e', d.([name '_se'])(r, end)), ...
                         @() '');
  tail = @(name, r) feval(se(name, r));
  if errors
    fprintf('%-28s %10s %10s %10s %10s\n', '', 'before', 'after', 'change', 's.e.');
  else
    fprintf('%-28s %10s %10s %10s\n', '', 'before', 'after', 'change');
  end
  names = {'Cover price', 'price'; 'Ad price', 'ad_price'; 'Readership', 'paper_share'; 'Profit', 'profit'; ...
           'Ad payments', 'ad_payment'};
  for j = 1:rows(names)
    for r = 1:size(s.paper, 1)
      i = s.paper(r, :);
      v = [side(b.(names{j, 2}), i(1)), side(a.(names{j, 2}), i(2))];
      change = d.(strrep(names{j, 2}, 'paper_share', 'readership'))(r, end);
      name = strrep(names{j, 2}, 'paper_share', 'readership');
      fprintf('%-28s %10s %10s %10s%s\n', sprintf('%s, paper %d', names{j, 1}, r), number(v(1)), number(v(2)), ...
              number(change, true), tail(name, r));
    end
  end
  if size(b.paper_share, 2) == 3
    for t = 1:2
      fprintf('%-28s %10s %10s %10s\n', sprintf('Copies read, type %d', t - 1), ...
              number(sum(b.paper_share(:, t))), number(sum(a.paper_share(:, t))), ...
              number(sum(a.paper_share(:, t)) - sum(b.paper_share(:, t)), true));
    end
  end
  [owners, before_profit, after_profit] = owner_union(b, a);
  for j = 1:numel(before_profit)
    if iscell(owners), label = owners{j}; else, label = sprintf('%g', owners(j)); end
    fprintf('%-28s %10s %10s %10s%s\n', sprintf('Profit, owner %s', label), number(before_profit(j)), ...
            number(after_profit(j)), number(after_profit(j) - before_profit(j), true), tail('owner_profit', j));
  end
  lines = {'Reach', b.reach, a.reach, '', 1; 'Total profit', b.total_profit, a.total_profit, 'total_profit', 1; ...
          'Advertisers'' payments', sum(b.ad_payment), sum(a.ad_payment), 'ad_payments', 1; ...
          'Consumer surplus, type 0', b.consumer_surplus(1), a.consumer_surplus(1), 'consumer_surplus', 1; ...
          'Consumer surplus, type 1', b.consumer_surplus(2), a.consumer_surplus(2), 'consumer_surplus', 2; ...
          'Consumer surplus', b.consumer_surplus(3), a.consumer_surplus(3), 'consumer_surplus', 3; ...
          'Total surplus', b.total_surplus, a.total_surplus, 'total_surplus', 1};
  for j = 1:size(lines, 1)
    fprintf('%-28s %10s %10s %10s%s\n', lines{j, 1}, number(lines{j, 2}), number(lines{j, 3}), ...
            number(lines{j, 3} - lines{j, 2}, true), tail(lines{j, 4}, lines{j, 5}));
  end
  fprintf('%-28s %10s %10s\n', 'Verified equilibrium', yes(s.verified(1)), yes(s.verified(2)));
  if isfield(b, 'equilibria') && isfield(a, 'equilibria')
    fprintf('%-28s %10d %10d\n', 'Distinct equilibria found', numel(b.equilibria), numel(a.equilibria));
  end
end

function v = side(x, i)
  if i > 0
    v = x(i, end);
  else
    v = NaN;
  end
end

function t = number(v, signed)
  if isnan(v)
    t = '-';
  elseif nargin > 1 && signed
    t = sprintf('%+.4f', v);
  else
    t = sprintf('%.4f', v);
  end
end

function t = yes(v)
  t = ifelse(v, 'yes', 'no');
end

%!shared m
%! m = newspaper_market('tau', [0 0 1 1], 'quality', [0.6 0.2 0.4 0], 'rho', 0.45, 'beta_0', -1, ...
%!       'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, ...
%!       'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%!test
%! % A merger of papers 1 and 2: both sides are market_equilibrium's solves,
%! % and the change is after minus before.
%! s = market_study(m, struct('owner', [1 1 3 4]));
%! before = market_equilibrium(m);
%! after = market_equilibrium(m, 'owner', [1 1 3 4]);
%! assert(s.verified, [true true]);
%! assert(isequal(s.before.price, before.price) && isequal(s.after.price, after.price));
%! assert(s.change.price, after.price - before.price);
%!error id=newspaper:badChange market_study(m, struct('owners', [1 1 3 4]))
%!test
%! % The figure of one market is written, also without a display.
%! file = [tempname(), '.png'];
%! market_study(m, struct('owner', [1 1 3 4]), 'figure', file);
%! assert(dir(file).bytes > 0);
%! delete(file);
%!error id=newspaper:badOption market_study([m; m], struct('owner', [1 1 3 4]), 'figure', 'x.png')
%!test
%! % Paper 3 leaves: the errors of the price changes by central differences
%! % of the whole study in alpha; none for the paper that left.
%! s = market_study(m, struct('exit', 3), 'covariance', {0.01, {'alpha'}});
%! h = 1e-6;
%! d = (market_study(setfield(m, 'alpha', m.alpha + h), struct('exit', 3)).change.price - ...
%!      market_study(setfield(m, 'alpha', m.alpha - h), struct('exit', 3)).change.price) / (2 * h);
%! assert(s.change.price_se([1 2 4]), 0.1 * abs(d([1 2 4])), 1e-6);
%! assert(isnan(s.change.price_se(3)));
%!test
%! % Draws: counted, seeded.
%! s = market_study(m, struct('owner', [1 1 3 4]), 'covariance', {0.0001, {'alpha'}}, 'bootstrap', 20, 'seed', 2);
%! assert(s.uncertainty.used, 20);
%! assert(all(s.change.price_se > 0));
%!error id=newspaper:badOption market_study([m; m], struct('owner', [1 1 3 4]), 'covariance', {0.01, {'alpha'}}, 'market', 1)
