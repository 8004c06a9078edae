% A study of 100,000 newspaper markets in one call.
%
% Markets of 2 to 8 papers solved in one call on every core the process may
% use: competitive cover prices, advertising prices per paper.
% Run: octave-cli --path build/octave --eval batch_study
M = 100000;
s = study_markets(M, 1);
tic;
r = batch_equilibrium(s, 'pbar', 0.2);
t = toc;
printf('%d markets (%d papers) in %.2f s: %.0f markets per second on %d cores\n', M, numel(s.market), t, M / t, nproc());
printf('verified equilibria (exit flag 1): %d; other flags: %d; refused: %d\n', sum(r.exit_flag == 1), ...
       sum(r.exit_flag ~= 1 & ~isnan(r.exit_flag)), sum(isnan(r.exit_flag)));
% Per-market sums straight from the stacked rows.
profit = accumarray(r.market, r.profit);
printf('mean total profit per household: %.4f\n', mean(profit(r.exit_flag == 1)));
