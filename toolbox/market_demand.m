% Demand, ad prices and profits of a newspaper market.
%
%   d = market_demand(market, price)
%   d = market_demand(market, price, 'owner', owner, 'ad_group', group, ...
%                     'cost', c)
%
% Evaluates a market (a struct; see NEWSPAPER_MARKET) at given cover prices:
% the demand quantities of DEMAND and DAYPART_READERSHIP, under the same
% names, and the advertising prices and profits for an ownership and
% advertising groups as in MARKET_EQUILIBRIUM.  price is one price for every
% paper or n prices.
%
% Options
%   'owner'     n labels (numbers, or a cell array of text), for
%               owner_profit.  Default 1:n.
%   'ad_group'  n labels: papers with one label sell advertising jointly.
%               Default 1:n.
%   'cost'      marginal cost of each paper, one or n values, for the
%               profits.  Default market.MC (which may be n values too).
%
% Result (a struct; B = 2^n reading sets, ordered as in DEMAND)
%   price               n x 1    the prices
%   reach_tau0          2 x 1    share of type-0 and type-1 households that
%                                read a paper with tau 0 (NaN: none)
%   reach_tau1          2 x 1    the same for tau 1
%   paper_share         n x 3    readership: type 0, type 1, all households
%   bundle_share        (B-1)x3  share choosing each non-empty reading set
%   bundle_composition  (B-1)xn  0 not in the set, 1 in it with tau 0, 2 with
%                                tau 1
%   bundle_utility      B x 2    utility of every reading set (type 0, 1)
%   nonreader_share     3 x 1    share reading no paper (type 0, 1, all)
%   reach               1 x 1    share reading any paper
%   ad_price            n x 1    advertising price per reader
%   profit              n x 1    profit of each paper
%   owner_profit        k x 1    profit of each owner, in the order of the
%                                owner labels' first appearance
%   total_profit        1 x 1    sum of the profits
%   owner, ad_group     n x 1    the labels of each paper as given
%   owners              k x 1    the owner labels in the order of owner_profit
%
% Errors carry the identifiers newspaper:badMarket, newspaper:badPrice,
% newspaper:badOwner, newspaper:badAdGroup, newspaper:badCost,
% newspaper:badOption and newspaper:badArguments; a call that cannot fit in
% the memory there is ends before the arrays of the reading sets with
% newspaper:outOfMemory, as in MARKET_EQUILIBRIUM.  Warnings:
% newspaper:largeMarket above 20 papers (every evaluation enumerates the 2^n
% reading sets), newspaper:unknownField for a struct field left out.  Ctrl-C
% stops a call and assigns no result.
%
% Example (a check of an equilibrium: moving paper 1's price lowers its
% owner's profit):
%   r = market_equilibrium(market, 'owner', [1 1 2 3]);
%   d = market_demand(market, r.price + [0.01; 0; 0; 0], 'owner', r.owner);
%   d.owner_profit(1) < r.owner_profit(1)      % true
%
% See also NEWSPAPER_MARKET, MARKET_EQUILIBRIUM, DEMAND, DAYPART_READERSHIP,
% BATCH_DEMAND, MARKET_RESPONSES.

%!shared market, theta
%! market = newspaper_market('tau', [0 0 1 1], 'quality', [0.6 0.2 0.4 0], 'rho', 0.45, 'beta_0', -1.0, ...
%!     'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%!     'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%! theta = [-1.0 2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2];
%!test
%! % DEMAND's results under their names, and EQUILIBRIUM's evaluation at given prices.
%! p = [0.3 0.25 0.3 0.2];
%! d = market_demand(market, p);
%! [r0, r1, S, sb, comp, u, none] = demand([0 0 1 1], 0.45, theta, p, [0.6 0.2 0.4 0], 1);
%! assert(isequal(d.reach_tau0, r0) && isequal(d.paper_share, S) && isequal(d.bundle_share, sb));
%! assert(isequal(d.bundle_composition, comp) && isequal(d.bundle_utility, u) && isequal(d.nonreader_share, none));
%! [profit, ~, ad_price] = equilibrium([0 0 1 1], 0.45, theta, p, [0.6 0.2 0.4 0], 1, 0, 0, 1);
%! assert(d.profit, profit, 1e-15);
%! assert(d.ad_price, ad_price, 1e-15);
%!test
%! % One advertising group of every paper: EQUILIBRIUM's joint advertising price.
%! p = [0.3 0.25 0.3 0.2];
%! d = market_demand(market, p, 'ad_group', [1 1 1 1]);
%! [~, ~, ad_price] = equilibrium([0 0 1 1], 0.45, theta, p, [0.6 0.2 0.4 0], 1, 0, 1, 1);
%! assert(d.ad_price, ad_price, 1e-15);
%!error id=newspaper:badPrice market_demand(market, [1 2])
%!error id=newspaper:badArguments market_demand(market)
