% Reader demand of a time-of-day newspaper market.
%
%   [reach_tau0, reach_tau1, paper_share, bundle_share, bundle_composition, ...
%    bundle_utility, nonreader_share] = ...
%       daypart_readership(tau, morning, rho, theta, pbar, quality, ...
%                          flag_fullvector)
%
% The model of DEMAND with a time of day for each paper.  A household of type
% h (h = 0 or 1) values paper i at
%
%   u(i,h) = beta_0 - alpha*p(i) + beta_1*tau(i) + beta_2*h
%            + beta_3*tau(i)*h + beta_me*morning(i) + quality(i)
%
% and a reading set at the sum of its papers' u(i,h), less gamma_same for
% each pair of papers of the same affiliation, gamma_diff for each pair of
% different affiliation and gamma_same_me for each pair of papers with the
% same time of day (two morning papers, or two other papers).  Logit over all
% 2^n reading sets; the empty set is worth 0.
%
% Arguments (real double; a vector may be a row or a column; n = numel(tau))
%   tau              n-vector  affiliation of each paper: 0 or 1; with
%                              flag_fullvector = 1 any number, a weight
%   morning          n-vector  1 for a morning paper, 0 otherwise
%   rho              scalar    share of type-1 households, 0 to 1 (type 0:
%                              1 - rho)
%   theta            12-vector [beta_0 alpha beta_1 beta_2 beta_3 beta_me ...
%                               gamma_same gamma_diff gamma_same_me a_h a_l MC];
%                              a_h, a_l and MC do not enter demand
%   pbar             2-vector  flag_fullvector = 0: [price of tau-0 papers,
%                              price of tau-1 papers]
%                    n-vector  flag_fullvector = 1: the price of each paper
%   quality          n-vector  quality term of each paper
%   flag_fullvector  0 or 1    how pbar is read (above)
%
% Results: the seven results of DEMAND, same shapes and meaning
%   reach_tau0 2x1, reach_tau1 2x1, paper_share n x 3,
%   bundle_share (B-1)x3, bundle_composition (B-1)xn, bundle_utility B x 2,
%   nonreader_share 3x1   (B = 2^n; type 0, type 1, all households)
% Type "help demand" for the details.
%
% Errors.  One console line per faulty argument, then "One or more input
% errors found - see details above.".  Real, full double arrays only;
% at most 200 papers for at most three results with every tau and
% time-of-day value 0 or 1 (counted, not enumerated, from 6 papers on), else
% at most 26 papers; rho from 0 to 1; with flag_fullvector = 0 every tau must
% be exactly 0 or 1.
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
% Example (a morning and an evening paper):
%   theta = [1 1 0 log(2) 0 0.2 5 log(2) 0.5 1 0.5 0.1];
%   [r0, r1, S, sb, comp] = daypart_readership([0 1], [1 0], 0.25, theta, ...
%                                              [1 1], [0 0], 0);
%   [comp sb]    % which papers each reading set holds, and its shares
%
% See also DEMAND, MARKET_DEMAND, BATCH_DEMAND, DAYPART_PRICING, BUILD_MEX.

%!test
%! % Without a morning term and a same-time cost the time of day changes
%! % nothing: the demand of the plain model.
%! plain = [1 1 0 log(2) 0 5 log(2) 1 0.5 0.1];
%! day = [plain(1:5) 0 plain(6:7) 0 plain(8:10)];
%! out_day = cell(1, 7);
%! out_plain = cell(1, 7);
%! [out_day{:}] = daypart_readership([0 1 0], [1 0 0], 0.25, day, [1 0.8], [0.1 0 -0.2], 0);
%! [out_plain{:}] = demand([0 1 0], 0.25, plain, [1 0.8], [0.1 0 -0.2], 0);
%! for k = 1:7
%!   assert(out_day{k}, out_plain{k}, 1e-15);
%! end
%!test
%! % Two morning papers pay gamma_same_me for reading both.
%! theta = [1 1 0 0 0 0 0 0 log(2) 0 0 0];
%! [~, ~, ~, sb] = daypart_readership([0 0], [1 1], 0.5, theta, [1 1], [0 0], 0);
%! assert(sb(:, 3), [2/7; 2/7; 1/7], 1e-15);
%!error id=newspaper:daypart_readership:badArgument
%! evalc('daypart_readership([0 1], [1 0], 0.25, ones(1, 12), [1 1], [0 0], 2)')
%!error id=newspaper:daypart_readership:tooManyOutputs
%! [a, b, c, d, e, f, g, h] = daypart_readership([0 1], [1 0], 0.25, ones(1, 12), [1 1], [0 0], 0)
