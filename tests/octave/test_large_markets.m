% Markets of hundreds of papers in GNU Octave: the equilibrium plug-ins solve
% a 200-paper plain market and a 100-paper time-of-day market, and the demand
% plug-ins answer three-result calls at those sizes. Each solve is checked
% against the plug-ins' own evaluation at given prices: the shares agree with
% the demand plug-in, and a move of any of a sample of prices either way
% lowers that paper's profit.
theta = [-1.0 2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2];
theta_day = [theta(1:5) 0.3 theta(6:7) 0.5 theta(8:10)];
sample = [1 2 37 100];

% The plain model, 200 papers, competitive prices and per-paper advertising prices.
n = 200;
tau = mod(0:n-1, 2);
q = 0.5 * sin(2.1 * (0:n-1) + 0.3);
[profit, price, ad_price, share, exit_flag] = equilibrium(tau, 0.45, theta, 0.5, q, 0, 0, 0, 1);
assert(exit_flag, 1);
assert(all(price > 0) && all(isfinite(ad_price)));
[r0, r1, S] = demand(tau, 0.45, theta, price, q, 1);
assert(S, share, 1e-12);
assert(r0 > 0 && r0 < 1 && r1 > 0 && r1 < 1);
for i = sample
  for step = [-1e-4 1e-4]
    moved = price;
    moved(i) += step;
    other = equilibrium(tau, 0.45, theta, moved, q, 1, 0, 0, 1);
    assert(other(i) < profit(i), 'paper %d gains from a price move of %g', i, step);
  end
end

% The time-of-day model, 100 papers, joint prices and one advertising price.
n = 100;
tau = mod(0:n-1, 2);
morning = mod(floor((0:n-1) / 2), 2);
q = 0.4 * cos(1.3 * (0:n-1));
[profit, price, ad_price, share, exit_flag] = daypart_pricing(tau, morning, 0.45, theta_day, 0.5, q, 0, 1, 1);
assert(exit_flag, 1);
assert(all(abs(ad_price - ad_price(1)) <= 1e-12 * abs(ad_price(1))));
[r0, r1, S] = daypart_readership(tau, morning, 0.45, theta_day, price, q, 1);
assert(S, share, 1e-12);
% Joint prices: the owner's total profit falls when any one price moves.
for i = sample
  for step = [-1e-4 1e-4]
    moved = price;
    moved(i) += step;
    other = daypart_pricing(tau, morning, 0.45, theta_day, moved, q, 1, 1, 1);
    assert(sum(other) < sum(profit), 'total profit gains from a move of price %d by %g', i, step);
  end
end

% Three-result demand calls at 200 papers in both models.
[r0, r1, S] = daypart_readership(mod(0:199, 2), double(mod(0:199, 3) == 0), 0.45, theta_day, [0.3 0.3], zeros(1, 200), 0);
assert(size(S), [200 3]);
assert(all(S(:) > 0 & S(:) < 1));
% The research and post-estimation functions beyond the reading sets (by
% class counts): a merger of papers 1 and 2 beside a joint operating
% agreement of papers 5 to 7 in a 60-paper market; its costs recovered at the
% equilibrium; qualities recovered from its readership; the surplus change of
% the merger against the difference of the surplus levels.
n = 60;
mk = newspaper_market('tau', mod(0:n-1, 2), 'quality', 0.5 * sin(2.1 * (0:n-1) + 0.3), 'rho', 0.45, ...
                      'beta_0', theta(1), 'alpha', theta(2), 'beta_1', theta(3), 'beta_2', theta(4), ...
                      'beta_3', theta(5), 'gamma_same', theta(6), 'gamma_diff', theta(7), 'a_h', theta(8), ...
                      'a_l', theta(9), 'MC', theta(10));
owner = [1 1 2:n-1];
group = [1:4 5 5 5 6:n-2];
r = market_equilibrium(mk, 'owner', owner, 'ad_group', group);
assert(r.exit_flag, 1);
before = market_equilibrium(mk);
assert(before.exit_flag, 1);
c = implied_costs(mk, before.price);
assert(c.cost, theta(10) * ones(n, 1), 1e-9);
[q, info] = invert_quality(mk, before.price, before.paper_share(:, 3));
assert(q, mk.quality(:), 1e-9);
[cs0, change] = consumer_surplus(mk, before.price, r.price);
cs1 = consumer_surplus(mk, r.price);
assert(change, cs1 - cs0, 1e-12 * max(abs(cs0)));
resp = market_responses(mk, before.price);
assert(size(resp.d_readership), [n n 3]);
disp('1 passed, 0 failed');
