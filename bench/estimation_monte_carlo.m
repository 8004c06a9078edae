% Monte Carlo of estimate_demand: R replications (default 200) of a survey of
% 100 markets of 1 to 6 papers with 400 households each (70% of the types
% recorded, the rest mixed by rho), quality from two covariates, in the plain
% and the time-of-day model.  For every parameter: the bias, the standard
% deviation of the estimates against the mean standard error, and the
% coverage of the 95% intervals estimate +- 1.96 se (inverse information,
% and robust clustered by market).  Run from the project root after ./run build:
%   octave-cli --path build/octave bench/estimation_monte_carlo.m
% (R = 50; run bench/estimation_monte_carlo.m   for fewer replications)
%
% From market readership instead of households: set form = 'readership'
% (each market's tabulation of the same 400 households: readership shares
% and co-readership, no reach) and quality = 'parametric' (default) or
% 'per_paper' (qualities inverted, then the mean utilities regressed on the
% covariates and price); weighting 'two-step' (default) or 'one-step';
% starts (default 1) per replication; models (default [false true]: plain,
% time of day).  M (default 100) markets, H (default
% 400) households behind each, rho drawn uniformly from rho_range (default
% [0.3 0.7]); xi (default 0) the s.d. of a structural error in each paper's
% quality, drawn anew in every replication.  With inverted qualities the script also counts the
% replications whose labelling search kept another labelling than the first
% maximum's, and those with est.labelling.gap below 16 (the warning
% newspaper:weakIdentification), and gives the gap's median.
%   octave-cli --path build/octave --eval "form = 'readership'; quality = 'per_paper'; \
%       M = 300; H = 6000; rho_range = [0.1 0.9]; run('bench/estimation_monte_carlo.m')"
if ! exist('R', 'var')
  R = 200;
end
if ! exist('form', 'var')
  form = 'households';
end
if ! exist('quality', 'var')
  quality = 'parametric';
end
if ! exist('weighting', 'var')
  weighting = 'two-step';
end
if ! exist('starts', 'var')
  starts = 1;  % starts per replication
end
if ! exist('M', 'var')
  M = 100;
end
if ! exist('H', 'var')
  H = 400;
end
if ! exist('rho_range', 'var')
  rho_range = [0.3 0.7];
end
if ! exist('xi', 'var')
  xi = 0;  % s.d. of a structural quality error per paper (normal, seeded), left to the regression
end
truth = struct('beta_0', -1.0, 'alpha', 2.5, 'beta_1', -0.6, 'beta_2', -0.3, 'beta_3', 1.2, 'beta_me', 0.25, ...
               'gamma_same', 1.0, 'gamma_diff', 0.5, 'gamma_same_me', 0.35, 'local_news', 0.5, 'pages', 0.3);
if ! exist('models', 'var')
  models = [false true];  % false: the plain model, true: the time-of-day model
end
for daypart = models
  rand('seed', 11 + daypart);
  list = cell(1, M);
  Z = cell(1, M);
  for k = 1:M
    n = 1 + mod(k - 1, 6);
    Z{k} = [rand(n, 1), 2 * rand(n, 1)];
    m = struct('tau', double(rand(1, n) < 0.5), 'morning', [], 'rho', rho_range(1) + diff(rho_range) * rand(), ...
               'quality', (Z{k} * [truth.local_news; truth.pages])', 'price', 0.15 + 0.3 * rand(1, n));

    for f = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', 'gamma_same_me'}
      m.(f{1}) = truth.(f{1});
    end
    if daypart
      m.morning = double(rand(1, n) < 0.5);
    end
    list{k} = m;
  end
  markets = [list{:}];
  names = {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'gamma_same', 'gamma_diff', 'local_news', 'pages'};
  if daypart
    names = [names, {'beta_me', 'gamma_same_me'}];
  end
  want = cellfun(@(f) truth.(f), names)';
  E = nan(numel(names), R);
  S = E;
  RS = E;
  flags = zeros(1, R);
  several = false(1, R);  % the starts reached several maxima (newspaper:weakIdentification)
  gap = nan(1, R);        % est.labelling.gap with inverted qualities
  reflected = false(1, R);
  weak = warning('off', 'newspaper:weakIdentification');
  tic;
  base = markets;
  for r = 1:R
    if xi > 0   % a new structural error per replication (normal by Box-Muller, seeded)
      rand('seed', 5000 + 1000 * daypart + r);
      for k = 1:M
        n = numel(base(k).tau);
        markets(k).quality = base(k).quality + xi * sqrt(-2 * log(rand(1, n))) .* cos(2 * pi * rand(1, n));
      end
    end
    if strcmp(form, 'readership')
      agg = rmfield(simulate_readers(markets, H, 'seed', 1000 * daypart + r, 'form', 'readership'), 'reach');
      est = estimate_demand(markets, [], 'readership', agg, 'covariates', Z, 'covariate_names', ...
                            {'local_news', 'pages'}, 'quality', quality, 'starts', starts, 'weighting', weighting, ...
                            'display', 'off');
    else
      data = simulate_readers(markets, H, 'seed', 1000 * daypart + r, 'type_recorded', 0.7);
      est = estimate_demand(markets, data, 'covariates', Z, 'covariate_names', {'local_news', 'pages'}, ...
                            'starts', 1, 'display', 'off');
    end
    flags(r) = est.exit_flag;
    several(r) = est.maxima > 1;
    if isfield(est, 'labelling')
      gap(r) = est.labelling.gap;
      reflected(r) = est.labelling.reflected;
      several(r) = ! (gap(r) >= 16);
    end
    for j = 1:numel(names)
      at = strcmp(est.names, names{j});
      E(j, r) = est.estimate(at);
      S(j, r) = est.se(at);
      RS(j, r) = est.robust_se(at);
    end
  end
  seconds = toc;
  warning(weak);
  model = 'plain';
  if daypart
    model = 'time of day';
  end
  printf(['\n%s model, %s (%s quality): %d replications of %d markets x %d households, rho %.2f to %.2f, %.1f s; ' ...
          'exit flag 1 in %d\n'], model, form, quality, R, M, H, rho_range(1), rho_range(2), seconds, sum(flags == 1));
  if any(isfinite(gap) | isnan(gap)) && ! all(isnan(gap))
    printf('labelling: another kept in %d, gap median %.3g (lowest %.3g), below 16 in %d\n', sum(reflected), ...
           median(gap), min(gap), sum(! (gap >= 16)));
  end
  printf('%-14s %8s %9s %9s %9s %10s %10s\n', 'parameter', 'truth', 'bias', 'sd', 'mean se', 'cover se', 'cover rob');
  for j = 1:numel(names)
    z = abs(E(j, :) - want(j)) ./ S(j, :);
    zr = abs(E(j, :) - want(j)) ./ RS(j, :);
    printf('%-14s %8.3f %+9.4f %9.4f %9.4f %9.1f%% %9.1f%%\n', names{j}, want(j), mean(E(j, :)) - want(j), ...
           std(E(j, :)), mean(S(j, :)), 100 * mean(z < 1.959964), 100 * mean(zr < 1.959964));
  end
  if any(several) && ! all(several)
    printf('weakIdentification (several maxima, or a labelling gap below 16) in %d of %d replications; cover se there and elsewhere:\n', ...
           sum(several), R);
    for j = 1:numel(names)
      z = abs(E(j, :) - want(j)) ./ S(j, :) < 1.959964;
      printf('%-14s %9.1f%% %9.1f%%\n', names{j}, 100 * mean(z(several)), 100 * mean(z(! several)));
    end
  end
end
