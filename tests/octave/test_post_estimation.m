% The post-estimation functions as a user calls them: results against the
% plug-ins (demand, equilibrium, daypart_pricing) and against differences of
% their demand, a round trip from prices and readership to qualities and costs
% and back, and every error and warning with its identifier.
1;

function theta = theta_of(m)
  if isfield(m, 'morning')
    theta = [m.beta_0 m.alpha m.beta_1 m.beta_2 m.beta_3 m.beta_me m.gamma_same m.gamma_diff m.gamma_same_me ...
             m.a_h m.a_l m.MC];
  else
    theta = [m.beta_0 m.alpha m.beta_1 m.beta_2 m.beta_3 m.gamma_same m.gamma_diff m.a_h m.a_l m.MC];
  end
end

% Readership (n x 3) and reading-set utilities by the demand plug-ins.
function [S, utility, nonreaders] = plugin_demand(m, price)
  if isfield(m, 'morning')
    [~, ~, S, ~, ~, utility, nonreaders] = daypart_readership(m.tau, m.morning, m.rho, theta_of(m), price, m.quality, 1);
  else
    [~, ~, S, ~, ~, utility, nonreaders] = demand(m.tau, m.rho, theta_of(m), price, m.quality, 1);
  end
end

function [price, flag] = plugin_equilibrium(m, joint_prices, joint_ads)
  if isfield(m, 'morning')
    [~, price, ~, ~, flag] = daypart_pricing(m.tau, m.morning, m.rho, theta_of(m), 0.3, m.quality, 0, ...
                                             joint_prices, joint_ads);
  else
    [~, price, ~, ~, flag] = equilibrium(m.tau, m.rho, theta_of(m), 0.3, m.quality, 0, joint_prices, joint_ads, 1);
  end
end

function out = inversion_of(m, p, s, varargin)
  [q, info] = invert_quality(m, p, s, varargin{:});
  out = {q, info};
end

function expect_warning(f, id, text)
  lastwarn('');
  f();
  [message, got] = lastwarn();
  assert(strcmp(got, id), 'warning %s, not %s', got, id);
  assert(! isempty(strfind(message, text)), 'warning "%s" lacks "%s"', message, text);
  % Silenced by its identifier.
  state = warning('off', id);
  lastwarn('');
  f();
  warning(state);
  [message, got] = lastwarn();
  assert(isempty(got) && isempty(message), 'warning %s not silenced', id);
end

price = [0.26 0.23 0.28 0.25];
for daypart = [false true]
  m = demo_market_struct(daypart);
  n = numel(m.tau);

  % Responses against central differences of the demand plug-ins.
  r = market_responses(m, price, 'cost', 0.1);
  assert(isequal(size(r.d_readership), [n n 3]) && isequal(size(r.diversion), [n n 3]));
  S = plugin_demand(m, price);
  assert(max(abs(r.readership(:) - S(:))) < 1e-15);
  h = 1e-6;
  for j = 1:n
    up = price; up(j) += h; down = price; down(j) -= h;
    d = (plugin_demand(m, up) - plugin_demand(m, down)) / (2 * h);
    got = squeeze(r.d_readership(:, j, :));
    assert(max(abs(got(:) - d(:))) < 1e-8, 'dS/dp(%d)', j);
    el = price(j) ./ S .* d;
    got = squeeze(r.elasticity(:, j, :));
    assert(max(abs(got(:) - el(:))) < 1e-8, 'elasticity in p(%d)', j);
  end
  assert(max(abs(sum(r.diversion, 2)(:) + r.diversion_lost(:) - 1)) < 1e-13);
  assert(isequal(r.markup, price' - 0.1));

  % Consumer surplus: the log-sum of the plug-in's reading-set utilities.
  [~, utility] = plugin_demand(m, price);
  cs_type = log(sum(exp(utility), 1))' / m.alpha;
  cs = consumer_surplus(m, price);
  assert(max(abs(cs - [cs_type; (1 - m.rho) * cs_type(1) + m.rho * cs_type(2)])) < 1e-14);
  [cs0, change] = consumer_surplus(m, price, price + [0.1 0 -0.05 0]);
  assert(isequal(cs0, cs));
  later = consumer_surplus(m, price + [0.1 0 -0.05 0]);
  assert(max(abs(change - (later - cs))) < 1e-14);

  % At the market's one cost, the equilibrium plug-ins' prices: implied costs
  % are that cost under the ownership that set them, and a solve at them
  % returns the prices.
  for joint = 0:1
    for joint_ads = 0:1
      [p, flag] = plugin_equilibrium(m, joint, joint_ads);
      assert(flag == 1);
      owner = ones(1, n);
      if ! joint
        owner = 1:n;
      end
      group = ones(1, n);
      if ! joint_ads
        group = 1:n;
      end
      c = implied_costs(m, p, 'owner', owner, 'ad_group', group);
      assert(max(abs(c.cost - m.MC)) < 1e-7, 'implied costs %g', max(abs(c.cost - m.MC)));
      c1 = implied_costs(m, p, 'owner', owner, 'ad_group', group, 'per', 'owner');
      assert(numel(c1.owner_cost) == max(owner) && max(abs(c1.owner_cost - m.MC)) < 1e-7);
      e = cost_equilibrium(m, 'cost', c.cost, 'owner', owner, 'ad_group', group, 'start', p + 0.1);
      assert(e.exit_flag == 1 && e.diagnostics.verified && max(abs(e.price - p)) < 1e-10);
      assert(abs(sum(e.owner_profit) - sum(e.profit)) < 1e-15);
      e0 = cost_equilibrium(m, 'owner', owner, 'ad_group', group);
      assert(e0.exit_flag == 1 && max(abs(e0.price - p)) < 1.5e-8);
    end
  end

  % Qualities from the readership they give; any labels name owners.
  [q, info] = invert_quality(setfield(m, 'quality', [9 9 9 9]), price, S(:, 3));
  assert(max(abs(q - m.quality')) < 1e-11 && info.residual <= 1e-12 && info.iterations <= 6);
  assert(isequal(fieldnames(info), {'iterations'; 'evaluations'; 'residual'; 'share_error'; 'readership'}));
  c = implied_costs(m, price, 'owner', [7 7 3 9]);
  assert(isequal(c.owner, [1; 1; 2; 3]));
end

% Logical and integer values where a user would pass them.
m = demo_market_struct(false);
mi = m; mi.tau = logical(m.tau); mi.quality = m.quality; mi.MC = int32(0);
r1 = market_responses(mi, int32([1 1 1 1]));
r2 = market_responses(setfield(m, 'MC', 0), [1 1 1 1]);
assert(isequal(r1, r2));

% Readership that sums above 1 is matched (readers read several papers).
q = invert_quality(m, price, [0.9 0.9 0.8 0.95]);
r = market_responses(setfield(m, 'quality', q'), price);
assert(max(abs(r.readership(:, 3) - [0.9; 0.9; 0.8; 0.95])) < 1e-12);

% Errors, each with its identifier and its whole message.
function expect_refusal(f, id, message)
  try
    f();
  catch err
    assert(strcmp(err.identifier, id), 'identifier %s, not %s (%s)', err.identifier, id, err.message);
    assert(strcmp(err.message, message), 'message "%s", not "%s"', err.message, message);
    return;
  end
  error('no error; expected %s: %s', id, message);
end

% A market fault: newspaper_market's refusal, named for each function.
bad_markets = {
  rmfield(m, 'gamma_diff')
  setfield(m, 'tau', [0 2 1 1])
  setfield(m, 'tau', 'abcd')
  setfield(m, 'tau', {0 0 1 1})
  setfield(m, 'tau', [0 0 1 1] * (1 + 1i))
  setfield(m, 'tau', mod(0:26, 2))
  setfield(m, 'tau', [])
  setfield(m, 'rho', 1.5)
  setfield(m, 'rho', NaN)
  setfield(m, 'rho', -0.1)
  setfield(m, 'quality', [1 2])
  setfield(m, 'quality', [0.6 Inf 0.4 0])
  setfield(m, 'alpha', 0)
  setfield(m, 'alpha', -1)
  setfield(m, 'alpha', NaN)
  setfield(m, 'beta_1', [1 2])
  setfield(m, 'a_h', 'x')
  setfield(m, 'a_l', Inf)
  setfield(m, 'beta_me', 0.3)                          % a time-of-day term without a time of day
  setfield(demo_market_struct(true), 'morning', [1 0 2 0])
  rmfield(demo_market_struct(true), 'beta_me')
  setfield(demo_market_struct(true), 'gamma_same_me', NaN)
  [m m]
};
names = {'market_responses', 'implied_costs', 'invert_quality', 'consumer_surplus', 'cost_equilibrium'};
calls = {@(b) market_responses(b, price), @(b) implied_costs(b, price), ...
         @(b) invert_quality(b, price, [0.2 0.2 0.2 0.2]), @(b) consumer_surplus(b, price), @(b) cost_equilibrium(b)};
for k = 1:numel(bad_markets)
  try
    newspaper_market(bad_markets{k});
    error('market %d: newspaper_market takes it', k);
  catch err
    id = err.identifier;
    why = regexprep(err.message, '^newspaper_market: ', '');
    why = strrep(why, 'the first argument must', 'the market must');
  end
  assert(strcmp(id, 'newspaper:badMarket'), 'market %d: %s', k, id);
  for j = 1:numel(calls)
    expect_refusal(@() calls{j}(bad_markets{k}), id, [names{j} ': ' why]);
  end
end
expect_refusal(@() implied_costs('market', price), 'newspaper:badMarket', ...
               'implied_costs: the market must be a market struct (see newspaper_market); it is text');
expect_refusal(@() consumer_surplus({m}, price), 'newspaper:badMarket', ...
               'consumer_surplus: the market must be a market struct (see newspaper_market); it is a cell array');
% Beside newspaper_market: MC may be one cost per paper, and fields of the
% user's own pass without a warning.
lastwarn('');
r = market_responses(setfield(setfield(m, 'MC', [0.1 0.2 0.3 0.4]), 'town', 'Ames'), price);
assert(isequal(r.cost, [0.1; 0.2; 0.3; 0.4]) && isempty(lastwarn()));
expect_refusal(@() market_responses(setfield(m, 'MC', [1 2]), price), 'newspaper:badMarket', ...
               'market_responses: market field ''MC'' must be one number or one for each of the 4 papers; it has 2 values');
expect_refusal(@() cost_equilibrium(setfield(m, 'MC', [1 2 NaN 4])), 'newspaper:badMarket', ...
               ['cost_equilibrium: market field ''MC'' must hold, for each of the 4 papers, a finite marginal cost; ' ...
                'value 3 is NaN']);

% Options: one reader for every function, with market_equilibrium's rules
% and words. Each fault with its identifier and message.
s4 = [0.2 0.2 0.2 0.2];
option_faults = {
  @() market_responses(m, price, 'owner', 1:4), 'newspaper:badOption', ...
    'market_responses: ''owner'' is not one of the options: ad_group, cost'
  @() market_responses(m, price, 'cost'), 'newspaper:badOption', ...
    'market_responses: options come as name/value pairs: ''cost'' has no value'
  @() market_responses(m, price, 3, 4), 'newspaper:badOption', ...
    'market_responses: options come as name/value pairs: argument 3 should be a name; it is a double array'
  @() cost_equilibrium(m, {'tol'}, 1e-8), 'newspaper:badOption', ...
    'cost_equilibrium: options come as name/value pairs: argument 2 should be a name; it is a cell array'
  @() invert_quality(m, price, s4, ['to'; 'll'], 1e-8), 'newspaper:badOption', ...
    ['invert_quality: options come as name/value pairs: argument 4 should be a name; it is text of more ' ...
     'than one row or too long']
  @() cost_equilibrium(m, 'tolerance', 1e-8), 'newspaper:badOption', ...
    ['cost_equilibrium: ''tolerance'' is not one of the options: owner, ad_group, cost, start, tol, ' ...
     'max_evaluations, display, starts']
  @() cost_equilibrium(m, 'tol', 'small'), 'newspaper:badOption', ...
    'cost_equilibrium: option ''tol'' must be a number; it is text'
  @() cost_equilibrium(m, 'tol', [1e-8 1e-9]), 'newspaper:badOption', ...
    'cost_equilibrium: option ''tol'' must be one number; it is 1 x 2'
  @() cost_equilibrium(m, 'tol', NaN), 'newspaper:badOption', ...
    'cost_equilibrium: option ''tol'' must be finite; it is NaN'
  @() cost_equilibrium(m, 'tol', 1 + 1i), 'newspaper:badOption', ...
    'cost_equilibrium: option ''tol'' must be a number; it is complex'
  @() invert_quality(m, price, s4, 'tol', 0), 'newspaper:badOption', ...
    'invert_quality: option ''tol'' must lie between 0 and 1; it is 0'
  @() cost_equilibrium(m, 'max_evaluations', 0.5), 'newspaper:badOption', ...
    'cost_equilibrium: option ''max_evaluations'' must be a whole number from 1 to 1000000000; it is 0.5'
  @() cost_equilibrium(m, 'max_evaluations', true), 'newspaper:badOption', ...
    'cost_equilibrium: option ''max_evaluations'' must be a whole number from 1 to 1000000000; it is a logical array'
  @() invert_quality(m, price, s4, 'max_iterations', int8(-1)), 'newspaper:badOption', ...
    'invert_quality: option ''max_iterations'' must be a whole number from 0 to 1000000; it is -1'
  @() invert_quality(m, price, s4, 'max_iterations', true), 'newspaper:badOption', ...
    'invert_quality: option ''max_iterations'' must be a whole number from 0 to 1000000; it is a logical array'
  @() implied_costs(m, price, 'per', 'group'), 'newspaper:badOption', ...
    'implied_costs: option ''per'' must be ''paper'' or ''owner''; it is ''group'''
  @() implied_costs(m, price, 'per', 1), 'newspaper:badOption', ...
    'implied_costs: option ''per'' must be ''paper'' or ''owner''; it is a double array'
  @() cost_equilibrium(m, 'start', [0.3 0.3]), 'newspaper:badOption', ...
    'cost_equilibrium: option ''start'' must be one price or one for each of the 4 papers; it has 2 values'
  @() cost_equilibrium(m, 'start', [0.3 NaN 0.3 0.3]), 'newspaper:badOption', ...
    'cost_equilibrium: option ''start'' must be finite; value 2 is NaN'
  @() invert_quality(m, price, s4, 'start', [1 2]), 'newspaper:badOption', ...
    'invert_quality: option ''start'' should be 4 finite qualities'
  @() implied_costs(m, price, 'owner', [1 2]), 'newspaper:badOwner', ...
    'implied_costs: option ''owner'' should have 4 values, one per paper'
  @() cost_equilibrium(m, 'Owner', {1 1 2 2}), 'newspaper:badOwner', ...
    ['cost_equilibrium: option ''owner'' as a cell array must hold one text of at most 63 characters per ' ...
     'paper; value 1 is not']
  @() implied_costs(m, price, 'owner', {'a', 'b'}), 'newspaper:badOwner', ...
    'implied_costs: option ''owner'' as a cell array should hold one text per paper, 4 in all'
  @() market_responses(m, price, 'ad_group', {'a', 'b'}), 'newspaper:badAdGroup', ...
    'market_responses: option ''ad_group'' as a cell array should hold one text per paper, 4 in all'
  @() market_responses(m, price, 'AD_GROUP', [1 1]), 'newspaper:badAdGroup', ...
    'market_responses: option ''ad_group'' should have 4 values, one per paper'
  @() market_responses(m, price, 'cost', [1 1]), 'newspaper:badCost', ...
    'market_responses: option ''cost'' should be a scalar or 4 values, one per paper'
  @() cost_equilibrium(m, 'cost', 'low'), 'newspaper:badCost', ...
    'cost_equilibrium: option ''cost'' must be numeric; it is text'
  @() market_responses(m, [1 2]), 'newspaper:badPrice', 'market_responses: the price should have 4 values, one per paper'
  @() market_responses(m, [1 2 Inf 1]), 'newspaper:badPrice', 'market_responses: the price should be finite'
  @() consumer_surplus(m, price, [1 2]), 'newspaper:badPrice', ...
    'consumer_surplus: the new price should have 4 values, one per paper'
  @() market_responses(m), 'newspaper:badOption', 'market_responses: a market and its prices are needed'
};
for k = 1:rows(option_faults)
  expect_refusal(option_faults{k, :});
end
% Names in any case; numbers of any real numeric class where a number is meant.
variants = {
  @() cost_equilibrium(m, 'tol', 2^-27, 'max_evaluations', 50, 'owner', [1 1 2 3]), ...
    @() cost_equilibrium(m, 'TOL', single(2^-27), 'Max_Evaluations', int32(50), 'OWNER', int8([1 1 2 3]))
  @() cost_equilibrium(m, 'start', [0.25 0.5 0.25 0.5], 'cost', 0.25), ...
    @() cost_equilibrium(m, 'Start', single([0.25 0.5 0.25 0.5]), 'Cost', single(0.25))
  @() implied_costs(m, price, 'owner', [1 1 2 2], 'per', 'owner'), ...
    @() implied_costs(m, price, 'Owner', uint16([1 1 2 2]), 'PER', 'Owner')
  @() inversion_of(m, price, s4, 'tol', 2^-30, 'max_iterations', 20), ...
    @() inversion_of(m, price, s4, 'Tol', single(2^-30), 'MAX_ITERATIONS', uint8(20))
  @() market_responses(m, price, 'ad_group', [1 1 1 1], 'cost', 0.1), ...
    @() market_responses(m, price, 'Ad_Group', true(1, 4), 'COST', 0.1)
  @() market_responses(m, price, 'cost', 0.1, 'cost', 0.2), @() market_responses(m, price, 'cost', 0.2)
};
for k = 1:rows(variants)
  assert(isequal(variants{k, 1}(), variants{k, 2}()), 'variant %d', k);
end
% The names in other cases are read, not passed over: the pairs above would
% agree if they were (the verdict no longer depends on 'tol', so the prices do not show it).
expect_refusal(@() cost_equilibrium(m, 'TOL', single(2)), 'newspaper:badOption', ...
               'cost_equilibrium: option ''tol'' must lie between 0 and 1; it is 2');
expect_refusal(@() cost_equilibrium(m, 'Max_Evaluations', int32(0)), 'newspaper:badOption', ...
               'cost_equilibrium: option ''max_evaluations'' must be a whole number from 1 to 1000000000; it is 0');

expect_refusal(@() implied_costs(setfield(m, 'alpha', 1e-310), price), 'newspaper:singularCosts', ...
               ['implied_costs: the pricing conditions are singular in the costs (rcond 0): the readership of an ' ...
                'owner''s papers does not respond to their prices independently']);
expect_error(@() implied_costs(m, [0.3 1e4 0.3 0.3]), 'newspaper:unreadPaper', 'paper 2 has no readers');
expect_error(@() invert_quality(m, price, [0.1 0 0.2 0.3]), 'newspaper:badReadership', 'paper 2 is 0');
expect_error(@() invert_quality(m, price, [0.1 0.2 1 0.3]), 'newspaper:badReadership', 'paper 3 is 1;');
expect_error(@() invert_quality(m, price, [0.1 0.2 0.3]), 'newspaper:badReadership', '4 real numbers');
expect_error(@() invert_quality(m, price, [0.1 0.2 NaN 0.3]), 'newspaper:badReadership', 'paper 3 is NaN');
expect_error(@() invert_quality(m, price, [0.999999 1e-6 0.5 0.5], 'max_iterations', 1), ...
             'newspaper:inversionFailed', '1 Newton steps were not enough');

% A call beyond the memory there is names the function called.
setenv('NEWSPAPER_MEMORY_LIMIT', '500');
for j = 1:numel(calls)
  try
    calls{j}(m);
    error('%s: not refused for memory', names{j});
  catch err
    assert(strcmp(err.identifier, 'newspaper:outOfMemory'), '%s: %s', names{j}, err.identifier);
    assert(! isempty(regexp(err.message, ['^' names{j} ': This call needs [0-9.]+ kB of memory, but only 0.5 kB ' ...
                                          'is available \(NEWSPAPER_MEMORY_LIMIT\)\.$'], 'once')), '%s', err.message);
  end
end
setenv('NEWSPAPER_MEMORY_LIMIT', '');

% Warnings with identifiers, silenced by them.
[p, flag] = plugin_equilibrium(m, 0, 0);
e = cost_equilibrium(m, 'cost', [0.1 0.3 0.2 0.2], 'owner', [1 1 2 2], 'start', p);
assert(e.exit_flag == 1);
expect_warning(@() implied_costs(m, e.price, 'owner', [1 1 2 2], 'per', 'owner'), 'newspaper:inconsistentCosts', ...
               'not an equilibrium of one cost per owner');
% Strong complements under one owner: households read all papers or none, so
% only the sum of the costs shows in the prices.
mc = m; mc.gamma_same = -20; mc.gamma_diff = -20; mc.quality = [-28.5 -28.4 -28.3 -28.2];
expect_warning(@() implied_costs(mc, [1 1 1 1], 'owner', [1 1 1 1]), 'newspaper:illConditionedCosts', 'rcond');

% Exit flags of equilibria that are not verified: a tight evaluation limit.
e = cost_equilibrium(m, 'start', [5 5 5 5], 'max_evaluations', 1);
assert(any(e.exit_flag == [0 1 -2 -3]) && ischar(e.message));

% Every function's help names the newspaper market in its first line and
% shows an example.
for name = {'market_responses', 'implied_costs', 'invert_quality', 'consumer_surplus', 'cost_equilibrium', ...
            'post_estimation_mex', 'post_estimation_market'}
  file = file_in_loadpath([name{1} '.m']);
  if isempty(file)   % the engine and the market check, beside the functions that call them
    file = fullfile(fileparts(which('market_responses')), 'private', [name{1} '.m']);
  end
  first = strsplit(fileread(file), "\n"){1};
  assert(strncmp(first, '% ', 2) && numel(first) < 80, 'help %s: %s', name{1}, first);
  assert(! isempty(strfind(lower(first), 'newspaper')), 'help %s: %s', name{1}, first);
  text = fileread(file);
  assert(! isempty(strfind(text, 'Example')) || strcmp(name{1}, 'post_estimation_market'), 'help %s', name{1});
end
disp('1 passed, 0 failed');
