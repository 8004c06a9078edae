% The equilibrium plug-ins in GNU Octave, called as a user calls them.
theta = [1 1.5 0.2 0.3 -0.1 1.0 0.5 0.6 0.2 0.1];
theta_day = [1 1.5 0.2 0.3 -0.1 0.25 1.0 0.5 0.4 0.6 0.2 0.1];
tau = [0 1 0 1]; q = [0.1 0.3 -0.2 0.4];

% Every regime converges, and both hosts give the same bits.
for pc = 0:1
  for ac = 0:1
    [a{1:5}] = equilibrium(tau, 0.4, theta, 1, q, 0, pc, ac, 1);
    assert(a{5}, 1);
    assert(size(a{4}), [4 3]);
    assert(isequaln(a, standin_results('equilibrium', 5, tau, 0.4, theta, 1, q, 0, pc, ac, 1)));
    [b{1:5}] = daypart_pricing(tau, [1 0 0 1], 0.4, theta_day, 1, q, 0, pc, ac);
    assert(b{5}, 1);
    assert(isequaln(b, standin_results('daypart_pricing', 5, tau, [1 0 0 1], 0.4, theta_day, 1, q, 0, pc, ac)));
  end
end

% Exogenous prices are only evaluated.
[profit, price, ad, share, flag] = equilibrium(tau, 0.4, theta, [0.7 1.1 0.9 1.3], q, 1, 0, 0, 1);
assert(price, [0.7; 1.1; 0.9; 1.3]);
assert(flag, 1);
assert(profit, (price + ad - theta(10)) .* share(:, 3), 1e-15);

% One row per affiliation for homogeneous qualities; NaN for an affiliation without papers.
[profit, price] = equilibrium([1 1], 0.4, theta, 1, [0.3 0.3], 0, 0, 0, 0);
assert(isnan(price(1)) && isnan(profit(1)));
x = equilibrium(tau, 0.4, theta, 1, q, 0, 1, 1, 1);  % the last regime of the loop
assert(x, a{1});

% Console lines, warnings and the closing error.
closing = "equilibrium: One or more input errors found - see details above.\n";
check_console(["Quality of Democrat (Republican) newspapers are heterogeneous, full output flag should be 1.\n" closing], ...
              @() equilibrium(tau, 0.4, theta, 1, q, 0, 0, 0, 0));
check_console(["Each of the exogenous price flag, price collusion flag, advertising price collusion flag should be a scalar.\n" ...
               "Each of the exogenous price flag, price collusion flag, advertising price collusion flag and full output flag should be either 0 or 1.\n" ...
               closing], @() equilibrium(tau, 0.4, theta, 1, q, [2 0], 0.5, 0, 1));
check_console("In endogenous with with homogeneous quality across each newspaper type, pbar should be a scalar.\n", ...
              @() equilibrium(tau, 0.4, theta, [1 1 1 1], [0 1 0 1], 0, 0, 0, 1));
check_console("equilibrium: There can not be more than 5 output fields: profit, price, advertising price, share paper, exit flag\n", ...
              @() equilibrium(tau, 0.4, theta, 1, q, 0, 0, 0, 1), 6);
check_console(["Tau should be a real double array.\n" "The full output flag should be a real double array.\n" closing], ...
              @() equilibrium(int8(tau), 0.4, theta, 1, q, 0, 0, 0, true));
check_console(["Pbar should be a real double array.\n" "Time-of-day vector should have dimension num_paper x 1.\n" ...
               "daypart_pricing: One or more input errors found - see details above.\n"], ...
              @() daypart_pricing(tau, [1 0], 0.4, theta_day, single(1), q, 0, 0, 0));

% Values that make results meaningless: rho is a share, tau an affiliation.
theta_demo = [-1.0 2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2];
for rho = {-1, 1000, NaN}
  check_console(["Second input (rho) should be a share between 0 and 1.\n" closing], ...
                @() equilibrium([0 0 1 1], rho{1}, theta_demo, 0, [0.6 0.2 0.4 0], 0, 1, 1, 1));
end
check_console(["Second input (rho) should be a share between 0 and 1.\n" ...
               "daypart_pricing: One or more input errors found - see details above.\n"], ...
              @() daypart_pricing(tau, [1 0 0 1], -0.2, theta_day, 1, q, 0, 0, 0));
check_console(["Every tau should be 0 or 1: it is the affiliation of a paper.\n" closing], ...
              @() equilibrium([-0.9 0 1 1], 0.45, theta_demo, 0, [0.6 0.6 0.4 0.4], 0, 0, 0, 1));
[p0, p1] = equilibrium(tau, 0, theta, 1, q, 1, 0, 0, 1);     % rho 0 and 1 are shares
[p0, p1] = equilibrium(tau, 1, theta, 1, q, 1, 0, 0, 1);
[b{1:5}] = daypart_pricing([0 2 0.5 1], [1 0 0 1], 0.4, theta_day, 1, q, 0, 0, 0);  % tau only a weight here
assert(b{5}, 1);

% A call that cannot fit in the memory there is: refused before anything is
% allocated. (A tau that is a weight keeps the reading sets.)
setenv('NEWSPAPER_MEMORY_LIMIT', '500M');
check_console(["The number of newspapers in the market should be less than 20, or MAX_PAPER needs to be changed in equilibrium_calc.\n" ...
               "daypart_pricing: This call needs 738.5 MB of memory, but only 500.0 MB is available (NEWSPAPER_MEMORY_LIMIT).\n"], ...
              @() daypart_pricing([0.5 mod(1:23, 2)], ones(1, 24), 0.45, theta_day, 1, 0.1 * mod(0:23, 3), 0, 0, 0));
setenv('NEWSPAPER_MEMORY_LIMIT', '');
[a{1:5}] = equilibrium(tau, 0.4, theta, 1, q, 0, 1, 1, 1);
assert(isequaln(a, standin_results('equilibrium', 5, tau, 0.4, theta, 1, q, 0, 1, 1, 1)));
disp('1 passed, 0 failed');
