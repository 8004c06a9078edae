% The cost of small calls in Octave: a 3-paper equilibrium and a 3-result
% demand call, each beside the trivial plug-in probe called with arguments of
% the same shape (probe reads every argument and returns twice the first): the
% difference is what the plug-in adds to the host's own cost of a call. Best
% of 5 runs of 20,000 calls each, microseconds per call, one core. Run from
% the project root after ./run build:
%   taskset -c 3 octave-cli --path build/octave --path build/octave-test bench/small_calls.m
calls = 20000;
runs = 5;
theta = [1 1 0 log(2) 0 5 log(2) 1 0.5 0.1];
tau = [0 1 1];
quality = [0.6 0.2 0.4];
pbar = [0.3 0.3 0.3];
names = {'equilibrium, 3 papers, one result', 'probe, the same 9 arguments, one result', ...
         'demand, 3 papers, three results', 'probe, the same 6 arguments, three results', ...
         'probe, one argument, one result'};
best = inf(1, numel(names));
for r = 1:runs
  t0 = tic;
  for k = 1:calls
    p = equilibrium(tau, 0.45, theta, 0.5, quality, 0, 0, 0, 1);
  end
  best(1) = min(best(1), toc(t0));
  t0 = tic;
  for k = 1:calls
    p = probe(tau, 0.45, theta, 0.5, quality, 0, 0, 0, 1);
  end
  best(2) = min(best(2), toc(t0));
  t0 = tic;
  for k = 1:calls
    [a, b, c] = demand(tau, 0.45, theta, pbar, quality, 1);
  end
  best(3) = min(best(3), toc(t0));
  t0 = tic;
  for k = 1:calls
    [a, b, c] = probe(tau, 0.45, theta, pbar, quality, 1);
  end
  best(4) = min(best(4), toc(t0));
  t0 = tic;
  for k = 1:calls
    p = probe(21);
  end
  best(5) = min(best(5), toc(t0));
end
printf('%-46s %9s %10s\n', 'call', 'us/call', 'calls/s');
for c = 1:numel(names)
  printf('%-46s %9.2f %10.0f\n', names{c}, 1e6 * best(c) / calls, calls / best(c));
end
printf('equilibrium / probe of its shape: %.2f; demand / probe of its shape: %.2f\n', best(1) / best(2), best(3) / best(4));
