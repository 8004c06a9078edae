% Many newspaper markets across machines, parallel package.
%
% The parallel package's cluster functions: one chunk of markets per server,
% each solved there by one batch_equilibrium call on every core of that
% machine.  Each server runs octave-pserver (see help pserver) and sees this
% project's build/octave folder at the same path.  Hosts from the
% environment variable NEWSPAPER_HOSTS (comma separated; default: this
% machine).  Without TLS here (NEWSPAPER_TLS=1 to use it).
% Run: octave-cli --path build/octave --eval batch_cluster
pkg load parallel
hosts = strsplit(getenv('NEWSPAPER_HOSTS'), ',');
if isempty(hosts{1})
  hosts = {'localhost'};
end
connections = pconnect(hosts, struct('use_tls', strcmp(getenv('NEWSPAPER_TLS'), '1')));
plugins = fileparts(which('batch_equilibrium'));
examples = fileparts(mfilename('fullpath'));
reval(sprintf('addpath(''%s'', ''%s'');', plugins, examples), connections(2:end));
M = 3000;
s = study_markets(M, 3);
K = numel(hosts) * 2;  % two chunks per server
edges = round(linspace(0, M, K + 1));
chunks = arrayfun(@(k) markets_part(s, edges(k) + 1, edges(k + 1)), 1:K, 'UniformOutput', false);
results = netcellfun(connections, @(c) batch_equilibrium(c, 'pbar', 0.2), chunks, 'UniformOutput', false);
sclose(connections);
price = cell2mat(cellfun(@(r) r.price, results(:), 'UniformOutput', false));
one = batch_equilibrium(s, 'pbar', 0.2);
assert(isequaln(price, one.price));
printf('%d servers: %d markets in %d chunks, the same bits as one call here\n', numel(hosts), M, K);
