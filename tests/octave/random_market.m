function market = random_market(k, kind)
  % Market number k of a seeded family: 'ordinary' markets of 1-8 papers around
  % the demo market's parameters (both models, one-affiliation markets, pair
  % costs across affiliations of either sign), or 'hard' ones with strong type
  % terms, pair costs of both signs and alpha up to 6.
  rand('state', k); % a fixed stream per market
  n = 1 + mod(k, 8);
  u = @(a, b) a + (b - a) * rand();
  tau = double(rand(1, n) < 0.5);
  if rand() < 0.15, tau(:) = tau(1); end
  quality = 0.5 * (2 * rand(1, n) - 1);
  if rand() < 0.25, quality = 0.4 * tau - 0.1; end        % one quality per affiliation
  if strcmp(kind, 'hard')
    theta = [u(-2, 1), u(0.5, 6), u(-2, 2), u(-2, 2), u(-3, 3), u(-1, 2), u(-1.5, 1.5), u(0.3, 2), 0, u(0, 0.5)];
  else
    theta = [u(-1.5, 0.5), u(1, 3), u(-1, 1), u(-0.5, 0.5), u(-1, 1.5), u(0.5, 2), u(-0.3, 1.2), u(0.3, 0.8), 0, u(0, 0.3)];
  end
  theta(9) = theta(8) * u(0.2, 0.8);                       % a_l below a_h
  market.tau = tau; market.quality = quality; market.rho = u(0.2, 0.8);
  if mod(k, 2)
    m = double(rand(1, n) < 0.5);
    % beta_me and gamma_same_me go in after beta_3 and gamma_diff.
    market.theta = [theta(1:5), u(-0.5, 0.5), theta(6:7), u(0, 1), theta(8:10)];
    market.morning = m;
  else
    market.theta = theta;
    market.morning = [];
  end
end
