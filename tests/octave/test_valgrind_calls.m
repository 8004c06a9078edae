% Bad and good calls of all four plug-ins, meant to run under valgrind
% memcheck (tests/robust/CMakeLists.txt): every argument replaced by every
% other kind, empty and odd shapes, NaN and out-of-range flags, huge tau
% lengths, nlhs 0 to 8. A bad call must end in an error, a good one must
% return results of the documented sizes; valgrind judges the memory.
1;

function n = result_count(f, nout)
  % Calls f with nout results and returns how many came back.
  out = cell(1, nout);
  if nout == 0
    f();
  else
    [out{:}] = f();
  end
  n = nout;
end

function tried = expect_error(name, args, nout, label)
  tried = 1;
  failed = false;
  try
    evalc('result_count(@() feval(name, args{:}), nout);');
  catch
    failed = true;
  end
  if ! failed
    error('%s: %s was accepted', name, label);
  end
end

function tried = expect_results(name, args, sizes, label)
  tried = 1;
  out = cell(1, numel(sizes));
  text = evalc('[out{:}] = feval(name, args{:});');
  for k = 1:numel(sizes)
    if ! isequal(size(out{k}), sizes{k}) || ! isa(out{k}, 'double') || ! isreal(out{k})
      error('%s: %s: result %d is %s, not %s', name, label, k, mat2str(size(out{k})), mat2str(sizes{k}));
    end
  end
end

theta = [1 1.5 0.2 0.3 -0.1 1.0 0.5 0.6 0.2 0.1];
theta_day = [1 1.5 0.2 0.3 -0.1 0.25 1.0 0.5 0.4 0.6 0.2 0.1];
tau = [0 1 0]; morning = [1 0 0]; quality = [0.1 0.3 -0.2];

plugins = {
  'demand',             {tau, 0.4, theta, [1 0.8], quality, 0}, 7, ...
                        {[2 1], [2 1], [3 3], [7 3], [7 3], [8 2], [3 1]};
  'daypart_readership', {tau, morning, 0.4, theta_day, [1 0.8], quality, 0}, 7, ...
                        {[2 1], [2 1], [3 3], [7 3], [7 3], [8 2], [3 1]};
  'equilibrium',        {tau, 0.4, theta, 1.1, quality, 0, 0, 0, 1}, 5, ...
                        {[3 1], [3 1], [3 1], [3 3], [1 1]};
  'daypart_pricing',    {tau, morning, 0.4, theta_day, 1.1, quality, 0, 0, 0}, 5, ...
                        {[3 1], [3 1], [3 1], [3 3], [1 1]};
};

% Every replacement is refused whatever argument it stands for.
refused = {
  @(x) int32(x),   'int32';      @(x) uint8(x),  'uint8';     @(x) int64(x), 'int64';
  @(x) logical(x != 0), 'logical'; @(x) char(x + 65), 'char'; @(x) single(x), 'single';
  @(x) complex(x, 1), 'complex';  @(x) sparse(x), 'sparse';   @(x) {x}, 'cell';
  @(x) struct('v', x), 'struct';  @(x) [], 'empty';           @(x) zeros(0, 3), '0x3';
  @(x) zeros(3, 0), '3x0';        @(x) reshape([x x], [1 size(x) 2]), '3-D';
  @(x) [x x; x x], 'two rows';   @(x) zeros(1, 1e5), '1e5 values';
};

tried = 0;
for p = 1:rows(plugins)
  [name, args, most, sizes] = plugins{p, :};

  % The good call, with 0 to 8 results asked for.
  tried += expect_results(name, args, sizes, 'good call');
  for nout = 0:8
    if nout <= most
      tried += 1;
      result_count(@() feval(name, args{:}), nout);
    else
      tried += expect_error(name, args, nout, sprintf('%d results', nout));
    end
  end

  % Too few and too many arguments.
  tried += expect_error(name, {}, 1, 'no argument');
  tried += expect_error(name, args(1:end-1), 1, 'one argument short');
  tried += expect_error(name, [args {0}], 1, 'one argument more');

  % Each argument replaced by each refused kind or shape.
  for k = 1:numel(args)
    for r = 1:rows(refused)
      bad = args;
      bad{k} = refused{r, 1}(args{k});
      tried += expect_error(name, bad, 1, sprintf('argument %d as %s', k, refused{r, 2}));
    end
  end

  % Flags that are neither 0 nor 1.
  flags = find(cellfun(@(a) isscalar(a) && (a == 0 || a == 1), args));
  for k = flags
    for v = {NaN, Inf, -Inf, 0.5, -1, 2, 2^31, -0.5}
      bad = args;
      bad{k} = v{1};
      tried += expect_error(name, bad, 1, sprintf('argument %d = %g', k, v{1}));
    end
  end

  % Huge markets: refused before any size is formed, whether only tau is that
  % long or every vector is (beyond 26 papers the 32-bit counts of 2^n overflow).
  quality_at = find(cellfun(@(a) isequal(a, quality), args));
  for n = [21 23 27 1000 1e6]
    bad = args;
    bad{1} = zeros(1, n);
    tried += expect_error(name, bad, 1, sprintf('%d papers', n));
    if n > 26
      % Weights in tau (and morning) keep the reading sets, and their limit.
      bad{1} = 0.5 * ones(1, n);
      bad{quality_at} = zeros(1, n);
      if strncmp(name, 'daypart', 7)
        bad{2} = 0.5 * ones(1, n);
      end
      tried += expect_error(name, bad, 1, sprintf('%d papers, every vector that long', n));
    end
  end

  % Affiliations that are no index, values that merely truncate to one included.
  for t = {[0 2 0], [0 NaN 0], [-1 0 1], [0 Inf 1], [0 0.5 1], [-0.9 0 1], [0 1.9 1]}
    bad = args;
    bad{1} = t{1};
    if strcmp(name, 'demand') || strcmp(name, 'equilibrium') || strcmp(name, 'daypart_readership')
      tried += expect_error(name, bad, 1, sprintf('tau %s', mat2str(t{1})));
    else
      tried += expect_results(name, bad, sizes, sprintf('tau %s as weights', mat2str(t{1})));
    end
  end

  % rho is a share of households.
  rho_at = find(cellfun(@(a) isequal(a, 0.4), args));
  for v = {NaN, Inf, -Inf, 1e308, -0.1, 1.0000000000000002}
    bad = args;
    bad{rho_at} = v{1};
    tried += expect_error(name, bad, 1, sprintf('rho = %g', v{1}));
  end

  % Numerical trouble is no error: NaN and infinite values where numbers go.
  values = find(cellfun(@(a) isnumeric(a) && ! (isscalar(a) && (a == 0 || a == 1)) && ! isequal(a, tau) ...
                         && ! isequal(a, morning) && ! isequal(a, 0.4), args));
  for k = values
    for v = {NaN, Inf, -Inf, 1e308}
      good = args;
      good{k} = repmat(v{1}, size(args{k}));
      tried += expect_results(name, good, sizes, sprintf('argument %d all %g', k, v{1}));
    end
  end
end

% Good calls on the other paths.
tried += expect_results('demand', {tau, 0.4, theta, [1 0.8 1.2], quality, 1}, ...
                        plugins{1, 4}, 'a price per paper');
tried += expect_results('equilibrium', {tau, 0.4, theta, 1, [0.2 0.5 0.2], 0, 1, 1, 0}, ...
                        {[2 1], [2 1], [2 1], [2 3], [1 1]}, 'two-price solve, a row per affiliation');
tried += expect_results('equilibrium', {tau, 0.4, theta, [1 0.9 1.1], quality, 1, 0, 0, 1}, ...
                        plugins{3, 4}, 'given prices');
tried += expect_results('daypart_pricing', {tau, morning, 0.4, theta_day, 1, quality, 0, 1, 1}, ...
                        plugins{4, 4}, 'joint prices and advertising');

% The research entries: every market field and option replaced by values of
% every kind, some accepted and most refused; good calls in both models.
market = struct('tau', tau, 'rho', 0.4, 'quality', quality, 'beta_0', 1, 'alpha', 1.5, 'beta_1', 0.2, ...
                'beta_2', 0.3, 'beta_3', -0.1, 'gamma_same', 1.0, 'gamma_diff', 0.5, 'a_h', 0.6, 'a_l', 0.2, ...
                'MC', 0.1);
day = market; day.morning = morning; day.beta_me = 0.25; day.gamma_same_me = 0.4;
function tried = expect_struct(name, args, label)
  tried = 1;
  text = evalc('r = feval(name, args{:});');
  if ! isstruct(r) || ! isscalar(r)
    error('%s: %s: no result struct', name, label);
  end
end
kinds = {'text', {1 2}, struct('a', 1), 1 + 2i, sparse([0 1 0]), NaN, Inf, [], zeros(2, 2), ones(1, 30), ...
         @sin, single(0.5), int8(1), true};
fields = fieldnames(day);
for f = 1:numel(fields)
  for k = 1:numel(kinds)
    bad = setfield(day, fields{f}, kinds{k});
    for entry = {{'market_equilibrium', {bad, 'max_evaluations', 5}}, {'market_demand', {bad, 0.3}}, ...
                 {'newspaper_market', {bad}}}
      try
        evalc('feval(entry{1}{1}, entry{1}{2}{:});');
      catch
      end
      tried += 1;
    end
  end
  if isfield(market, fields{f})
    tried += expect_error('market_equilibrium', {rmfield(market, fields{f})}, 1, sprintf('no %s', fields{f}));
  end
end
options = {'owner', 'ad_group', 'cost', 'start', 'tol', 'max_evaluations', 'display', 'starts'};
for o = 1:numel(options)
  for k = 1:numel(kinds)
    try
      evalc('market_equilibrium(market, options{o}, kinds{k}, ''max_evaluations'', 5);');
    catch
    end
    tried += 1;
  end
end
for bad = {{}, {market, 'owner'}, {market, 3, 4}, {repmat(market, 2, 1)}, {'tau'}, {market, 'nonsense', 1}}
  tried += expect_error('market_equilibrium', bad{1}, 1, 'bad arguments');
  if ! isempty(bad{1})
    tried += expect_error('market_demand', [bad{1}, {0.3}], 1, 'bad arguments');
  end
end
tried += expect_error('market_equilibrium', {market}, 2, 'two results');
tried += expect_struct('newspaper_market', {market, 'rho', 0.5}, 'a field changed');
tried += expect_struct('market_equilibrium', {market, 'owner', [1 1 2], 'ad_group', [2 2 1], 'display', 'iter'}, ...
                       'a merger with joint advertising');
tried += expect_struct('market_equilibrium', {day, 'owner', [1 1 1], 'starts', 4}, 'a joint owner, four starts');
tried += expect_struct('market_equilibrium', {day, 'tol', 1e-300, 'max_evaluations', 2}, 'no equilibrium');
tried += expect_struct('market_equilibrium', {setfield(day, 'MC', [0.2 0.3 0.25]), 'owner', {'A', 'A', 'B'}, ...
                                              'ad_group', [5 5 6]}, 'text owners, a joint operating agreement');
for bad = {{'a', 2, 'b'}, {'a', 'b'}, {'a', {'b'}, 'c'}, {'a', ['b'; 'c'], 'd'}, {repmat('x', 1, 80), 'a', 'b'}}
  tried += expect_error('market_equilibrium', {market, 'owner', bad{1}}, 1, 'text owners that are not');
end
tried += expect_struct('cost_equilibrium', {setfield(market, 'town', 'x'), 'ad_group', [1 1 2]}, 'the alias');
tried += expect_struct('market_study', {market, struct('owner', [1 1 3], 'exit', 3)}, 'a study');
tried += expect_struct('implied_costs', {market, [0.3 0.4 0.5], 'ad_group', {'j', 'j', 'k'}}, ...
                       'costs under a joint operating agreement');
tried += expect_struct('market_demand', {day, [0.3 0.4 0.5], 'ad_group', logical([1 1 0]) + 1}, 'given prices');
% By class counts (8 papers and more): a merger beside a joint operating
% agreement, and the post-estimation functions.
ten = setfield(setfield(market, 'tau', mod(0:9, 2)), 'quality', 0.2 * sin(1:10));
tried += expect_struct('market_equilibrium', {ten, 'owner', [1 1 2:9], 'ad_group', [1 2 3 3 3 4:8]}, ...
                       'class counts: a merger and an agreement');
tried += expect_struct('market_responses', {ten, 0.4 * ones(1, 10)}, 'class counts: responses');
tried += expect_struct('implied_costs', {ten, 0.4 * ones(1, 10), 'owner', [1 1 2:9]}, 'class counts: costs');
tried += expect_struct('cost_equilibrium', {ten, 'owner', [1 1 2:9]}, 'class counts: equilibrium at costs');
[q, info] = invert_quality(ten, 0.4 * ones(1, 10), 0.1 + 0.02 * (1:10));
[cs, change] = consumer_surplus(ten, 0.4 * ones(1, 10), 0.41 * ones(1, 10));
if ! (isequal(size(q), [10 1]) && isequal(size(cs), size(change)))
  error('class counts: inversion or surplus of the wrong size');
end
tried += 2;

% The batch entries: markets refused by the plug-ins' rules, by their fields
% and for memory beside markets solved, on two threads; a call refused whole.
plain_day = setfield(day, 'morning', []);  % of the plain model, with the fields of both
markets = [plain_day, day, setfield(plain_day, 'rho', 2), setfield(day, 'quality', 'text'), ...
           setfield(setfield(setfield(day, 'tau', 0.5 * ones(1, 18)), 'morning', ones(1, 18)), 'quality', zeros(1, 18))];
setenv('NEWSPAPER_MEMORY_LIMIT', '4M');
r = batch_equilibrium(markets, 'threads', 2);
d = batch_demand(markets, {[1 0.8 1.2], [1 0.8 1.2], [1 0.8 1.2], [1 0.8 1.2], ones(1, 18)}, 'reading_sets', 1, ...
                 'threads', 2);
if ! isequal([r.exit_flag] == 1, [true true false false false]) || ! isequal([d.exit_flag] == 1, [true true false false false])
  error('batch: the wrong markets were refused');
end
setenv('NEWSPAPER_MEMORY_LIMIT', '1k');
tried += 2 + expect_error('batch_equilibrium', {markets}, 1, 'a batch beyond the memory');
setenv('NEWSPAPER_MEMORY_LIMIT', '');

% The post-estimation functions' market check on the same markets, called
% directly from its private folder; a batch held to the memory there is (a
% market refused alone, the others in rounds), and one refused as a whole.
engines = fullfile(fileparts(which('demand')), 'private');
addpath(engines);
for f = 1:numel(fields)
  for k = 1:numel(kinds)
    try
      post_estimation_mex(0, setfield(day, fields{f}, kinds{k}));
    catch
    end
    tried += 1;
  end
end
rmpath(engines);
tried += expect_struct('market_responses', {setfield(day, 'MC', [0.1 0.2 0.3]), [0.3 0.4 0.5]}, 'a cost per paper');
big = setfield(setfield(market, 'tau', mod(1:12, 2)), 'quality', zeros(1, 12));
setenv('NEWSPAPER_MEMORY_LIMIT', '60k');
r = batch_market_responses([market; big; setfield(market, 'rho', 0.6)], {[0.3 0.4 0.5], 0.3 * ones(1, 12), ...
                                                                      [0.3 0.4 0.5]}, 'threads', 2);
if ! (strcmp(r(2).identifier, 'newspaper:outOfMemory') && isempty(r(1).identifier) && isempty(r(3).identifier))
  error('batch_market_responses: the market of 12 papers alone should be refused for memory');
end
setenv('NEWSPAPER_MEMORY_LIMIT', '1k');
tried += expect_error('batch_cost_equilibrium', {[market; market]}, 1, 'a batch beyond the memory');
setenv('NEWSPAPER_MEMORY_LIMIT', '');
r = batch_cost_equilibrium([market; setfield(market, 'rho', 0.6)], 'owner', {{'A', 'A', 'B'}, [1 2 2]}, ...
                           'ad_group', {[1 1 2], []}, 'threads', 2);
if ! all(cellfun('isempty', {r.identifier}))
  error('batch_cost_equilibrium: labels and groups should be solved');
end
tried += 1;

% Standard errors: the derivative and variance forms on the pool, single and
% batch, both models, the delta method and draws, a refused derivative call.
cv = {0.0001 * eye(3), {'alpha'; 'gamma_same'; 'quality(1,2)'}};
for mk = {market, day}
  tried += expect_struct('market_responses', {mk{1}, [0.3 0.4 0.5], 'covariance', cv}, 'responses with errors');
  c = implied_costs(mk{1}, [0.3 0.4 0.5], 'covariance', cv);
  tried += expect_struct('cost_equilibrium', {mk{1}, 'cost', c, 'owner', [1 1 2], 'covariance', cv, ...
                                              'surplus_from', [0.3 0.4 0.5], 'bootstrap', 20}, 'a merger drawn');
end
[r, means] = batch_market_responses([market; market], {[0.3 0.4 0.5], [0.3 0.4 0.5]}, 'covariance', cv, ...
                                    'threads', 2);
tried += 2;
tried += expect_error('post_estimation_mex', {7, 3, zeros(3, 7), zeros(1, 14), 1}, 1, 'a derivative target of 7');

% The estimation: draws, the likelihood and an estimate in both models and
% both quality forms, from households and from tabulations, bad data, and
% the engine's own refusals.
em = struct('tau', {[0 1], [1 0 1]}, 'rho', 0.4, 'quality', {[0.1 0.3], [0.2 -0.1 0]}, 'beta_0', 1, ...
            'alpha', 1.5, 'beta_1', 0.2, 'beta_2', 0.3, 'beta_3', -0.1, 'gamma_same', 1.0, 'gamma_diff', 0.5, ...
            'price', {[0.3 0.4], [0.2 0.3 0.25]});
eday = em;
eday(2).morning = [1 0 0];
eday(2).beta_me = 0.25;
eday(2).gamma_same_me = 0.4;
for mk = {em, eday}
  d = simulate_readers(mk{1}, 60, 'seed', 1, 'type_recorded', 0.5, 'threads', 2);
  evalc('estimate_demand(mk{1}, d, ''starts'', 2, ''display'', ''off'');');
  evalc('estimate_demand(mk{1}, d, ''covariates'', {[1; 2], [0.5; 1; 2]}, ''cluster'', ''household'', ''display'', ''off'');');
  evalc('demand_likelihood(mk{1}, d, ''fixed'', ''quality'');');
  % Market readership: inverted and parametric qualities, alone and with the households.
  tab = simulate_readers(mk{1}, 200, 'seed', 2, 'form', 'readership', 'threads', 2);
  evalc('estimate_demand(mk{1}, [], ''readership'', tab, ''starts'', 2, ''display'', ''off'');');
  evalc('estimate_demand(mk{1}, d, ''readership'', tab, ''covariates'', {[1; 2], [0.5; 1; 2]}, ''display'', ''off'');');
  evalc('demand_likelihood(mk{1}, [], ''readership'', tab, ''fixed'', ''quality'');');
  tried += 7;
  bad = d;
  bad(1).reads = double(bad(1).reads);
  bad(1).reads(3, 1) = NaN;
  tried += expect_error('estimate_demand', {mk{1}, bad}, 1, 'NaN in reads');
end
addpath(engines);   % the engine itself, from the private folder
tried += expect_error('estimation_mex', {1, 2, zeros(3, 4), zeros(1, 11), 5, 1, 0.5, 0}, 1, 'papers and rows apart');
tried += expect_error('estimation_mex', {3, 1, zeros(1, 4), zeros(1, 13), zeros(0, 3), zeros(9, 5), 1, ones(1, 5)}, 1, ...
                      'a parameter_table without slots');
rmpath(engines);

printf('%d calls tried\n', tried);
disp('1 passed, 0 failed');
