% COST_EQUILIBRIUM  Equilibrium prices of a newspaper market, as market_equilibrium.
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
% Example
%   m = struct('tau', [0 1], 'rho', 0.45, 'quality', [0.6 0.4], 'beta_0', -1, ...
%              'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%              'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%   e = cost_equilibrium(m, 'cost', [0.2 0.3]);
%   e.price
%
% See also MARKET_EQUILIBRIUM, IMPLIED_COSTS, MARKET_RESPONSES, CONSUMER_SURPLUS.

function e = cost_equilibrium(market, varargin)
  if nargin < 1
    error('newspaper:badArguments', 'cost_equilibrium needs a market: cost_equilibrium(market, name, value, ...)');
  end
  if isstruct(market) && isscalar(market)
    known = {'tau', 'morning', 'rho', 'quality', 'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', ...
             'gamma_same', 'gamma_diff', 'gamma_same_me', 'a_h', 'a_l', 'MC'};
    extra = setdiff(fieldnames(market), known);
    if ! isempty(extra)
      market = rmfield(market, extra);
    end
  end
  % The warnings too are named for this function.
  ids = {'newspaper:notVerified', 'newspaper:largeMarket'};
  was = cellfun(@(id) warning('query', id).state, ids, 'UniformOutput', false);
  restore = onCleanup(@() cellfun(@(id, state) warning(state, id), ids, was));
  cellfun(@(id) warning('off', id), ids);
  try
    e = market_equilibrium(market, varargin{:});
  catch err
    error(err.identifier, '%s', regexprep(err.message, '^market_equilibrium: ', 'cost_equilibrium: ', 'once'));
  end
  clear restore;
  n = numel(e.price);
  if n > 20 && strcmp(was{2}, 'on')
    warning(ids{2}, ['cost_equilibrium: a market of %d papers: every evaluation enumerates 2^%d reading sets, ' ...
                     'so a solve takes long and much memory'], n, n);
  end
  if e.exit_flag != 1 && strcmp(was{1}, 'on')
    warning(ids{1}, 'cost_equilibrium: %s', e.message);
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
%!error <cost_equilibrium: option 'owner'> cost_equilibrium(m, 'owner', [1 1 2])
