function [profit, S] = market_profit(market, price, ad_collusion)
  % Profits and mixed readership by a direct sum over every reading set,
  % written from the model's equations and independent of the plug-ins.
  % market: struct with tau, morning ([] in the plain model), rho, theta, quality.
  tau = market.tau(:)'; n = numel(tau); q = market.quality(:)'; p = price(:)';
  daypart = ~isempty(market.morning);
  t = market.theta;
  if daypart
    [b0, al, b1, b2, b3, bme, gs, gd, gsm, ah, alow, mc] = num2cell(t){:};
  else
    [b0, al, b1, b2, b3, gs, gd, ah, alow, mc] = num2cell(t){:};
    bme = 0; gsm = 0;
  end
  X = dec2bin(0:2^n - 1, n) == '1';           % one row per reading set
  k1 = X * tau'; k0 = X * (1 - tau)';
  cost = gs * (k0 .* (k0 - 1) / 2 + k1 .* (k1 - 1) / 2) + gd * k0 .* k1;
  if daypart
    m = market.morning(:)'; km = X * m'; ke = X * (1 - m)';
    cost = cost + gsm * (km .* (km - 1) / 2 + ke .* (ke - 1) / 2);
  else
    m = zeros(1, n);
  end
  s = 0;
  for h = 0:1
    u = b0 - al * p + b1 * tau + b2 * h + b3 * tau * h + bme * m + q;
    v = X * u' - cost;
    e = exp(v - max(v));
    s = s + [1 - market.rho, market.rho](h + 1) * e / sum(e);
  end
  S = (X' * s)';
  alone = sum(X, 2) == 1;
  e_own = (X(alone, :)' * s(alone))';         % readers of each paper alone
  if ad_collusion
    A = alow + (ah - alow) * (1 - s(1)) / sum(S) * ones(1, n);
  else
    A = alow + (ah - alow) * e_own ./ S;
  end
  profit = (p + A - mc) .* S;
end
