% newspaper_market, market_equilibrium and market_demand in GNU Octave, called
% as a user calls them: the extremes of ownership against the equilibrium
% plug-ins, partial ownerships judged by profits alone
% (tests/octave/ownership_profit.m), the search for several equilibria, errors
% and warnings by identifier, and the display.
1;
function market = demo_market(daypart)
  market = newspaper_market('tau', [0 0 1 1], 'quality', [0.6 0.2 0.4 0], 'rho', 0.45, 'beta_0', -1.0, ...
                            'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, ...
                            'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
  if daypart
    market = newspaper_market(market, 'morning', [1 0 1 0], 'beta_me', 0.3, 'gamma_same_me', 0.5);
  end
end

function out = plugin(market, start, pc, ac)
  % [profit, price, ad_price, share, exit_flag] of the model's equilibrium plug-in.
  t = market;
  out = cell(1, 5);
  if isempty(t.morning)
    theta = [t.beta_0 t.alpha t.beta_1 t.beta_2 t.beta_3 t.gamma_same t.gamma_diff t.a_h t.a_l t.MC];
    [out{:}] = equilibrium(t.tau, t.rho, theta, start, t.quality, 0, pc, ac, 1);
  else
    theta = [t.beta_0 t.alpha t.beta_1 t.beta_2 t.beta_3 t.beta_me t.gamma_same t.gamma_diff t.gamma_same_me ...
             t.a_h t.a_l t.MC];
    [out{:}] = daypart_pricing(t.tau, t.morning, t.rho, theta, start, t.quality, 0, pc, ac);
  end
end

function ok = owners_maximise(market, price, owner, ad_group)
  % Each owner's profit falls when its prices move a little, one or two at a
  % time, and its slope in each own price vanishes per unit of readership.
  [ok, scaled] = judge_ownership(market, price, owner, ad_group);
  ok = ok && scaled < 1e-6;
end

% The extremes reproduce the plug-ins: within the plug-ins' tolerance from the
% same start, and to 1e-12 where the plug-in starts at this entry's root.
rel = @(a, b) max(abs(a(:) - b(:)) ./ abs(b(:)));
for daypart = [false true]
  market = demo_market(daypart);
  for pc = 0:1
    for ac = 0:1
      r = market_equilibrium(market, 'owner', 1 + (1 - pc) * (0:3), 'ad_group', 1 + (1 - ac) * (0:3), 'start', 0.5);
      assert(r.exit_flag, 1);
      assert(r.diagnostics.verified);
      ref = plugin(market, 0.5, pc, ac);
      assert(rel(r.price, ref{2}) < 1e-8);
      at = plugin(market, r.price, pc, ac);
      assert(at{5}, 1);
      assert(rel(r.price, at{2}) < 1e-12 && rel(r.ad_price, at{3}) < 1e-12);
      assert(rel(r.paper_share, at{4}) < 1e-12 && rel(r.profit, at{1}) < 1e-12);
      assert(abs(r.total_profit - sum(r.profit)) < 1e-15);
    end
  end
end

% Partial ownerships, both models: verified equilibria, judged by profits alone.
cases = {[1 1 2 3], [1 2 3 4]      % a merger of two papers
         [1 2 3 4], [1 1 2 3]      % a joint operating agreement for advertising only
         [1 1 2 3], [1 1 2 3]      % both
         [1 2 1 3], [1 2 1 3]      % a merger across the affiliations, with joint ads
         [2 1 2 1], [1 1 2 2]};    % two chains, advertising by affiliation
for daypart = [false true]
  market = demo_market(daypart);
  for k = 1:rows(cases)
    r = market_equilibrium(market, 'owner', cases{k, 1}, 'ad_group', cases{k, 2});
    assert(r.exit_flag, 1, sprintf('case %d', k));
    assert(owners_maximise(market, r.price, cases{k, 1}, cases{k, 2}), sprintf('case %d', k));
    [op, pr] = ownership_profit(market, r.price, cases{k, 1}, cases{k, 2});
    assert(r.owner_profit', op, 1e-14);
    assert(r.profit', pr, 1e-14);
    d = market_demand(market, r.price, 'owner', cases{k, 1}, 'ad_group', cases{k, 2});
    assert(d.profit, r.profit, 1e-15);
    assert(d.ad_price, r.ad_price, 1e-15);
  end
end

% Demand at given prices: the demand plug-in's seven results, under their names.
market = demo_market(false);
p = [0.3 0.25 0.35 0.2];
theta = [-1.0 2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2];
[a{1:7}] = demand([0 0 1 1], 0.45, theta, p, [0.6 0.2 0.4 0], 1);
d = market_demand(market, p);
names = {'reach_tau0', 'reach_tau1', 'paper_share', 'bundle_share', 'bundle_composition', 'bundle_utility', ...
         'nonreader_share'};
for k = 1:7
  assert(isequal(d.(names{k}), a{k}), names{k});
end
assert(d.reach, 1 - d.nonreader_share(3), 1e-15);

% Logical and integer values where a user would pass them.
m2 = market; m2.tau = logical(m2.tau);
r1 = market_equilibrium(market, 'owner', [1 1 2 3]);
r2 = market_equilibrium(m2, 'owner', int8([1 1 2 3]), 'starts', uint16(1));
assert(isequal(r1.price, r2.price));

% The search: joint cover prices with per-paper advertising prices have two
% local maxima here, one paper cheap and the other priced almost out.
two = newspaper_market('tau', [1 1], 'rho', 0.57122621690535891, 'quality', [-0.45835544897229957 -0.44], ...
                       'beta_0', -1.1159986017646535, 'alpha', 2.6276431428003004, 'beta_1', -0.99681201979319489, ...
                       'beta_2', 3.5695532794462448, 'beta_3', -2.7279033061472777, ...
                       'gamma_same', -0.32497581671035825, 'gamma_diff', 1.6572570336536749, ...
                       'a_h', 2.0182681563894005, 'a_l', 0.20820069047533837, 'MC', 0.42767265837360197);
r = market_equilibrium(two, 'owner', [1 1], 'starts', 6);
assert(r.exit_flag, 1);
assert(size(r.equilibria), [2 1]);
assert(r.equilibria(1).total_profit > r.equilibria(2).total_profit);
assert(isequal(r.price, r.equilibria(1).price));
for e = 1:2
  assert(owners_maximise(two, r.equilibria(e).price, [1 1], [1 2]));
end
assert(prod(diff([r.equilibria.price])) < 0);   % mirror images

% Errors: the cause in the message, under the identifier.
function check_error(f, identifier, message)
  try
    f();
    error('no error');
  catch err
    assert(err.identifier, identifier);
    assert(err.message, message);
  end
end
check_error(@() newspaper_market(market, 'rho', 1.5), 'newspaper:badMarket', ...
            'newspaper_market: market field ''rho'' must be a share of households, from 0 to 1; it is 1.5');
check_error(@() market_equilibrium(rmfield(market, 'alpha')), 'newspaper:badMarket', ...
            'market_equilibrium: the market has no field ''alpha''');
check_error(@() market_equilibrium(market, 'owner', [1 1 2]), 'newspaper:badOption', ...
            ['market_equilibrium: option ''owner'' must give an id for each of the 4 papers, integers from 1 to 4; ' ...
             'it has 3 values']);
check_error(@() market_equilibrium(market, 'display', 'verbose'), 'newspaper:badOption', ...
            'market_equilibrium: option ''display'' must be ''off'', ''iter'' or ''final''; it is ''verbose''');
check_error(@() market_demand(market, [1 2]), 'newspaper:badPrice', ...
            'market_demand: the price must be one price or one for each of the 4 papers; it has 2 values');
check_error(@() market_demand(market), 'newspaper:badArguments', ...
            'market_demand: market_demand needs a market and prices: market_demand(market, price, name, value, ...)');
check_error(@() market_equilibrium(setfield(market, 'tau', {0 0 1 1})), 'newspaper:badMarket', ...
            'market_equilibrium: market field ''tau'' must be numeric or logical; it is a cell array');
check_error(@() market_equilibrium(market, @sin, 1), 'newspaper:badOption', ...
            'market_equilibrium: options come as name/value pairs: argument 2 should be a name; it is a function handle');

% Warnings: under their identifiers, silenced by them.
named = setfield(market, 'name', 'demo');
lastwarn('');
evalc('market_demand(named, 0.3);');
[msg, id] = lastwarn();
assert(id, 'newspaper:unknownField');
assert(msg, 'market_demand: market field ''name'' is not part of the model and is left out');
warning('off', 'newspaper:unknownField');
lastwarn('');
text = evalc('market_demand(named, 0.3);');
assert(isempty(lastwarn()) && isempty(text));
warning('on', 'newspaper:unknownField');
lastwarn('');
% At a cost of 1000 the equilibrium's readership (about exp(-2500)) underflows:
% no start reaches a verified point.
dear = market; dear.MC = 1000;
evalc('r = market_equilibrium(dear, ''max_evaluations'', 1);');
[msg, id] = lastwarn();
assert(id, 'newspaper:notVerified');
assert(msg, ['market_equilibrium: ' r.message]);
assert(r.exit_flag, 0);
warning('off', 'newspaper:notVerified');
lastwarn('');
evalc('r = market_equilibrium(dear);');
assert(isempty(lastwarn()));
assert(r.exit_flag, -2);
warning('on', 'newspaper:notVerified');

% The display: nothing by default; a line per start and a summary; and a line
% per evaluation under a header.
assert(evalc('market_equilibrium(market);'), '');
r = market_equilibrium(market);
n = r.diagnostics.evaluations;
final = sprintf(['start 1: verified equilibrium, total profit 0.3082727162, %d evaluations\n' ...
                 '1 distinct verified equilibrium from 1 start, %d evaluations\n'], n, n);
assert(evalc('market_equilibrium(market, ''display'', ''final'');'), final);
lines = strsplit(evalc('market_equilibrium(market, ''display'', ''iter'');'), "\n");
assert(numel(lines), n + 4);   % header, evaluations, two summary lines, and the empty end
assert(lines{1}, '  start  evaluation        max |G|      max |G/S|');
for k = 1:n
  v = sscanf(lines{k + 1}, '%f');
  assert(v(1:2)', [1 k]);
end
assert(strjoin(lines(end-2:end), "\n"), final);
disp('1 passed, 0 failed');
