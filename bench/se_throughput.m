% Time of the standard errors against that of the point values: 1,000 towns
% of 2 to 5 papers (se_towns), every market's responses (elasticities,
% diversion, ...) and a merger of papers 1 and 2 of each town at costs
% implied from the observed prices, with the change of consumer surplus;
% the delta method (exact derivatives on the worker pool) and a 200-draw
% parametric bootstrap on every core.  The median of `repeats` calls.
% Run from the project root after ./run build:
%   octave-cli --path build/octave bench/se_throughput.m
addpath(fileparts(mfilename('fullpath')));
if ! exist('repeats', 'var')
  repeats = 5;
end
M = 1000;
[markets, Z] = se_towns(M);
p = {markets.price};
markets = rmfield(markets, 'price');
names = {'beta_0'; 'alpha'; 'beta_1'; 'beta_2'; 'beta_3'; 'gamma_same'; 'gamma_diff'; 'local_news'; 'pages'};
randn('state', 1);
A = 0.01 * randn(9);
cv = struct('covariance', A * A' / 9 + 1e-5 * eye(9), 'names', {names});
own = cell(1, M);
for k = 1:M
  own{k} = [1 1 3:numel(markets(k).tau)];
end
opt = {'covariance', cv, 'covariates', Z};
calls = {
  'responses, point values', @() batch_market_responses(markets, p);
  'responses, delta method', @() batch_market_responses(markets, p, opt{:});
  'merger, point values', @() merger(markets, p, own, {});
  'merger, delta method', @() merger(markets, p, own, opt);
  'responses, bootstrap 200', @() batch_market_responses(markets, p, opt{:}, 'bootstrap', 200);
  'merger, bootstrap 200', @() merger(markets, p, own, [opt, {'bootstrap', 200}]);
};
function e = merger(markets, p, own, opt)
  c = batch_implied_costs(markets, p, opt{1:min(end, 4)});
  if isempty(opt)
    e = batch_cost_equilibrium(markets, 'cost', {c.cost}, 'owner', own, 'start', p);
    s = batch_consumer_surplus(markets, p, {e.price});
  else
    e = batch_cost_equilibrium(markets, 'cost', c, 'owner', own, 'start', p, opt{:}, 'surplus_from', p);
  end
end
seconds = zeros(rows(calls), 1);
for j = 1:rows(calls)
  t = zeros(repeats, 1);
  for r = 1:repeats
    tic;
    calls{j, 2}();
    t(r) = toc;
  end
  seconds(j) = median(t);
end
printf('%d towns, %d papers; median of %d calls on %d cores\n', M, sum(arrayfun(@(m) numel(m.tau), markets)), ...
       repeats, nproc());
printf('%-28s %10s\n', 'call', 'seconds');
for j = 1:rows(calls)
  printf('%-28s %10.3f\n', calls{j, 1}, seconds(j));
end
printf('delta method / point values: responses %.2f, merger %.2f\n', seconds(2) / seconds(1), seconds(4) / seconds(3));
