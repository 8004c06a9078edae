% Equilibrium prices of a newspaper market, any ownership.
%
%   result = market_equilibrium(market)
%   result = market_equilibrium(market, 'owner', owner, 'ad_group', group, ...
%                               'cost', c, ...)
%
% Solves for the equilibrium cover prices of a market (a struct; see
% NEWSPAPER_MARKET), in the plain model or, when the market has 'morning', the
% time-of-day model, for any ownership of the cover prices, any grouping of
% the advertising sales and a marginal cost per paper, and checks that the
% point found is an equilibrium.  COST_EQUILIBRIUM is this function under
% another name (the same options and results).
%
% Ownership.  Owner o sets the prices of its papers to maximise the sum of
% their profits, profit(i) = (p(i) + A(i) - c(i)) * S(i).  The papers of an
% advertising group sell advertising jointly at one price per reader,
%   A(g) = a_l + (a_h - a_l) * E(g) / T(g),
% T(g) the group's total readership, E(g) the share of households that read
% at least one of its papers and none outside it.  One owner (and group) per
% paper is the competitive regime of EQUILIBRIUM, one owner (group) of every
% paper its joint regime; anything between is a merger, a chain or a joint
% operating agreement.  The conditions and their Jacobian are exact.
%
% Options (name/value pairs, names in any case; n = number of papers)
%   'owner'            n labels, numbers ([7 7 8 9]) or a cell array of text
%                      ({'Post', 'Post', 'Star', 'Sun'}): the owner of each
%                      paper's cover price.  Default 1:n (competitive);
%                      ones(1, n) is one owner of every price.
%   'ad_group'         n labels as 'owner': the advertising group of each
%                      paper.  Default 1:n (each paper sells its own); a
%                      group of some papers is a joint operating agreement.
%   'cost'             marginal cost of each paper, one number or n.
%                      Default market.MC, which may be n values too.
%   'start'            one price or n prices to start from.  Default the
%                      costs.
% An empty value ([]) of 'owner', 'ad_group', 'cost' or 'start' is its default.
%   'tol'              the solver's tolerance on the relative step, between
%                      0 and 1.  Default sqrt(eps) = 1.49e-8.  It only says
%                      where the solver stops: every point is then polished
%                      by Newton steps and verified against the same
%                      threshold, whatever 'tol' is.
%   'max_evaluations'  evaluations of the conditions by the solver, per
%                      start.  Default 100*(n+1).
%   'display'          'off' (default), 'final' (one line per start and a
%                      summary) or 'iter' (also one line per evaluation:
%                      start, evaluation, max |G| and max |G/S|).
%   'starts'           number of starts, 1 to 10000.  Default 1.
% Values may be of any real numeric class; the counts 'max_evaluations' and
% 'starts' are whole numbers, not logical.
%
% Starts.  The first start is 'start'; the next are all papers at their costs
% c, all at c + 1/alpha, then (two or more papers) each paper at its cost with
% the others at c + 3/alpha (every paper up to eight, then eight spread over
% the market), then points of a Halton sequence between c - max(a_h, a_l, 0)
% and c + 3/alpha.  From each start the search first polishes the start itself
% by Newton steps (a start at an equilibrium ends there), then takes up to 50
% markup steps p <- p + (G/S)/alpha, stopped where they begin to diverge, then
% the hybrid Powell method (cminpack hybrj) on the conditions per unit of
% readership G/S, then Newton steps to the root; if that fails, the plain
% markup steps, and then a common price level found by bisection as the start
% of a further solve.  A fixed start equal to 'start' is left out.  When no
% start so far gives a verified equilibrium the solve goes on through the
% fixed starts above and then Halton points, up to 20 starts in all, whatever
% 'starts' says.  One owner of every paper (and a market of one paper) always
% goes through every fixed start: the point reported is its most profitable
% maximum found.
%
% Result (a struct)
%   price          n x 1  cover prices
%   ad_price       n x 1  advertising price per reader of each paper
%   paper_share    n x 3  readership S(i): type 0, type 1, all households
%   reach          1 x 1  share of households that read any paper
%   profit         n x 1  profit of each paper, per household of the market
%   owner_profit   k x 1  profit of each owner, in the order of the owner
%                         labels' first appearance (see owners)
%   total_profit   1 x 1  sum of the profits
%   exit_flag      1 x 1  what the solve found, as the host's fsolve reports:
%                          1  a verified equilibrium: every paper read, the
%                             conditions per unit of readership within the
%                             threshold below, and each owner's profit
%                             locally maximal in its own prices (its block of
%                             the Jacobian, symmetrised, negative definite)
%                          0  no verified equilibrium; the solver stopped at
%                             max_evaluations
%                         -2  no verified equilibrium: the conditions do not
%                             vanish at the point returned, a paper is not
%                             read, or the conditions or their Jacobian are
%                             not finite there
%                         -3  no verified equilibrium: the conditions vanish
%                             at the point returned, but some owner's profit
%                             is not locally maximal (a saddle or a minimum)
%   message        text   the exit flag in words, with the figures (where a
%                         paper has no readers it names the paper)
%   diagnostics    struct verified (logical), scaled_residual (max |G/S|;
%                         NaN where a paper has no readers), residual
%                         (max |G|), threshold (the largest
%                         scaled_residual accepted:
%                         64*sqrt(eps)*max(1, max |price|), whatever 'tol'),
%                         shares_positive,
%                         second_order (logicals), evaluations (of the
%                         conditions, every start and check included),
%                         starts (run)
%   equilibria     e x 1  struct array: every distinct verified equilibrium
%                         found, the most total profit first (the order found
%                         breaks ties), with fields price, ad_price,
%                         paper_share, reach, profit, owner_profit,
%                         total_profit and scaled_residual
%   owner, ad_group n x 1 the labels of each paper as given (numbers, or a
%                         cell column of text)
%   owners         k x 1  the owner labels in the order of owner_profit
%   cost           n x 1  the marginal costs used
%   consumer_surplus 3 x 1 consumer surplus at the prices: type 0, type 1,
%                         all households (as CONSUMER_SURPLUS)
% The first fields are those of equilibria(1) when there is one, otherwise of
% the best point reached.  A verified equilibrium is local (for a joint owner
% a local maximum of its profit): use 'starts' to look for others.
%
% Errors and warnings carry identifiers: newspaper:badMarket (a market
% field), newspaper:badOwner, newspaper:badAdGroup, newspaper:badCost (the
% options 'owner', 'ad_group', 'cost'), newspaper:badOption (any other
% option), newspaper:badArguments (counts);
% the warnings newspaper:notVerified (exit_flag not 1; the message),
% newspaper:unknownField, which warning('off', id) silences.  At most 500
% papers (200 in the time-of-day model): from 8 papers on the market is
% priced by class counts, in polynomial time.  Before its arrays a call
% compares a bound on what it needs with the memory there is (as EQUILIBRIUM
% does, NEWSPAPER_MEMORY_LIMIT included) and ends with newspaper:outOfMemory,
% "This call needs X of memory, but only Y is available (...)." when it
% cannot fit.
% Ctrl-C stops a solve within a fraction of a second, frees it and assigns
% no result.
%
% Example (the market of NEWSPAPER_MARKET's example):
%   merger = market_equilibrium(market, 'owner', [1 1 2 3]); % 1, 2 merge
%   joa = market_equilibrium(market, 'ad_group', [1 1 2 3]); % joint ads
%   [merger.price joa.price], merger.exit_flag               % exit_flag = 1
%
% See also COST_EQUILIBRIUM, NEWSPAPER_MARKET, MARKET_DEMAND, IMPLIED_COSTS,
% EQUILIBRIUM, DAYPART_PRICING, BATCH_EQUILIBRIUM, MARKET_STUDY.

%!shared market
%! market = newspaper_market('tau', [0 0 1 1], 'quality', [0.6 0.2 0.4 0], 'rho', 0.45, 'beta_0', -1.0, ...
%!     'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%!     'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%!test
%! % The competitive extreme: the prices of EQUILIBRIUM's example.
%! r = market_equilibrium(market);
%! assert(r.exit_flag, 1);
%! assert(r.price, [0.260423; 0.233657; 0.277370; 0.249517], 5e-7);
%!test
%! % A merger of papers 1 and 2: each owner's profit falls when one of its
%! % prices moves a little either way.
%! owner = [1 1 2 3];
%! r = market_equilibrium(market, 'owner', owner);
%! assert(r.exit_flag, 1);
%! assert(r.diagnostics.verified);
%! for i = 1:4
%!   for step = [-1e-3 1e-3]
%!     d = market_demand(market, r.price + step * ((1:4)' == i), 'owner', owner);
%!     assert(d.owner_profit(owner(i)) < r.owner_profit(owner(i)));
%!   end
%! end
%!test
%! % A joint operating agreement: one advertising price for papers 1 and 2.
%! r = market_equilibrium(market, 'ad_group', [1 1 2 3]);
%! assert(r.exit_flag, 1);
%! assert(r.ad_price(1), r.ad_price(2));
%!error id=newspaper:badOwner market_equilibrium(market, 'owner', [1 1 2])
%!test
%! % Owners as labels: numbers or text give the integer owners' results.
%! a = market_equilibrium(market, 'owner', [1 1 2 3], 'ad_group', [1 1 2 3]);
%! b = market_equilibrium(market, 'owner', {'P', 'P', 'S', 'T'}, 'ad_group', [9 9 4 2]);
%! assert(isequal(a.price, b.price) && isequal(a.owner_profit, b.owner_profit));
%! assert(b.owners, {'P'; 'S'; 'T'});
%!error id=newspaper:badOption market_equilibrium(market, 'display', 'verbose')
%!error id=newspaper:badMarket market_equilibrium(rmfield(market, 'alpha'))
%!warning id=newspaper:notVerified market_equilibrium(setfield(market, 'MC', 1000));
