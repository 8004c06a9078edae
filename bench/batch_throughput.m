% Markets per second: 10,000 markets of 2 to 8 papers (random_market's
% 'ordinary' family: both models, a quarter with one quality per affiliation),
% competitive and joint cover prices, solved
%   - one plug-in call per market in an Octave loop (one core),
%   - as one batch_equilibrium call on 1 thread and on every core (struct
%     array of markets, and the stacked form),
%   - through the parallel package's parcellfun, one process per core.
% Run from the project root after ./run build:
%   octave-cli --path build/octave --path tests/octave bench/batch_throughput.m
% Every way gives the same prices, bit for bit (checked at the end).
pkg load parallel
M = 10000;
cores = nproc();
raw = cell(M, 1);
for k = 1:M
  n = 2 + mod(k, 7);
  raw{k} = random_market(8 * k + n - 1, 'ordinary');   % n papers
end
names = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', ...
         'gamma_same_me', 'a_h', 'a_l', 'MC'};
markets = repmat(struct('tau', [], 'morning', [], 'rho', 0, 'quality', []), M, 1);
for k = 1:M
  m = raw{k};
  th = m.theta;
  if isempty(m.morning)
    th = [th(1:5), 0, th(6:7), 0, th(8:10)];
  end
  markets(k).tau = m.tau; markets(k).morning = m.morning; markets(k).rho = m.rho; markets(k).quality = m.quality;
  for j = 1:12
    markets(k).(names{j}) = th(j);
  end
end
plain = cellfun(@(m) isempty(m.morning), raw);
printf('%d markets, %d to %d papers (mean %.1f), %d of the time-of-day model; %d cores\n', M, ...
       min(cellfun(@(m) numel(m.tau), raw)), max(cellfun(@(m) numel(m.tau), raw)), ...
       mean(cellfun(@(m) numel(m.tau), raw)), sum(~plain), cores);
start = 0.2;
% The same markets in the stacked form (one row per paper, a market index).
counts = arrayfun(@(m) numel(m.tau), markets);
mornings = arrayfun(@(m) [m.morning, zeros(1, numel(m.tau) * isempty(m.morning))], markets, 'UniformOutput', false);
stacked = struct('market', repelem(1:M, counts), 'tau', [markets.tau], 'quality', [markets.quality], ...
                 'morning', [mornings{:}], 'daypart', ~plain, 'rho', [markets.rho]);
for j = 1:12
  stacked.(names{j}) = [markets.(names{j})];
end

rate = @(count, t) count / t;
for joint = 0:1
  regime = {'competitive', 'joint'};
  printf('\n%s cover prices\n', regime{joint + 1});
  tic;
  loop_price = cell(M, 1);
  for k = 1:M
    [~, loop_price{k}] = solve_market(raw{k}, start, joint, 0);
  end
  t_loop = toc;
  printf('  %-44s %9.0f markets/s\n', 'one call per market, Octave loop (1 core)', rate(M, t_loop));

  tic; r1 = batch_equilibrium(markets, 'price_collusion', joint, 'pbar', start, 'threads', 1); t1 = toc;
  printf('  %-44s %9.0f markets/s  %5.1fx\n', 'batch_equilibrium, 1 thread', rate(M, t1), t_loop / t1);
  tic; ra = batch_equilibrium(markets, 'price_collusion', joint, 'pbar', start); ta = toc;
  printf('  %-44s %9.0f markets/s  %5.1fx\n', sprintf('batch_equilibrium, %d threads', cores), rate(M, ta), t_loop / ta);

  tic; rs = batch_equilibrium(stacked, 'price_collusion', joint, 'pbar', start); ts = toc;
  printf('  %-44s %9.0f markets/s  %5.1fx\n', sprintf('batch_equilibrium, %d threads, stacked form', cores), ...
         rate(M, ts), t_loop / ts);

  tic;
  [~, par_price] = parcellfun(cores, @(m) solve_market(m, start, joint, 0), raw, 'UniformOutput', false, ...
                              'VerboseLevel', 0);
  t_par = toc;
  printf('  %-44s %9.0f markets/s  %5.1fx\n', sprintf('parcellfun, %d processes', cores), rate(M, t_par), t_loop / t_par);
  tic;
  [~, chunk_price] = parcellfun(cores, @(m) solve_market(m, start, joint, 0), raw, 'UniformOutput', false, ...
                                'VerboseLevel', 0, 'ChunksPerProc', 20);
  t_chunk = toc;
  printf('  %-44s %9.0f markets/s  %5.1fx\n', sprintf('parcellfun, %d processes, 20 chunks each', cores), ...
         rate(M, t_chunk), t_loop / t_chunk);
  printf('  every core against parcellfun (chunked): struct array %.1fx (%.1fx), stacked %.1fx (%.1fx)\n', ...
         t_par / ta, t_chunk / ta, t_par / ts, t_chunk / ts);

  assert(isequaln(loop_price, {r1.price}', {ra.price}', par_price, chunk_price));
  assert(isequaln(vertcat(ra.price), rs.price));
end
