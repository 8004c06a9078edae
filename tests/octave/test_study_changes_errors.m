% Standard errors of market_study's changes when papers leave or enter, for
% several markets at once, and from parametric draws: the delta method's
% error of each change against sqrt(g' V g) with g the central differences
% of the whole study; each market of a struct array as its own study; the
% delta method against a seeded bootstrap; draws left out counted and
% named; what the errors cannot take refused by name.
1;

% The market with one named parameter moved by h (quality(k,i): paper i's
% quality when k is this market's number; a coefficient of covariates Z).
function m = moved(m, name, h, k, Z, coefficients)
  paper = regexp(name, '^quality\((\d+),(\d+)\)$', 'tokens', 'once');
  if ! isempty(paper)
    if str2double(paper{1}) == k
      i = str2double(paper{2});
      m.quality(i) = m.quality(i) + h;
    end
  elseif any(strcmp(name, coefficients))
    m.quality = m.quality + h * reshape(Z(:, strcmp(name, coefficients)), size(m.quality));
  else
    m.(name) = m.(name) + h;
  end
end

function fields = change_fields()
  fields = {'price', 'ad_price', 'readership', 'profit', 'ad_payment', 'owner_profit', 'total_profit', ...
            'ad_payments', 'consumer_surplus', 'total_surplus'};
end

function c = changes(s)
  c = [];
  for f = change_fields()
    c = [c; s.change.(f{1})(:)];
  end
end

function c = errors_of(s)
  c = [];
  for f = change_fields()
    c = [c; s.change.([f{1} '_se'])(:)];
  end
end


% g by central differences of the whole study, against the delta method.
function check_against_differences(m, c, opts, names, V, k, Z, coefficients, what)
  s = market_study(m, c, opts{:}, 'covariance', {V, names}, 'market', k, 'covariates', Z);
  P = numel(names);
  h = 1e-5;
  G = zeros(numel(changes(s)), P);
  for j = 1:P
    up = moved(m, names{j}, h, k, Z, coefficients);
    down = moved(m, names{j}, -h, k, Z, coefficients);
    G(:, j) = (changes(market_study(up, c, opts{:})) - changes(market_study(down, c, opts{:}))) / (2 * h);
  end
  want = sqrt(sum((G * V) .* G, 2));
  got = errors_of(s);
  on_both = isfinite(changes(s));
  assert(isequal(isfinite(got), on_both), '%s: errors where a paper is on one side only', what);
  assert(all(abs(got(on_both) - want(on_both)) <= 1e-6 * max(want(on_both)) + 1e-5 * want(on_both)), ...
         '%s: largest difference %g', what, max(abs(got(on_both) - want(on_both))));
  assert(sum(want(on_both) > 1e-4) >= 2, what);  % the changes do move
end

function test_exit_and_entry()
  Z = [0.2; 0.7; 0.5; 0.1];
  entrant = struct('tau', 1, 'quality', 0.3);
  for daypart = [false true]
    m = demo_market(daypart);
    e = entrant;
    if daypart
      e.morning = 1;
    end
    names = {'beta_0'; 'alpha'; 'gamma_same'; 'quality(1,2)'; 'quality(1,3)'; 'local_news'};
    A = 0.05 * (eye(6) + 0.3 * (magic(6) / 36 - 0.5));
    V = A * A';
    cases = {
      % change, the market as it is, what
      struct('exit', 3), {'cost', [0.2 0.3 0.15 0.25]}, 'paper 3 leaves (its quality named)'
      struct('exit', 1, 'owner', [1 2 2 3]), {}, 'paper 1 leaves, papers 2 and 3 merge'
      struct('enter', e), {}, 'a paper enters'
      struct('enter', e, 'exit', 2, 'owner', [1 1 2 3]), {'owner', [1 2 3 4]}, ...
        'one leaves, one enters, two merge'
      struct('exit', 4, 'ad_group', [1 1 2 3]), {}, 'one leaves, a joint operating agreement'
    };
    for j = 1:rows(cases)
      [c, opts, what] = cases{j, :};
      check_against_differences(m, c, opts, names, V, 1, Z, {'local_news'}, sprintf('%s, daypart %d', what, daypart));
    end
  end
end

% A struct array of markets: each market's errors those of its own study,
% the qualities of market k named quality(k,i).
function test_many_markets()
  m = demo_market(false);
  m2 = m;
  m2.quality = [0.4 0.3 0.5 0.1];
  markets = [m; m2];
  names = {'beta_0'; 'alpha'; 'gamma_diff'; 'quality(1,1)'; 'quality(2,3)'};
  V = diag([0.05 0.06 0.03 0.04 0.02] .^ 2);
  change = [struct('owner', [1 1 3 4]); struct('owner', [1 2 2 4])];
  s = market_study(markets, change, 'covariance', {V, names});
  assert(isequal(size(s), [2 1]));
  for k = 1:2
    one = market_study(markets(k), change(k), 'covariance', {V, names}, 'market', k);
    assert(isequal(s(k).change.price, one.change.price), 'market %d: the study', k);
    assert(max(abs(errors_of(s(k)) - errors_of(one))) < 1e-14, 'market %d: its errors', k);
  end
  check_against_differences(m2, change(2), {}, names, V, 2, zeros(4, 0), {}, 'the second market');
  % Options one per market; the same market twice gives its errors twice.
  t = market_study([m; m], struct('owner', [1 1 3 4]), 'cost', {[0.2 0.2 0.2 0.2], [0.25 0.2 0.2 0.3]}, ...
                   'covariance', {V, names});
  one = market_study(m, struct('owner', [1 1 3 4]), 'cost', [0.25 0.2 0.2 0.3], 'covariance', {V, names}, ...
                     'market', 2);
  assert(max(abs(errors_of(t(2)) - errors_of(one))) < 1e-14);
  text = evalc('market_study(markets, change, ''covariance'', {V, names})');
  assert(! isempty(strfind(text, 'Market 2')) && ! isempty(strfind(text, 's.e.')));
end

% With a small covariance the delta method and a seeded bootstrap agree.
function test_delta_against_bootstrap()
  m = demo_market(true);
  names = {'beta_0'; 'alpha'; 'gamma_same'; 'beta_me'; 'quality(1,2)'};
  V = diag([0.04 0.05 0.03 0.03 0.03] .^ 2);
  observed = [0.25 0.27 0.28 0.26];
  cases = {
    struct('owner', [1 1 3 4]), {}, 'a merger'
    struct('exit', 3, 'owner', [1 1 3 4]), {}, 'an exit and a merger'
    struct('owner', [1 1 3 4]), {'cost', implied_costs(m, observed, 'covariance', {V, names})}, ...
      'a merger at implied costs'
  };
  for j = 1:rows(cases)
    [c, opts, what] = cases{j, :};
    d = market_study(m, c, opts{:}, 'covariance', {V, names});
    b = market_study(m, c, opts{:}, 'covariance', {V, names}, 'bootstrap', 1000, 'seed', 7);
    x = errors_of(d);
    y = errors_of(b);
    use = isfinite(x) & x > 1e-4;
    ratio = y(use) ./ x(use);
    assert(all(abs(ratio - 1) < 0.1), '%s: ratio %g to %g', what, min(ratio), max(ratio));
    assert(isequal(isfinite(x), isfinite(y)), what);
    u = b.uncertainty;
    assert(strcmp(u.method, 'bootstrap') && u.draws == 1000 && u.used == 1000 && u.unverified == 0 && ...
           u.refused == 0 && u.seed == 7, what);
    assert(all(b.change.price_ci(use(1:4), 1) < b.change.price(use(1:4))) && ...
           all(b.change.price(use(1:4)) < b.change.price_ci(use(1:4), 2)), what);
    assert(isequal(size(b.change.readership_ci), [size(b.change.readership), 2]), what);
  end
  % The same seed, the same draws; another seed, others.
  again = market_study(m, struct('owner', [1 1 3 4]), 'covariance', {V, names}, 'bootstrap', 30, 'seed', 3);
  twice = market_study(m, struct('owner', [1 1 3 4]), 'covariance', {V, names}, 'bootstrap', 30, 'seed', 3);
  other = market_study(m, struct('owner', [1 1 3 4]), 'covariance', {V, names}, 'bootstrap', 30, 'seed', 4);
  assert(isequal(errors_of(again), errors_of(twice)) && ! isequal(errors_of(again), errors_of(other)));
end

% Draws that the model refuses (alpha <= 0) are counted and named, never
% dropped in silence.
function test_draws_left_out()
  m = demo_market(false);
  V = diag([4, 1e-4]);
  lastwarn('');
  b = market_study(m, struct('owner', [1 1 3 4]), 'covariance', {V, {'alpha'; 'beta_0'}}, 'bootstrap', 200, ...
                   'seed', 2);
  [text, id] = lastwarn();
  u = b.uncertainty;
  assert(u.refused > 0 && u.used + u.refused + u.unverified == 200);
  assert(strcmp(id, 'newspaper:unusedDraws'));
  assert(! isempty(strfind(text, sprintf('%d of 200 draws left out', u.refused + u.unverified))));
  assert(all(isfinite(b.change.price_se)));
end

function test_refused()
  m = demo_market(false);
  cv = {diag([0.01 0.0004]), {'beta_0'; 'alpha'}};
  c = implied_costs(m, [0.25 0.27 0.28 0.26], 'covariance', cv);
  expect_error(@() market_study(m, struct('exit', 2), 'cost', c, 'covariance', cv), 'newspaper:badOption', ...
               'give the costs after as the change''s cost');
  expect_error(@() market_study([m; m], struct('owner', [1 1 3 4]), 'covariance', cv, 'covariates', ones(4, 1)), ...
               'newspaper:badOption', 'one matrix per market');
  expect_error(@() market_study(m, struct('owner', [1 1 3 4]), 'covariance', cv, 'bootstrap', 1), ...
               'newspaper:badOption', 'bootstrap');
  expect_error(@() market_study(m, struct('owner', [1 1 3 4]), 'bootstrap', 10), 'newspaper:badOption', ...
               'need ''covariance''');
  expect_error(@() market_study(m, struct('owner', [1 1 3 4]), 'cost', rmfield(c, 'source'), 'covariance', cv, ...
                                'bootstrap', 10), 'newspaper:badCovariance', 'implied costs with ''covariance''');
  % The costs after given: the exit takes the errors.
  s = market_study(m, struct('exit', 2, 'cost', [0.2 0.2 0.2 0.2]), 'cost', c, 'covariance', cv);
  assert(all(isfinite(s.change.price_se([1 3 4]))) && isnan(s.change.price_se(2)));
end

test_exit_and_entry();
test_many_markets();
test_delta_against_bootstrap();
test_draws_left_out();
test_refused();
disp('test_study_changes_errors: all passed');
