% Reader demand of a newspaper market at given prices.
%
%   [reach_tau0, reach_tau1, paper_share, bundle_share, bundle_composition, ...
%    bundle_utility, nonreader_share] = ...
%       demand(tau, rho, theta, pbar, quality, flag_fullvector)
%
% Plain model.  A market has n papers; each household chooses a reading set,
% any subset of the papers (the empty set included), by a multinomial logit
% over all 2^n sets.  A household of type h (h = 0 or 1) values paper i at
%
%   u(i,h) = beta_0 - alpha*p(i) + beta_1*tau(i) + beta_2*h
%            + beta_3*tau(i)*h + quality(i)
%
% and a reading set at the sum of its papers' u(i,h), less gamma_same for
% each pair of papers of the same affiliation and gamma_diff for each pair of
% different affiliation.  The empty set is worth 0.  Shares are fractions of
% households.  For the time-of-day model see DAYPART_READERSHIP.
%
% Arguments (real double; a vector may be a row or a column; n = numel(tau))
%   tau              n-vector  affiliation of each paper: 0 or 1 (the plug-in's
%                              messages call them Democrat and Republican);
%                              with flag_fullvector = 1 any number, a weight
%   rho              scalar    share of type-1 households, 0 to 1 (type 0:
%                              1 - rho)
%   theta            10-vector [beta_0 alpha beta_1 beta_2 beta_3 ...
%                               gamma_same gamma_diff a_h a_l MC];
%                              a_h, a_l and MC do not enter demand (they are
%                              there so that one theta serves EQUILIBRIUM too)
%   pbar             2-vector  flag_fullvector = 0: [price of tau-0 papers,
%                              price of tau-1 papers]
%                    n-vector  flag_fullvector = 1: the price of each paper
%   quality          n-vector  quality term of each paper
%   flag_fullvector  0 or 1    how pbar is read (above)
%
% Results (B = 2^n reading sets; set 1 is the empty set, sets 2..n+1 hold
% paper 1..n alone, larger sets follow by size; columns "type 0, type 1,
% all" are household type 0, type 1 and the mix (1-rho)*type 0 + rho*type 1)
%   reach_tau0          2x1     row h+1: share of type-h households that read
%                               at least one paper with tau 0; NaN if that
%                               share is exactly 0 (no such paper)
%   reach_tau1          2x1     the same for papers with tau 1
%   paper_share         n x 3   share of households reading paper i
%                               (columns type 0, type 1, all)
%   bundle_share        (B-1)x3 share choosing each non-empty reading set,
%                               in set order; row i is paper i read alone
%   bundle_composition  (B-1)xn which papers each of those sets holds:
%                               0 not in the set, 1 in it with tau 0,
%                               2 in it with tau 1
%   bundle_utility      B x 2   utility of every reading set, empty set in
%                               row 1 (columns type 0, type 1)
%   nonreader_share     3x1     share reading no paper (type 0, type 1, all)
%
% Ask for as many results as you need, up to seven.  Reach of the whole
% market is 1 - nonreader_share(3).
%
% Errors.  Each faulty argument prints one line on the console, then the call
% ends with "One or more input errors found - see details above.".  Arguments
% must be real, full (not sparse) double arrays.  At most 2000 papers for at
% most three results with every tau 0 or 1 (from 6 papers on such calls count
% the papers of each affiliation in a reading set instead of listing the 2^n
% sets: 200 papers take about a millisecond), else at most 26 papers; rho from
% 0 to 1; with flag_fullvector = 0 every tau must be exactly 0 or 1.  Results
% 4 to 7 grow as 2^n: ask only for those you use (bundle_composition alone
% holds (2^n - 1) x n values).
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
% Example (two papers, one of each affiliation, both at price 1):
%   theta = [1 1 0 log(2) 0 5 log(2) 1 0.5 0.1];
%   [r0, r1, S] = demand([0 1], 0.25, theta, [1 1], [0 0], 0);
%   S        % each row [3/7 4/7 13/28]: type 0, type 1, all households
%
% See also DAYPART_READERSHIP, MARKET_DEMAND, BATCH_DEMAND, EQUILIBRIUM,
% BUILD_MEX.

%!shared theta
%! theta = [1 1 0 log(2) 0 5 log(2) 1 0.5 0.1];
%!test
%! % The worked market: a type-0 household values each paper at 0, a type-1
%! % household at log(2), so each paper is read by 3/7 and 4/7 of them.
%! [r0, r1, S, sb, comp, u, nr] = demand([0 1], 0.25, theta, [1 1], [0 0], 0);
%! assert(S, repmat([3/7 4/7 13/28], 2, 1), 1e-15);
%! assert(sb, [2/7 2/7 2/7; 2/7 2/7 2/7; 1/7 2/7 5/28], 1e-15);
%! assert(comp, [1 0; 0 2; 1 2]);
%! assert(u, [0 0; 0 log(2); 0 log(2); -log(2) log(2)], 1e-15);
%! assert(nr, [2/7; 1/7; 1/4], 1e-15);
%! assert([r0 r1], [3/7 3/7; 4/7 4/7], 1e-15);
%!test
%! % Prices per paper give the market of prices by affiliation.
%! [~, ~, S0] = demand([0 1], 0.25, theta, [1 1], [0 0], 0);
%! [~, ~, S1] = demand([0 1], 0.25, theta, [1 1], [0 0], 1);
%! assert(S1, S0);
%!error <One or more input errors found> evalc('demand([0 1 0], 0.25, theta, [1 1], [0 0 0], 1)')
%!error id=newspaper:demand:badArgument evalc('demand([0 1 0], 0.25, theta, [1 1], [0 0 0], 1)')
%!error id=newspaper:demand:wrongInputCount demand([0 1], 0.25, theta, [1 1], [0 0])
