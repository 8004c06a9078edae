% Seeded sweeps of the searches of market_equilibrium, cost_equilibrium and
% the equilibrium plug-ins: how often the default search ends verified, what
% 20 starts find, whether a start at the equilibrium ends there, what the
% default search costs, and whether a loose 'tol' gives exit flag 1 away from
% a root (judged from profits alone, tests/octave/judge_ownership.m).
%   octave-cli --path build/octave --path tests/octave bench/search_sweep.m
% NEWSPAPER_SWEEP_MARKETS sets the number of markets of each family (300).
1;
function s = market_struct(m)
  t = m.theta;
  if isempty(m.morning), t = [t(1:5), 0, t(6:7), 0, t(8:10)]; end
  s = newspaper_market('tau', m.tau, 'quality', m.quality, 'rho', m.rho, 'beta_0', t(1), 'alpha', t(2), ...
                       'beta_1', t(3), 'beta_2', t(4), 'beta_3', t(5), 'gamma_same', t(7), 'gamma_diff', t(8), ...
                       'a_h', t(10), 'a_l', t(11), 'MC', t(12));
  if ~isempty(m.morning)
    s = newspaper_market(s, 'morning', m.morning, 'beta_me', t(6), 'gamma_same_me', t(9));
  end
end

function [s, owner, group] = family_market(family, k)
  if strcmp(family, 'random')
    % random_market's ordinary and hard markets of 1-8 papers, any owners.
    s = market_struct(random_market(k, {'ordinary', 'hard'}{1 + mod(k, 2)}));
    n = numel(s.tau);
    rand('state', 7000 + k);
    owner = {1:n, ones(1, n), randi(max(1, ceil(n / 2)), 1, n)}{1 + mod(k, 3)};
    group = 1:n; if rand() < 0.3, group = ones(1, n); end
  else
    % Eight time-of-day papers under one owner, pairs complements (negative
    % gamma_same and gamma_diff down to -3).
    rand('state', 5000 + k);
    u = @(a, b) a + (b - a) * rand();
    n = 8;
    tau = double(rand(1, n) < 0.5); morning = double(rand(1, n) < 0.5);
    quality = 0.5 * (2 * rand(1, n) - 1);
    a_h = u(0.3, 1.5);
    s = newspaper_market('tau', tau, 'morning', morning, 'quality', quality, 'rho', u(0.2, 0.8), ...
       'beta_0', u(-2, 0.5), 'alpha', u(1, 4), 'beta_1', u(-1, 1), 'beta_2', u(-0.5, 0.5), 'beta_3', u(-1, 1.5), ...
       'beta_me', u(-0.5, 0.5), 'gamma_same', -u(0, 3), 'gamma_diff', -u(0, 3), 'gamma_same_me', u(-0.5, 1), ...
       'a_h', a_h, 'a_l', a_h * u(0.2, 0.8), 'MC', u(0, 0.3));
    owner = ones(1, n); group = 1:n;
  end
end

function t = best_time(f)
  t = inf;
  for r = 1:3, tic; f(); t = min(t, toc); end
end

count = str2double(getenv('NEWSPAPER_SWEEP_MARKETS'));
if isnan(count), count = 300; end
warning('off', 'newspaper:notVerified');
for family = {'random', 'complements'}
  f = family{1};
  missed = zeros(1, 3); found20 = 0; from_eq = [0 0]; times = zeros(1, 3); loose = [0 0 0 0];
  for k = 1:count
    [m, owner, group] = family_market(f, k);
    n = numel(m.tau);
    r = market_equilibrium(m, 'owner', owner, 'ad_group', group);
    e = cost_equilibrium(m, 'owner', owner, 'ad_group', group);
    times(1) += best_time(@() market_equilibrium(m, 'owner', owner, 'ad_group', group));
    times(2) += best_time(@() cost_equilibrium(m, 'owner', owner, 'ad_group', group));
    plugin = all(owner == 1:n) || all(owner == 1);
    flag = 1;
    if plugin
      pc = double(n > 1 && all(owner == 1)); ac = double(n > 1 && all(group == 1));
      if isempty(m.morning)
        theta = [m.beta_0 m.alpha m.beta_1 m.beta_2 m.beta_3 m.gamma_same m.gamma_diff m.a_h m.a_l m.MC];
        call = @() equilibrium(m.tau, m.rho, theta, m.MC, m.quality, 0, pc, ac, 1);
      else
        theta = [m.beta_0 m.alpha m.beta_1 m.beta_2 m.beta_3 m.beta_me m.gamma_same m.gamma_diff ...
                 m.gamma_same_me m.a_h m.a_l m.MC];
        call = @() daypart_pricing(m.tau, m.morning, m.rho, theta, m.MC, m.quality, 0, pc, ac);
      end
      [~, ~, ~, ~, flag] = call();
      times(3) += best_time(call);
    end
    missed += [r.exit_flag ~= 1, e.exit_flag ~= 1, flag ~= 1];
    many = market_equilibrium(m, 'owner', owner, 'ad_group', group, 'starts', 20);
    if many.exit_flag == 1
      found20++;
      six = round(many.price * 1e6) / 1e6;
      from_eq += [market_equilibrium(m, 'owner', owner, 'ad_group', group, 'start', six).exit_flag ~= 1, ...
                  cost_equilibrium(m, 'owner', owner, 'ad_group', group, 'start', six).exit_flag ~= 1];
    end
    % A loose tolerance, 1e-3 to 0.5: exit flag 1 where profits say no root.
    rand('state', 1000 + k);
    tol = 10 ^ (-3 + rand() * log10(500));
    r = market_equilibrium(m, 'owner', owner, 'ad_group', group, 'tol', tol);
    e = cost_equilibrium(m, 'owner', owner, 'ad_group', group, 'tol', tol);
    for x = {{r.exit_flag, r.price, 1}, {e.exit_flag, e.price, 3}}
      if x{1}{1} == 1
        [ok, scaled, noise] = judge_ownership(m, x{1}{2}, owner, group);
        loose(x{1}{3}) += 1;
        loose(x{1}{3} + 1) += ~(ok && scaled <= 64 * sqrt(eps) * max(1, max(abs(x{1}{2}))) + noise);
      end
    end
  end
  printf('\n%s markets: %d\n', f, count);
  printf('  not verified by the default search: market_equilibrium %d, cost_equilibrium %d, plug-ins %d\n', missed);
  printf('  verified with 20 starts: %d; of those, not verified from the equilibrium to 6 digits: %d and %d\n', ...
         found20, from_eq);
  printf('  default search, sum of best-of-3 times: %.3f s, %.3f s, %.3f s\n', times);
  printf('  tol 1e-3 to 0.5: exit flag 1 in %d and %d solves, at a non-equilibrium in %d and %d\n', loose([1 3 2 4]));
end
