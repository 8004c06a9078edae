function [ok, scaled, noise] = judge_ownership(market, price, owner, ad_group)
  % Whether `price` is an equilibrium of a market struct under `owner` and
  % `ad_group`, judged from profits alone (ownership_profit.m): every paper is
  % read, and each owner's profit falls when its prices move a little, one or
  % two at a time. scaled is max over papers of |d owner profit / d p(i)| /
  % S(i), by central differences, for the caller to compare with a threshold;
  % noise bounds the rounding in those differences (it matters where a paper's
  % readership is tiny against its owner's profit).
  p = price(:)'; n = numel(p);
  [base, ~, S] = ownership_profit(market, p, owner, ad_group);
  ok = all(S > 0) && all(isfinite(p));
  scaled = NaN; noise = NaN;
  if ~ok, return; end
  % Steps small against 1/alpha, the price scale of logit demand.
  h = 1e-5 * min(1, 1 / market.alpha); d = 1e-3 * min(1, 1 / market.alpha); scaled = 0; noise = 0;
  value = @(q, o) ownership_profit(market, q, owner, ad_group)(o);
  for i = 1:n
    o = owner(i); e = zeros(1, n); e(i) = 1;
    up = value(p + h * e, o); down = value(p - h * e, o);
    scaled = max(scaled, abs(up - down) / (2 * h) / S(i));
    noise = max(noise, 16 * eps * max(abs([up down])) / (2 * h) / S(i));
    ok = ok && value(p + d * e, o) < base(o) && value(p - d * e, o) < base(o);
    for j = find(owner(:)' == o & (1:n) > i)
      for sgn = [-1 1]
        f = e; f(j) = sgn;
        ok = ok && value(p + d * f, o) < base(o) && value(p - d * f, o) < base(o);
      end
    end
  end
end
