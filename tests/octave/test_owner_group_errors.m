% Standard errors with costs implied one per owner and with advertising sold
% by joint operating agreements of some papers: the delta method against
% central differences of the whole counterfactual (costs implied at the
% observed prices, the equilibrium of a merger at those costs, the change of
% surplus), both models, several ownerships and groups; the batch forms
% against the single functions; the delta method against a seeded
% bootstrap.
1;


function m = at_parameters(m, names, x)
  for j = 1:numel(names)
    t = regexp(names{j}, '^quality\(1,(\d+)\)$', 'tokens', 'once');
    if isempty(t)
      m.(names{j}) = m.(names{j}) + x(j);
    else
      m.quality(str2double(t{1})) = m.quality(str2double(t{1})) + x(j);
    end
  end
end

% Costs implied at p0 (one per paper or per owner) under owner_before, the
% equilibrium of owner_after at those costs, the change of surplus.
function v = counterfactual(m, p0, owner_before, per, owner_after, group)
  c = implied_costs(m, p0, 'owner', owner_before, 'per', per, 'ad_group', group);
  e = cost_equilibrium(m, 'cost', c.cost, 'owner', owner_after, 'start', p0, 'ad_group', group);
  assert(e.exit_flag == 1);
  [~, change] = consumer_surplus(m, p0, e.price);
  v = [c.cost; e.price; e.profit; change];
end

function test_against_differences()
  warning('off', 'newspaper:inconsistentCosts', 'local');
  cases = {
    % daypart, observed owners, per, owners after, advertising groups, names
    false, [1 1 2 3], 'owner', [1 1 1 2], [1 2 3 4], {'beta_0', 'alpha', 'gamma_same', 'quality(1,2)'};
    true, [1 2 2 2], 'owner', [1 1 1 1], [1 2 3 4], {'alpha', 'beta_me', 'gamma_same_me', 'gamma_diff'};
    false, [1 2 3 4], 'paper', [1 1 2 3], [1 1 2 3], {'beta_0', 'alpha', 'beta_3', 'gamma_diff', 'quality(1,1)'};
    true, [1 1 2 3], 'paper', [1 1 2 2], [1 2 1 3], {'alpha', 'beta_2', 'gamma_same', 'beta_me'};
    true, [1 1 2 2], 'owner', [1 1 1 1], [1 1 2 2], {'beta_0', 'alpha', 'gamma_same_me', 'quality(1,4)'};
  };
  for k = 1:rows(cases)
    [daypart, before, per, after, group, names] = cases{k, :};
    m = demo_market_struct(daypart);
    p0 = [0.27 0.25 0.3 0.26];
    cv = covariance_of(names, 0.01, k);
    opt = {'covariance', cv, 'ad_group', group};
    c = implied_costs(m, p0, 'owner', before, 'per', per, opt{:});
    e = cost_equilibrium(m, 'cost', c, 'owner', after, 'start', p0, opt{:}, 'surplus_from', p0);
    assert(e.exit_flag == 1);
    P = numel(names);
    h = 1e-6;
    F = [];
    for j = 1:P
      x = zeros(P, 1);
      x(j) = h;
      F(:, j) = (counterfactual(at_parameters(m, names, x), p0, before, per, after, group) - ...
                 counterfactual(at_parameters(m, names, -x), p0, before, per, after, group)) / (2 * h);
    end
    n = 4;
    assert(max(max(abs(c.jacobian - F(1:n, :)))) < 1e-6, 'case %d: implied costs', k);
    assert(max(max(abs(e.jacobian(1:n, :) - F(n + (1:n), :)))) < 1e-6, 'case %d: equilibrium prices', k);
    se = sqrt(sum((F * cv.covariance) .* F, 2));
    got = [c.cost_se; e.price_se; e.profit_se; e.surplus_change_se];
    assert(max(abs(got - se) ./ max(se, 1e-12)) < 1e-4, 'case %d: standard errors', k);
    if strcmp(per, 'owner')
      [~, first] = unique(c.owner, 'first');
      assert(isequal(c.owner_cost_se, c.cost_se(first)) && isequal(size(c.owner_cost_ci), [numel(first), 2]));
      assert(max(abs(c.owner_cost_ci(:, 2) - c.owner_cost - sqrt(2) * erfinv(0.95) * c.owner_cost_se)) < 1e-14);
    end
  end
end

function test_batch_and_bootstrap()
  warning('off', 'newspaper:inconsistentCosts', 'local');
  m = demo_market_struct(false);
  p0 = [0.27 0.25 0.3 0.26];
  names = {'beta_0', 'alpha', 'gamma_same', 'gamma_diff'};
  cv = covariance_of(names, 0.01, 7);
  price = {p0, p0(1:3)};
  mk = [m, m];
  mk(2).tau = [0 1 1];
  mk(2).quality = [0.5 0.3 0.1];
  owner = {[1 1 2 3], [1 2 2]};
  group = {[1 1 2 3], [1 2 1]};
  [r, means] = batch_implied_costs(mk, price, 'owner', owner, 'per', 'owner', 'ad_group', group, 'covariance', cv);
  for k = 1:2
    one = implied_costs(mk(k), price{k}, 'owner', owner{k}, 'per', 'owner', 'ad_group', group{k}, 'covariance', cv);
    assert(max(abs([one.cost_se; one.owner_cost_se] - [r(k).cost_se; r(k).owner_cost_se])) < 1e-13, 'market %d', k);
  end
  assert(means.markets == 2 && isfinite(means.cost_se));
  % The delta method against a seeded bootstrap, per owner and through a merger under an agreement.
  c = implied_costs(m, p0, 'owner', [1 1 2 3], 'per', 'owner', 'ad_group', [1 1 2 3], 'covariance', cv);
  cb = implied_costs(m, p0, 'owner', [1 1 2 3], 'per', 'owner', 'ad_group', [1 1 2 3], 'covariance', cv, ...
                     'bootstrap', 2000, 'seed', 3);
  ratio = cb.cost_se ./ c.cost_se;
  assert(all(abs(ratio - 1) < 0.08), 'costs per owner: ratio %g to %g', min(ratio), max(ratio));
  assert(cb.uncertainty.used == 2000);
  % Each draw implies one cost per owner: papers 1 and 2 share theirs.
  assert(cb.cost_se(1) == cb.cost_se(2) && isequal(cb.cost_ci(1, :), cb.cost_ci(2, :)));
  e = cost_equilibrium(m, 'cost', c, 'owner', [1 1 1 2], 'start', p0, 'ad_group', [1 1 2 3], 'covariance', cv);
  eb = cost_equilibrium(m, 'cost', cb, 'owner', [1 1 1 2], 'start', p0, 'ad_group', [1 1 2 3], 'covariance', cv, ...
                        'bootstrap', 1000, 'seed', 4);
  ratio = eb.price_se ./ e.price_se;
  assert(all(abs(ratio - 1) < 0.1), 'merger prices: ratio %g to %g', min(ratio), max(ratio));
  assert(eb.uncertainty.used + eb.uncertainty.unverified + eb.uncertainty.refused == 1000);
end

test_against_differences();
test_batch_and_bootstrap();
disp('test_owner_group_errors: all passed');
