% Marginal costs of a newspaper market implied by prices.
%
%   c = implied_costs(market, price)
%   c = implied_costs(market, price, 'owner', o, 'ad_group', g, ...
%                     'per', 'owner')
%
% The marginal costs at which the observed cover prices price satisfy the
% pricing conditions of the given ownership: each owner sets its papers' prices
% to maximize the sum of their profits (p(k) + A(k) - c(k)) S(k), with the
% response of advertising prices included.  The conditions are linear in the
% costs; each is divided by its paper's readership (money per copy) and the
% system is solved by Householder QR.  market is a struct of the market's
% fields, as NEWSPAPER_MARKET makes it: tau and quality (one per paper), rho,
% beta_0, alpha (positive), beta_1, beta_2, beta_3, gamma_same, gamma_diff, a_h,
% a_l and MC (a scalar or one per paper); a nonempty morning (0 or 1 per paper)
% with beta_me and gamma_same_me selects the time-of-day model (MC is not used
% here).  Options (names in any case):
%   'owner'     owner of each paper's cover price, any labels (numbers, or a
%               cell array of text): 1:n (default) is competitive pricing,
%               all ones one owner of every paper, [1 1 2 3] (or [7 7 8 9],
%               or {'A', 'A', 'B', 'C'}) a merger of papers 1 and 2
%   'ad_group'  advertising groups as in MARKET_RESPONSES (default one per
%               paper; a group of some papers is a joint operating agreement)
%   'per'       'paper' (default): a cost per paper, n equations in n costs;
%               'owner': one cost per owner, the least-squares solution of its
%               papers' conditions
%
% Fields of c:
%   cost        n x 1  each paper's implied cost (its owner's with 'per'
%                      'owner')
%   owner_cost  k x 1  each owner's cost ('per' 'owner'; [] otherwise), owners
%                      in order of first appearance in 'owner' (the order of
%                      every per-owner result)
%   owner       n x 1  those owner numbers
%   owners      k x 1  the owners' labels in that order (numbers, or a cell
%                      column of text)
%   ad_price    n x 1  advertising price per reader at the prices
%   readership  n x 1  S(i), all households
%   markup      n x 1  p(i) - cost(i)
%   margin      n x 1  p(i) + A(i) - cost(i), profit per reader
%   conditions  n x 1  the pricing conditions at the implied costs, divided by
%                      readership: 0 up to rounding per paper; with 'per'
%                      'owner' what one cost per owner leaves unexplained
%   residual    scalar max(abs(conditions))
%   rcond       scalar reciprocal condition number of the solved system's
%                      triangular factor (1-norm)
% A solve at the implied costs (COST_EQUILIBRIUM with 'cost', c.cost and the
% same ownership) returns the observed prices, when they are an equilibrium
% there (each owner's profit locally maximal).
%
% The system is ill-conditioned when an owner's papers are read together
% (strong complements: households read all of them or none), since only the
% sum of their costs then shows in the prices.
%
% Errors and warnings (identifiers): newspaper:singularCosts when rcond is
% below eps (for example an alpha so small that prices do not move demand in
% double precision; alpha <= 0 is refused with the market, newspaper:badMarket);
% newspaper:unreadPaper when a paper has no readers at the prices; warning
% newspaper:illConditionedCosts when rcond is below 1e-8; warning
% newspaper:inconsistentCosts when 'per' 'owner' leaves a residual above
% 64*sqrt(eps)*max(1, max(abs(price))), the largest an equilibrium solve
% accepts.  Argument errors as in MARKET_RESPONSES, and newspaper:badOwner.
%
% Standard errors: 'covariance' (the estimate of ESTIMATE_DEMAND, or
% {V, names}), with 'level', 'market', 'covariates', 'robust', 'readership',
% 'bootstrap' and 'seed', adds X_se and X_ci beside each result X
% (cost, markup; with 'per' 'owner' also owner_cost_se and owner_cost_ci,
% the least squares' costs moving through its normal equations), and
% c.derivatives, which COST_EQUILIBRIUM takes on when c is its 'cost'.
%
% Example
%   m = struct('tau', [0 1], 'rho', 0.45, 'quality', [0.6 0.4], ...
%              'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, ...
%              'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%              'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%   c = implied_costs(m, [0.3 0.35]);
%   c.cost                % the costs of competitive pricing at these prices
%
% See also BATCH_IMPLIED_COSTS, MARKET_RESPONSES, COST_EQUILIBRIUM,
% INVERT_QUALITY, ESTIMATE_DEMAND.

function c = implied_costs(market, price, varargin)
  if nargin < 2
    error('newspaper:badOption', 'implied_costs: a market and its prices are needed');
  end
  [varargin, u] = parameter_uncertainty('options', 'implied_costs', varargin, market);
  taken = {'owner', [], 'any'; 'ad_group', [], 'any'; 'per', 'paper', {'choice', 'paper', 'owner'}};
  [a, opt] = post_estimation_market('implied_costs', market, price, taken, varargin, 3);
  per_owner = strcmp(opt.per, 'owner');
  [cost, owner_cost, conditions, info, ad_price, share] = post_estimation_steps('engine', 'implied_costs', 2, ...
      a.tau, a.morning, a.rho, a.theta, a.quality, a.price, a.owner, a.ad_group, [], [], double(per_owner));
  [id, message, warnings] = post_estimation_steps('costs_outcome', info, share, per_owner, a.price, 'implied_costs');
  if ! isempty(id)
    error(id, '%s', message);
  end
  for k = 1:size(warnings, 1)
    warning(warnings{k, 1}, '%s', warnings{k, 2});
  end
  c = struct('cost', cost, 'owner_cost', owner_cost, 'owner', a.owner, 'owners', {a.owners}, 'ad_price', ad_price, ...
             'readership', share, 'markup', a.price - cost, 'margin', a.price + ad_price - cost, ...
             'conditions', conditions, 'residual', info(3), 'rcond', info(2));
  if ! isempty(u)
    c = parameter_uncertainty('single', u, 2 + 5 * per_owner, a, c);
  end
end

%!shared m
%! m = struct('tau', [0 0 1], 'rho', 0.45, 'quality', [0.6 0.2 0.4], 'beta_0', -1, 'alpha', 2.5, ...
%!            'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%!            'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%!test
%! % The costs an equilibrium was solved at come back from its prices, for
%! % competitive pricing and for a merger of papers 1 and 2.
%! for owner = {[1 2 3], [1 1 2]}
%!   e = cost_equilibrium(m, 'cost', [0.2 0.3 0.25], 'owner', owner{1});
%!   c = implied_costs(m, e.price, 'owner', owner{1});
%!   assert(c.cost, [0.2; 0.3; 0.25], 1e-7);
%! end
%!error id=newspaper:badOwner implied_costs(m, [0.3 0.3 0.3], 'owner', [1 2])
%!test
%! % One cost per owner: its derivative in alpha by central differences.
%! p = [0.3 0.32 0.3];
%! o = {'owner', [1 1 2], 'per', 'owner'};
%! warning('off', 'newspaper:inconsistentCosts', 'local');
%! c = implied_costs(m, p, o{:}, 'covariance', {0.01, {'alpha'}});
%! h = 1e-6;
%! d = (implied_costs(setfield(m, 'alpha', 2.5 + h), p, o{:}).owner_cost - ...
%!      implied_costs(setfield(m, 'alpha', 2.5 - h), p, o{:}).owner_cost) / (2 * h);
%! assert(c.owner_cost_se, 0.1 * abs(d), 1e-7);
%! assert(c.cost_se, c.owner_cost_se([1 1 2]), 0);
