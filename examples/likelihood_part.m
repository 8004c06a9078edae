function s = likelihood_part(part, at)
  % Newspaper demand: log-likelihood of a chunk of markets.
  %
  %   s = likelihood_part(part, at)
  %
  % What a server of estimation_cluster computes: DEMAND_LIKELIHOOD of the
  % chunk's markets (part.markets, part.data, part.covariates) at the
  % parameter values of the struct at, on every core of that machine.
  % s.loglik, s.gradient and s.hessian are sums over the chunk's markets,
  % so that the chunks' add up to those of all the markets.
  [s.loglik, s.gradient, s.hessian, s.names] = demand_likelihood(part.markets, part.data, ...
      'covariates', part.covariates, 'at', at);
end
