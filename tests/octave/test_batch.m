% The batch entries against the single-market plug-ins, market by market and
% bit for bit: both models, every regime, markets of 1 to 8 papers in one
% batch, bad markets mixed in, 1, 2 and all threads, both input forms.
1;

function m = as_struct(market)
  % A market of random_market in the struct form of the batch entries.
  th = market.theta;
  if isempty(market.morning)
    th = [th(1:5), 0, th(6:7), 0, th(8:10)];
  end
  names = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', ...
           'gamma_same_me', 'a_h', 'a_l', 'MC'};
  m = struct('tau', market.tau, 'morning', market.morning, 'rho', market.rho, 'quality', market.quality);
  for j = 1:12
    m.(names{j}) = th(j);
  end
end

function out = plugin_equilibrium(market, pbar, flags)
  % [profit, price, ad_price, paper_share, exit_flag] of the plug-in, or its console text when refused.
  out = cell(1, 5);
  if isempty(market.morning)
    f = @() equilibrium(market.tau, market.rho, market.theta, pbar, market.quality, flags(1), flags(2), flags(3), flags(4));
  else
    f = @() daypart_pricing(market.tau, market.morning, market.rho, market.theta, pbar, market.quality, flags(1), flags(2), flags(3));
  end
  text = evalc('try, [out{:}] = f(); catch err, out = err.message; end');
  if ischar(out)
    out = text;
  elseif ~isempty(text)
    out{6} = text;  % a warning
  end
end

function plugin_equilibrium_call(market, pbar)
  if isempty(market.morning)
    equilibrium(market.tau, market.rho, market.theta, pbar, market.quality, 0, 0, 0, 1);
  else
    daypart_pricing(market.tau, market.morning, market.rho, market.theta, pbar, market.quality, 0, 0, 0);
  end
end

function plugin_demand_call(market, price)
  out = cell(1, 7);
  if isempty(market.morning)
    [out{:}] = demand(market.tau, market.rho, market.theta, price, market.quality, 1);
  else
    [out{:}] = daypart_readership(market.tau, market.morning, market.rho, market.theta, price, market.quality, 1);
  end
end

function out = plugin_demand(market, price, fullvector)
  out = cell(1, 7);
  if isempty(market.morning)
    f = @() demand(market.tau, market.rho, market.theta, price, market.quality, fullvector);
  else
    f = @() daypart_readership(market.tau, market.morning, market.rho, market.theta, price, market.quality, fullvector);
  end
  text = evalc('try, [out{:}] = f(); catch err, out = err.message; end');
  if ischar(out)
    out = text;
  end
end

function market = as_raw(m)
  % The single plug-ins' arguments of a market in struct form (values as doubles).
  market.tau = double(m.tau);
  market.quality = double(m.quality);
  market.rho = double(m.rho);
  market.morning = [];
  names = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'gamma_same', 'gamma_diff', 'a_h', 'a_l', 'MC'};
  if isfield(m, 'morning') && ~isempty(m.morning)
    market.morning = double(m.morning);
    names = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', ...
             'gamma_same_me', 'a_h', 'a_l', 'MC'};
  end
  market.theta = cellfun(@(f) double(m.(f)), names);
end

function [identifier, text] = single_word(f)
  % The identifier and console text of a single call that refuses; '' and its
  % console text (a warning) for one that does not.
  identifier = '';
  text = evalc('try, f(); catch err, identifier = err.identifier; end');
end

function check_word(identifier, message, single_id, console)
  % A batch market against its single call: the same identifier; the
  % console lines (the closing error is not printed); after a memory refusal
  % the refusal line with the batch's own figures.
  assert(identifier, single_id);
  if strcmp(single_id, 'newspaper:outOfMemory')
    assert(isempty(console) || strncmp(message, console, numel(console)), message);
    assert(~isempty(regexp(message(numel(console) + 1:end), ...
        '^This call needs [0-9.]+ [kMG]B of memory, but only [0-9.]+ [kMG]B is available \(NEWSPAPER_MEMORY_LIMIT\)\.$', ...
        'once')), message);
  elseif isempty(single_id)
    assert(message, strtrim(console));
  else
    assert(message, console(1:end - 1));
  end
end

function check_message(got, console)
  % A refused market's message is the plug-in's console lines (the closing
  % error is not printed); only the last newline goes.
  assert(got, console(1:end - 1));
end

% Markets of random_market (1 to 8 papers, both models, a quarter with one
% quality per affiliation), then bad ones.
raw = arrayfun(@(k) random_market(k, 'ordinary'), 1:40);
bad = raw([2 1 4 6 8]);
bad(1).tau(1) = 2;                      % plain model: no affiliation
bad(2).tau(1) = 2;                      % time of day: tau is only a number there, solved
bad(3).tau = zeros(1, 501); bad(3).quality = zeros(1, 501);  % beyond the limit of class counts
bad(4).tau = [0 1 0];                   % quality of the wrong length
bad(5).rho = [0.3 0.4];                 % not a number
all_raw = [raw, bad];
markets = arrayfun(@as_struct, all_raw);
M = numel(markets);
packed = M - 1:M;                       % refused by the batch's own field checks
pbar = arrayfun(@(k) 0.1 * mod(k, 4), 1:M);

for regime = [0 0; 0 1; 1 0; 1 1]'
  for threads = [1 2 0]
    r = batch_equilibrium(markets, 'price_collusion', regime(1), 'ad_collusion', regime(2), ...
                          'pbar', pbar, 'threads', threads);
    assert(size(r), size(markets));
    for k = setdiff(1:M, packed)
      expected = plugin_equilibrium(all_raw(k), pbar(k), [0 regime' 1]);
      if ischar(expected)
        assert(isnan(r(k).exit_flag));
        check_message(r(k).message, expected);
        continue
      end
      got = {r(k).profit, r(k).price, r(k).ad_price, r(k).paper_share, r(k).exit_flag};
      assert(isequaln(got, expected(1:5)), 'market %d differs from the plug-in', k);
      if ~isempty(r(k).message), error('market %d: %s', k, r(k).message); end
    end
  end
end
assert(r(M - 1).message, 'Field quality should be a real double vector with one value per paper.');
assert(r(M).message, 'Field rho should be one real double number.');
assert({r(packed).identifier}, {'newspaper:badMarket', 'newspaper:badMarket'});
assert(r(1).identifier, '');
assert(isnan([r(packed).exit_flag]));
assert(~isempty(strfind(r(M - 2).message, 'at most 500.')));

% Exogenous prices, one row per affiliation, a vector start with one quality
% per affiliation (the plug-in's warning becomes the market's message).
homogeneous = find(arrayfun(@(m) isempty(m.morning) && numel(unique(m.quality(m.tau == 0))) <= 1 && ...
                                 numel(unique(m.quality(m.tau == 1))) <= 1, raw));
assert(numel(homogeneous) >= 4);
h = markets(homogeneous);
for exogenous = 0:1
  r = batch_equilibrium(h, 'exogenous', exogenous, 'full_output', 0, 'pbar', 0.3, 'threads', 2);
  for j = 1:numel(h)
    expected = plugin_equilibrium(raw(homogeneous(j)), 0.3, [exogenous 0 0 0]);
    assert(isequaln({r(j).profit, r(j).price, r(j).ad_price, r(j).paper_share, r(j).exit_flag}, expected(1:5)));
    assert(size(r(j).price), [2 1]);
  end
end
starts = arrayfun(@(m) 0.2 + 0.01 * (1:numel(m.tau)), h, 'UniformOutput', false);
r = batch_equilibrium(h, 'pbar', starts);
for j = 1:numel(h)
  expected = plugin_equilibrium(raw(homogeneous(j)), starts{j}, [0 0 0 1]);
  assert(isequaln({r(j).profit, r(j).price, r(j).exit_flag}, expected([1 2 5])));
  if numel(h(j).tau) > 1
    assert(r(j).message, strtrim(expected{6}));
  end
end
% Regimes per market: the same markets twice, competitive then joint.
r2 = batch_equilibrium([markets(1:6), markets(1:6)], 'price_collusion', [zeros(1, 6), ones(1, 6)], 'pbar', 0.2);
for j = 1:6
  a = plugin_equilibrium(raw(j), 0.2, [0 0 0 1]);
  b = plugin_equilibrium(raw(j), 0.2, [0 1 0 1]);
  assert(isequaln(r2(j).price, a{2}) && isequaln(r2(6 + j).price, b{2}));
end

% The stacked form gives the same bits.
plain = markets(arrayfun(@(m) isempty(m.morning), markets(1:40)));
counts = arrayfun(@(m) numel(m.tau), plain);
s = struct('market', repelem(1:numel(plain), counts), 'tau', [plain.tau], 'quality', [plain.quality], ...
           'rho', [plain.rho]);
for f = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'gamma_same', 'gamma_diff', 'a_h', 'a_l', 'MC'}
  s.(f{1}) = [plain.(f{1})];
end
a = batch_equilibrium(plain, 'pbar', 0.25, 'price_collusion', 1);
b = batch_equilibrium(s, 'pbar', 0.25, 'price_collusion', 1, 'threads', 3);
assert(isequaln(vertcat(a.price), b.price) && isequaln(vertcat(a.paper_share), b.paper_share));
assert(isequaln([a.exit_flag]', b.exit_flag) && isequal(b.market, repelem((1:numel(plain))', counts)));

% Demand at given prices: per paper and by affiliation, with the reading sets.
prices = arrayfun(@(m) 0.3 + 0.05 * (1:numel(m.tau)), markets(1:M - 2), 'UniformOutput', false);
d_markets = markets(1:M - 2);
for threads = [1 0]
  r = batch_demand(d_markets, prices, 'reading_sets', 1, 'threads', threads);
  for k = 1:numel(d_markets)
    expected = plugin_demand(all_raw(k), prices{k}, 1);
    if numel(all_raw(k).tau) > 26
      % A batch always returns the non-reader shares, which take the reading
      % sets: the enumeration's limit, where the plug-in names its own two.
      assert(r(k).message, 'The number of newspapers should be at most 26.');
      continue
    end
    if ischar(expected)
      assert(isnan(r(k).exit_flag));
      check_message(r(k).message, expected);
      continue
    end
    got = {r(k).reach_tau0, r(k).reach_tau1, r(k).paper_share, r(k).bundle_share, r(k).bundle_composition, ...
           r(k).bundle_utility, r(k).nonreader_share};
    assert(isequaln(got, expected), 'demand of market %d differs from the plug-in', k);
  end
end
r = batch_demand(d_markets, [0.4 0.5], 'by_affiliation', 1);
for k = 1:numel(d_markets)
  expected = plugin_demand(all_raw(k), [0.4 0.5], 0);
  if numel(all_raw(k).tau) > 26
    assert(r(k).message, 'The number of newspapers should be at most 26.');
  elseif ischar(expected)
    check_message(r(k).message, expected);
  else
    assert(isequaln({r(k).reach_tau0, r(k).reach_tau1, r(k).paper_share, r(k).nonreader_share}, expected([1 2 3 7])));
  end
end
sd = batch_demand(s, 0.3 + 0.01 * (1:numel(s.tau)), 'reading_sets', 1);
ad = batch_demand(plain, mat2cell(0.3 + 0.01 * (1:numel(s.tau)), 1, counts));
assert(isequaln(vertcat(ad.paper_share), sd.paper_share) && isequaln([ad.reach_tau1]', sd.reach_tau1));
assert(numel(sd.bundle_market) == sum(2 .^ counts - 1) && size(sd.bundle_composition, 2) == max(counts));

% Bad markets, each mixed into a batch of good ones and alone in a batch of
% one, in both entries: a market refused gets NaN results and the identifier
% and message of its single call (the plug-in's lines), or of the packing of
% its fields (newspaper:badMarket); a market the single call takes, its bits;
% every other market its single call's bits. Logical and integer values are
% taken as numbers, as the struct entries take them. The stacked form gives
% the struct array's bits.
good = markets(1:8);          % both models, 1 to 8 papers
lengthen = @(m, n) setfield(setfield(setfield(m, 'tau', mod(1:n, 2)), 'quality', 0.1 * ones(1, n)), 'morning', ones(1, n));
unfittable = setfield(lengthen(good(3), 21), 'morning', [0.5, ones(1, 20)]);  % the reading sets: some 100 MB
bad_markets = {
  % name                 at  market                                                   packing message
  'rho above one',        2, setfield(good(2), 'rho', 2),                             ''
  'rho below zero',       3, setfield(good(3), 'rho', -0.5),                          ''
  'rho NaN',              2, setfield(good(2), 'rho', NaN),                           ''
  'rho NaN, time of day', 3, setfield(good(3), 'rho', NaN),                           ''
  'alpha NaN',            2, setfield(good(2), 'alpha', NaN),                         ''
  'tau a weight',         4, setfield(good(4), 'tau', [0.5, good(4).tau(2:end)]),     ''
  'no papers',            2, setfield(setfield(good(2), 'tau', []), 'quality', []),   ''
  'logical tau',          4, setfield(good(4), 'tau', logical(good(4).tau)),          ''
  'integer quality',      4, setfield(good(4), 'quality', int16(10 * good(4).quality)), ''
  'logical morning',      3, setfield(good(3), 'morning', logical(good(3).morning)),  ''
  'unfittable',           3, unfittable,                                              ''
  'quality too long',     4, setfield(good(4), 'quality', [good(4).quality, 0]),      'Field quality should be a real double vector with one value per paper.'
  'text quality',         4, setfield(good(4), 'quality', char(65 * ones(1, numel(good(4).tau)))), 'Field quality should be a real double vector with one value per paper.'
  'complex quality',      4, setfield(good(4), 'quality', good(4).quality + 1i),      'Field quality should be a real double vector with one value per paper.'
  'cell tau',             2, setfield(good(2), 'tau', {good(2).tau}),                 'Field tau should be a real double vector.'
  'text alpha',           2, setfield(good(2), 'alpha', 'a'),                         'Field alpha should be one real double number.'
  'cell alpha',           2, setfield(good(2), 'alpha', {2}),                         'Field alpha should be one real double number.'
  'complex rho',          3, setfield(good(3), 'rho', 0.5 + 1i),                      'Field rho should be one real double number.'
};
setenv('NEWSPAPER_MEMORY_LIMIT', '20M');  % every good market needs less than 1 MB
for c = 1:rows(bad_markets)
  [name, at, spoilt, packing] = bad_markets{c, :};
  batch = good;
  batch(at) = spoilt;
  price = arrayfun(@(m) 0.3 + 0.05 * (1:numel(m.tau)), batch, 'UniformOutput', false);
  price(cellfun('isempty', price)) = {[]};  % the plug-ins count a 1 x 0 vector as one value
  for alone = [false true]
    which = 1:numel(batch);
    if alone, which = at; end
    e = batch_equilibrium(batch(which), 'pbar', 0.2);
    d = batch_demand(batch(which), price(which), 'reading_sets', 1);
    assert(size(e), size(batch(which)));
    for j = 1:numel(which)
      k = which(j);
      got_e = {e(j).profit, e(j).price, e(j).ad_price, e(j).paper_share, e(j).exit_flag};
      got_d = {d(j).reach_tau0, d(j).reach_tau1, d(j).paper_share, d(j).bundle_share, d(j).bundle_composition, ...
               d(j).bundle_utility, d(j).nonreader_share};
      if k == at && ~isempty(packing)
        assert({e(j).identifier, e(j).message, d(j).identifier, d(j).message}, ...
               {'newspaper:badMarket', packing, 'newspaper:badMarket', packing});
        assert(all(isnan([e(j).exit_flag, d(j).exit_flag, d(j).reach_tau0', d(j).nonreader_share'])));
        continue
      end
      raw_k = as_raw(batch(k));
      for job = 1:2
        if job == 1
          expected = plugin_equilibrium(raw_k, 0.2, [0 0 0 1]);
          f = @() plugin_equilibrium_call(raw_k, 0.2);
          got = got_e;
          r = e(j);
        else
          expected = plugin_demand(raw_k, price{k}, 1);
          f = @() plugin_demand_call(raw_k, price{k});
          got = got_d;
          r = d(j);
        end
        [single_id, console] = single_word(f);
        check_word(r.identifier, r.message, single_id, console);
        if isempty(single_id)
          assert(isequaln(got, expected(1:numel(got))), '%s: market %d differs from the plug-in', name, k);
        else
          assert(isnan(r.exit_flag), '%s: market %d', name, k);
          assert(all(cellfun(@(v) all(isnan(v(:))), got)), '%s: market %d has results', name, k);
        end
      end
    end
  end
  if isempty(packing) && numel(spoilt.tau) > 0
    % The same batch stacked (plain and time-of-day markets by the field daypart).
    values = @(f) cell2mat(cellfun(@double, {batch.(f)}, 'UniformOutput', false));
    s = struct('market', repelem(1:numel(batch), arrayfun(@(m) numel(m.tau), batch)), ...
               'tau', values('tau'), 'quality', values('quality'), 'daypart', arrayfun(@(m) ~isempty(m.morning), batch));
    s.morning = cell2mat(arrayfun(@(m) [double(m.morning), zeros(1, numel(m.tau) - numel(m.morning))], batch, ...
                                   'UniformOutput', false));
    for f = {'rho', 'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', ...
             'gamma_same_me', 'a_h', 'a_l', 'MC'}
      s.(f{1}) = [batch.(f{1})];
    end
    es = batch_equilibrium(s, 'pbar', 0.2);
    ea = batch_equilibrium(batch, 'pbar', 0.2);
    assert(isequaln(es.price, vertcat(ea.price)) && isequaln(es.paper_share, vertcat(ea.paper_share)), name);
    assert(isequaln(es.exit_flag, [ea.exit_flag]') && isequal(es.identifier, {ea.identifier}') && ...
           isequal(es.message, {ea.message}'), name);
    ds = batch_demand(s, [price{:}], 'reading_sets', 1);
    da = batch_demand(batch, price, 'reading_sets', 1);
    assert(isequaln(ds.paper_share, vertcat(da.paper_share)) && isequaln(ds.bundle_share, vertcat(da.bundle_share)), name);
    assert(isequaln(ds.exit_flag, [da.exit_flag]') && isequal(ds.identifier, {da.identifier}'), name);
  end
end
unsetenv('NEWSPAPER_MEMORY_LIMIT');
% Stacked fields of logical and integer classes are taken as numbers.
s = struct('market', repelem(1:numel(plain), counts), 'tau', [plain.tau], 'quality', round(10 * [plain.quality]), ...
           'rho', [plain.rho]);
for f = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'gamma_same', 'gamma_diff', 'a_h', 'a_l', 'MC'}
  s.(f{1}) = [plain.(f{1})];
end
converted = s;
converted.tau = logical(s.tau);
converted.quality = int16(s.quality);
converted.market = int32(s.market);
assert(isequaln(batch_equilibrium(converted, 'pbar', 0.2), batch_equilibrium(s, 'pbar', 0.2)));
assert(isequaln(batch_demand(converted, 0.3 + 0.01 * (1:sum(counts))), batch_demand(s, 0.3 + 0.01 * (1:sum(counts)))));

% A batch of one market takes one price vector as a batch of many does; an
% empty batch gives an empty result.
one = good(4);
r = batch_equilibrium(one, 'pbar', 0.2 + 0.01 * (1:numel(one.tau)));
expected = plugin_equilibrium(as_raw(one), 0.2 + 0.01 * (1:numel(one.tau)), [0 0 0 1]);
assert(isequaln({r.profit, r.price, r.exit_flag}, expected([1 2 5])));
assert(size(batch_equilibrium(good([]))), [0 0]);
assert(size(batch_demand(good([]), [0.3 0.3])), [0 0]);

% Options: both entries read them alike, names in any case; a bad one ends the
% call with an identifier and a message that names it.
entries = {@(varargin) batch_equilibrium(good, 'pbar', 0.2, varargin{:}), ...
           @(varargin) batch_demand(good, [0.3 0.3], 'by_affiliation', 1, varargin{:})};
bad_options = {
  'threads', true,       'threads'
  'THREADS', true,       'threads'
  'threads', -1,         'threads'
  'threads', 2.5,        'threads'
  'threads', 5000,       'threads'
  'threads', 'x',        'threads'
  'threads', [1 2],      'threads'
  'threads', 1i,         'threads'
  'thread', 1,           'thread'
  3, 1,                  '3'
};
for e = 1:numel(entries)
  for c = 1:rows(bad_options)
    try
      entries{e}(bad_options{c, 1:2});
      error('accepted option %s', disp(bad_options(c, 1:2)));
    catch err
      assert(err.identifier, 'newspaper:batch_option');
      assert(~isempty(strfind(err.message, bad_options{c, 3})), err.message);
    end
  end
  expected = entries{e}('threads', 1);
  assert(isequaln(entries{e}('Threads', int8(2)), expected) && isequaln(entries{e}('THREADS', 0), expected));
end
assert(isequaln(batch_equilibrium(good, 'Price_Collusion', 1), batch_equilibrium(good, 'price_collusion', 1)));
assert(isequaln(batch_demand(good, price(1:8), 'Reading_Sets', true), batch_demand(good, price(1:8), 'reading_sets', 1)));
try
  batch_equilibrium(markets, 'price_collusion', 2);
  error('accepted a bad option');
catch err
  assert(err.identifier, 'newspaper:batch_option');
end
disp('batch tests passed');
