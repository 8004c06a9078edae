function s = study_markets(M, seed)
  % Stacked newspaper markets of 2 to 8 papers for a study.
  %
  %   s = study_markets(M, seed)
  %
  % M markets of 2 to 8 papers in the stacked form of batch_equilibrium: one
  % row per paper with its market number, the market's numbers as M-vectors.
  % Both models: every third market is a time-of-day market.
  rand('state', seed);
  n = 2 + mod(0:M - 1, 7)';
  s.market = repelem((1:M)', n);
  P = numel(s.market);
  s.tau = double(rand(P, 1) < 0.5);
  s.quality = 0.5 * (2 * rand(P, 1) - 1);
  s.morning = double(rand(P, 1) < 0.5);
  s.daypart = mod((1:M)', 3) == 0;
  u = @(a, b) a + (b - a) * rand(M, 1);
  s.rho = u(0.2, 0.8);
  s.beta_0 = u(-1.5, 0.5); s.alpha = u(1, 3); s.beta_1 = u(-1, 1); s.beta_2 = u(-0.5, 0.5);
  s.beta_3 = u(-1, 1.5); s.beta_me = u(-0.5, 0.5); s.gamma_same = u(0.5, 2); s.gamma_diff = u(-0.3, 1.2);
  s.gamma_same_me = u(0, 1); s.a_h = u(0.3, 0.8); s.a_l = s.a_h .* u(0.2, 0.8); s.MC = u(0, 0.3);
end
