function [ll, g, H] = likelihood_sums(connections, chunks, names, x)
  % Newspaper demand: log-likelihood of the chunks on servers.
  %
  %   [ll, g, H] = likelihood_sums(connections, chunks, names, x)
  %
  % The chunks of markets (structs of markets, data and covariates) are
  % evaluated by likelihood_part on the servers of connections (pconnect),
  % at the parameters names = x, and their sums added here: the
  % log-likelihood ll, its gradient g and its Hessian H in x.
  at = cell2struct(num2cell(x), names, 1);
  parts = netcellfun(connections, @(c) likelihood_part(c, at), chunks, 'UniformOutput', false);
  ll = 0;
  g = zeros(numel(x), 1);
  H = zeros(numel(x));
  for c = 1:numel(parts)
    ll += parts{c}.loglik;
    g += parts{c}.gradient;
    H += parts{c}.hessian;
  end
end
