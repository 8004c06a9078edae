% Equilibrium cover prices of a newspaper market.
%
%   [profit, price, ad_price, paper_share, exit_flag] = ...
%       equilibrium(tau, rho, theta, pbar, quality, flag_exogenous, ...
%                   flag_price_collusion, flag_ad_collusion, flag_fulloutput)
%
% Plain model; reader demand as in DEMAND.  Each paper earns its cover price
% p(i) plus an advertising price A(i) per reader and pays the marginal cost
% MC per reader, so with S(i) its readership (share of all households)
%
%   profit(i) = (p(i) + A(i) - MC) * S(i)        per household of the market
%
% Advertisers value a reader who reads no other paper at a_h and a shared
% reader at a_l:
%   per paper (flag_ad_collusion = 0):  A(i) = a_l + (a_h - a_l) * e(i)/S(i),
%                                       e(i) = share reading paper i alone
%   jointly   (flag_ad_collusion = 1):  A(i) = a_l + (a_h - a_l) * R/T for all,
%                                       R = reach, T = sum of all S(i)
% Prices solve the first-order conditions, with the response of A to prices:
%   competitive (flag_price_collusion = 0): d profit(i) / d p(i) = 0, each i
%   joint       (flag_price_collusion = 1): d sum_k profit(k) / d p(i) = 0
% by MINPACK's hybrid Powell method (cminpack hybrj1) with exact Jacobians.
%
% Arguments (real double; a vector may be a row or a column; n = numel(tau))
%   tau        n-vector  affiliation of each paper: exactly 0 or 1
%   rho        scalar    share of type-1 households, 0 to 1 (type 0: 1 - rho)
%   theta      10-vector [beta_0 alpha beta_1 beta_2 beta_3 ...
%                         gamma_same gamma_diff a_h a_l MC]
%   pbar       scalar    start price of every paper (given price if exogenous)
%              n-vector  start (or given) price of each paper
%   quality    n-vector  quality term of each paper
%   flag_exogenous        0: solve for prices;  1: only evaluate pbar
%   flag_price_collusion  0: competitive;       1: joint (one owner)
%   flag_ad_collusion     0: per-paper A(i);    1: one joint A for all papers
%   flag_fulloutput       1: a row per paper;   0: a row per affiliation
%
% Results (r = n rows, or 2 rows when flag_fulloutput = 0)
%   profit       r x 1  profit per household of the market
%   price        r x 1  cover price (solved, or pbar when exogenous)
%   ad_price     r x 1  advertising price per reader A
%   paper_share  r x 3  share of households reading the paper
%                       (columns type 0, type 1, all households)
%   exit_flag    1 x 1  1  a verified equilibrium: every paper read, the
%                          conditions per unit of readership within
%                          64*sqrt(eps)*max(1, max |price|), each owner's
%                          profit locally concave in its own prices
%                          (always 1 when exogenous)
%                       otherwise no verified equilibrium was found:
%                       2  the solver stopped after 100*(n+1) evaluations
%                       3  tolerance too small, no further progress possible
%                       4  iteration not making good progress
%                       5  the solver's own test was met at a point that is
%                          not an equilibrium (a paper priced out, a saddle)
%                       0  improper solver input (does not occur)
% Where the solver's point fails the check, the plug-in searches from other
% starts (pbar, MC, MC + 1/alpha, 0.05, and asymmetric ones) before it gives
% up.  Results are written whatever exit_flag says: trust them only when it
% is 1.  Exit flag 1 is a local equilibrium (for a joint owner a local maximum
% of total profit); some markets have several.
%
% When the papers of each affiliation share one quality value, the solve
% looks for one price per affiliation, starting from pbar(1) (a vector pbar
% prints a warning and only its first value is used).  flag_fulloutput = 0
% is allowed only then: row 1 reports the last paper with tau 0, row 2 the
% last with tau 1, a row of NaN when an affiliation has no paper.  With given
% prices and flag_fulloutput = 0, pbar must be a scalar.
%
% Errors.  Each faulty argument prints one line on the console, then the call
% ends with "One or more input errors found - see details above.".  Real,
% full double arrays only; every tau exactly 0 or 1; rho from 0 to 1;
% at most 500 papers.  Above 20 papers a warning is printed and the call goes
% on.  From 8 papers on the solve counts the papers of each affiliation in a
% reading set instead of listing the 2^n sets, so large markets take
% polynomial time (200 papers: about 0.03 s).
%
% Memory and Ctrl-C.  Before it allocates anything a call compares what it
% needs (working arrays, results and Octave's copy of them) with the memory
% there is: the machine's available memory, the process's limits (ulimit -v,
% ulimit -d) and the environment variable NEWSPAPER_MEMORY_LIMIT if set
% (bytes, or a number with k, M, G or T, e.g. '8G').  A call that cannot fit
% ends at once with "This call needs X of memory, but only Y is available
% (...)."; should an allocation fail all the same, Octave says "failed to
% allocate N bytes of memory".  Ctrl-C stops a call within a fraction of a
% second, frees it and assigns no result.  The workspace is kept in every case.
%
% Example (four papers, competitive prices, per-paper advertising prices):
%   theta = [-1.0 2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2];
%   [profit, price, ad_price, share, exit_flag] = equilibrium( ...
%       [0 0 1 1], 0.45, theta, 0.5, [0.6 0.2 0.4 0], 0, 0, 0, 1);
%   [price ad_price share(:, 3) profit], exit_flag    % exit_flag = 1
%
% See also DAYPART_PRICING, MARKET_EQUILIBRIUM, BATCH_EQUILIBRIUM, DEMAND,
% BUILD_MEX.

%!shared theta, tau, q
%! theta = [-1.0 2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2];
%! tau = [0 0 1 1];
%! q = [0.6 0.2 0.4 0];
%!test
%! % The four-paper market of the example, competitive prices.
%! [profit, price, ad_price, share, exit_flag] = equilibrium(tau, 0.45, theta, 0.5, q, 0, 0, 0, 1);
%! assert(exit_flag, 1);
%! assert(price, [0.260423; 0.233657; 0.277370; 0.249517], 5e-7);
%! assert(ad_price, [0.439807; 0.435381; 0.429813; 0.425035], 5e-7);
%! assert(share(:, 3), [0.195944; 0.143789; 0.166539; 0.122952], 5e-7);
%! assert(profit, [0.098017; 0.067442; 0.084466; 0.058347], 5e-7);
%!test
%! % Each competitive price is a best response: moving it either way lowers
%! % that paper's profit.
%! [profit, price] = equilibrium(tau, 0.45, theta, 0.5, q, 0, 0, 0, 1);
%! for i = 1:4
%!   for step = [-1e-3 1e-3]
%!     moved = price;
%!     moved(i) += step;
%!     other = equilibrium(tau, 0.45, theta, moved, q, 1, 0, 0, 1);
%!     assert(other(i) < profit(i));
%!   end
%! end
%!test
%! % Joint prices and one advertising price.
%! [profit, price, ad_price, share, exit_flag] = equilibrium(tau, 0.45, theta, 0.5, q, 0, 1, 1, 1);
%! assert(exit_flag, 1);
%! assert(price, [0.344429; 0.336335; 0.371945; 0.362932], 5e-7);
%! assert(ad_price, repmat(0.471991, 4, 1), 5e-7);
%!test
%! % The console names each fault; one error closes the call.
%! console = evalc('try, equilibrium([0 2], 0.25, theta, 0.5, [0 0], 0, 0, 0, 1); catch err, end');
%! assert(console, "Every tau should be 0 or 1: it is the affiliation of a paper.\n");
%! assert(err.message, 'equilibrium: One or more input errors found - see details above.');
%!error id=newspaper:equilibrium:badArgument evalc('equilibrium([0 2], 0.25, theta, 0.5, [0 0], 0, 0, 0, 1)')
%!error id=newspaper:equilibrium:tooManyOutputs [a, b, c, d, e, f] = equilibrium(tau, 0.45, theta, 0.5, q, 0, 0, 0, 1)
