% Consumer surplus of a newspaper market and its change.
%
%   cs = consumer_surplus(market, price)
%   [cs, change] = consumer_surplus(market, price, price_new)
%
% The expected utility of a household's best reading set, in money: the logit
% log-sum over all 2^n reading sets divided by alpha,
%   CS(h) = log(sum over b of exp v(b, h)) / alpha,
% for household type h = 0, 1, and for all households (1 - rho) CS(0) +
% rho CS(1), per household of the market.  The empty set is worth 0, so a
% market that nobody would read has surplus 0.  cs is 3 x 1: type 0, type 1,
% all households.  change (3 x 1) is CS at price_new less CS at price,
%   log(sum over b of s(b, h) exp(-alpha * sum over i in b of dp(i))) / alpha,
% with s(b, h) the shares at price: computed from the price changes, so that
% small changes keep their digits.  Since dCS(h)/dp(j) = -S(j, h), the change is
% minus the integral of readership along any path from price to price_new.
% market is a struct of the market's fields, as NEWSPAPER_MARKET makes it: tau
% and quality (one per paper), rho, beta_0, alpha (positive), beta_1, beta_2,
% beta_3, gamma_same, gamma_diff, a_h, a_l and MC (a scalar or one per paper); a
% nonempty morning (0 or 1 per paper) with beta_me and gamma_same_me selects the
% time-of-day model.
%
% Errors (identifiers) as in MARKET_RESPONSES: newspaper:badMarket when alpha
% is not positive, as every market function refuses it (there is then no
% money value of utility).
%
% Standard errors: 'covariance' (the estimate of ESTIMATE_DEMAND, or
% {V, names}), with 'level', 'market', 'covariates', 'robust', 'readership',
% 'bootstrap' and 'seed', adds X_se and X_ci beside each result X:
% cs is then a struct (cs, change, their _se and _ci, jacobian, uncertainty);
% price_new may be the result of COST_EQUILIBRIUM with 'covariance'.  Draws
% ('bootstrap') are at fixed prices: a change to an equilibrium takes its
% draws in COST_EQUILIBRIUM ('surplus_from'), and qualities inverted from
% 'readership' take the delta method.
%
% Example
%   m = struct('tau', [0 1], 'rho', 0.45, 'quality', [0.6 0.4], ...
%              'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, ...
%              'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%              'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%   [cs, change] = consumer_surplus(m, [0.3 0.35], [0.4 0.35])
%
% See also BATCH_CONSUMER_SURPLUS, MARKET_RESPONSES, COST_EQUILIBRIUM,
% ESTIMATE_DEMAND.

function [cs, change] = consumer_surplus(market, price, price_new, varargin)
  if nargin < 2
    error('newspaper:badOption', 'consumer_surplus: a market and its prices are needed');
  end
  has_new = nargin >= 3;
  if has_new && ischar(price_new)
    varargin = [{price_new}, varargin];
    has_new = false;
  end
  % Standard errors: a struct of the results and their errors instead.
  [varargin, u] = parameter_uncertainty('options', 'consumer_surplus', varargin, market);
  new_source = [];
  if has_new && isstruct(price_new) && isscalar(price_new) && isfield(price_new, 'price')
    new_source = price_new;
    price_new = price_new.price;
  end
  a = post_estimation_market('consumer_surplus', market, price, cell(0, 3), varargin, 4);
  new = [];
  if has_new
    new = post_estimation_steps('vector', price_new, a.num_paper, 'the new price', 'consumer_surplus', ...
                                'newspaper:badPrice', false);
  elseif nargout > 1
    error('newspaper:badOption', 'consumer_surplus: the change needs the new prices');
  end
  [cs, change] = post_estimation_steps('engine', 'consumer_surplus', 4, a.tau, a.morning, a.rho, a.theta, ...
      a.quality, a.price, [], a.ad_group, [], new, []);
  if ! isempty(u)
    s = struct('cs', cs, 'new_source', new_source);
    if ! isempty(new)
      s.price_new = new;
      s.change = change;
    end
    cs = parameter_uncertainty('single', u, 4, a, s);
    change = [];
  end
end

%!shared m
%! m = struct('tau', [0 0 1], 'rho', 0.45, 'quality', [0.6 0.2 0.4], 'beta_0', -1, 'alpha', 2.5, ...
%!            'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%!            'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%!test
%! % dCS/dp(j) = -S(j), by central differences; change is the difference
%! % of the surpluses.
%! p = [0.3 0.35 0.3];
%! S = market_responses(m, p).readership;
%! h = 1e-6;
%! for j = 1:3
%!   e = h * ((1:3) == j);
%!   assert((consumer_surplus(m, p + e) - consumer_surplus(m, p - e)) / (2 * h), -S(j, :)', 1e-8);
%! end
%! [cs, change] = consumer_surplus(m, p, p + 0.1);
%! assert(change, consumer_surplus(m, p + 0.1) - cs, 1e-12);
%! assert(all(change < 0));
%!test
%! % Draws at fixed prices, against the delta method on a small covariance.
%! c = {0.0004, {'alpha'}};
%! d = consumer_surplus(m, [0.3 0.35 0.3], [0.4 0.35 0.3], 'covariance', c);
%! b = consumer_surplus(m, [0.3 0.35 0.3], [0.4 0.35 0.3], 'covariance', c, 'bootstrap', 2000);
%! assert(b.change_se ./ d.change_se, ones(3, 1), 0.06);
%! assert(b.uncertainty.used, 2000);
