% POST_ESTIMATION_MARKET  The numeric arrays of a newspaper market struct, checked.
%
%   [a, opt] = post_estimation_market(caller, market, price, defaults, args)
%
% Used by MARKET_RESPONSES, IMPLIED_COSTS, INVERT_QUALITY, CONSUMER_SURPLUS
% and COST_EQUILIBRIUM to check their arguments and to hand the market to the
% post_estimation_mex MEX file as numbers.  A market is a struct with fields
%
%   tau        n-vector of 0/1   affiliation of each paper
%   morning    n-vector of 0/1   morning papers; its presence (not empty)
%                                selects the time-of-day model
%   rho        scalar in [0, 1]  share of type-1 households
%   quality    n-vector          quality term of each paper
%   beta_0, alpha, beta_1, beta_2, beta_3, gamma_same, gamma_diff, a_h, a_l
%                                scalars, as the README names them
%   beta_me, gamma_same_me       scalars, time-of-day model only
%   MC         scalar, or an n-vector of one marginal cost per paper
%
% Logical and integer values are accepted where a number is.  price is one
% per paper, or 'none' (not checked).  args are the caller's name/value options; defaults is a
% struct of the options it takes, with their default values, returned in opt.
% Three options are checked here when the caller takes them: 'owner' and
% 'ad_group' ([] for one per paper, or an n-vector of labels: papers with one
% label share an owner or an advertising group) and 'cost' (a scalar or one
% value per paper, replacing market.MC).
%
% The result a has fields tau, morning ([] in the plain model), rho, theta
% (the 10 or 12 values the plug-ins take, MC left 0), quality, cost (n x 1),
% price (n x 1), owner and ad_group (dense ids 1, 2, ... in order of first
% appearance), num_paper, daypart.  Every fault is an error with an
% identifier: newspaper:badMarket (naming the field), newspaper:badPrice,
% newspaper:badOwner, newspaper:badAdGroup, newspaper:badCost,
% newspaper:badOption.

function [a, opt] = post_estimation_market(caller, market, price, defaults, args)
  opt = parse_options(defaults, args, caller);
  if ! (isstruct(market) && isscalar(market))
    error('newspaper:badMarket', '%s: the market should be a struct (one market)', caller);
  end
  a.daypart = isfield(market, 'morning') && ! isempty(market.morning);
  a.tau = column(market, 'tau', caller);
  n = numel(a.tau);
  if n < 1 || n > 26
    error('newspaper:badMarket', '%s: market.tau should have 1 to 26 papers, not %d', caller, n);
  end
  if any(a.tau != 0 & a.tau != 1)
    error('newspaper:badMarket', '%s: every market.tau should be 0 or 1 (the affiliation of a paper)', caller);
  end
  a.num_paper = n;
  a.morning = [];
  if a.daypart
    a.morning = column(market, 'morning', caller);
    if numel(a.morning) != n || any(a.morning != 0 & a.morning != 1)
      error('newspaper:badMarket', '%s: market.morning should be %d values, each 0 or 1', caller, n);
    end
  end
  a.quality = column(market, 'quality', caller);
  if numel(a.quality) != n
    error('newspaper:badMarket', '%s: market.quality should have %d values, one per paper', caller, n);
  end
  a.rho = scalar_field(market, 'rho', caller);
  if a.rho < 0 || a.rho > 1
    error('newspaper:badMarket', '%s: market.rho should be in [0, 1] (a share of households)', caller);
  end
  if a.daypart
    names = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', ...
             'gamma_same_me', 'a_h', 'a_l'};
  else
    names = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'gamma_same', 'gamma_diff', 'a_h', 'a_l'};
  end
  % Scalars inline: a function call per field would cost more than the solve.
  a.theta = zeros(1, numel(names) + 1);
  for k = 1:numel(names)
    if isfield(market, names{k})
      v = market.(names{k});
      if (isnumeric(v) || islogical(v)) && isscalar(v) && isreal(v) && ! issparse(v) && isfinite(v)
        a.theta(k) = double(v);
        continue;
      end
    end
    scalar_field(market, names{k}, caller);  % says what is wrong
  end
  a.cost = column(market, 'MC', caller);
  if numel(a.cost) == 1
    a.cost = a.cost * ones(n, 1);
  elseif numel(a.cost) != n
    error('newspaper:badMarket', '%s: market.MC should be a scalar or %d values, one per paper', caller, n);
  end

  a.price = [];
  if ! (ischar(price) && strcmp(price, 'none'))
    a.price = numbers(price, 'the price', caller, 'newspaper:badPrice');
    if numel(a.price) != n
      error('newspaper:badPrice', '%s: the price should have %d values, one per paper', caller, n);
    end
  end
  a.owner = (1:n)';
  a.ad_group = (1:n)';
  if isfield(opt, 'owner')
    a.owner = ids(opt.owner, n, 'owner', caller, 'newspaper:badOwner');
  end
  if isfield(opt, 'ad_group')
    a.ad_group = ids(opt.ad_group, n, 'ad_group', caller, 'newspaper:badAdGroup');
    % Groups of some papers need the ownership system; one per paper and one
    % for all are the two regimes of the plug-ins.
    if n > 1 && max(a.ad_group) != 1 && max(a.ad_group) != n
      error('newspaper:badAdGroup', ['%s: advertising groups should be one per paper or one for all ' ...
                                     'papers (groups of some papers are not supported yet)'], caller);
    end
  end
  if isfield(opt, 'cost') && ! isempty(opt.cost)
    a.cost = numbers(opt.cost, 'the cost', caller, 'newspaper:badCost');
    if numel(a.cost) == 1
      a.cost = a.cost * ones(n, 1);
    elseif numel(a.cost) != n
      error('newspaper:badCost', '%s: the cost should be a scalar or %d values, one per paper', caller, n);
    end
  end
end

function opt = parse_options(opt, args, caller)
  if mod(numel(args), 2) != 0
    error('newspaper:badOption', '%s: options come in name/value pairs', caller);
  end
  for k = 1:2:numel(args)
    name = args{k};
    if ! ischar(name)
      error('newspaper:badOption', '%s: option names are strings (options: %s)', caller, ...
            strjoin(fieldnames(opt)', ', '));
    elseif ! isfield(opt, name)
      error('newspaper:badOption', '%s: unknown option ''%s'' (options: %s)', caller, name, ...
            strjoin(fieldnames(opt)', ', '));
    end
    opt.(name) = args{k + 1};
  end
end

function v = numbers(x, what, caller, id)
  if ! ((isnumeric(x) || islogical(x)) && isreal(x) && ! issparse(x) && (isempty(x) || isvector(x)))
    error(id, '%s: %s should be a real numeric vector', caller, what);
  end
  v = double(x(:));
  if ! all(isfinite(v))
    error(id, '%s: %s should be finite', caller, what);
  end
end

function v = column(market, name, caller)
  if ! isfield(market, name)
    error('newspaper:badMarket', '%s: the market has no field %s', caller, name);
  end
  v = numbers(market.(name), ['market.' name], caller, 'newspaper:badMarket');
  if isempty(v)
    error('newspaper:badMarket', '%s: market.%s is empty', caller, name);
  end
end

function v = scalar_field(market, name, caller)
  v = column(market, name, caller);
  if numel(v) != 1
    error('newspaper:badMarket', '%s: market.%s should be a scalar', caller, name);
  end
end

% Labels to dense ids in order of first appearance; [] gives one per paper.
function d = ids(x, n, name, caller, id)
  if isempty(x)
    d = (1:n)';
    return;
  end
  v = numbers(x, ['the ' name], caller, id);
  if numel(v) != n
    error(id, '%s: %s should have %d values, one per paper', caller, name, n);
  end
  if all(v == 1) || isequal(v, (1:n)')
    d = v;
    return;
  end
  [~, first, d] = unique(v, 'first');
  [~, order] = sort(first);
  relabel(order) = 1:numel(order);
  d = relabel(d(:));
  d = d(:);
end
