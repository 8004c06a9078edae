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

% Options are checked for the whole call.
try
  batch_equilibrium(markets, 'price_collusion', 2);
  error('accepted a bad option');
catch err
  assert(err.identifier, 'newspaper:batch_option');
end
disp('batch tests passed');
