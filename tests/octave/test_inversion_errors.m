% Standard errors of inverted qualities and of consumer surplus, single and
% batch: the delta method against central differences of the whole
% computation (the inversion redone at each parameter), the batch forms
% against the single functions market by market, the means over markets
% against central differences of the weighted means, the delta method
% against a seeded bootstrap, and the refused inputs.
1;


% The market at demand parameters moved by x (names: demand parameters,
% quality(k,i) of market k, here the market numbered k).
function m = at_parameters(m, names, x, k)
  for j = 1:numel(names)
    t = regexp(names{j}, '^quality\((\d+),(\d+)\)$', 'tokens', 'once');
    if isempty(t)
      m.(names{j}) = m.(names{j}) + x(j);
    elseif str2double(t{1}) == k
      m.quality(str2double(t{2})) = m.quality(str2double(t{2})) + x(j);
    end
  end
end

% Central differences of f (a column) in each named parameter.
function F = central(f, names, h)
  P = numel(names);
  F = [];
  for j = 1:P
    x = zeros(P, 1);
    x(j) = h;
    d = (f(x) - f(-x)) / (2 * h);
    F(:, j) = d(:);
  end
end


function test_inversion_against_differences()
  cases = {
    % daypart, names
    false, {'beta_0', 'alpha', 'beta_2', 'gamma_same', 'gamma_diff'};
    true, {'alpha', 'beta_3', 'beta_me', 'gamma_same_me', 'beta_1'};
    true, {'beta_0', 'alpha', 'gamma_same', 'quality(1,2)'};
  };
  for k = 1:rows(cases)
    [daypart, names] = cases{k, :};
    m = demo_market_struct(daypart);
    p = [0.26 0.23 0.28 0.25];
    share = market_responses(m, p).readership(:, 3);
    cv = covariance_of(names, 0.01, k);
    q = invert_quality(m, p, share, 'covariance', cv);
    assert(max(abs(q.quality - m.quality')) < 1e-9, 'case %d: the qualities', k);
    F = central(@(x) invert_quality(at_parameters(m, names, x, 1), p, share), names, 1e-6);
    assert(max(max(abs(q.jacobian - F))) < 1e-6, 'case %d: jacobian', k);
    assert(max(abs(q.quality_se - sqrt(sum((F * cv.covariance) .* F, 2)))) < 1e-8, 'case %d: errors', k);
    z = sqrt(2) * erfinv(0.95);
    assert(max(max(abs(q.quality_ci - [q.quality - z * q.quality_se, q.quality + z * q.quality_se]))) < 1e-14);
    assert(strcmp(q.uncertainty.method, 'delta'));
    % A quality's own name takes no part: the inversion gives the qualities.
    quality_named = ! cellfun('isempty', regexp(names, '^quality'));
    assert(all(all(q.jacobian(:, quality_named) == 0)), 'case %d: a quality named', k);
  end
end

function test_inversion_bootstrap()
  m = demo_market_struct(false);
  p = [0.26 0.23 0.28 0.25];
  share = market_responses(m, p).readership(:, 3);
  names = {'beta_0', 'alpha', 'gamma_same', 'gamma_diff'};
  cv = covariance_of(names, 0.01, 4);
  q = invert_quality(m, p, share, 'covariance', cv);
  b = invert_quality(m, p, share, 'covariance', cv, 'bootstrap', 2000, 'seed', 9);
  ratio = b.quality_se ./ q.quality_se;
  assert(all(abs(ratio - 1) < 0.06), 'ratio %g to %g', min(ratio), max(ratio));
  assert(b.uncertainty.used == 2000 && b.uncertainty.refused == 0 && b.uncertainty.seed == 9);
  assert(all(b.quality_ci(:, 1) < b.quality & b.quality < b.quality_ci(:, 2)));
  again = invert_quality(m, p, share, 'covariance', cv, 'bootstrap', 40, 'seed', 9);
  twice = invert_quality(m, p, share, 'covariance', cv, 'bootstrap', 40, 'seed', 9);
  other = invert_quality(m, p, share, 'covariance', cv, 'bootstrap', 40, 'seed', 10);
  assert(isequal(again.quality_se, twice.quality_se) && ! isequal(again.quality_se, other.quality_se));
  % A draw whose readership cannot be matched (alpha <= 0) is counted.
  wide = struct('covariance', diag([4, 1e-4]), 'names', {{'alpha'; 'beta_0'}});
  lastwarn('');
  w = invert_quality(m, p, share, 'covariance', wide, 'bootstrap', 200, 'seed', 2);
  [text, id] = lastwarn();
  assert(w.uncertainty.refused > 0 && w.uncertainty.used + w.uncertainty.refused == 200);
  assert(strcmp(id, 'newspaper:unusedDraws'));
  assert(! isempty(strfind(text, sprintf('%d of 200 draws left out', w.uncertainty.refused))));
end

% Two markets of different sizes, one refused: each market as the single
% function gives it, the means against central differences of the means.
function test_batch_against_single()
  for daypart = [false true]
    base = demo_market_struct(daypart);
    m = [base, base, base];
    m(2).tau = [0 1 1];
    m(2).quality = [0.3 0.1 0.5];
    if daypart
      m(2).morning = [1 1 0];
    end
    m(3).alpha = -1;                               % refused: no errors
    price = {[0.26 0.23 0.28 0.25], [0.3 0.35 0.3], [0.3 0.3 0.3 0.3]};
    share = {market_responses(m(1), price{1}).readership(:, 3), market_responses(m(2), price{2}).readership(:, 3), ...
             [0.2 0.2 0.2 0.2]};
    new = {price{1} + 0.05, price{2} - [0.02 0 0.04], price{3}};
    names = {'beta_0', 'alpha', 'gamma_same', 'quality(2,3)', 'quality(1,1)'};
    cv = covariance_of(names, 0.01, 5 + daypart);
    w = [1; 3; 2];
    [q, qm] = batch_invert_quality(m, price, share, 'covariance', cv, 'weights', w);
    [s, sm] = batch_consumer_surplus(m, price, new, 'covariance', cv, 'weights', w);
    for k = 1:2
      one = invert_quality(m(k), price{k}, share{k}, 'covariance', cv, 'market', k);
      assert(max(abs(one.quality_se - q(k).quality_se)) < 1e-13, 'daypart %d market %d: quality', daypart, k);
      assert(isequal(size(q(k).quality_ci), [numel(m(k).tau), 2]));
      cs = consumer_surplus(m(k), price{k}, new{k}, 'covariance', cv, 'market', k);
      assert(max(abs([cs.cs_se; cs.change_se] - [s(k).cs_se; s(k).change_se])) < 1e-13, ...
             'daypart %d market %d: surplus', daypart, k);
      assert(max(abs([cs.cs_ci(:); cs.change_ci(:)] - [s(k).cs_ci(:); s(k).change_ci(:)])) < 1e-13);
    end
    assert(strcmp(q(3).identifier, 'newspaper:badMarket') && isempty(q(3).quality_se) && isempty(s(3).cs_se));
    assert(qm.markets == 2 && sm.markets == 2);
    % The means: over every paper (qualities), over markets (surplus), by the weights.
    mean_quality = @(x) (w(1) * sum(invert_quality(at_parameters(m(1), names, x, 1), price{1}, share{1})) + ...
                         w(2) * sum(invert_quality(at_parameters(m(2), names, x, 2), price{2}, share{2}))) / ...
                        (4 * w(1) + 3 * w(2));
    assert(abs(qm.quality - mean_quality(zeros(5, 1))) < 1e-12);
    g = central(mean_quality, names, 1e-6);
    assert(abs(qm.quality_se - sqrt(g * cv.covariance * g')) < 1e-8, 'daypart %d: mean quality', daypart);
    surplus = @(mk, p0, p1) [consumer_surplus(mk, p0); consumer_surplus(mk, p1) - consumer_surplus(mk, p0)];
    mean_surplus = @(x) (w(1) * surplus(at_parameters(m(1), names, x, 1), price{1}, new{1}) + ...
                         w(2) * surplus(at_parameters(m(2), names, x, 2), price{2}, new{2})) / (w(1) + w(2));
    v = mean_surplus(zeros(5, 1));
    assert(max(abs([sm.cs, sm.change]' - v)) < 1e-12);
    G = central(mean_surplus, names, 1e-6);
    se = sqrt(sum((G * cv.covariance) .* G, 2));
    assert(max(abs([sm.cs_se, sm.change_se]' - se)) < 1e-8, 'daypart %d: mean surplus', daypart);
    % Without new prices: no change and its errors.
    [s0, sm0] = batch_consumer_surplus(m, price, 'covariance', cv);
    assert(! isfield(s0, 'change_se') && ! isfield(sm0, 'change') && isequal(s0(1).cs_se, s(1).cs_se));
    % The bootstrap of the inversion in a batch, counted per market.
    qb = batch_invert_quality(m, price, share, 'covariance', cv, 'bootstrap', 30, 'seed', 4);
    one = invert_quality(m(2), price{2}, share{2}, 'covariance', cv, 'market', 2, 'bootstrap', 30, 'seed', 4);
    assert(all(isfinite(qb(2).quality_se)) && qb(2).uncertainty.used == 30 && isempty(qb(3).quality_se));
  end
end

% The surplus at qualities inverted from readership: the whole computation
% redone, inversion included.
function test_surplus_at_inverted_qualities()
  m = demo_market_struct(true);
  p = [0.26 0.23 0.28 0.25];
  p1 = p + [0.04 0 0.02 0];
  share = market_responses(m, p).readership(:, 3);
  names = {'beta_0', 'alpha', 'beta_3', 'gamma_same'};
  cv = covariance_of(names, 0.01, 12);
  whole = @(x) surplus_inverted(at_parameters(m, names, x, 1), p, p1, share);
  F = central(whole, names, 1e-6);
  se = sqrt(sum((F * cv.covariance) .* F, 2));
  s = consumer_surplus(m, p, p1, 'covariance', cv, 'readership', share);
  assert(max(abs([s.cs_se; s.change_se] - se)) < 1e-8);
  r = batch_consumer_surplus([m, m], {p, p}, {p1, p1}, 'covariance', cv, 'readership', {share, share});
  assert(max(abs([r(2).cs_se; r(2).change_se] - se)) < 1e-8);
end

function v = surplus_inverted(m, p, p1, share)
  m.quality = invert_quality(m, p, share)';
  [cs, change] = consumer_surplus(m, p, p1);
  v = [cs; change];
end

% The surplus at fixed prices from draws: against the delta method, single
% and batch, the means draw by draw, seeded, draws the model refuses counted.
function test_surplus_bootstrap()
  m = demo_market_struct(true);
  m2 = m;
  m2.quality = [0.3 0.5 0.1 0.2];
  p = [0.26 0.23 0.28 0.25];
  p1 = p + [0.05 0 0.03 -0.02];
  names = {'beta_0', 'alpha', 'gamma_same', 'beta_me', 'quality(1,2)'};
  cv = covariance_of(names, 0.01, 3);
  d = consumer_surplus(m, p, p1, 'covariance', cv);
  b = consumer_surplus(m, p, p1, 'covariance', cv, 'bootstrap', 3000, 'seed', 5);
  ratio = [b.cs_se; b.change_se] ./ [d.cs_se; d.change_se];
  assert(all(abs(ratio - 1) < 0.06), 'single: ratio %g to %g', min(ratio), max(ratio));
  assert(b.uncertainty.used == 3000 && strcmp(b.uncertainty.method, 'bootstrap'));
  assert(all(b.change_ci(:, 1) < b.change & b.change < b.change_ci(:, 2)));
  [r, rm] = batch_consumer_surplus([m, m2], {p, p}, {p1, p1}, 'covariance', cv, 'bootstrap', 3000, 'seed', 5, ...
                                   'weights', [1 2]);
  [rd, dm] = batch_consumer_surplus([m, m2], {p, p}, {p1, p1}, 'covariance', cv, 'weights', [1 2]);
  % Market 1 of the batch takes the single call's draws.
  assert(max(abs([r(1).cs_se; r(1).change_se] - [b.cs_se; b.change_se])) < 1e-14);
  ratio = [r(2).cs_se; r(2).change_se; rm.cs_se(:); rm.change_se(:)] ./ ...
          [rd(2).cs_se; rd(2).change_se; dm.cs_se(:); dm.change_se(:)];
  assert(all(abs(ratio - 1) < 0.06), 'batch: ratio %g to %g', min(ratio), max(ratio));
  assert(max(abs([rm.cs, rm.change] - [dm.cs, dm.change])) < 1e-14 && rm.markets == 2);
  again = consumer_surplus(m, p, 'covariance', cv, 'bootstrap', 30, 'seed', 5);
  other = consumer_surplus(m, p, 'covariance', cv, 'bootstrap', 30, 'seed', 6);
  assert(! isequal(again.cs_se, other.cs_se) && ! isfield(again, 'change_se'));
  wide = struct('covariance', diag([4, 1e-4]), 'names', {{'alpha'; 'beta_0'}});
  lastwarn('');
  w = consumer_surplus(m, p, p1, 'covariance', wide, 'bootstrap', 200, 'seed', 2);
  [text, id] = lastwarn();
  assert(w.uncertainty.refused > 0 && w.uncertainty.used + w.uncertainty.refused == 200);
  assert(strcmp(id, 'newspaper:unusedDraws') && ! isempty(strfind(text, 'of 200 draws left out')));
end

function test_refused()
  m = demo_market_struct(false);
  p = [0.26 0.23 0.28 0.25];
  share = market_responses(m, p).readership(:, 3);
  cv = covariance_of({'alpha'}, 0.01, 1);
  expect_error(@() invert_quality(m, p, share, 'covariance', cv, 'readership', share), 'newspaper:badOption', ...
               'third argument');
  expect_error(@() batch_invert_quality([m, m], {p, p}, {share, share}, 'covariance', cv, 'readership', ...
                                        {share, share}), 'newspaper:badOption', 'third argument');
  stacked = newspaper_market(m);
  expect_error(@() invert_quality(m, p, share, 'bootstrap', 10), 'newspaper:badOption', 'need ''covariance''');
  expect_error(@() batch_invert_quality([m, m], {p, p}, {share, share}, 'covariance', cv, 'weights', [1 -1]), ...
               'newspaper:badOption', 'weights');
  expect_error(@() batch_consumer_surplus([m, m], {p, p}, 'covariance', cv, 'weights', [1 2 3]), ...
               'newspaper:badOption', 'weights');
  e = cost_equilibrium(m, 'covariance', cv);
  expect_error(@() consumer_surplus(m, p, e, 'covariance', cv, 'bootstrap', 20), 'newspaper:badOption', ...
               'equilibrium they come from');
  expect_error(@() batch_consumer_surplus([m, m], {p, p}, {p, p}, 'covariance', cv, 'bootstrap', 20, ...
                                          'readership', {share, share}), 'newspaper:badOption', 'delta method');
  expect_error(@() batch_consumer_surplus([m, m], {p, p}, 'covariance', {eye(2), {'alpha'}}), ...
               'newspaper:badCovariance', '2 x 2');
  expect_error(@() batch_invert_quality([m, m], {p, p}, {share, share}, 'covariance', ...
                                        {0.01, {'quality(2,9)'}}), 'newspaper:badCovariance', 'market 2 has 4 papers');
  expect_error(@() batch_consumer_surplus([m, m], {p, p}, 'covariance', cv, 'market', 2), ...
               'newspaper:badOption', 'numbered by their order');
end

test_inversion_against_differences();
test_inversion_bootstrap();
test_batch_against_single();
test_surplus_at_inverted_qualities();
test_surplus_bootstrap();
test_refused();
disp('test_inversion_errors: all passed');
