% Exit flag 1 means a verified equilibrium: judged here from profits alone
% (tests/octave/judge_equilibrium.m), in both models and every regime.
1;
function c = first_solve_cases()
  % Markets and starts at which the solver's own point is an equilibrium.
  theta = [-1.0 2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2];
  theta_day = [-1.0 2.5 -0.8 -0.2 1.6 0.3 1.2 0.6 0.5 0.5 0.25 0.2];
  theta_b = [1 1.5 0.2 0.3 -0.1 1.0 0.5 0.6 0.2 0.1];
  c = {};
  for pc = 0:1
    for ac = 0:1
      for start = {0.2, 0.5, [0.3 0.25 0.35 0.3]}
        c{end+1} = {'equilibrium', [0 0 1 1], 0.45, theta, start{1}, [0.6 0.2 0.4 0], 0, pc, ac, 1};
      end
      for fo = 0:1
        c{end+1} = {'equilibrium', [0 0 1 1], 0.45, theta, 0.5, [0.4 0.4 0.2 0.2], 0, pc, ac, fo};
      end
      c{end+1} = {'equilibrium', [0 1 0 1], 0.4, theta_b, 1, [0.1 0.3 -0.2 0.4], 0, pc, ac, 1};
      c{end+1} = {'daypart_pricing', [0 0 1 1], [1 0 1 0], 0.45, theta_day, 0.5, [0.6 0.2 0.4 0], 0, pc, ac};
      c{end+1} = {'daypart_pricing', [0 1 0 1], [1 0 0 1], 0.4, [1 1.5 0.2 0.3 -0.1 0.25 1.0 0.5 0.4 0.6 0.2 0.1], ...
                  1, [0.1 0.3 -0.2 0.4], 0, pc, ac};
    end
  end
end

function m = market_of(tau, rho, theta, quality)
  m.tau = tau; m.rho = rho; m.theta = theta; m.quality = quality; m.morning = [];
end

% Where the solver's own point is verified the results are those of the plain
% solve, to the bit: digests of every result, recorded from the solver alone.
digests = {...
           'f399196c71082d43a32a7a6d6c659ae3', '497f808b61467647c7e707a8e7b0f5f9', ...
           'c9d20917f9dd76535ea88902e9ebed24', 'afce156ab606fae2c665e3f93c7f23a8', ...
           '9934a42607b8f08c4ec7a96dba8de957', '965fdba97b07e87fa75103080144841b', ...
           '8cd6a4a5210f4b8172b261d237b36b58', 'f326975039f0e7312ce12e38f012725d', ...
           '5e58e096ecc5ec70d5610fe3d3f47a80', '404b22f8a34d95c0abd6a1edaadea0c8', ...
           '759748836908a36744feb5c2e87d79f7', '0952b8fb4a02f6dfd5b9c38b3f112b63', ...
           '2fa54fd83e292c8f45b6846c729025bf', '117d121b7c63a99cd7685a75a965666c', ...
           '84cbcec76c200b519820a99e42bcda6b', '14e980ccbe40e23b55288e22e125dbe9', ...
           '0aea8fe500115cbd5864ba235e4ff33a', '7ee5fdb10ca0be13ee39d72fef49b7c3', ...
           'c30a3d0d30220400c96219273b32bc55', 'ac77450585d59af0cffd6c4192f93d10', ...
           '1e3e9488fd42177e0e8c4ab54fccdccc', '19d194fd5239f0dcaa9cba5a71c5eb5a', ...
           '97a11841032de43ae7afc25c0e399a73', 'a5714a5a4780bfc94cc2b6674a608652', ...
           '16216ab2589ea0f00c10381332293913', '52ed32134dc94e06fa4760cc7b65a209', ...
           '272059791f106e4a8c15bf1ae6dc778a', 'eedb3e32f63447606d26abc15fefcb77', ...
           '7ba69887fc81b717c127b7804674cfed', '98cd55d9aa4a6a553662af248aa04386', ...
           '1f3d200ebd8121173bada77cca28498c', 'c68e84d70457ad45d231e1bdee6bbba6'};
c = first_solve_cases();
for k = 1:numel(c)
  a = c{k};
  [r{1:5}] = feval(a{1}, a{2:end});
  assert(r{5}, 1);
  digest = hash('md5', num2hex(vertcat(r{1}(:), r{2}(:), r{3}(:), r{4}(:), r{5}))(:)');
  assert(digest, digests{k}, sprintf('case %d', k));
  assert(isequaln(r, standin_results(a{1}, 5, a{2:end})));
end

theta_saddle = [-1.1159986017646535 2.6276431428003004 -0.99681201979319489 3.5695532794462448 ...
                -2.7279033061472777 -0.32497581671035825 1.6572570336536749 2.0182681563894005 ...
                0.20820069047533837 0.42767265837360197];

% A false root: three papers priced out at about 21.6 with readership 2e-20,
% where the solver's step test alone stops with its flag 1.
m = market_of([1 0 1 1 1 0 1 1], 0.44258907025528971, ...
  [-0.40404207130226411 2.0327078856714857 -0.39979692949547724 0.74225434306094185 -0.20210321533517239 ...
   0.95758913555110259 -0.24214783657478503 0.75652881684790685 0.51556651823534927 0.13756703488059674], ...
  [0.011212156822891501 0.14548790170903772 0.056128234413790085 0.0021295928913188916 0.069031358907488391 ...
   0.065044699849807916 -0.5199210210539339 0.35333334142686629]);
[profit, price, flag] = solve_market(m, 1, 1, 1);
assert(flag, 1);
assert(max(price) < 1);
assert(judge_equilibrium(m, price, 1, 1));

% One owner of two interchangeable papers: the symmetric point of the
% two-price solve is a saddle of the total profit (0.356); the maxima are
% asymmetric (0.403).
m = market_of([1 1], 0.57122621690535891, theta_saddle, -0.45835544897229957 * [1 1]);
[profit, price, flag] = solve_market(m, 0.05, 1, 0);
assert(flag, 1);
assert(judge_equilibrium(m, price, 1, 0));
assert(sum(profit), 0.40304, 1e-5);
assert(~judge_equilibrium(m, [-0.2253 -0.2253], 1, 0));

% The same with unequal qualities has two local maxima of unequal profit.
% From the saddle the search keeps the more profitable; from near the other
% maximum the solver's own point stands.
m.quality(2) = m.quality(2) + 0.02;
[profit, price, flag] = solve_market(m, [-0.2253 -0.2253], 1, 0);
assert(flag, 1);
assert(judge_equilibrium(m, price, 1, 0));
assert(sum(profit), 0.406743, 1e-6);
% From a start where the solver fails and the search meets the lower maximum
% first, it still returns the higher one.
[profit, price, flag] = solve_market(m, [0 4], 1, 0);
assert(flag, 1);
assert(sum(profit), 0.406743, 1e-6);
[profit_low, price_low, flag] = solve_market(m, [-0.77 0.9], 1, 0);
assert(flag, 1);
assert(judge_equilibrium(m, price_low, 1, 0));
assert(sum(profit_low) < sum(profit) - 1e-3);

% Demand rising in price (alpha < 0): stationary points are no equilibria.
% The flag is 5 and the results are those of the solver's point.
% Digests of results 1-4 as the solver alone leaves them (it reported flag 1).
theta = [-1.0 -2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2];
solver_point = {'9be60e9748d0d868a516170ffb15b3f6', '4727cd22b26f743a6673a84044439b16'};
for pc = 0:1
  [profit, price, ad, share, flag] = equilibrium([0 0 1 1], 0.45, theta, 0.5, [0.6 0.2 0.4 0], 0, pc, 0, 1);
  assert(flag, 5);
  assert(all(profit < 0));
  assert(hash('md5', num2hex(vertcat(profit, price, ad, share(:)))(:)'), solver_point{pc + 1});
end

% High starts in the demo market, both models; one paper; one affiliation.
theta = [-1.0 2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2];
theta_day = [-1.0 2.5 -0.8 -0.2 1.6 0.3 1.2 0.6 0.5 0.5 0.25 0.2];
[~, reference] = equilibrium([0 0 1 1], 0.45, theta, 0.5, [0.6 0.2 0.4 0], 0, 0, 0, 1);
[~, reference_day] = daypart_pricing([0 0 1 1], [1 0 1 0], 0.45, theta_day, 0.5, [0.6 0.2 0.4 0], 0, 0, 0);
for start = [2 5 20]
  [~, price, ~, ~, flag] = equilibrium([0 0 1 1], 0.45, theta, start, [0.6 0.2 0.4 0], 0, 0, 0, 1);
  assert(flag, 1); assert(price, reference, 1e-9);
  [~, price, ~, ~, flag] = daypart_pricing([0 0 1 1], [1 0 1 0], 0.45, theta_day, start, [0.6 0.2 0.4 0], 0, 0, 0);
  assert(flag, 1); assert(price, reference_day, 1e-9);
end
for tau = {1, [1 1 1], [0 0]}
  m = market_of(tau{1}, 0.45, theta, 0.1 * (1:numel(tau{1})));
  for pc = 0:1
    [profit, price, flag] = solve_market(m, 5, pc, 0);
    assert(flag, 1);
    assert(judge_equilibrium(m, price, pc, 0));
  end
end

% A seeded sweep of ordinary markets of 1-8 papers, both models, every regime,
% starts from 0.05 to 5: a verified equilibrium every time.
for k = 1:12
  m = random_market(k, 'ordinary');
  for pc = 0:1
    for ac = 0:1
      for start = [0.05 1 5]
        [profit, price, flag] = solve_market(m, start, pc, ac);
        assert(flag, 1, sprintf('market %d, regime %d%d, start %g', k, pc, ac, start));
        assert(judge_equilibrium(m, price, pc, ac), sprintf('market %d, regime %d%d, start %g', k, pc, ac, start));
      end
    end
  end
end
disp('1 passed, 0 failed');
