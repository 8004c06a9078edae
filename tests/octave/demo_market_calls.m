function calls = demo_market_calls()
  % Calls of every plug-in on the four-paper market of examples/demo.m: the
  % plug-in, the number of results, the arguments.  Every build of the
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
    % post_estimation_mex: responses, implied costs under a merger, an
    % equilibrium at per-paper costs, a quality inversion, consumer surplus
    'post_estimation_mex', 10, {1, tau, [], rho, theta, q, [0.3 0.25 0.3 0.2], [], [1 2 3 4], [0.2 0.2 0.3 0.3], [], []}
    'post_estimation_mex', 6, {2, tau, morning, rho, theta_day, q, [0.3 0.25 0.3 0.2], [1 1 2 3], [1 1 1 1], [], [], 0}
    'post_estimation_mex', 5, {5, tau, morning, rho, theta_day, q, [0.3 0.25 0.3 0.2], [1 1 2 3], [1 1 1 1], ...
                               [0.2 0.2 0.3 0.3], [], [sqrt(eps) 500]}
    'post_estimation_mex', 3, {3, tau, [], rho, theta, [0 0 0 0], [0.3 0.25 0.3 0.2], [], [1 2 3 4], [], ...
                               [0.2 0.1 0.15 0.12], [1e-12 50 0]}
    'post_estimation_mex', 2, {4, tau, morning, rho, theta_day, q, [0.3 0.25 0.3 0.2], [], [1 2 3 4], [], ...
                               [0.31 0.25 0.3 0.18], []}
  };
end
