% The batch forms of the post-estimation functions against the single-market
% functions, market by market and bit for bit: responses, implied costs,
% quality inversion, consumer surplus and equilibrium at costs; both models, merged owners, one
% advertising group or one per paper, costs per paper and per owner, 1, 2 and
% all threads, both input forms, and bad markets mixed in with the single
% functions' errors and warnings.
1;

% Markets of 1 to 5 papers, every third in the time-of-day model, with
% observed prices, readership strictly inside (0, 1) and owners.
function [markets, price, share, owner] = family(M)
  [markets, price, share] = post_market_family(M, 1:5, 3);
  owner = cell(M, 1);
  for t = 1:M
    n = numel(markets(t).tau);
    owner{t} = 10 * (n:-1:1);                  % labels, not ids, in no order
    if n >= 3 && mod(t, 4) == 0
      owner{t}(3) = owner{t}(1);               % papers 1 and 3 under one owner
    end
  end
end

% The single function's results, or its error (identifier, message) and last warning.
function [out, id, message] = single(f)
  out = [];
  id = '';
  message = '';
  lastwarn('');
  try
    out = f();
    [message, id] = lastwarn();
  catch err
    id = err.identifier;
    message = err.message;
  end
end

function out = inversion(m, p, s, varargin)
  [q, info] = invert_quality(m, p, s, varargin{:});
  out = info;
  out.quality = q;
end

% Market k of a batch result against the single function: the same bits, or
% its error's identifier and message (named for the batch) and NaN. NaN where
% the single function has NaN (diversion of a market whose demand does not
% respond to prices).
function check_market(r, k, f, fields, single_name, batch_name)
  [want, id, message] = single(f);
  got = r(k);
  assert(strcmp(got.identifier, id), 'market %d: identifier "%s", not "%s"', k, got.identifier, id);
  message = strrep(message, [single_name ':'], [batch_name ':']);
  if isempty(id) && isfield(want, 'message')
    message = want.message;  % cost_equilibrium's outcome
  end
  assert(strcmp(got.message, message), 'market %d: message "%s", not "%s"', k, got.message, message);
  if isempty(want)
    assert(all(isnan(got.(fields{1}))), 'market %d: results of a refused market', k);
    return;
  end
  for j = 1:numel(fields)
    assert(isequaln(got.(fields{j}), want.(fields{j})), 'market %d: %s differs', k, fields{j});
  end
end

% The options of market k: its entry of each cell array.
function a = per_market_options(a, k)
  for j = 2:2:numel(a)
    if iscell(a{j})
      a{j} = a{j}{k};
    end
  end
end

function check_inversion(markets, price, share, threads, varargin)
  r = batch_invert_quality(markets, price, share, 'threads', threads, varargin{:});
  assert(isequal(size(r), size(markets)));
  fields = {'quality', 'readership', 'iterations', 'evaluations', 'residual', 'share_error'};
  for k = 1:numel(markets)
    a = per_market_options(varargin, k);
    check_market(r, k, @() inversion(markets(k), price{k}, share{k}, a{:}), fields, 'invert_quality', ...
                 'batch_invert_quality');
  end
end

function check_responses(markets, price, threads, varargin)
  r = batch_market_responses(markets, price, 'threads', threads, varargin{:});
  fields = {'ad_price', 'price', 'readership', 'd_readership', 'elasticity', 'diversion', 'diversion_lost', ...
            'diversion_nonreading', 'd_ad_price', 'cost', 'markup', 'margin'};
  for k = 1:numel(markets)
    a = per_market_options(varargin, k);
    check_market(r, k, @() market_responses(markets(k), price{k}, a{:}), fields, 'market_responses', ...
                 'batch_market_responses');
  end
end

function out = surplus(m, p, varargin)
  if isempty(varargin)
    out.cs = consumer_surplus(m, p);
    out.change = [];
  else
    [out.cs, out.change] = consumer_surplus(m, p, varargin{1});
  end
end

function check_surplus(markets, price, threads, varargin)
  r = batch_consumer_surplus(markets, price, varargin{:}, 'threads', threads);
  for k = 1:numel(markets)
    new = cellfun(@(c) c{k}, varargin, 'UniformOutput', false);
    check_market(r, k, @() surplus(markets(k), price{k}, new{:}), {'cs', 'change'}, 'consumer_surplus', ...
                 'batch_consumer_surplus');
  end
end

function check_solve(markets, threads, varargin)
  r = batch_cost_equilibrium(markets, 'threads', threads, varargin{:});
  fields = {'price', 'ad_price', 'paper_share', 'reach', 'profit', 'owner_profit', 'total_profit', 'exit_flag', ...
            'diagnostics', 'owner', 'ad_group', 'owners', 'cost', 'consumer_surplus'};
  for k = 1:numel(markets)
    a = per_market_options(varargin, k);
    check_market(r, k, @() cost_equilibrium(markets(k), a{:}), fields, 'cost_equilibrium', 'batch_cost_equilibrium');
  end
end

function check_costs(markets, price, threads, varargin)
  r = batch_implied_costs(markets, price, 'threads', threads, varargin{:});
  fields = {'cost', 'owner_cost', 'owner', 'owners', 'ad_price', 'readership', 'markup', 'margin', 'conditions', ...
            'residual', 'rcond'};
  for k = 1:numel(markets)
    a = per_market_options(varargin, k);
    check_market(r, k, @() implied_costs(markets(k), price{k}, a{:}), fields, 'implied_costs', 'batch_implied_costs');
  end
end

[markets, price, share, owner] = family(30);
for threads = [1, 2, 0]
  check_inversion(markets, price, share, threads);
  check_inversion(markets, price, share, threads, 'tol', 1e-10, 'max_iterations', 3);
  check_costs(markets, price, threads, 'owner', owner);
  check_costs(markets, price, threads, 'owner', owner, 'per', 'owner');
  check_responses(markets, price, threads);
  check_surplus(markets, price, threads, share);   % the shares as new prices
  check_solve(markets, threads, 'cost', share, 'owner', owner);
end
check_solve(markets, 0, 'start', price, 'max_evaluations', 4, 'tol', 1e-10);  % some stopped by the limit
check_solve(markets, 0, 'cost', 0.1, 'ad_group', cellfun(@(o) ones(size(o)), owner, 'UniformOutput', false));
check_surplus(markets, price, 0);
check_responses(markets, price, 0, 'cost', share, 'ad_group', cellfun(@(o) ones(size(o)), owner, 'UniformOutput', false));
check_responses(markets, price, 0, 'cost', num2cell(0.1 * (1:30)));
groups = cellfun(@(o) ones(size(o)), owner, 'UniformOutput', false);
check_costs(markets, price, 0, 'ad_group', groups);
check_inversion(markets, price, share, 0, 'start', cellfun(@(p) 0 * p, price, 'UniformOutput', false));

% Bad markets among good ones: each gets the single function's error.
bad_markets = markets;
bad_price = price; bad_share = share; bad_owner = owner; bad_groups = groups;
bad_markets(2).tau(1) = 2;                 % not an affiliation
bad_markets(4).rho = 1.5;
bad_price{5} = bad_price{5}(1:end - 1);    % a price short
bad_share{7}(1) = 1;                       % readership that no quality gives
bad_share{8}(2) = NaN;
bad_markets(9).alpha = 0;                  % no money value of utility
bad_markets(14).alpha = 1e-310;            % prices do not move demand in double precision: singular costs
bad_owner{10} = [1 2];                     % owners of two papers in a market of one
bad_groups{12} = [1 1 2 3 4 5];            % a group for a paper the market does not have
bad_price{13}(1) = Inf;
check_inversion(bad_markets, bad_price, bad_share, 0);
check_costs(bad_markets, bad_price, 2, 'owner', bad_owner);
check_costs(bad_markets, bad_price, 0, 'ad_group', bad_groups);
check_responses(bad_markets, bad_price, 0, 'ad_group', bad_groups, 'cost', bad_share);  % 8: a cost not finite
bad_cost = share;
bad_cost{3} = [0.1 0.2];                   % neither a scalar nor one per paper
check_responses(bad_markets, bad_price, 2, 'cost', bad_cost);
bad_new = price;
bad_new{6} = [];                           % new prices of no paper
check_surplus(bad_markets, bad_price, 0, bad_new);  % 9: alpha = 0, no surplus in money
check_solve(bad_markets, 0, 'start', bad_price, 'owner', bad_owner, 'cost', bad_cost);
check_solve(bad_markets, 2, 'ad_group', bad_groups, 'cost', bad_share);
r = batch_consumer_surplus(bad_markets, bad_price, bad_new);
assert(strcmp(r(9).identifier, 'newspaper:badMarket') && strcmp(r(6).identifier, 'newspaper:badPrice'));
r = batch_implied_costs(bad_markets, bad_price, 'owner', bad_owner);
assert(strcmp(r(14).identifier, 'newspaper:singularCosts') && strcmp(r(5).identifier, 'newspaper:badPrice'));

% Every kind of bad market, two at a time among good ones, in each of the
% five batch forms: market 4 (plain, 5 papers) and market 6 (time of day, 2
% papers) carry the fault. The single function's verdict decides: refused
% markets get its identifier, its message and NaN, the others (values the
% single functions take) its bits, as does every good market.
[good, good_price, good_share, good_owner] = family(12);
faults = {
  'rho above 1',           @(m) setfield(m, 'rho', 1.5), [1 1]
  'rho NaN',               @(m) setfield(m, 'rho', NaN), [1 1]
  'rho of two values',     @(m) setfield(m, 'rho', [0.2 0.3]), [1 1]
  'alpha 0',               @(m) setfield(m, 'alpha', 0), [1 1]
  'alpha negative',        @(m) setfield(m, 'alpha', -2.5), [1 1]
  'gamma_same infinite',   @(m) setfield(m, 'gamma_same', Inf), [1 1]
  'a_h complex',           @(m) setfield(m, 'a_h', 0.5 + 1i), [1 1]
  'a_l text',              @(m) setfield(m, 'a_l', 'low'), [1 1]
  'beta_me 0.3',           @(m) setfield(m, 'beta_me', 0.3), [1 0]       % refused without a time of day
  'tau empty',             @(m) setfield(m, 'tau', []), [1 1]
  'tau cell',              @(m) setfield(m, 'tau', num2cell(m.tau)), [1 1]
  'tau 2',                 @(m) setfield(m, 'tau', 2 * m.tau + 0.5), [1 1]
  'tau logical',           @(m) setfield(m, 'tau', logical(m.tau)), [0 0]
  'quality short',         @(m) setfield(m, 'quality', m.quality(2:end)), [1 1]
  'quality text',          @(m) setfield(m, 'quality', 'good'), [1 1]
  'quality integer',       @(m) setfield(m, 'quality', int16(10 * m.quality)), [0 0]
  'quality single',        @(m) setfield(m, 'quality', single(m.quality)), [0 0]
  'morning 2',             @(m) setfield(m, 'morning', 2 * ones(size(m.tau))), [1 1]
  'MC single',             @(m) setfield(m, 'MC', single(0.125)), [0 0]
  'MC per paper',          @(m) setfield(m, 'MC', 0.05 * (1:numel(m.tau))), [0 0]
  'MC logical per paper',  @(m) setfield(m, 'MC', mod(1:numel(m.tau), 2) == 1), [0 0]
  'MC of 7 values',        @(m) setfield(m, 'MC', 0.05 * (1:7)), [1 1]
  'MC per paper, one NaN', @(m) setfield(m, 'MC', [NaN, 0.05 * (2:numel(m.tau))]), [1 1]
};
for f = 1:rows(faults)
  mixed = good;
  for k = [4, 6]
    mixed(k) = faults{f, 2}(good(k));
  end
  check_inversion(mixed, good_price, good_share, 0);
  check_costs(mixed, good_price, 0, 'owner', good_owner);
  check_responses(mixed, good_price, 2);
  check_surplus(mixed, good_price, 0, good_share);
  check_solve(mixed, 0, 'owner', good_owner);                % the costs of market.MC
  r = batch_market_responses(mixed, good_price);
  assert(isequal(! cellfun('isempty', {r([4, 6]).identifier}), faults{f, 3} == 1), '%s', faults{f, 1});
end

% One market, as a 1 x 1 struct array, in each form.
for k = [1, 4, 6]
  for alpha = [2.5, 0]
    one = setfield(good(k), 'alpha', alpha);
    check_inversion(one, good_price(k), good_share(k), 0);
    check_costs(one, good_price(k), 0, 'owner', good_owner(k));
    check_responses(one, good_price(k), 0);
    check_surplus(one, good_price(k), 0, good_share(k));
    check_solve(one, 0, 'owner', good_owner(k));
  end
end

% No market at all: every form returns an empty result, not an error.
none = good([]);
assert(isempty(batch_invert_quality(none, {}, {})));
assert(isempty(batch_implied_costs(none, {})));
assert(isempty(batch_market_responses(none, {})));
assert(isempty(batch_consumer_surplus(none, {})));
assert(isempty(batch_cost_equilibrium(none)));

% Markets beyond the memory there is: the market of 20 papers (by class
% counts) needs more than the limit and is refused alone, with the single
% call's message; the others run.
[big, big_price, big_share] = post_market_family(1, 20, 100);
mixed = [good(1:4); big; good(6:end)];
price_20 = [good_price(1:4); big_price; good_price(6:end)];
share_20 = [good_share(1:4); big_share; good_share(6:end)];
owner_20 = [good_owner(1:4); {1:20}; good_owner(6:end)];
setenv('NEWSPAPER_MEMORY_LIMIT', '100k');
check_inversion(mixed, price_20, share_20, 0);
check_costs(mixed, price_20, 0, 'owner', owner_20);
check_responses(mixed, price_20, 0);
check_surplus(mixed, price_20, 0, share_20);
check_solve(mixed, 0, 'owner', owner_20);
for f = {@batch_market_responses, @batch_implied_costs, @batch_consumer_surplus}
  r = f{1}(mixed, price_20);
  assert(strcmp(r(5).identifier, 'newspaper:outOfMemory') && all(cellfun('isempty', {r([1:4, 6:end]).identifier})));
end
setenv('NEWSPAPER_MEMORY_LIMIT', '');

% Options of the batch forms: the single functions' reader.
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
expect_refusal(@() batch_cost_equilibrium(good, 'threads', true), 'newspaper:badOption', ...
               'batch_cost_equilibrium: option ''threads'' must be a whole number from 0 to 4096; it is a logical array');
expect_refusal(@() batch_market_responses(good, good_price, 'Threads', 0.5), 'newspaper:badOption', ...
               'batch_market_responses: option ''threads'' must be a whole number from 0 to 4096; it is 0.5');
expect_refusal(@() batch_invert_quality(good, good_price, good_share, 'tol', 2), 'newspaper:badOption', ...
               'batch_invert_quality: option ''tol'' must lie between 0 and 1; it is 2');
expect_refusal(@() batch_implied_costs(good, good_price, 'per', 'paper', 'owners', good_owner), 'newspaper:badOption', ...
               'batch_implied_costs: ''owners'' is not one of the options: owner, ad_group, per, threads');
expect_refusal(@() batch_consumer_surplus(good, good_price, 'threads'), 'newspaper:badOption', ...
               'batch_consumer_surplus: options come as name/value pairs: ''threads'' has no value');
check_solve(good, int8(2), 'TOL', single(2^-27), 'Max_Evaluations', uint16(300), 'OWNER', good_owner);
check_inversion(good, good_price, good_share, uint8(1), 'Max_Iterations', int32(40));

% The stacked form gives the struct array's results by paper row.
counts = arrayfun(@(m) numel(m.tau), markets);
daypart = arrayfun(@(m) ! isempty(m.morning), markets);
mornings = arrayfun(@(m) [m.morning, zeros(1, numel(m.tau) * isempty(m.morning))], markets, 'UniformOutput', false);
stacked = struct('market', repelem(1:30, counts'), 'tau', [markets.tau], 'quality', [markets.quality], ...
                 'morning', [mornings{:}], 'daypart', daypart', 'rho', [markets.rho]);
for f = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', ...
         'gamma_same_me', 'a_h', 'a_l', 'MC'}
  stacked.(f{1}) = [markets.(f{1})];
end
r = batch_invert_quality(markets, price, share);
s = batch_invert_quality(stacked, [price{:}], [share{:}]);
assert(isequal(s.quality, vertcat(r.quality)) && isequal(s.iterations, [r.iterations]'));
r = batch_implied_costs(markets, price, 'owner', owner, 'per', 'owner');
s = batch_implied_costs(stacked, [price{:}], 'owner', [owner{:}], 'per', 'owner');
assert(isequal(s.cost, vertcat(r.cost)) && isequal(s.owner_cost, vertcat(r.owner_cost)) && ...
       isequal(s.message, {r.message}'));
r = batch_market_responses(markets, price);
s = batch_market_responses(stacked, [price{:}]);
assert(isequal(s.readership, vertcat(r.readership)) && isequal(s.diversion_lost, vertcat(r.diversion_lost)) && ...
       isequal(s.elasticity, {r.elasticity}') && isequal(s.margin, vertcat(r.margin)));
r = batch_consumer_surplus(markets, price, share);
s = batch_consumer_surplus(stacked, [price{:}], [share{:}]);
assert(isequal(s.cs, [r.cs]') && isequal(s.change, [r.change]'));
r = batch_cost_equilibrium(markets, 'owner', owner, 'cost', share);
s = batch_cost_equilibrium(stacked, 'owner', [owner{:}], 'cost', [share{:}]);
assert(isequal(s.price, vertcat(r.price)) && isequal(s.paper_share, vertcat(r.paper_share)) && ...
       isequal(s.owner_profit, vertcat(r.owner_profit)) && isequal(s.diagnostics.verified, arrayfun(@(x) x.diagnostics.verified, r)(:)) && ...
       isequal(s.message, {r.message}'));
% Bad markets of the stacked form: each its single function's refusal, as in
% the struct array.
bad_stacked = stacked;
bad_stacked.rho(4) = 1.5;
bad_stacked.alpha(6) = 0;
bad_stacked.beta_me(7) = 0.2;                                    % market 7 is plain
bad_stacked.tau(find(stacked.market == 11, 1)) = NaN;
bad_array = markets;
bad_array(4).rho = 1.5;
bad_array(6).alpha = 0;
bad_array(7).beta_me = 0.2;
bad_array(11).tau(1) = NaN;
assert(isempty(bad_array(7).morning));
r = batch_market_responses(bad_array, price);
s = batch_market_responses(bad_stacked, [price{:}]);
assert(isequal(s.identifier, {r.identifier}') && isequal(s.message, {r.message}'));
assert(isequaln(s.readership, vertcat(r.readership)) && isequaln(s.elasticity, {r.elasticity}'));
assert(isequal(find(! cellfun('isempty', s.identifier))', [4, 6, 7, 11]));
check_responses(bad_array, price, 0);
disp('test_post_batch: ok');
