function calls = demo_market_calls()
  % Calls of every plug-in on the four-paper market of examples/newspaper_demo.m: the
  % plug-in, the number of results, the arguments (the market as a struct for
  % newspaper_market, market_equilibrium and market_demand).  Every build of the
  % plug-ins must give the same bits for them.
  theta = [-1.0 2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2];
  theta_day = [-1.0 2.5 -0.8 -0.2 1.6 0.3 1.2 0.6 0.5 0.5 0.25 0.2];
  tau = [0 0 1 1]; morning = [1 0 1 0]; q = [0.6 0.2 0.4 0.0]; rho = 0.45;
  calls = {
    'demand', 7, {tau, rho, theta, [0.3 0.25 0.3 0.2], q, 1}
    'demand', 7, {tau, rho, theta, [0.3 0.25], q, 0}
    'daypart_readership', 7, {tau, morning, rho, theta_day, [0.3 0.25 0.3 0.2], q, 1}
    'equilibrium', 5, {tau, rho, theta, 0.5, q, 0, 0, 0, 1}           % full solve
    'equilibrium', 5, {tau, rho, theta, 0.5, q, 0, 1, 1, 1}
    'equilibrium', 5, {tau, rho, theta, 0.5, [0.3 0.3 0.1 0.1], 0, 0, 1, 0}  % two prices, a row per affiliation
    'equilibrium', 5, {tau, rho, theta, [0.3 0.25 0.3 0.2], q, 1, 0, 0, 1}   % given prices
    'daypart_pricing', 5, {tau, morning, rho, theta_day, 0.5, q, 0, 0, 0}
    'daypart_pricing', 5, {tau, morning, rho, theta_day, 0.5, q, 0, 1, 1}
    % post_estimation_mex: responses under a joint operating agreement,
    % implied costs under a merger, an equilibrium at per-paper costs with
    % a merger and a joint operating agreement, a quality inversion,
    % consumer surplus
    'post_estimation_mex', 10, {1, tau, [], rho, theta, q, [0.3 0.25 0.3 0.2], [], [1 1 2 3], [0.2 0.2 0.3 0.3], [], []}
    'post_estimation_mex', 6, {2, tau, morning, rho, theta_day, q, [0.3 0.25 0.3 0.2], [1 1 2 3], [1 1 1 1], [], [], 0}
    'post_estimation_mex', 7, {5, tau, morning, rho, theta_day, q, [0.3 0.25 0.3 0.2], [1 1 2 3], [1 2 2 3], ...
                               [0.2 0.2 0.3 0.3], [], [sqrt(eps) 500 1]}
    'post_estimation_mex', 3, {3, tau, [], rho, theta, [0 0 0 0], [0.3 0.25 0.3 0.2], [], [1 2 3 4], [], ...
                               [0.2 0.1 0.15 0.12], [1e-12 50 0]}
    'post_estimation_mex', 2, {4, tau, morning, rho, theta_day, q, [0.3 0.25 0.3 0.2], [], [1 2 3 4], [], ...
                               [0.31 0.25 0.3 0.18], []}
  };
  % The same market as a struct, in both models, for the struct entries.
  market = struct('tau', tau, 'morning', [], 'rho', rho, 'quality', q, 'beta_0', -1.0, 'alpha', 2.5, ...
                  'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'beta_me', 0, 'gamma_same', 1.2, ...
                  'gamma_diff', 0.6, 'gamma_same_me', 0, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
  day = market;
  day.morning = morning; day.beta_me = 0.3; day.gamma_same_me = 0.5;
  calls = [calls
           {'newspaper_market', 1, {market, 'rho', 0.5}
            'market_equilibrium', 1, {market, 'owner', [1 1 2 3], 'starts', 3}
            'market_equilibrium', 1, {day, 'ad_group', [1 1 2 3]}
            'market_equilibrium', 1, {setfield(day, 'MC', [0.2 0.3 0.2 0.25]), 'owner', {'A', 'A', 'B', 'C'}, ...
                                      'ad_group', [7 8 8 9]}
            'market_demand', 1, {day, [0.3 0.25 0.3 0.2], 'ad_group', [1 2 1 2]}
            'market_demand', 1, {market, [0.3 0.25 0.3 0.2], 'owner', {'A', 'B', 'A', 'C'}, 'cost', 0.25}}];
end
