function ok = judge_equilibrium(market, price, joint, ad_collusion)
  % Whether `price` is an equilibrium, judged from profits alone: every paper is
  % read, each owner's profit slope in its own prices vanishes per unit of
  % readership, and moving the owner's prices a little lowers its profit.
  p = price(:)'; n = numel(p);
  [pi0, S] = market_profit(market, p, ad_collusion);
  ok = all(S > 0) && all(isfinite(p));
  if ~ok, return; end
  h = 1e-5; d = 1e-3;
  value = @(q, i) owner_profit(market, q, joint, ad_collusion, i);
  for i = 1:n
    e = zeros(1, n); e(i) = 1;
    slope = (value(p + h * e, i) - value(p - h * e, i)) / (2 * h);
    ok = ok && abs(slope) / S(i) < 1e-5;
    ok = ok && value(p + d * e, i) < value(p, i) && value(p - d * e, i) < value(p, i);
    if joint
      for j = i + 1:n
        for sgn = [-1 1]
          f = e; f(j) = sgn; f = f / sqrt(2);
          ok = ok && value(p + d * f, i) < value(p, i) && value(p - d * f, i) < value(p, i);
        end
      end
    end
  end
end

function v = owner_profit(market, q, joint, ad_collusion, i)
  profit = market_profit(market, q, ad_collusion);
  if joint, v = sum(profit); else, v = profit(i); end
end
