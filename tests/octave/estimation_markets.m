function [m, Z] = estimation_markets(M, seed, daypart, sizes, rho_range)
  % Seeded markets with prices and two quality covariates, for estimation.
  %   [m, Z] = estimation_markets(M, seed, daypart, sizes): M markets, market k
  %   of sizes(1 + mod(k - 1, numel(sizes))) papers (default sizes 1:6), drawn
  %   from rand('seed', seed); Z{k} holds the covariates of market k and the
  %   qualities are Z{k} * [0.4; 0.8]. In the time-of-day model (daypart
  %   true) each paper is a morning paper with probability 1/2. Each
  %   market's rho is uniform on rho_range (default [0.3 0.7]).
  if nargin < 4 || isempty(sizes)
    sizes = 1:6;
  end
  if nargin < 5
    rho_range = [0.3 0.7];
  end
  rho_width = diff(rho_range);
  if isequal(rho_range, [0.3 0.7])
    rho_width = 0.4;                   % the draws of the tests as recorded
  end
  rand('seed', seed);
  m = struct('tau', cell(1, M));
  Z = cell(1, M);
  for k = 1:M
    n = sizes(1 + mod(k - 1, numel(sizes)));
    m(k).tau = double(rand(1, n) < 0.5);
    m(k).rho = rho_range(1) + rho_width * rand();
    m(k).price = 0.15 + 0.3 * rand(1, n);
    Z{k} = [1 + rand(n, 1), rand(n, 1) - 0.5];
    m(k).quality = (Z{k} * [0.4; 0.8])';
    m(k).beta_0 = -1.2;
    m(k).alpha = 2.0;
    m(k).beta_1 = -0.4;
    m(k).beta_2 = -0.3;
    m(k).beta_3 = 1.0;
    m(k).gamma_same = 0.9;
    m(k).gamma_diff = 0.5;
    m(k).morning = [];
    m(k).beta_me = 0;
    m(k).gamma_same_me = 0;
    if daypart
      m(k).morning = double(rand(1, n) < 0.5);
      m(k).beta_me = 0.25;
      m(k).gamma_same_me = 0.35;
    end
  end
end
