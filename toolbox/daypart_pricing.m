% Equilibrium prices of a time-of-day newspaper market.
%
%   [profit, price, ad_price, paper_share, exit_flag] = ...
%       daypart_pricing(tau, morning, rho, theta, pbar, quality, ...
%                       flag_exogenous, flag_price_collusion, flag_ad_collusion)
%
% The pricing of EQUILIBRIUM with the reader demand of DAYPART_READERSHIP:
% a morning term beta_me in each paper's utility and a cost gamma_same_me for
% each pair of papers with the same time of day in a reading set.  Profits
% (p(i) + A(i) - MC) * S(i) per household; advertising prices per paper or
% joint; competitive or joint cover prices, solved by cminpack's hybrj1 with
% exact Jacobians.  Type "help equilibrium" for the equations.
%
% Arguments (real double; a vector may be a row or a column; n = numel(tau))
%   tau        n-vector  affiliation of each paper: 0 or 1 (any number is
%                        taken as a weight in the utilities)
%   morning    n-vector  1 for a morning paper, 0 otherwise
%   rho        scalar    share of type-1 households, 0 to 1 (type 0: 1 - rho)
%   theta      12-vector [beta_0 alpha beta_1 beta_2 beta_3 beta_me ...
%                         gamma_same gamma_diff gamma_same_me a_h a_l MC]
%   pbar       scalar    start price of every paper (given price if exogenous)
%              n-vector  start (or given) price of each paper
%   quality    n-vector  quality term of each paper
%   flag_exogenous        0: solve for prices;  1: only evaluate pbar
%   flag_price_collusion  0: competitive;       1: joint (one owner)
%   flag_ad_collusion     0: per-paper A(i);    1: one joint A for all papers
% There is no full output flag: the results always have a row per paper, and
% every price is solved for separately, whatever the qualities.
%
% Results
%   profit       n x 1  profit per household of the market
%   price        n x 1  cover price (solved, or pbar when exogenous)
%   ad_price     n x 1  advertising price per reader
%   paper_share  n x 3  share of households reading the paper
%                       (columns type 0, type 1, all households)
%   exit_flag    1 x 1  1 a verified equilibrium (always 1 when exogenous):
%                       every paper read, the conditions per unit of
%                       readership within 64*sqrt(eps)*max(1, max |price|),
%                       each owner's profit locally concave in its own
%                       prices.  Otherwise none was found: 2 evaluation limit
%                       100*(n+1) reached; 3 tolerance too small; 4 not
%                       making good progress; 5 the solver's own test met at
%                       a point that is not an equilibrium; 0 does not occur
% Where the solver's point fails the check, the plug-in searches from other
% starts before it gives up.  Results are written whatever exit_flag says:
% trust them only when it is 1 (a local equilibrium; some markets have
% several).
%
% Errors.  Each faulty argument prints one line on the console, then the call
% ends with "One or more input errors found - see details above.".  Real,
% full double arrays only; rho from 0 to 1; at most 200 papers when every
% tau and time-of-day value is 0 or 1 (then from 8 papers on the papers of
% each affiliation and time of day are counted instead of listing the 2^n
% reading sets), else at most 26 papers; a warning above 20.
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
% Example (the papers of the EQUILIBRIUM example, papers 1 and 3 in the
% morning, joint prices and joint advertising prices):
%   theta = [-1.0 2.5 -0.8 -0.2 1.6 0.3 1.2 0.6 0.5 0.5 0.25 0.2];
%   [profit, price, ad_price, share, exit_flag] = daypart_pricing( ...
%       [0 0 1 1], [1 0 1 0], 0.45, theta, 0.5, [0.6 0.2 0.4 0], 0, 1, 1);
%
% See also EQUILIBRIUM, MARKET_EQUILIBRIUM, BATCH_EQUILIBRIUM,
% DAYPART_READERSHIP, BUILD_MEX.

%!shared theta, tau, morning, q
%! theta = [-1.0 2.5 -0.8 -0.2 1.6 0.3 1.2 0.6 0.5 0.5 0.25 0.2];
%! tau = [0 0 1 1];
%! morning = [1 0 1 0];
%! q = [0.6 0.2 0.4 0];
%!test
%! % The four papers of the example, papers 1 and 3 in the morning.
%! [profit, price, ad_price, share, exit_flag] = daypart_pricing(tau, morning, 0.45, theta, 0.5, q, 0, 0, 0);
%! assert(exit_flag, 1);
%! assert(price, [0.277344; 0.232887; 0.292333; 0.248014], 5e-7);
%! assert(profit, [0.118560; 0.062760; 0.101106; 0.054024], 5e-7);
%!test
%! % At given prices the readership is that of daypart_readership.
%! p = [0.3 0.25 0.3 0.2];
%! [~, price, ~, share] = daypart_pricing(tau, morning, 0.45, theta, p, q, 1, 0, 0);
%! [~, ~, S] = daypart_readership(tau, morning, 0.45, theta, p, q, 1);
%! assert(price, p');
%! assert(share, S, 1e-15);
%!error id=newspaper:daypart_pricing:wrongInputCount daypart_pricing()
%!error id=newspaper:daypart_pricing:badArgument
%! evalc('daypart_pricing(tau, morning, 0.45, theta(1:10), 0.5, q, 0, 0, 0)')
