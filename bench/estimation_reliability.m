% Reliability of estimate_demand from random starts: on a Monte Carlo data
% set (300 markets of 1 to 6 papers, 400 households each, quality from two
% covariates), 20 starts drawn at random (seeded) for every free parameter,
% each estimated from that start alone ('starts', 1).  Counts the starts
% that reach the best maximum: every estimate within 0.01 standard errors of
% the best start's (with two-step weights each start's objective has weights
% of its own first step, so objectives differ by more than their rounding
% at one and the same point of the parameters); and, at every start that ends with exit flag
% 1, recomputes the Newton norm sqrt(g' I^-1 g) from demand_likelihood's
% gradient and information at the estimates: it must be within the
% tolerance.  Maximum likelihood on the households (70% of the types
% recorded) and minimum distance on their tabulation (shares and
% co-readership), parametric and inverted qualities, both models; and the
% inverted qualities once more on a data set within the condition of their
% labelling (rho from 0.1 to 0.9, 30000 households behind each tabulation).
% With inverted qualities the gap to another labelling (est.labelling.gap)
% is shown: its smallest and largest over the starts.
%   octave-cli --path build/octave bench/estimation_reliability.m
if ! exist('starts', 'var')
  starts = 20;
end
% The test markets of tests/octave/estimation_markets.m.
addpath(fullfile(fileparts(mfilename('fullpath')), '..', 'tests', 'octave'));
warning('off', 'newspaper:weakIdentification');  % the inverted qualities' gap is shown instead
ranges = struct('beta_0', [-3 1], 'alpha', [0.3 5], 'beta_1', [-1.5 1.5], 'beta_2', [-1.5 1.5], ...
                'beta_3', [-1.5 1.5], 'beta_me', [-1.5 1.5], 'gamma_same', [-1 2.5], 'gamma_diff', [-1 2.5], ...
                'gamma_same_me', [-1 2.5], 'covariate_1', [-1 2], 'covariate_2', [-1 2]);
cases = {'likelihood, parametric', 'households', 'parametric', false
         'moments, parametric', 'readership', 'parametric', false
         'moments, inverted', 'readership', 'per_paper', false
         'moments, inverted, rho 0.1-0.9, 30000 households', 'readership', 'per_paper', true};
for daypart = [false true]
  [m, Z] = estimation_markets(300, 3, daypart, [], [0.3 0.7]);
  data = simulate_readers(m, 400, 'seed', 5 + daypart, 'type_recorded', 0.7);
  agg = rmfield(simulate_readers(m, 400, 'seed', 5 + daypart, 'form', 'readership'), 'reach');
  [m_wide, Z_wide] = estimation_markets(300, 3, daypart, [], [0.1 0.9]);
  agg_wide = rmfield(simulate_readers(m_wide, 30000, 'seed', 5 + daypart, 'form', 'readership'), 'reach');
  for c = 1:rows(cases)
    [label, form, quality, wide] = cases{c, :};
    if wide
      [m, Z, agg] = deal(m_wide, Z_wide, agg_wide);
    end
    if strcmp(form, 'households')
      args = {m, data, 'covariates', Z, 'quality', quality};
    else
      args = {m, [], 'readership', agg, 'covariates', Z, 'quality', quality};
    end
    first = estimate_demand(args{:}, 'display', 'off', 'starts', 1);
    free = first.names;  % the parameters of the search (the regression's follow them)
    if isfield(first, 'iv')
      free = first.names(1:end - numel(first.iv.names));
    end
    rand('seed', 100 + c + 10 * daypart);
    results = struct('objective', cell(1, starts), 'flag', [], 'x', [], 'se', [], 'norm', [], 'tolerance', [], 'gap', NaN);
    tic;
    for s = 1:starts
      start = struct();
      for j = 1:numel(free)
        r = ranges.(free{j});
        start.(free{j}) = r(1) + (r(2) - r(1)) * rand();
      end
      est = estimate_demand(args{:}, 'start', start, 'starts', 1, 'display', 'off', 'max_iterations', 200);
      results(s).objective = est.loglik;
      results(s).flag = est.exit_flag;
      results(s).x = est.estimate(1:numel(free));
      results(s).se = est.se(1:numel(free));
      if isfield(est, 'labelling')
        results(s).gap = est.labelling.gap;
      end
      % The Newton norm again, from the objective's own gradient and information.
      at = struct();
      for j = 1:numel(free)
        at.(free{j}) = est.parameters.(free{j});
      end
      extra = {};
      if isfield(est, 'weights')
        extra = {'weights', est.weights};
      end
      [~, g, H, names] = demand_likelihood(args{:}, 'at', at, extra{:});
      results(s).norm = sqrt(g' * (-H \ g));
      results(s).tolerance = 1e-6 + (1e-4 - 1e-6) * ! strcmp(form, 'households');
    end
    seconds = toc;
    [best, b] = max([results.objective]);
    same = arrayfun(@(r) all(abs(r.x - results(b).x) < 0.01 * results(b).se), results);
    verified = [results.flag] == 1;
    bad = verified & [results.norm] > 1.01 * [results.tolerance];
    model = 'plain';
    if daypart
      model = 'time of day';
    end
    printf('%-12s %-24s starts %2d  same maximum %2d  exit flag 1 %2d  flag 1 with the norm above tolerance %d  largest norm at flag 1 %.2g  %.1f s\n', ...
           model, label, starts, sum(same), sum(verified), sum(bad), max([results(verified).norm, 0]), seconds);
    if strcmp(quality, 'per_paper')
      printf('%-12s %-24s labelling gap from %.3g to %.3g\n', '', '', min([results.gap]), max([results.gap]));
    end
  end
end
