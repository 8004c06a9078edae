% Standard errors of the post-estimation results as a user asks for them:
% the delta method's derivatives against central differences of the whole
% computation (through implied costs and the equilibrium, with quality by
% name and by covariates), the delta method against a large seeded bootstrap,
% intervals, draws left out and counted, and refused covariances.
1;
function m = fixture(daypart, ad_joint)
  m = demo_market_struct(daypart);
  m.ad_joint = ad_joint;
end

function g = groups(m)
  if m.ad_joint
    g = ones(1, numel(m.tau));
  else
    g = 1:numel(m.tau);
  end
end

% A covariance of the parameters named, small enough for the delta method to hold.

% The market at parameters x (named as in names): demand parameters by name,
% quality(1,i), coefficients of the covariates Z.
function m = at_parameters(m, names, x, Z, coefficient_base)
  coefficients = [];
  for j = 1:numel(names)
    t = regexp(names{j}, '^quality\(1,(\d+)\)$', 'tokens', 'once');
    if ! isempty(t)
      m.quality(str2double(t{1})) = m.quality(str2double(t{1})) + x(j);
    elseif any(strcmp(names{j}, {'local_news', 'pages'}))
      coefficients(end + 1) = x(j);
    else
      m.(names{j}) = m.(names{j}) + x(j);
    end
  end
  if ! isempty(coefficients)
    m.quality = m.quality + (Z * coefficients(:))';
  end
end

% The merger counterfactual as a function of the parameters: costs implied
% at the observed prices, the merged equilibrium at those costs, the change of
% surplus from the observed prices.
function v = counterfactual(m, p0, owner_after)
  c = implied_costs(m, p0, 'ad_group', groups(m));
  e = cost_equilibrium(m, 'cost', c.cost, 'owner', owner_after, 'start', p0, 'ad_group', groups(m));
  assert(e.exit_flag == 1);
  [~, change] = consumer_surplus(m, p0, e.price);
  v = [c.cost; e.price; e.paper_share(:); e.profit; change];
end

function test_derivatives_against_differences()
  Z = [0.2 1.1; 0.7 0.4; 0.5 1.6; 0.1 0.9];
  cases = {
    % daypart, joint ads, owners after, names
    false, false, [1 1 2 3], {'beta_0', 'alpha', 'beta_2', 'gamma_same', 'gamma_diff', 'quality(1,2)'};
    true, false, [1 1 1 1], {'alpha', 'beta_3', 'beta_me', 'gamma_same_me', 'local_news', 'pages'};
    false, true, [1 2 1 2], {'alpha', 'beta_1', 'gamma_diff', 'local_news', 'pages', 'quality(1,4)'};
    true, true, [1 1 2 2], {'beta_0', 'alpha', 'gamma_same', 'quality(1,1)', 'quality(1,3)'};
  };
  for k = 1:rows(cases)
    [daypart, joint, owner_after, names] = cases{k, :};
    m = fixture(daypart, joint);
    e0 = cost_equilibrium(m, 'ad_group', groups(m));
    p0 = e0.price';
    cv = covariance_of(names, 0.01, k);
    opt = {'covariance', cv, 'covariates', Z, 'ad_group', groups(m)};
    c = implied_costs(m, p0, opt{:});
    e = cost_equilibrium(m, 'cost', c, 'owner', owner_after, 'start', p0, opt{:}, 'surplus_from', p0);
    n = 4;
    % The exact derivatives of each result, recovered from the delta method's
    % standard errors along each coordinate of a diagonal covariance...
    P = numel(names);
    h = 1e-6;
    F = zeros(numel(counterfactual(m, p0, owner_after)), P);
    for j = 1:P
      x = zeros(P, 1);
      x(j) = h;
      up = counterfactual(at_parameters(m, names, x, Z), p0, owner_after);
      down = counterfactual(at_parameters(m, names, -x, Z), p0, owner_after);
      F(:, j) = (up - down) / (2 * h);
    end
    % ... and against the results' own derivatives in the parameters.
    assert(max(max(abs(c.jacobian - F(1:n, :)))) < 1e-6, 'case %d: implied costs', k);
    assert(max(max(abs(e.jacobian(1:n, :) - F(n + (1:n), :)))) < 1e-6, 'case %d: equilibrium prices', k);
    se = sqrt(sum((F * cv.covariance) .* F, 2));
    values = [c.cost_se; e.price_se; e.paper_share_se(:); e.profit_se; e.surplus_change_se];
    assert(max(abs(values(n + 1:end) - se(n + 1:end)) ./ max(se(n + 1:end), 1e-12)) < 1e-4, ...
           'case %d: standard errors of the counterfactual', k);
    assert(max(abs(c.cost_se - se(1:n))) < 1e-8, 'case %d: standard errors of the costs', k);
    % The change of surplus by consumer_surplus from the equilibrium result.
    s = consumer_surplus(m, p0, e, 'covariance', cv, 'covariates', Z);
    assert(max(abs(s.change_se - e.surplus_change_se)) < 1e-12, 'case %d: surplus change', k);
  end
end

% Every response of market_responses, in the order of its fields.
function v = response_values(m, p)
  r = market_responses(m, p, 'ad_group', groups(m));
  fields = {'ad_price', 'readership', 'd_readership', 'elasticity', 'diversion', 'diversion_lost', ...
            'diversion_nonreading', 'd_ad_price', 'markup', 'margin'};
  v = cell2mat(cellfun(@(f) r.(f)(:), fields', 'UniformOutput', false));
end

% The responses' derivatives (r.jacobian) against central differences of
% market_responses in each named parameter.
function check_response_jacobian(r, m, names, p, label)
  h = 1e-6;
  for j = 1:numel(names)
    x = zeros(numel(names), 1);
    x(j) = h;
    central = (response_values(at_parameters(m, names, x), p) - ...
               response_values(at_parameters(m, names, -x), p)) / (2 * h);
    assert(max(abs(r.jacobian(:, j) - central)) < 1e-6 * max(1, max(abs(central))), ...
           '%s: column %s', label, names{j});
  end
end

function test_responses_against_differences()
  for daypart = [false true]
    for joint = [false true]
      m = fixture(daypart, joint);
      p = [0.26 0.23 0.28 0.25];
      names = {'beta_0', 'alpha', 'beta_3', 'gamma_same', 'gamma_diff', 'quality(1,3)'};
      cv = covariance_of(names, 0.01, 7);
      r = market_responses(m, p, 'covariance', cv, 'ad_group', groups(m));
      check_response_jacobian(r, m, names, p, sprintf('daypart %d joint %d', daypart, joint));
      % Standard errors beside the values, intervals around them.
      assert(isequal(size(r.elasticity_se), size(r.elasticity)));
      assert(isequal(size(r.elasticity_ci), [size(r.elasticity), 2]));
      assert(isequal(size(r.markup_ci), [4, 2]));
      z = sqrt(2) * erfinv(0.95);
      assert(max(abs(r.readership_ci(:, :, 2) - r.readership - z * r.readership_se)(:)) < 1e-14);
      r90 = market_responses(m, p, 'covariance', cv, 'ad_group', groups(m), 'level', 0.9);
      assert(all(r90.elasticity_ci(:, :, :, 2)(:) - r90.elasticity(:) <= ...
                 r.elasticity_ci(:, :, :, 2)(:) - r.elasticity(:)));
      assert(strcmp(r.uncertainty.method, 'delta'));
    end
  end
end

% With a small covariance the delta method and a large seeded bootstrap agree.
function test_delta_against_bootstrap()
  for daypart = [false true]
    m = fixture(daypart, false);
    e0 = cost_equilibrium(m);
    p0 = e0.price';
    names = {'beta_0', 'alpha', 'beta_2', 'gamma_same', 'gamma_diff', 'quality(1,1)'};
    cv = covariance_of(names, 0.01, 3);
    r = market_responses(m, p0, 'covariance', cv);
    rb = market_responses(m, p0, 'covariance', cv, 'bootstrap', 4000, 'seed', 11);
    ratio = rb.elasticity_se ./ r.elasticity_se;
    assert(all(abs(ratio(:) - 1) < 0.06), 'elasticities: ratio %g to %g', min(ratio(:)), max(ratio(:)));
    % Near normal draws: the percentile interval is about -+1.96 of their deviations.
    width = (rb.elasticity_ci(:, :, :, 2) - rb.elasticity_ci(:, :, :, 1)) ./ (2 * 1.959964 * rb.elasticity_se);
    assert(abs(mean(width(:)) - 1) < 0.03, 'percentile intervals %g of -+1.96 sd', mean(width(:)));
    off = ! eye(4);
    ratio = rb.diversion_se(:, :, 3)(off) ./ r.diversion_se(:, :, 3)(off);
    assert(all(abs(ratio - 1) < 0.06), 'diversion: ratio %g to %g', min(ratio), max(ratio));
    c = implied_costs(m, p0, 'covariance', cv);
    e = cost_equilibrium(m, 'cost', c, 'owner', [1 1 2 3], 'covariance', cv, 'surplus_from', p0);
    eb = cost_equilibrium(m, 'cost', c, 'owner', [1 1 2 3], 'covariance', cv, 'surplus_from', p0, ...
                          'bootstrap', 2000, 'seed', 5);
    ratio = [eb.price_se; eb.surplus_change_se] ./ [e.price_se; e.surplus_change_se];
    assert(all(abs(ratio - 1) < 0.08), 'merger: ratio %g to %g', min(ratio), max(ratio));
    assert(eb.uncertainty.used == 2000 && eb.uncertainty.unverified == 0 && eb.uncertainty.refused == 0);
    % Percentile intervals hold the value; the same seed gives the same draws.
    assert(all(eb.price_ci(:, 1) < eb.price & eb.price < eb.price_ci(:, 2)));
    again = cost_equilibrium(m, 'cost', c, 'owner', [1 1 2 3], 'covariance', cv, 'bootstrap', 50, 'seed', 5);
    twice = cost_equilibrium(m, 'cost', c, 'owner', [1 1 2 3], 'covariance', cv, 'bootstrap', 50, 'seed', 5);
    other = cost_equilibrium(m, 'cost', c, 'owner', [1 1 2 3], 'covariance', cv, 'bootstrap', 50, 'seed', 6);
    assert(isequal(again.price_se, twice.price_se) && ! isequal(again.price_se, other.price_se));
  end
end

% Draws the model cannot take are counted and named, not dropped in silence.
function test_draws_left_out()
  m = fixture(false, false);
  cv = struct('covariance', diag([4, 0.01]), 'names', {{'alpha'; 'beta_0'}});  % alpha <= 0 in some draws
  lastwarn('');
  r = market_responses(m, [0.3 0.3 0.3 0.3], 'covariance', cv, 'bootstrap', 200, 'seed', 2);
  [text, id] = lastwarn();
  assert(! isempty(strfind(text, sprintf('%d of 200 draws left out', r.uncertainty.refused))));
  assert(strcmp(id, 'newspaper:unusedDraws'));
  u = r.uncertainty;
  assert(u.refused > 0 && u.used + u.refused == 200 && u.unverified == 0);
end

function test_refused_covariances()
  m = fixture(false, false);
  p = [0.3 0.3 0.3 0.3];
  good = {'alpha'; 'gamma_same'};
  cases = {
    {eye(2), {'alpha'; 'gamma_same'; 'beta_0'}}, 'should be 3 x 3';
    {[1 0.5; 0 1], good}, 'should be symmetric';
    {[1 2; 2 1], good}, 'positive semi-definite';
    {[1 NaN; NaN 1], good}, 'finite';
    {eye(2), {'alpha'; 'alpha'}}, 'should differ';
    {eye(2), {'alpha'; 'gamma_sam'}}, 'gamma_sam';
    {eye(2), {'alpha'; 'quality(1,7)'}}, 'market 1 has 4 papers';
    {eye(3), {'alpha'; 'quality(1,2)'; 'quality(2,1)'}}, 'option ''market''';
    {eye(2), {1, 2}}, 'cell array of text';
    'text', 'should be the estimate';
  };
  for k = 1:rows(cases)
    for caller = {@() market_responses(m, p, 'covariance', cases{k, 1}), ...
                  @() implied_costs(m, p, 'covariance', cases{k, 1}), ...
                  @() cost_equilibrium(m, 'covariance', cases{k, 1}), ...
                  @() consumer_surplus(m, p, p, 'covariance', cases{k, 1})}
      expect_error(caller{1}, 'newspaper:badCovariance', cases{k, 2});
    end
  end
  % The estimate struct itself, and a coefficient without its covariates.
  est = struct('covariance', eye(2) / 100, 'robust_covariance', eye(2) / 50, ...
               'covariance_names', {{'alpha'; 'pages'}});
  expect_error(@() market_responses(m, p, 'covariance', est), 'newspaper:badCovariance', 'option ''covariates''');
  expect_error(@() market_responses(m, p, 'covariance', est, 'covariates', ones(4, 2)), ...
               'newspaper:badCovariance', 'should be 4 x 1');
  a = market_responses(m, p, 'covariance', est, 'covariates', ones(4, 1));
  b = market_responses(m, p, 'covariance', est, 'covariates', ones(4, 1), 'robust', true);
  assert(max(abs(b.readership_se(:) - sqrt(2) * a.readership_se(:))) < 1e-15);
  % Options of the errors.
  cv = {eye(2) / 100, good};
  expect_error(@() market_responses(m, p, 'covariance', cv, 'level', 1), 'newspaper:badOption', 'level');
  expect_error(@() market_responses(m, p, 'covariance', cv, 'bootstrap', 1), 'newspaper:badOption', 'bootstrap');
  expect_error(@() market_responses(m, p, 'bootstrap', 10), 'newspaper:badOption', 'need ''covariance''');
  expect_error(@() cost_equilibrium(m, 'covariance', cv, 'surplus_from', [1 2]), 'newspaper:badOption', ...
               'surplus_from');
  expect_error(@() market_responses(m, p, 'surplus_from', p), 'newspaper:badOption', 'surplus_from');
end

% Three markets of a batch (both models), qualities by name in market 2 and by
% covariates elsewhere: the batch gives each market's single errors, its
% means have the weighted markets' derivatives, draws are the single ones.
function test_batch_against_single()
  plain = fixture(false, false);
  plain.morning = [];
  plain.beta_me = 0;
  plain.gamma_same_me = 0;
  m = [plain, orderfields(fixture(true, false), plain), plain];
  m(2).tau = [1 0 1];
  m(2).quality = [0.3 0.1 0.5];
  m(2).morning = [1 0 0];
  m(3).quality = [0.1 0.4 0.2 0.3];
  m(3).MC = 0.25;
  m = rmfield(m, 'ad_joint');
  Z = {[0.2; 0.7; 0.5; 0.1], [0.4; 0.9; 0.3], [1.1; 0.4; 0.2; 0.8]};
  names = {'beta_0', 'alpha', 'beta_me', 'gamma_same', 'gamma_diff', 'pages', 'quality(2,1)', 'quality(2,3)'};
  cv = covariance_of(names, 0.01, 9);
  p = cell(1, 3);
  for k = 1:3
    e = cost_equilibrium(m(k));
    p{k} = e.price';
  end
  owner = {[1 1 2 3], [1 1 2], [1 2 1 3]};
  weights = [2 1 3];
  opt = {'covariance', cv, 'covariates', Z};
  [r, rm] = batch_market_responses(m, p, opt{:}, 'weights', weights);
  c = batch_implied_costs(m, p, opt{:});
  [e, em] = batch_cost_equilibrium(m, 'cost', c, 'owner', owner, opt{:}, 'surplus_from', p, 'weights', weights);
  fields = {'elasticity', 'diversion', 'readership', 'margin', 'd_ad_price'};
  g_price = 0;
  g_own = 0;
  value_own = 0;
  total = 0;
  for k = 1:3
    one = {'covariance', cv, 'covariates', Z{k}, 'market', k};
    rk = market_responses(m(k), p{k}, one{:});
    for f = fields
      assert(max(abs(rk.([f{1} '_se'])(:) - r(k).([f{1} '_se'])(:))) < 1e-14, 'market %d: %s', k, f{1});
      assert(isequal(size(rk.([f{1} '_ci'])), size(r(k).([f{1} '_ci']))));
    end
    ck = implied_costs(m(k), p{k}, one{:});
    assert(max(abs(ck.cost_se - c(k).cost_se)) < 1e-14 && max(abs(ck.markup_ci(:) - c(k).markup_ci(:))) < 1e-12);
    ek = cost_equilibrium(m(k), 'cost', ck, 'owner', owner{k}, one{:}, 'surplus_from', p{k});
    assert(max(abs(ek.price_se - e(k).price_se)) < 1e-14, 'market %d: prices', k);
    assert(max(abs(ek.surplus_change_se - e(k).surplus_change_se)) < 1e-14, 'market %d: surplus', k);
    % The means: weighted sums of the markets' derivatives in the parameters.
    n = numel(m(k).tau);
    g_price = g_price + weights(k) * sum(ek.jacobian(1:n, :), 1);
    at = 4 * n + 3 * n ^ 2 + 2 * n ^ 2 + (0:n - 1) * (n + 1) + 1;
    g_own = g_own + weights(k) * sum(rk.jacobian(at, :), 1);
    value_own = value_own + weights(k) * sum(diag(rk.elasticity(:, :, 3)));
    total = total + weights(k) * n;
  end
  se_price = sqrt(g_price / total * cv.covariance * (g_price / total)');
  assert(abs(em.price_se - se_price) < 1e-14 * max(1, se_price) + 1e-16);
  assert(abs(rm.elasticity_own(3) - value_own / total) < 1e-14);
  se_own = sqrt(g_own / total * cv.covariance * (g_own / total)');
  assert(abs(rm.elasticity_own_se(3) - se_own) < 1e-12);
  assert(em.markets == 3 && rm.markets == 3);
  % Draws: each market of the batch gets the single call's draws.
  rb = batch_market_responses(m, p, opt{:}, 'bootstrap', 300, 'seed', 4);
  [eb, emb] = batch_cost_equilibrium(m, 'cost', c, 'owner', owner, opt{:}, 'surplus_from', p, ...
                                     'bootstrap', 300, 'seed', 4);
  for k = 1:3
    one = {'covariance', cv, 'covariates', Z{k}, 'market', k, 'bootstrap', 300, 'seed', 4};
    rk = market_responses(m(k), p{k}, one{:});
    assert(max(abs(rk.elasticity_ci(:) - rb(k).elasticity_ci(:))) < 1e-12, 'draws of market %d', k);
    ck = implied_costs(m(k), p{k}, 'covariance', cv, 'covariates', Z{k}, 'market', k);
    ek = cost_equilibrium(m(k), 'cost', ck, 'owner', owner{k}, one{:}, 'surplus_from', p{k});
    assert(max(abs(ek.price_se - eb(k).price_se)) < 1e-12 && eb(k).uncertainty.used == 300);
    assert(max(abs(ek.surplus_change_ci(:) - eb(k).surplus_change_ci(:))) < 1e-12);
  end
  % Many draws go in chunks of markets (here one market a chunk): the same
  % draws as the single calls', the means summed over the chunks.
  [rc, rcm] = batch_market_responses(m, p, opt{:}, 'bootstrap', 20000, 'seed', 6, 'weights', weights);
  for k = [1 3]
    one = {'covariance', cv, 'covariates', Z{k}, 'market', k, 'bootstrap', 20000, 'seed', 6};
    rk = market_responses(m(k), p{k}, one{:});
    assert(max(abs(rk.diversion_ci(:) - rc(k).diversion_ci(:))) < 1e-12, 'chunked draws of market %d', k);
  end
  ratio = rcm.elasticity_own_se ./ rm.elasticity_own_se;
  assert(all(abs(ratio - 1) < 0.1), 'chunked means: ratio %g to %g', min(ratio), max(ratio));
  % The draws' means against the delta method's.
  ratio = emb.price_se / em.price_se;
  assert(abs(ratio - 1) < 0.15, 'means of the draws: ratio %g', ratio);
  assert(emb.uncertainty.used == 300);
  expect_error(@() batch_market_responses(m, p, opt{:}, 'weights', [1 2]), 'newspaper:badOption', 'weights');
  expect_error(@() batch_market_responses(m, p, opt{:}, 'market', 2), 'newspaper:badOption', 'market');
  expect_error(@() batch_market_responses(m, p, 'covariance', cv), 'newspaper:badCovariance', 'covariates');
end

% Qualities inverted from observed readership at each parameter vector: the
% whole computation (inversion, responses, implied costs, the merged
% equilibrium, the surplus change) against central differences, and the draws
% (each one inverted again) against the delta method.
function v = inverted_counterfactual(m, p0, s0, owner_after)
  m.quality = invert_quality(m, p0, s0)';
  c = implied_costs(m, p0);
  e = cost_equilibrium(m, 'cost', c.cost, 'owner', owner_after, 'start', p0);
  assert(e.exit_flag == 1);
  [~, change] = consumer_surplus(m, p0, e.price);
  v = [response_values(setfield(m, 'ad_joint', false), p0); c.cost; e.price; change];
end

function test_inverted_qualities()
  for daypart = [false true]
    m = fixture(daypart, false);
    e0 = cost_equilibrium(m);
    p0 = e0.price';
    r0 = market_responses(m, p0);
    s0 = r0.readership(:, 3);
    names = {'beta_0', 'alpha', 'beta_3', 'gamma_same', 'gamma_diff', 'quality(1,2)'};
    cv = covariance_of(names, 0.01, 21);
    owner = [1 1 2 3];
    opt = {'covariance', cv, 'readership', s0};
    r = market_responses(m, p0, opt{:});
    c = implied_costs(m, p0, opt{:});
    e = cost_equilibrium(m, 'cost', c, 'owner', owner, opt{:}, 'surplus_from', p0);
    h = 1e-6;
    F = zeros(numel(inverted_counterfactual(m, p0, s0, owner)), numel(names));
    for j = 1:numel(names)
      x = zeros(numel(names), 1);
      x(j) = h;
      F(:, j) = (inverted_counterfactual(at_parameters(m, names, x), p0, s0, owner) - ...
                 inverted_counterfactual(at_parameters(m, names, -x), p0, s0, owner)) / (2 * h);
    end
    n = 4;
    V = rows(r.jacobian);
    assert(max(max(abs(r.jacobian - F(1:V, :)))) < 1e-6 * max(1, max(abs(F(:)))), 'daypart %d: responses', daypart);
    assert(max(max(abs(c.jacobian - F(V + (1:n), :)))) < 1e-6, 'daypart %d: costs', daypart);
    assert(max(max(abs(e.jacobian(1:n, :) - F(V + n + (1:n), :)))) < 1e-6, 'daypart %d: prices', daypart);
    Fp = F(V + n + (1:n), :);
    assert(max(abs(e.price_se - sqrt(sum((Fp * cv.covariance) .* Fp, 2)))) < 1e-8, 'daypart %d: price errors', ...
           daypart);
    Fr = F(1:V, :);
    assert(max(abs(r.elasticity_se(:) - sqrt(sum((Fr(4 * n + 3 * n ^ 2 + (1:3 * n ^ 2), :) * cv.covariance) .* ...
                                                 Fr(4 * n + 3 * n ^ 2 + (1:3 * n ^ 2), :), 2)))) < 1e-8);
    g = F(V + 2 * n + (1:3), :);
    assert(max(abs(e.surplus_change_se - sqrt(sum((g * cv.covariance) .* g, 2)))) < 1e-8, 'daypart %d: surplus', ...
           daypart);
    % The qualities' names are not parameters here: their column is 0.
    assert(all(r.jacobian(:, end) == 0));
    b = cost_equilibrium(m, 'cost', c, 'owner', owner, opt{:}, 'surplus_from', p0, 'bootstrap', 2000, 'seed', 8);
    ratio = [b.price_se; b.surplus_change_se] ./ [e.price_se; e.surplus_change_se];
    assert(all(abs(ratio - 1) < 0.08), 'inverted draws: ratio %g to %g', min(ratio), max(ratio));
    assert(b.uncertainty.used == 2000);
  end
  % A batch of two markets: each one's single errors and draws.
  two = [fixture(false, false), setfield(fixture(false, false), 'rho', 0.6)];
  two = rmfield(two, 'ad_joint');
  p = {[0.26 0.23 0.28 0.25], [0.3 0.25 0.27 0.22]};
  s = cell(1, 2);
  for k = 1:2
    r0 = market_responses(two(k), p{k});
    s{k} = r0.readership(:, 3);
  end
  cv = covariance_of({'beta_0', 'alpha', 'gamma_same'}, 0.01, 5);
  rb = batch_market_responses(two, p, 'covariance', cv, 'readership', s);
  rd = batch_market_responses(two, p, 'covariance', cv, 'readership', s, 'bootstrap', 100, 'seed', 2);
  for k = 1:2
    r1 = market_responses(two(k), p{k}, 'covariance', cv, 'readership', s{k});
    assert(max(abs(r1.elasticity_se(:) - rb(k).elasticity_se(:))) < 1e-14);
    r2 = market_responses(two(k), p{k}, 'covariance', cv, 'readership', s{k}, 'bootstrap', 100, 'seed', 2);
    assert(max(abs(r2.elasticity_ci(:) - rd(k).elasticity_ci(:))) < 1e-12);
  end
  m = fixture(false, false);
  expect_error(@() market_responses(m, [0.3 0.3 0.3 0.3], 'covariance', {eye(2), {'alpha'; 'beta_0'}}, ...
                                    'readership', [0.2 0.3 1.2 0.1]), 'newspaper:badOption', 'readership');
  expect_error(@() cost_equilibrium(m, 'covariance', {eye(2), {'alpha'; 'beta_0'}}, 'readership', ...
                                    [0.2 0.3 0.2 0.1]), 'newspaper:badOption', 'observed');
end

% The estimate of estimate_demand itself: its names (demand parameters and
% quality(k,i)) and its covariances, plain and robust.
function test_estimate_struct()
  mk = struct('tau', {[0 1 1], [1 0]}, 'rho', 0.45, 'quality', {[0.6 0.4 0.2], [0.3 0.1]}, 'beta_0', -1, ...
              'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, ...
              'gamma_diff', 0.6, 'price', {[0.3 0.35 0.3], [0.25 0.3]});
  data = simulate_readers(mk, 400, 'seed', 3);
  est = estimate_demand(mk, data, 'cluster', 'household');
  m = rmfield(est.markets(2), 'price');
  m.a_h = 0.5;
  m.a_l = 0.25;
  m.MC = 0.2;
  r = market_responses(m, mk(2).price, 'covariance', est, 'market', 2);
  rr = market_responses(m, mk(2).price, 'covariance', est, 'market', 2, 'robust', true);
  names = est.covariance_names;
  assert(isequal(r.uncertainty.names, names(:)));
  % Only the estimated parameters and market 2's qualities move its results.
  used = any(r.jacobian != 0, 1);
  assert(! any(used(strncmp(names, 'quality(1,', 10))) && all(used(strncmp(names, 'quality(2,', 10))));
  assert(all(r.elasticity_se(:) > 0) && ! isequal(r.elasticity_se, rr.elasticity_se));
  expect_error(@() market_responses(m, mk(2).price, 'covariance', est), 'newspaper:badCovariance', 'several markets');
end

% From 8 papers the values come from class counts and the derivatives from the
% reading sets: the two must describe the same function; beyond 26 papers
% there are no reading sets to differentiate over.
function test_markets_by_class_counts()
  for daypart = [false true]
    m = fixture(daypart, false);
    n = 10;
    m.tau = mod(0:n - 1, 2);
    m.quality = linspace(-0.3, 0.6, n);
    if daypart
      m.morning = double(mod(0:n - 1, 3) == 0);
    end
    p = linspace(0.2, 0.3, n);
    names = {'beta_0', 'alpha', 'gamma_same', 'quality(1,7)'};
    r = market_responses(m, p, 'covariance', covariance_of(names, 0.01, 5), 'ad_group', groups(m));
    check_response_jacobian(r, m, names, p, sprintf('%d papers, daypart %d', n, daypart));
  end
  m = fixture(false, false);
  m.tau = mod(0:29, 2);
  m.quality = zeros(1, 30);
  expect_error(@() market_responses(m, 0.3 * ones(1, 30), 'covariance', covariance_of({'alpha'}, 0.01, 1)), ...
               'newspaper:noDerivative', 'at most 26 papers');
end

test_estimate_struct();
test_inverted_qualities();
test_batch_against_single();
test_derivatives_against_differences();
test_responses_against_differences();
test_delta_against_bootstrap();
test_draws_left_out();
test_refused_covariances();
test_markets_by_class_counts();
disp('test_standard_errors: all passed');
