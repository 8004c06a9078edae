function market = demo_market(daypart)
  % The four-paper market of the tests' studies, as newspaper_market makes it.
  %   market = demo_market(daypart): two papers of each affiliation; with
  %   daypart true, the time-of-day model's parameters and morning papers.
  market = newspaper_market('tau', [0 0 1 1], 'quality', [0.6 0.2 0.4 0], 'rho', 0.45, 'beta_0', -1.0, ...
                            'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, ...
                            'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
  if daypart
    market = newspaper_market(market, 'morning', [1 0 1 0], 'beta_me', 0.3, 'gamma_same_me', 0.5);
  end
end
