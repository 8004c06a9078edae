% Quality inversions of 400 markets of 2 to 4 papers (the towns of
% examples/post_estimation.m, half of them in the time-of-day model), their
% implied costs, responses, consumer surplus and the equilibria at those
% costs: one invert_quality / implied_costs / market_responses /
% consumer_surplus / cost_equilibrium call per market in an Octave loop,
% against one batch call on 1 thread and on every core. Run from the project root after ./run build:
%   octave-cli --path build/octave --path tests/octave bench/post_batch_throughput.m
% Every way gives the same bits (checked at the end).
M = 400;
repeats = 5;
[markets, price, share] = post_market_family(M, 2:4, 2);
owner = cell(M, 1);
for t = 1:M
  n = numel(markets(t).tau);
  owner{t} = 1:n;
  if n >= 3 && mod(t, 5) == 0
    owner{t}(3) = 2;
  end
end
cores = nproc();
printf('%d markets of 2 to 4 papers, %d cores; best of %d runs\n', M, cores, repeats);

function t = best_time(f, repeats)
  t = Inf;
  for r = 1:repeats
    tic; f(); t = min(t, toc);
  end
end

function q = loop_inversion(markets, price, share)
  q = cell(numel(markets), 1);
  for k = 1:numel(markets)
    q{k} = invert_quality(markets(k), price{k}, share{k});
  end
end

function c = loop_costs(markets, price, owner)
  c = cell(numel(markets), 1);
  for k = 1:numel(markets)
    r = implied_costs(markets(k), price{k}, 'owner', owner{k});
    c{k} = r.cost;
  end
end

t_loop = best_time(@() loop_inversion(markets, price, share), repeats);
t_one = best_time(@() batch_invert_quality(markets, price, share, 'threads', 1), repeats);
t_all = best_time(@() batch_invert_quality(markets, price, share), repeats);
printf('quality inversion\n');
printf('  %-40s %8.1f ms\n', 'invert_quality, one call per market', 1e3 * t_loop);
printf('  %-40s %8.1f ms  %5.1fx\n', 'batch_invert_quality, 1 thread', 1e3 * t_one, t_loop / t_one);
printf('  %-40s %8.1f ms  %5.1fx\n', sprintf('batch_invert_quality, %d threads', cores), 1e3 * t_all, t_loop / t_all);

c_loop = best_time(@() loop_costs(markets, price, owner), repeats);
c_one = best_time(@() batch_implied_costs(markets, price, 'owner', owner, 'threads', 1), repeats);
c_all = best_time(@() batch_implied_costs(markets, price, 'owner', owner), repeats);
printf('implied costs\n');
printf('  %-40s %8.1f ms\n', 'implied_costs, one call per market', 1e3 * c_loop);
printf('  %-40s %8.1f ms  %5.1fx\n', 'batch_implied_costs, 1 thread', 1e3 * c_one, c_loop / c_one);
printf('  %-40s %8.1f ms  %5.1fx\n', sprintf('batch_implied_costs, %d threads', cores), 1e3 * c_all, c_loop / c_all);

function e = loop_responses(markets, price)
  e = cell(numel(markets), 1);
  for k = 1:numel(markets)
    r = market_responses(markets(k), price{k});
    e{k} = r.elasticity;
  end
end

function s = loop_surplus(markets, price, share)
  s = cell(numel(markets), 1);
  for k = 1:numel(markets)
    [cs, change] = consumer_surplus(markets(k), price{k}, share{k});
    s{k} = [cs, change];
  end
end

e_loop = best_time(@() loop_responses(markets, price), repeats);
e_one = best_time(@() batch_market_responses(markets, price, 'threads', 1), repeats);
e_all = best_time(@() batch_market_responses(markets, price), repeats);
printf('responses\n');
printf('  %-40s %8.1f ms\n', 'market_responses, one call per market', 1e3 * e_loop);
printf('  %-40s %8.1f ms  %5.1fx\n', 'batch_market_responses, 1 thread', 1e3 * e_one, e_loop / e_one);
printf('  %-40s %8.1f ms  %5.1fx\n', sprintf('batch_market_responses, %d threads', cores), 1e3 * e_all, e_loop / e_all);

s_loop = best_time(@() loop_surplus(markets, price, share), repeats);
s_one = best_time(@() batch_consumer_surplus(markets, price, share, 'threads', 1), repeats);
s_all = best_time(@() batch_consumer_surplus(markets, price, share), repeats);
printf('consumer surplus and its change (the shares as new prices)\n');
printf('  %-40s %8.1f ms\n', 'consumer_surplus, one call per market', 1e3 * s_loop);
printf('  %-40s %8.1f ms  %5.1fx\n', 'batch_consumer_surplus, 1 thread', 1e3 * s_one, s_loop / s_one);
printf('  %-40s %8.1f ms  %5.1fx\n', sprintf('batch_consumer_surplus, %d threads', cores), 1e3 * s_all, s_loop / s_all);

costs = batch_implied_costs(markets, price, 'owner', owner);
costs = {costs.cost}';

function p = loop_solve(markets, costs, owner)
  p = cell(numel(markets), 1);
  for k = 1:numel(markets)
    e = cost_equilibrium(markets(k), 'cost', costs{k}, 'owner', owner{k});
    p{k} = e.price;
  end
end

q_loop = best_time(@() loop_solve(markets, costs, owner), repeats);
q_one = best_time(@() batch_cost_equilibrium(markets, 'cost', costs, 'owner', owner, 'threads', 1), repeats);
q_all = best_time(@() batch_cost_equilibrium(markets, 'cost', costs, 'owner', owner), repeats);
printf('equilibrium at the implied costs\n');
printf('  %-40s %8.1f ms\n', 'cost_equilibrium, one call per market', 1e3 * q_loop);
printf('  %-40s %8.1f ms  %5.1fx\n', 'batch_cost_equilibrium, 1 thread', 1e3 * q_one, q_loop / q_one);
printf('  %-40s %8.1f ms  %5.1fx\n', sprintf('batch_cost_equilibrium, %d threads', cores), 1e3 * q_all, q_loop / q_all);

r = batch_invert_quality(markets, price, share);
assert(isequal(loop_inversion(markets, price, share), {r.quality}'));
r = batch_implied_costs(markets, price, 'owner', owner);
assert(isequal(loop_costs(markets, price, owner), {r.cost}'));
r = batch_market_responses(markets, price);
assert(isequal(loop_responses(markets, price), {r.elasticity}'));
r = batch_consumer_surplus(markets, price, share);
assert(isequal(loop_surplus(markets, price, share), arrayfun(@(x) [x.cs, x.change], r, 'UniformOutput', false)));
r = batch_cost_equilibrium(markets, 'cost', costs, 'owner', owner);
assert(isequal(loop_solve(markets, costs, owner), {r.price}'));
