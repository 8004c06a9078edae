% Engine of the newspaper demand estimation and survey draws.
%
%   [...] = estimation_mex(1, num_paper, paper, market, households, seed, recorded, threads)
%   [...] = estimation_mex(2, num_paper, paper, market, household, parameter_table, start, options)
%   [...] = estimation_mex(3, num_paper, paper, market, household, parameter_table, start, options)
%   [...] = estimation_mex(2 | 3 | 4, ..., options, readership, values, weights)
%
% The MEX file behind SIMULATE_READERS (task 1), DEMAND_LIKELIHOOD (2) and
% ESTIMATE_DEMAND (3, and 4: the market readership moments at a point, for
% the efficient weights and the inverted qualities).  Call those: they check the markets, the households
% and the options, name every fault, pass numeric arrays here, and turn the
% results into named estimates, tables and identified warnings.  Markets
% have at most 20 papers; their sums run on a pool of threads, each market
% into its own slot, so the results do not depend on the thread count.
%
% Example
%   m = struct('tau', [0 1], 'rho', 0.45, 'quality', [0.6 0.4], 'beta_0', -1, 'alpha', 2.5, ...
%              'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, ...
%              'gamma_diff', 0.6, 'price', [0.3 0.35]);
%   data = simulate_readers(m, 100);     % rather than estimation_mex(1, ...)
%
% See also SIMULATE_READERS, DEMAND_LIKELIHOOD, ESTIMATE_DEMAND.
