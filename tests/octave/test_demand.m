% The demand plug-ins in GNU Octave, called as a user calls them.
theta = [1 1 0 log(2) 0 5 log(2) 1 0.5 0.1];
for flag = [0 1]
  [r0, r1, S, sb, comp, v, s0] = demand([0 1], 0.25, theta, [1 1], [0 0], flag);
  assert(r0, [3; 4] / 7, 1e-15);
  assert(r1, [3; 4] / 7, 1e-15);
  assert(S, [3 4 13/4; 3 4 13/4] / 7, 1e-15);
  assert(sb, [2 2 2; 2 2 2; 1 2 5/4] / 7, 1e-15);
  assert(comp, [1 0; 0 2; 1 2]);
  assert(v, [0 0; 0 log(2); 0 log(2); -log(2) log(2)], 1e-15);
  assert(s0, [2/7; 1/7; 1/4], 1e-15);
end

% Bit for bit the same as the stand-in host, for both models and every result.
tau = [0 1 1 0]; q = [0.3 -0.2 0.1 0.5]; p = [0.9 1.1 0.7 1.3];
theta_day = [0.5 1.2 0.3 0.4 -0.2 0.25 0.8 0.6 0.3 1 0.4 0.2];
[a{1:7}] = demand(tau, 0.4, theta, p, q, 1);
assert(isequaln(a, standin_results('demand', 7, tau, 0.4, theta, p, q, 1)));
[b{1:7}] = daypart_readership(tau, [1 0 1 1], 0.4, theta_day, [1 0.8], q, 0);
assert(isequaln(b, standin_results('daypart_readership', 7, tau, [1 0 1 1], 0.4, theta_day, [1 0.8], q, 0)));

% One result asked for, none asked for.
x = demand(tau, 0.4, theta, p, q, 1);
assert(x, a{1});
demand(tau, 0.4, theta, p, q, 1);
assert(ans, a{1});

% Faults: one line each, then the closing error.
closing = "demand: One or more input errors found - see details above.\n";
check_console(["Price input vector should be with 2 or num_paper elements, depending on flag_fullvector.\n" ...
               "Full vector flag indicates a full price input vector, but this is not the case.\n" closing], ...
              @() demand([0 1 0], 0.25, theta, [1 1], [0 0 0], 1));
check_console(["Theta should be an array with 10 elements: beta_0, alpha, beta_1, beta_2, beta_3, " ...
               "gamma_same, gamma_diff, a_h, a_l, MC.\n" closing], ...
              @() demand([0 1], 0.25, reshape(theta, 1, 1, 10), [1 1], [0 0], 0));
check_console("demand: There can not be more than 7 output fields.\n", ...
              @() demand([0 1], 0.25, theta, [1 1], [0 0], 0), 8);
check_console("daypart_readership: There should be a total of 7 input fields: tau, morning, rho, theta, pbar, quality, full price vector flag.\n", ...
              @() daypart_readership([0 1], 0.25, theta, [1 1], [0 0], 0));

% Arguments of other kinds are refused, never read.
check_console(["Tau should be a real double array.\n" "The full-price-vector flag should be a real double array.\n" closing], ...
              @() demand(int32([0 1]), 0.25, theta, [1 1], [0 0], true));
check_console(["Rho should be a real double array.\n" "Theta should be a real double array.\n" ...
               "Price input vector should be a real double array.\n" "Quality should be a real double array.\n" closing], ...
              @() demand([0 1], single(0.25), char(theta + 64), sparse([1 1]), [1i 0], 0));
check_console(["With prices by affiliation (full-price-vector flag 0), every tau should be 0 or 1.\n" closing], ...
              @() demand([0 3], 0.25, theta, [1 1], [0 0], 0));

% Values that make results meaningless: rho is a share, tau indexes the two prices.
check_console(["Rho should be a single number.\n" closing], @() demand([0 1], [0.2 0.3], theta, [1 1], [0 0], 0));
for rho = {-0.1, 1.5, NaN, Inf}
  check_console(["Rho should be a share between 0 and 1.\n" closing], @() demand([0 1], rho{1}, theta, [1 1], [0 0], 0));
end
check_console(["Tau vector should have dimension num_paper x 1.\n" "Rho should be a share between 0 and 1.\n" ...
               "Theta should be an array with 10 elements: beta_0, alpha, beta_1, beta_2, beta_3, " ...
               "gamma_same, gamma_diff, a_h, a_l, MC.\n" closing], ...
              @() demand([0 1; 1 0], 2, theta(1:9), [1 1], [0 0], 0));
check_console(["With prices by affiliation (full-price-vector flag 0), every tau should be 0 or 1.\n" closing], ...
              @() demand([0 0.5 1 1.9], 0.25, theta, [1 1], [0 0 0 0], 0));
check_console(["With prices by affiliation (full-price-vector flag 0), every tau should be 0 or 1.\n" ...
               "daypart_readership: One or more input errors found - see details above.\n"], ...
              @() daypart_readership([-0.5 1], [1 0], 0.25, theta_day, [1 1], [0 0], 0));
% Where tau is only a weight (a price per paper) it may be any number; rho 0 and 1 are shares.
[r0, r1, S, sb, comp] = demand([0 0.5 1 1.9], 1, theta, [1 1 1 1], [0 0 0 0], 1);
assert(comp(1:4, :), diag([1 1.5 2 2.9]));
assert(S(:, 3), S(:, 2));

% A call that cannot fit in the memory there is: refused before anything is
% allocated. (A tau that is a weight keeps the reading sets of a one-result call.)
setenv('NEWSPAPER_MEMORY_LIMIT', '1G');
check_console("demand: This call needs 2.95 GB of memory, but only 1.00 GB is available (NEWSPAPER_MEMORY_LIMIT).\n", ...
              @() demand([0.5 mod(1:25, 2)], 0.45, theta, 0.3 * ones(1, 26), zeros(1, 26), 1));
check_console("demand: This call needs 33.29 GB of memory, but only 1.00 GB is available (NEWSPAPER_MEMORY_LIMIT).\n", ...
              @() demand(mod(0:25, 2), 0.45, theta, [0.3 0.3], zeros(1, 26), 0), 7);
setenv('NEWSPAPER_MEMORY_LIMIT', '');
x = demand(tau, 0.4, theta, p, q, 1);
assert(x, a{1});
disp('1 passed, 0 failed');
