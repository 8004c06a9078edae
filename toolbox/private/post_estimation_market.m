% The numeric arrays of a newspaper market struct, checked.
%
%   [a, opt] = post_estimation_market(caller, market, price, taken, args, first)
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
%                                scalars, as the README names them; alpha > 0
%   beta_me, gamma_same_me       scalars, time-of-day model only (absent,
%                                empty or 0 without morning)
%   MC         scalar, or an n-vector of one marginal cost per paper
%
% The market is read as NEWSPAPER_MARKET reads it, by the same code: the same
% checks in the same order and the same messages (named for the caller).
% Values may be of any real numeric class or logical; each number must be
% finite; fields that are not market fields are passed by.  price is one per
% paper, or 'none' (not checked).  args are the caller's name/value options,
% from argument number first on, read by POST_ESTIMATION_STEPS('options',
% taken, ...) (names in any case); opt holds them.  Three options are checked
% here when the caller takes them: 'owner' and 'ad_group' ([] for one per
% paper, or n labels, numbers or a cell array of text: papers with one label
% share an owner or an advertising group; any groups, one of some papers a
% joint operating agreement) and 'cost' (a scalar or one value per paper,
% replacing market.MC).
%
% The result a has fields tau, morning ([] in the plain model), rho, theta
% (the 10 or 12 values the plug-ins take, MC left 0), quality, cost (n x 1),
% price (n x 1), owner and ad_group (dense ids 1, 2, ... in order of first
% appearance), owners (the owner labels in that order: a column of numbers,
% or a cell column of text), num_paper, daypart.  Every fault is an error with an
% identifier: newspaper:badMarket (naming the field), newspaper:badPrice,
% newspaper:badOwner, newspaper:badAdGroup, newspaper:badCost,
% newspaper:badOption.

function [a, opt] = post_estimation_market(caller, market, price, taken, args, first)
  % The market first, then the options, as MARKET_EQUILIBRIUM reads them.
  [a.tau, a.morning, a.rho, a.theta, a.quality, a.cost] = post_estimation_steps('engine', caller, 0, market);
  opt = post_estimation_steps('options', taken, args, caller, first);
  n = numel(a.tau);
  a.num_paper = n;
  a.daypart = ! isempty(a.morning);
  a.price = [];
  if ! (ischar(price) && strcmp(price, 'none'))
    a.price = post_estimation_steps('vector', price, n, 'the price', caller, 'newspaper:badPrice', false);
  end
  a.owner = (1:n)';
  a.owners = (1:n)';
  a.ad_group = (1:n)';
  if isfield(opt, 'owner')
    [a.owner, a.owners] = ids(opt.owner, n, 'owner', caller, 'newspaper:badOwner');
  end
  if isfield(opt, 'ad_group')
    a.ad_group = ids(opt.ad_group, n, 'ad_group', caller, 'newspaper:badAdGroup');
  end
  if isfield(opt, 'cost') && ! isempty(opt.cost)
    a.cost = post_estimation_steps('vector', opt.cost, n, 'option ''cost''', caller, 'newspaper:badCost', true);
  end
end

% Labels (numbers, or a cell array of text) to dense ids in order of first
% appearance, and the labels in that order; [] gives one per paper.
function [d, labels] = ids(x, n, name, caller, id)
  if isempty(x)
    d = (1:n)';
    labels = d;
    return;
  end
  if iscell(x)
    if ! (iscellstr(x) && isvector(x) && numel(x) == n && all(cellfun('size', x, 1) <= 1))
      error(id, '%s: option ''%s'' as a cell array should hold one text per paper, %d in all', caller, name, n);
    end
    v = x(:);
  else
    v = post_estimation_steps('vector', x, n, sprintf('option ''%s''', name), caller, id, false);
    if all(v == 1) || isequal(v, (1:n)')  % already dense ids in order of first appearance
      d = v;
      labels = v(1:max(v));
      return;
    end
  end
  [~, first, d] = unique(v, 'first');
  [~, order] = sort(first);
  relabel(order) = 1:numel(order);
  d = relabel(d(:));
  d = d(:);
  labels = v(sort(first));
  labels = labels(:);
end
