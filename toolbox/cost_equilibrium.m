% Equilibrium prices of a newspaper market at given costs.
%
%   e = cost_equilibrium(market)
%   e = cost_equilibrium(market, 'cost', c, 'owner', o, 'ad_group', g, ...)
%
% The same function as MARKET_EQUILIBRIUM, with the same options, results,
% errors and warnings (named cost_equilibrium): equilibrium cover prices for
% any owners of the cover prices, any advertising groups (a joint operating
% agreement of some papers among them) and a marginal cost per paper
% ('cost', or market.MC one per paper), found and verified by one solve.
% With costs from IMPLIED_COSTS and the same owners and groups it returns the
% prices the costs came from; with another ownership it is a counterfactual.
% See MARKET_EQUILIBRIUM for the options and the fields of e.
%
% As every post-estimation function, it passes by fields of the market struct
% that are not market fields, without a warning.
%
% Standard errors: 'covariance' (the estimate of ESTIMATE_DEMAND, or
% {V, names}), with 'level', 'market', 'covariates', 'robust', 'readership',
% 'bootstrap' and 'seed', adds X_se and X_ci beside each result X (price,
% ad_price, paper_share, profit), with jacobian, derivatives and
% uncertainty.  'cost' may then be the result of IMPLIED_COSTS: the costs
% move with the parameters as implied at its prices.  'surplus_from', p0
% adds surplus_change, the change of consumer surplus from p0 to the
% equilibrium (3 x 1), with its errors.  Advertising groups of some papers
% (a joint operating agreement) set their group's price in the derivatives
% as in the solve.
%
% Example
%   m = struct('tau', [0 1], 'rho', 0.45, 'quality', [0.6 0.4], ...
%              'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, ...
%              'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%              'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%   e = cost_equilibrium(m, 'cost', [0.2 0.3]);
%   e.price
%
% See also MARKET_EQUILIBRIUM, BATCH_COST_EQUILIBRIUM, IMPLIED_COSTS,
% MARKET_RESPONSES, CONSUMER_SURPLUS, ESTIMATE_DEMAND.

function e = cost_equilibrium(market, varargin)
  if nargin < 1
    error('newspaper:badArguments', 'cost_equilibrium needs a market: cost_equilibrium(market, name, value, ...)');
  end
  % The options of standard errors first (a 'cost' of implied_costs becomes its costs).
  [varargin, u] = parameter_uncertainty('options', 'cost_equilibrium', varargin, market);
  source = market;
  if isstruct(market) && isscalar(market)
    known = {'tau', 'morning', 'rho', 'quality', 'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', ...
             'gamma_same', 'gamma_diff', 'gamma_same_me', 'a_h', 'a_l', 'MC'};
    extra = setdiff(fieldnames(market), known);
    if ! isempty(extra)
      market = rmfield(market, extra);
    end
  end
  % The warning too is named for this function.
  id = 'newspaper:notVerified';
  was = warning('query', id).state;
  restore = onCleanup(@() warning(was, id));
  warning('off', id);
  try
    e = market_equilibrium(market, varargin{:});
  catch err
    error(err.identifier, '%s', regexprep(err.message, '^market_equilibrium: ', 'cost_equilibrium: ', 'once'));
  end
  clear restore;
  if e.exit_flag != 1 && strcmp(was, 'on')
    warning(id, 'cost_equilibrium: %s', e.message);
  end
  if ! isempty(u)
    e = standard_errors(u, source, e);
  end
end

% The errors of parameter_uncertainty at the equilibrium found: its record
% of the market with the owners, groups and costs of the solve, the results
% under the names it reads, and its fields copied back.
function e = standard_errors(u, market, e)
  taken = {'cost', [], 'any'; 'owner', [], 'any'; 'ad_group', [], 'any'};
  a = post_estimation_market('cost_equilibrium', market, 'none', taken, ...
                             {'cost', e.cost, 'owner', e.owner, 'ad_group', e.ad_group}, 2);
  r = struct('price', e.price, 'ad_price', e.ad_price, 'readership', e.paper_share, 'profit', e.profit, ...
             'cost', e.cost, 'exit_flag', e.exit_flag);
  r = parameter_uncertainty('single', u, 5, a, r);
  names = {'price', 'price'; 'ad_price', 'ad_price'; 'readership', 'paper_share'; 'profit', 'profit'};
  for k = 1:rows(names)
    for suffix = {'_se', '_ci'}
      if isfield(r, [names{k, 1} suffix{1}])
        e.([names{k, 2} suffix{1}]) = r.([names{k, 1} suffix{1}]);
      end
    end
  end
  for f = {'surplus_change', 'surplus_change_se', 'surplus_change_ci', 'jacobian', 'derivatives', 'uncertainty'}
    if isfield(r, f{1})
      e.(f{1}) = r.(f{1});
    end
  end
end

%!shared m
%! m = struct('tau', [0 0 1 1], 'rho', 0.45, 'quality', [0.6 0.2 0.4 0], 'beta_0', -1, 'alpha', 2.5, ...
%!            'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%!            'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2, 'town', 'Springfield');
%!test
%! % The same results as market_equilibrium, with a field of the user's own passed by.
%! a = cost_equilibrium(m, 'owner', [7 7 8 9], 'ad_group', {'x', 'x', 'y', 'z'}, 'cost', [0.2 0.3 0.2 0.25]);
%! b = market_equilibrium(rmfield(m, 'town'), 'owner', [7 7 8 9], 'ad_group', {'x', 'x', 'y', 'z'}, ...
%!                        'cost', [0.2 0.3 0.2 0.25]);
%! assert(isequal(a, b));
%! assert(a.exit_flag, 1);
%!test
%! % Standard errors beside the results, under market_equilibrium's names.
%! cv = {diag([0.01 0.0004]), {'beta_0'; 'alpha'}};
%! e = cost_equilibrium(m, 'owner', {'P', 'P', 'S', 'T'}, 'covariance', cv);
%! assert(size(e.price_se), [4 1]);
%! assert(size(e.paper_share_ci), [4 3 2]);
%! assert(all(e.price_se > 0));
%!error <cost_equilibrium: option 'owner'> cost_equilibrium(m, 'owner', [1 1 2])
%!test
%! % A joint operating agreement of papers 1 and 2: the prices' derivative in
%! % alpha by central differences of the solve.
%! g = [1 1 2 3];
%! e = cost_equilibrium(m, 'ad_group', g, 'covariance', {0.01, {'alpha'}});
%! h = 1e-6;
%! up = cost_equilibrium(setfield(m, 'alpha', m.alpha + h), 'ad_group', g, 'start', e.price);
%! down = cost_equilibrium(setfield(m, 'alpha', m.alpha - h), 'ad_group', g, 'start', e.price);
%! assert(e.jacobian(1:4), (up.price - down.price) / (2 * h), 1e-6);
