% Exit flag 1 from market_equilibrium and cost_equilibrium is a verified
% equilibrium whatever 'tol': a seeded sweep whose every flag-1 point is
% judged from profits alone (tests/octave/judge_ownership.m), and markets the
% search once missed, in every entry that searches.
1;
function s = market_struct(m)
  % A market of random_market as a market struct.
  t = m.theta;
  if isempty(m.morning)
    t = [t(1:5), 0, t(6:7), 0, t(8:10)];
  end
  s = newspaper_market('tau', m.tau, 'quality', m.quality, 'rho', m.rho, 'beta_0', t(1), 'alpha', t(2), ...
                       'beta_1', t(3), 'beta_2', t(4), 'beta_3', t(5), 'gamma_same', t(7), 'gamma_diff', t(8), ...
                       'a_h', t(10), 'a_l', t(11), 'MC', t(12));
  if ~isempty(m.morning)
    s = newspaper_market(s, 'morning', m.morning, 'beta_me', t(6), 'gamma_same_me', t(9));
  end
end

function m = plugin_market(s)
  % The same market in the form of random_market (for judge_equilibrium).
  m.tau = s.tau; m.rho = s.rho; m.quality = s.quality; m.morning = s.morning;
  if isempty(s.morning)
    m.theta = [s.beta_0 s.alpha s.beta_1 s.beta_2 s.beta_3 s.gamma_same s.gamma_diff s.a_h s.a_l s.MC];
  else
    m.theta = [s.beta_0 s.alpha s.beta_1 s.beta_2 s.beta_3 s.beta_me s.gamma_same s.gamma_diff s.gamma_same_me ...
               s.a_h s.a_l s.MC];
  end
end

function check_verified(market, price, owner, ad_group, threshold, what)
  % A flag-1 point: the documented threshold, which does not grow with
  % 'tol', and an equilibrium by profits, its slopes within that threshold.
  assert(threshold == 64 * sqrt(eps) * max(1, max(abs(price))), what);
  [ok, scaled, noise] = judge_ownership(market, price, owner, ad_group);
  assert(ok, what);
  assert(scaled <= threshold + noise, sprintf('%s: max |slope| / S = %g above %g', what, scaled, threshold));
end

% The sweep: markets of 1-8 papers, ordinary and hard, competitive, joint or
% partial owners, per-paper or joint advertising, 'tol' from 1e-12 to 0.5.
verified = 0;
for k = 1:150
  kind = {'ordinary', 'hard'}{1 + (mod(k, 3) == 0)};
  market = market_struct(random_market(k, kind));
  n = numel(market.tau);
  rand('state', 1000 + k);
  tol = 10 ^ (-12 + rand() * (12 + log10(0.5)));
  owner = {1:n, ones(1, n), randi(max(1, ceil(n / 2)), 1, n)}{1 + mod(k, 3)};
  ad_group = 1:n; if rand() < 0.3, ad_group = ones(1, n); end
  what = sprintf('market %d, tol %g', k, tol);
  r = market_equilibrium(market, 'owner', owner, 'ad_group', ad_group, 'tol', tol);
  if r.exit_flag == 1
    check_verified(market, r.price, owner, ad_group, r.diagnostics.threshold, ['market_equilibrium, ' what]);
    verified++;
  end
  e = cost_equilibrium(market, 'owner', owner, 'ad_group', ad_group, 'tol', tol);
  if e.exit_flag == 1
    check_verified(market, e.price, owner, ad_group, e.threshold, ['cost_equilibrium, ' what]);
    verified++;
  end
end
printf('verified %d\n', verified); assert(verified >= 280);  % a loose 'tol' still ends verified, polished to the root

% One owner of eight time-of-day papers that complement each other (negative
% pair costs): from marginal cost every entry once ended short of the
% equilibrium, market_equilibrium and cost_equilibrium even from the
% equilibrium given to 6 digits (the markup steps diverged from it).
complements = newspaper_market('tau', [0 1 0 1 1 0 0 1], 'morning', [1 1 0 0 1 0 1 1], 'rho', 0.52540385642325704, ...
    'quality', [0.18524513560615419 -0.23528108802313297 0.25741084659910807 -0.32013322250292919 ...
                -0.0027073893153284345 0.15985286825022149 0.24688854078478661 0.22431735949115605], ...
    'beta_0', -0.46926526450330086, 'alpha', 1.2224734555300727, 'beta_1', -0.61482765762381764, ...
    'beta_2', -0.3902010937137308, 'beta_3', 1.0775727422529129, 'beta_me', 0.39862751614484526, ...
    'gamma_same', -2.2527871936412009, 'gamma_diff', -2.6926060809718226, 'gamma_same_me', 0.97877811672796589, ...
    'a_h', 0.72060096996600453, 'a_l', 0.27076777849440725, 'MC', 0.13008523754786308);
one = ones(1, 8); own = 1:8;
r = market_equilibrium(complements, 'owner', one);
assert(r.exit_flag, 1);
assert(r.diagnostics.starts, 1);
check_verified(complements, r.price, one, own, r.diagnostics.threshold, 'complements');
reference = r.price;
many = market_equilibrium(complements, 'owner', one, 'starts', 20);
assert(numel(many.equilibria), 1);
assert(max(abs(many.price - reference)) < 1e-9);
six = round(reference * 1e6) / 1e6;
r = market_equilibrium(complements, 'owner', one, 'start', six);
assert(r.exit_flag, 1);
assert(max(abs(r.price - reference)) < 1e-9);
assert(r.diagnostics.evaluations <= 5);  % Newton steps from the start itself
e = cost_equilibrium(complements, 'owner', one);
assert(e.exit_flag, 1);
assert(max(abs(e.price - reference)) < 1e-9);
e = cost_equilibrium(complements, 'owner', one, 'start', six);
assert(e.exit_flag, 1);
assert(max(abs(e.price - reference)) < 1e-9);
plugin = plugin_market(complements);
[~, price, ~, ~, flag] = daypart_pricing(plugin.tau, plugin.morning, plugin.rho, plugin.theta, complements.MC, ...
                                         plugin.quality, 0, 1, 0);
assert(flag, 1);
assert(max(abs(price - reference)) < 1e-7);
assert(judge_equilibrium(plugin, price, 1, 0));

% The demo market with alpha = 1e3: from marginal cost the markup steps fall
% to where every household reads every paper and the conditions are flat.
demo = newspaper_market('tau', [0 0 1 1], 'quality', [0.6 0.2 0.4 0], 'rho', 0.45, 'beta_0', -1.0, ...
                        'alpha', 1e3, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, ...
                        'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
plugin = plugin_market(demo);
for joint = 0:1
  owner = {1:4, ones(1, 4)}{joint + 1};
  r = market_equilibrium(demo, 'owner', owner);
  assert(r.exit_flag, 1);
  check_verified(demo, r.price, owner, 1:4, r.diagnostics.threshold, sprintf('alpha 1e3, joint %d', joint));
  e = cost_equilibrium(demo, 'owner', owner);
  assert(e.exit_flag, 1);
  assert(max(abs(e.price - r.price)) < 1e-9);
  [~, price, ~, ~, flag] = equilibrium(demo.tau, demo.rho, plugin.theta, 0.5, demo.quality, 0, joint, 0, 1);
  assert(flag, 1);
  assert(max(abs(price - r.price)) < 1e-9);
  check_verified(demo, price, owner, 1:4, 64 * sqrt(eps) * max(1, max(abs(price))), 'alpha 1e3, plug-in');
end

% No message or display line gives NaN for a number: at a cost of 100 the
% equilibrium's readership (about 1e-109) leaves the conditions' Jacobian
% beyond double range; a paper of quality -1000 is read at no price tried.
warning('off', 'newspaper:notVerified');
dear = demo; dear.alpha = 2.5; dear.MC = 100;
[text, r] = evalc('market_equilibrium(dear, ''display'', ''final'')');
assert(r.exit_flag, -2);
assert(isempty(strfind(lower([text r.message]), 'nan')));
assert(!isempty(strfind(r.message, 'their Jacobian is not finite')));
e = cost_equilibrium(dear);
assert(e.exit_flag, -2);
assert(isempty(strfind(lower(e.message), 'nan')));
unread = demo; unread.alpha = 2.5; unread.quality(4) = -1000;
[text, r] = evalc('market_equilibrium(unread, ''display'', ''final'')');
assert(!isempty(strfind(text, 'paper 4 has no readers')));
assert(isempty(strfind(lower([text r.message]), 'nan')));
% Where none is verified the search goes on to 20 starts, whatever 'starts'.
assert(r.diagnostics.starts, 20);
warning('on', 'newspaper:notVerified');
disp('1 passed, 0 failed');
