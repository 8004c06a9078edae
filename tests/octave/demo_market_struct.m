function m = demo_market_struct(daypart)
  % The four-paper market of the tests as a plain struct of its fields.
  %   m = demo_market_struct(daypart): the struct the post-estimation
  %   functions take; with daypart true, the time-of-day model's fields.
  m = struct('tau', [0 0 1 1], 'rho', 0.45, 'quality', [0.6 0.2 0.4 0], 'beta_0', -1, 'alpha', 2.5, ...
             'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
             'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
  if daypart
    m.morning = [1 0 1 0];
    m.beta_me = 0.3;
    m.gamma_same_me = 0.5;
  end
end
