% Engine of batch_demand and batch_equilibrium.
%
% Many newspaper markets as flat arguments.
%
% Call batch_equilibrium or batch_demand: they take markets as struct arrays
% (or stacked) and pack them into the flat arguments of this MEX file:
%
%   [profit, price, ad_price, paper_share, exit_flag, rows, message, message_length, ...
%    identifier, identifier_length] = ...
%       newspaper_batch(2, num_paper, paper, market, price, price_length, flags, options)
%   [reach_tau0, reach_tau1, paper_share, bundle_share, bundle_composition, bundle_utility, ...
%    nonreader_share, exit_flag, rows, message, message_length, identifier, identifier_length] = ...
%       newspaper_batch(1, num_paper, paper, market, price, price_length, flags, options)
%
%   num_paper     M x 1 papers of each market; market k's papers are the next
%                 num_paper(k) rows of paper
%   paper         P x 3: tau, morning, quality of every paper
%   market        M x 15: refused (1: skip, no message), model (0 plain, 1
%                 time of day), rho, beta_0 alpha beta_1 beta_2 beta_3 beta_me
%                 gamma_same gamma_diff gamma_same_me a_h a_l MC
%   price         the pbar vectors of the markets, one after another
%   price_length  M x 1 values of pbar per market
%   flags         equilibrium M x 4: exogenous, price collusion, ad collusion,
%                 full output; demand M x 1: full price vector
%   options       [threads, reading_sets]: threads 0 for every core; reading
%                 sets 1 to return the per-reading-set demand results
%
% Results are stacked: rows(k) result rows per market (equilibrium), or
% 2^n - 1 reading sets (demand, with reading sets; none for a market
% refused); exit_flag NaN for a market that was refused or ran out of memory;
% message is one text, market k's part message_length(k) characters long: the
% single-market plug-ins' console lines for that market; identifier likewise:
% the identifier of the error its single call would end with ('' for a
% market solved, or refused by the caller). Every market is checked by the
% plug-ins' rules, and refused before it runs when it cannot fit in the memory
% the call may take (host memory room, NEWSPAPER_MEMORY_LIMIT) beside the
% call's results; a call whose results alone cannot fit ends with
% newspaper:outOfMemory.
%
% Example (two plain markets, competitive prices, every core):
%   th = [-1 2.5 -0.8 -0.2 1.6 0 1.2 0.6 0 0.5 0.25 0.2];
%   [profit, price] = newspaper_batch(2, [2; 2], [0 0 0; 1 0 0; 0 0 0.1; 1 0 0.1], ...
%       [zeros(2, 2), [0.4; 0.5], [th; th]], [0.5; 0.5], [1; 1], repmat([0 0 0 1], 2, 1), [0 0]);
%
% See also BATCH_EQUILIBRIUM, BATCH_DEMAND.
