% Elasticities and diversion of a newspaper market.
%
%   r = market_responses(market, price)
%   r = market_responses(market, price, 'ad_group', g, 'cost', c)
%
% At the cover prices price (one per paper; for a solved equilibrium, its
% prices), the exact derivatives of reader demand and of advertising prices, per
% household type and for all households.  market is a struct of the market's
% fields, as NEWSPAPER_MARKET makes it: tau and quality (one per paper), rho,
% beta_0, alpha (positive), beta_1, beta_2, beta_3, gamma_same, gamma_diff, a_h,
% a_l and MC (a scalar or one per paper); a nonempty morning (0 or 1 per paper)
% with beta_me and gamma_same_me selects the time-of-day model.  Options (names
% in any case):
%   'ad_group'  papers with the same label (numbers, or a cell array of text)
%               sell advertising jointly at one price per reader: one label
%               per paper (the default: each paper's price follows its
%               exclusive readers), one for all (one joint price), or a group
%               of some papers (a joint operating agreement; its price
%               follows the readers of no paper outside the group)
%   'cost'      marginal cost per reader: scalar or one per paper
%               (default market.MC) for the markups
%
% Fields of r (n papers; "t" runs over type 0, type 1, all households):
%   price                 n x 1      the prices
%   ad_price              n x 1      advertising price per reader A(i)
%   readership            n x 3      S(i): type 0, type 1, all
%   d_readership          n x n x 3  (i, j, t): dS(i)/dp(j)
%   elasticity            n x n x 3  (i, j, t): p(j) / S(i) * dS(i)/dp(j)
%   diversion             n x n x 3  (i, j, t): D(i, j) = -(dS(j)/dp(i)) /
%                                    (dS(i)/dp(i)), the part of each reader
%                                    paper i loses to a rise of p(i) who then
%                                    reads j; 0 on the diagonal
%   diversion_lost        n x 3      L(i) = (dT/dp(i)) / (dS(i)/dp(i)), T the
%                                    total readership: the part of each copy
%                                    of i lost that is not read elsewhere
%   diversion_nonreading  n x 3      Z(i) = -(ds0/dp(i)) / (dS(i)/dp(i)), s0
%                                    the share reading no paper: the part of
%                                    each lost reader of i who reads nothing
%   d_ad_price            n x n      (i, j): dA(i)/dp(j)
%   cost                  n x 1      the marginal costs used
%   markup                n x 1      p(i) - cost(i)
%   margin                n x 1      p(i) + A(i) - cost(i), profit per reader
%
% Sum rule: sum(r.diversion(i, :, t)) + r.diversion_lost(i, t) = 1 for every
% paper and column.  Households read any set of papers, so a reader who drops
% paper i may go on reading the others: L(i) need not equal Z(i), as it would
% for the outside good of a single-choice logit.  Without pair costs
% (gamma_same = gamma_diff = 0, one household type) there is no diversion at
% all: D = 0 and L = 1.
%
% Errors (identifiers): newspaper:badMarket (naming the field; alpha must be
% positive), newspaper:badPrice,
% newspaper:badAdGroup, newspaper:badCost, newspaper:badOption.
%
% Standard errors: 'covariance' (the estimate of ESTIMATE_DEMAND, or
% {V, names}), with 'level', 'market', 'covariates', 'robust', 'readership',
% 'bootstrap' and 'seed', adds X_se and X_ci beside each result X,
% the delta method with exact derivatives or parametric draws; r.jacobian holds
% the derivatives of every value in the covariance's parameters.
%
% Example
%   m = struct('tau', [0 0 1 1], 'rho', 0.45, 'quality', [0.6 0.2 0.4 0], ...
%              'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, ...
%              'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%              'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%   r = market_responses(m, [0.26 0.23 0.28 0.25]);
%   r.elasticity(:, :, 3)          % own- and cross-price elasticities
%
% See also BATCH_MARKET_RESPONSES, IMPLIED_COSTS, INVERT_QUALITY,
% CONSUMER_SURPLUS, COST_EQUILIBRIUM, ESTIMATE_DEMAND.

function r = market_responses(market, price, varargin)
  if nargin < 2
    error('newspaper:badOption', 'market_responses: a market and its prices are needed');
  end
  [varargin, u] = parameter_uncertainty('options', 'market_responses', varargin, market);
  a = post_estimation_market('market_responses', market, price, {'ad_group', [], 'any'; 'cost', [], 'any'}, ...
                             varargin, 3);
  n = a.num_paper;
  [ad, S, dS, el, dv, lost, none, dA, markup, margin] = post_estimation_steps('engine', 'market_responses', 1, ...
      a.tau, a.morning, a.rho, a.theta, a.quality, a.price, [], a.ad_group, a.cost, [], []);
  r = struct('price', a.price, 'ad_price', ad, 'readership', S, 'd_readership', reshape(dS, n, n, 3), ...
             'elasticity', reshape(el, n, n, 3), 'diversion', reshape(dv, n, n, 3), ...
             'diversion_lost', lost, 'diversion_nonreading', none, 'd_ad_price', dA, 'cost', a.cost, ...
             'markup', markup, 'margin', margin);
  if ! isempty(u)
    r = parameter_uncertainty('single', u, 1, a, r);
  end
end

%!shared m
%! m = struct('tau', [0 0 1], 'rho', 0.45, 'quality', [0.6 0.2 0.4], 'beta_0', -1, 'alpha', 2.5, ...
%!            'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%!            'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%!test
%! % The derivatives of readership against central differences of the
%! % readership itself, the elasticities from them, and the sum rule of the
%! % diversion ratios.
%! p = [0.26 0.23 0.28];
%! r = market_responses(m, p);
%! h = 1e-6;
%! for j = 1:3
%!   e = h * ((1:3) == j);
%!   up = market_responses(m, p + e).readership;
%!   down = market_responses(m, p - e).readership;
%!   assert(squeeze(r.d_readership(:, j, :)), (up - down) / (2 * h), 1e-8);
%! end
%! assert(r.elasticity(:, :, 3), p ./ r.readership(:, 3) .* r.d_readership(:, :, 3), 1e-14);
%! assert(squeeze(sum(r.diversion, 2)) + r.diversion_lost, ones(3, 3), 1e-12);
%! assert(r.markup, p' - 0.2, 1e-15);
%!error id=newspaper:badPrice market_responses(m, [0.3 0.3])
