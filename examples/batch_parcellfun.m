% Many newspaper markets on one machine with parcellfun.
%
% The parallel package's parcellfun: the markets in one chunk per process,
% each chunk one batch_equilibrium call on one thread.  The same bits as one
% call on every core (checked here).
% Run: octave-cli --path build/octave --eval batch_parcellfun
pkg load parallel
M = 2000;
procs = min(4, nproc());
s = study_markets(M, 2);
edges = round(linspace(0, M, procs + 1));
chunks = arrayfun(@(k) markets_part(s, edges(k) + 1, edges(k + 1)), 1:procs, 'UniformOutput', false);
results = parcellfun(procs, @(c) batch_equilibrium(c, 'pbar', 0.2, 'threads', 1), chunks, ...
                     'UniformOutput', false, 'VerboseLevel', 0);
price = cell2mat(cellfun(@(r) r.price, results(:), 'UniformOutput', false));
flag = cell2mat(cellfun(@(r) r.exit_flag, results(:), 'UniformOutput', false));
one = batch_equilibrium(s, 'pbar', 0.2);
assert(isequaln(price, one.price) && isequaln(flag, one.exit_flag));
printf('parcellfun, %d processes: %d markets, the same bits as one call\n', procs, M);
