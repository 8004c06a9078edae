% Equilibrium prices of a newspaper market at given costs.
%
%   e = cost_equilibrium(market)
%   e = cost_equilibrium(market, 'cost', c, 'owner', o, 'ad_group', g, ...
%                        'start', p0, 'tol', t, 'max_evaluations', k)
%
% The cover prices at which every owner's prices maximize the sum of its papers'
% profits (p(k) + A(k) - c(k)) S(k), with a marginal cost c(k) of its own for
% each paper, found by the price search of the equilibrium plug-ins (markup
% steps, then MINPACK's hybrid method on the conditions divided by readership,
% with their exact Jacobian) and verified: the conditions vanish, every paper is
% read, and each owner's profit is locally concave in its own prices.  With
% costs from IMPLIED_COSTS and the same ownership it returns the prices the
% costs came from; with another ownership it is a counterfactual.  market is a
% struct of the market's fields, as NEWSPAPER_MARKET makes it: tau and quality
% (one per paper), rho, beta_0, alpha (positive), beta_1, beta_2, beta_3,
% gamma_same, gamma_diff, a_h, a_l and MC (a scalar or one per paper); a
% nonempty morning (0 or 1 per paper) with beta_me and gamma_same_me selects the
% time-of-day model.  Options (names in any case, numbers of any real numeric
% class):
%   'cost'             scalar or one per paper (default market.MC)
%   'owner'            owner of each paper's cover price, as in IMPLIED_COSTS
%                      (default 1:n, competitive)
%   'ad_group'         advertising groups as in MARKET_RESPONSES
%   'start'            first start prices (default cost + 1/alpha); when the
%                      point reached is not verified, the search goes on
%                      from the costs, one markup above them, and each paper
%                      at its cost with the others three markups above, then
%                      (while none is verified) points of a Halton sequence
%                      between cost - max(a_h, a_l) and cost + 3/alpha, up to
%                      20 starts in all
%   'tol'              tolerance on the relative step, default sqrt(eps); it
%                      only says where the solver stops: each point is then
%                      polished by Newton steps and verified against the
%                      same threshold whatever 'tol' is
%   'max_evaluations'  per start, default 100*(n+1)
%
% Fields of e: price, ad_price (n x 1), readership (n x 3: type 0, type 1,
% all), profit (n x 1), owner_profit (k x 1, owners numbered in order of
% first appearance), cost (n x 1), exit_flag, message, evaluations, starts,
% residual (max |condition|), scaled_residual (max |condition / readership|),
% threshold (the largest scaled residual accepted, 64*sqrt(eps)*max(1,
% max |price|)), verified.
%   exit_flag  1  a verified equilibrium (under one owner of every paper the
%                 most profitable one found)
%              0  the evaluation limit stopped the search short of one
%             -2  the conditions do not vanish, or a paper is not read, or
%                 the conditions or their Jacobian are not finite
%             -3  they vanish, but some owner's profit is not locally maximal
% When no start gives a verified point, the point reached from the first start
% is reported.
%
% Errors (identifiers) as in IMPLIED_COSTS, and newspaper:badOption (an option,
% 'start' of the wrong size among them).
%
% Example
%   m = struct('tau', [0 1], 'rho', 0.45, 'quality', [0.6 0.4], ...
%              'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, ...
%              'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%              'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%   e = cost_equilibrium(m, 'cost', [0.2 0.3]);
%   e.price
%
% See also MARKET_EQUILIBRIUM, BATCH_COST_EQUILIBRIUM, IMPLIED_COSTS,
% MARKET_RESPONSES, CONSUMER_SURPLUS, ESTIMATE_DEMAND.

function e = cost_equilibrium(market, varargin)
  if nargin < 1
    error('newspaper:badOption', 'cost_equilibrium: a market is needed');
  end
  taken = {'cost', [], 'any'; 'owner', [], 'any'; 'ad_group', [], 'any'; 'start', [], 'any'; ...
          'tol', sqrt(eps), 'tol'; 'max_evaluations', [], {'count', 1, 1e9}};
  [a, opt] = post_estimation_market('cost_equilibrium', market, 'none', taken, varargin, 2);
  n = a.num_paper;
  if isempty(opt.start)
    start = a.cost + 1 / a.theta(2);
  else
    start = post_estimation_steps('vector', opt.start, n, 'option ''start''', 'cost_equilibrium', ...
                                  'newspaper:badOption', false);
  end
  k = opt.max_evaluations;
  if isempty(k)
    k = 100 * (n + 1);
  end
  [price, ad_price, share, profit, r] = post_estimation_steps('engine', 'cost_equilibrium', 5, a.tau, a.morning, ...
      a.rho, a.theta, a.quality, start, a.owner, a.ad_group, a.cost, [], [opt.tol, k]);
  switch r(1)
    case 1
      message = 'verified equilibrium: the conditions vanish and each owner''s profit is locally maximal';
    case 0
      message = 'stopped by the evaluation limit short of an equilibrium';
    case -2
      message = 'not an equilibrium: the conditions do not vanish, or a paper is not read';
    otherwise
      message = 'not an equilibrium: the conditions vanish but some owner''s profit is not locally maximal';
  end
  owner_profit = accumarray(a.owner, profit);
  e = struct('price', price, 'ad_price', ad_price, 'readership', share, 'profit', profit, ...
             'owner_profit', owner_profit, 'cost', a.cost, 'exit_flag', r(1), 'message', message, ...
             'evaluations', r(2), 'starts', r(3), 'residual', r(4), 'scaled_residual', r(5), ...
             'threshold', r(6), 'verified', r(1) == 1);
end

%!shared m
%! m = struct('tau', [0 0 1], 'rho', 0.45, 'quality', [0.6 0.2 0.4], 'beta_0', -1, 'alpha', 2.5, ...
%!            'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%!            'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%!test
%! % One cost for every paper: the competitive prices of the equilibrium
%! % plug-in, found by its own search.
%! e = cost_equilibrium(m);
%! [~, price] = equilibrium(m.tau, 0.45, [-1 2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2], 0.2, m.quality, 0, 0, 0, 1);
%! assert(e.exit_flag, 1);
%! assert(e.price, price, 1e-7);
%!test
%! % Costs per paper and a merger: moving either merged price lowers the
%! % owner's profit.
%! e = cost_equilibrium(m, 'cost', [0.2 0.3 0.25], 'owner', [1 1 2]);
%! assert(e.exit_flag, 1);
%! for j = 1:2
%!   for step = [-1e-3 1e-3]
%!     q = e.price + step * ((1:3)' == j);
%!     d = market_responses(m, q);
%!     profit = (q + d.ad_price - [0.2; 0.3; 0.25]) .* d.readership(:, 3);
%!     assert(sum(profit(1:2)) < e.owner_profit(1));
%!   end
%! end
