function [owner_profit, profit, S, A] = ownership_profit(market, price, owner, ad_group)
  % Profits of a market struct (newspaper_market's fields) at `price`, by a
  % direct sum over every reading set, written from the model's equations and
  % independent of the plug-ins: each group's advertising price from the share
  % of households reading within the group only, each owner's profit the sum
  % over its papers.
  tau = market.tau(:)'; n = numel(tau); q = market.quality(:)'; p = price(:)';
  X = dec2bin(0:2^n - 1, n) == '1';           % one row per reading set
  k1 = X * tau'; k0 = X * (1 - tau)';
  cost = market.gamma_same * (k0 .* (k0 - 1) / 2 + k1 .* (k1 - 1) / 2) + market.gamma_diff * k0 .* k1;
  m = zeros(1, n);
  if ~isempty(market.morning)
    m = market.morning(:)'; km = X * m'; ke = X * (1 - m)';
    cost = cost + market.gamma_same_me * (km .* (km - 1) / 2 + ke .* (ke - 1) / 2);
  end
  s = 0;
  for h = 0:1
    u = market.beta_0 - market.alpha * p + market.beta_1 * tau + market.beta_2 * h + market.beta_3 * tau * h + ...
        market.beta_me * m + q;
    v = X * u' - cost;
    e = exp(v - max(v));
    s = s + [1 - market.rho, market.rho](h + 1) * e / sum(e);
  end
  S = (X' * s)';
  A = zeros(1, n);
  for g = unique(ad_group(:)')
    in = ad_group(:)' == g;
    within = any(X(:, in), 2) & ~any(X(:, ~in), 2);   % reads the group's papers only
    A(in) = market.a_l + (market.a_h - market.a_l) * sum(s(within)) / sum(S(in));
  end
  profit = (p + A - market.MC) .* S;
  owner_profit = accumarray(owner(:), profit(:))';
end
