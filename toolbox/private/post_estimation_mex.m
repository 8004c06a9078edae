% Engine of the newspaper market's post-estimation functions.
%
%   [...] = post_estimation_mex(task, tau, morning, rho, theta, quality, price, ...
%                           owner, ad_group, cost, target, options)
%
% The MEX file behind MARKET_RESPONSES (task 1), IMPLIED_COSTS (2),
% INVERT_QUALITY (3), CONSUMER_SURPLUS (4) and COST_EQUILIBRIUM (5).  Call
% those: they check a market struct and their options, pass the market here
% as numeric arrays, and turn the outcomes into results and identified errors.
% theta holds 10 values (plain model) or 12 (time-of-day model) in the order
% of EQUILIBRIUM and DAYPART_PRICING; owner and ad_group hold dense ids 1, 2,
% ...; markets have at most 26 papers, or up to 500 (200 in the time-of-day
% model) when every tau and morning value is 0 or 1 (by class counts).
%
%   [tau, morning, rho, theta, quality, cost] = post_estimation_mex(0, market)
%
% checks a market struct as NEWSPAPER_MARKET does (MC may also be one value
% per paper) and returns it as the tasks take it.
%
%   [...] = post_estimation_mex('batch', task, num_paper, paper, market, options, threads)
%
% is the batch form, BATCH_MARKET_RESPONSES' and the other batch functions'
% engine (the same six arguments without the name are the same call); it
% refuses, market by market, what does not fit in the memory there is.
%
%   [derivatives, status] = post_estimation_mex(target, num_paper, paper, market, threads)
%   [variance, status] = post_estimation_mex(target, num_paper, paper, market, threads, G, 1)
%
% are the exact derivatives of the results of many markets in the demand
% parameters, qualities, costs and prices (9 + 3n columns per market), or
% their variances through each market's covariance G, on a pool of threads:
% the engine of the 'covariance' option (PARAMETER_UNCERTAINTY).
%
% Example
%   m = struct('tau', [0 1], 'rho', 0.45, 'quality', [0.6 0.4], 'beta_0', -1, ...
%              'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%              'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%   r = market_responses(m, [0.3 0.35]);    % rather than post_estimation_mex(1, ...)
%
% See also MARKET_RESPONSES, IMPLIED_COSTS, INVERT_QUALITY, CONSUMER_SURPLUS,
% COST_EQUILIBRIUM.
