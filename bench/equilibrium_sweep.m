% Seeded sweep of equilibrium solves judged from profits alone: how often each
% start ends at a verified equilibrium, whether any exit flag 1 is false, and
% what the search costs when the solver's own point fails.
%   octave-cli --path build/octave --path tests/octave bench/equilibrium_sweep.m
% NEWSPAPER_SWEEP_MARKETS sets the number of ordinary markets (hard: half).
count = str2double(getenv('NEWSPAPER_SWEEP_MARKETS'));
if isnan(count), count = 300; end
kinds = {'ordinary', count; 'hard', round(count / 2)};
labels = {'0.05', '0.2', '0.5', '1', '2', '5', 'MC', 'near'};
for kk = 1:2
  kind = kinds{kk, 1};
  ok = zeros(1, 8); false_one = zeros(1, 8); total = zeros(1, 8); flags = zeros(1, 6);
  time_plain = []; time_search = [];
  for k = 1:kinds{kk, 2}
    m = random_market(k, kind);
    mc = m.theta(end);
    for pc = 0:1
      for ac = 0:1
        [~, near] = solve_market(m, 0.5, pc, ac);
        starts = {0.05, 0.2, 0.5, 1, 2, 5, mc, near' + 0.01};
        for s = 1:8
          tic; [profit, price, flag] = solve_market(m, starts{s}, pc, ac); t = toc;
          good = judge_equilibrium(m, price, pc, ac);
          total(s)++; ok(s) += flag == 1 && good; false_one(s) += flag == 1 && ~good;
          flags(flag + 1)++;
          if s <= 6, if flag == 1 && t < 1, time_plain(end+1) = t; end, end
        end
      end
    end
  end
  printf('\n%s markets: %d, solves: %d\n', kind, kinds{kk, 2}, sum(total));
  printf('%8s %10s %14s\n', 'start', 'verified', 'false flag 1');
  for s = 1:8
    printf('%8s %5d/%-5d %10d\n', labels{s}, ok(s), total(s), false_one(s));
  end
  printf('all starts: %.2f%% verified; exit flags 0-5: %s\n', 100 * sum(ok) / sum(total), mat2str(flags));
end
