% Estimates of newspaper reader demand from survey data.
%
%   est = estimate_demand(markets, data)
%   est = estimate_demand(markets, data, 'covariates', Z, ...
%                         'fixed', {'beta_3'}, ...)
%   estimate_demand(...)              % prints the table of estimates
%
% Estimates the demand parameters of the model of DEMAND and DAYPART_READERSHIP
% from the reading choices of households: in each market a household of type
% h reads the set b of papers with the logit probability
%   P(b | h) = exp(v(b, h)) / sum over all reading sets of exp(v(., h)),
%   v(b, h) = sum over papers i in b of [beta_0 - alpha*p(i) + beta_1*tau(i)
%             + beta_2*h + beta_3*tau(i)*h + beta_me*morning(i) + quality(i)]
%             - gamma_same*(same-affiliation pairs) - gamma_diff*(mixed pairs)
%             - gamma_same_me*(pairs with one time of day),
% and the log-likelihood is the weighted sum over households of log P(b | h),
% or, where a household's type is not recorded, of
% log(rho*P(b | 1) + (1 - rho)*P(b | 0)): rho is the market's share of
% type-1 households.  Only beta_0, alpha, beta_1, beta_2, beta_3, beta_me,
% gamma_same, gamma_diff, gamma_same_me and the qualities enter reading
% choices at given prices; a_h, a_l and MC (advertising and cost) do not and
% are not estimated here (they are carried over unchanged into est.markets).
%
% markets  struct array, one element per market, with the fields of
%          NEWSPAPER_MARKET: tau, morning (time-of-day model), rho, quality,
%          the demand parameters, and the observed cover prices in a field
%          price (or the option 'price').  Parameters that are held fixed take
%          each market's own value; those estimated are common to all markets.
%          1 to 20 papers per market; markets may mix the two models.
% data     struct array, one element per market (SIMULATE_READERS makes it):
%          reads   H x n logical (or 0/1): true where the household reads
%                  the paper
%          type    H x 1 (optional): 0, 1, or NaN where not recorded (default
%                  all NaN: every type mixed by rho)
%          weight  H x 1 (optional): survey weights, finite and not negative
%                  (default 1)
%
% Qualities.  Without covariates each paper of each market has its own
% quality, estimated; beta_0, alpha, beta_1 and beta_me are then absorbed by
% the qualities (each is constant within a paper) and held at the markets'
% values, every quality being net of them.  With 'covariates' the quality of
% paper i is Z(i, :) * coefficients, the coefficients common to all markets,
% and every demand parameter can be estimated (alpha needs prices that move
% across papers and markets).  'fixed', 'quality' holds the markets'
% qualities as they are.
%
% Options (name/value pairs, names in any case)
%   'covariates'       cell array of one n x K matrix per market (or a field
%                      covariates of the markets): parametric quality
%   'covariate_names'  K names of the coefficients (default covariate_1, ...)
%   'fixed'            parameters held fixed: a name, a cell array of names
%                      (each market's own value), a struct or a cell array of
%                      name/value pairs (that value in every market).
%                      Default: none (with per-paper qualities beta_0, alpha,
%                      beta_1 and beta_me, which they absorb)
%   'start'            the first start: a struct of values by name (per-paper
%                      qualities as a cell array of vectors, field quality),
%                      or 'markets' for the markets' own values.  Default:
%                      alpha 1, every other parameter and coefficient 0, and
%                      per-paper qualities that give each paper its observed
%                      readership at that point
%   'starts'           number of starts (default 3): the first, then points
%                      around it (each parameter x moves to x + (2u - 1) *
%                      max(1, |x|) / 2, a bounded one within its bounds, with
%                      u from a Richtmyer sequence, the same in every call)
%   'lower', 'upper'   bounds by name (struct or name/value cell); alpha > 0
%                      always
%   'max_iterations'   Newton steps per start (default 100)
%   'tolerance'        on the Newton step sqrt(g' I^-1 g), I the information
%                      matrix: about the largest move left, in standard
%                      errors (default 1e-6)
%   'cluster'          'market' (default) or 'household': the clusters of the
%                      robust (sandwich) standard errors
%   'price'            cell array of one price vector per market, in place
%                      of the field price
%   'threads'          worker threads; 0 (default) every core
%   'display'          'off' (default with an output), 'final' (the table;
%                      default without one)
%   'full_covariance'  largest number of parameters whose whole covariance
%                      matrix is returned (default 2000); beyond it, that of
%                      the common parameters (all but the qualities)
%
% Method.  The score and the information matrix are exact: the utility is
% linear in the parameters, so per household of known type the score is
% x(chosen set) - E[x] and the information Var[x] over the reading sets, x
% the utility's derivatives; a mixed household adds the curvature of its
% mixture.  Each start runs Newton steps on the exact Hessian, damped in the
% Levenberg-Marquardt way (a trust region in its lambda form) and kept inside
% the bounds.  Parameters the data cannot determine (a singular information
% matrix at the first start) are held at their start values with a warning.
% Markets are evaluated on a pool of threads, each into its own slot, and
% added in market order: the results do not depend on the thread count.
%
% Result (a struct)
%   names              P x 1 parameter names: the demand parameters, the
%                      coefficients, then quality(k,i) (market k, paper i)
%   estimate, se       P x 1 estimates and standard errors from the inverse
%                      information matrix (weights taken as frequencies)
%   robust_se          P x 1 sandwich standard errors clustered by market
%                      (times M/(M - 1)) or by household; with per-paper
%                      qualities and market clusters the qualities' are NaN
%                      (each market's own scores sum to zero at the maximum)
%   covariance, robust_covariance, covariance_names
%                      the covariance matrices and the names of their rows
%   parameters         struct: each parameter by name; quality as a cell
%                      array of each market's vector
%   markets            the markets with the estimates in their fields, for
%                      MARKET_EQUILIBRIUM and the post-estimation functions
%   loglik, gradient_norm (max |g|), newton_norm (sqrt(g' I^-1 g)),
%   iterations, evaluations, starts, start_results (struct array: loglik,
%   exit_flag, iterations, newton_norm, evaluations of each start), best_start
%   exit_flag          1  a verified maximum: the information matrix is
%                         positive definite and the Newton step below
%                         'tolerance'
%                      0  not verified: the iteration limit was reached
%                     -2  not verified: no step raised the log-likelihood
%                     -3  not verified: no step raised it, and the
%                         information matrix is not positive definite there
%   message            the exit flag in words, with the figures
%   not_identified     names of the parameters held because the data do not
%                      determine them; fixed: the names held by 'fixed'
%   households, weight_total, cluster
%
% Errors and warnings carry identifiers: newspaper:badMarket,
% newspaper:badData (named by market and household), newspaper:badOption;
% the warnings newspaper:notIdentified (naming each parameter),
% newspaper:noReaders (a paper read by none or all of its market's
% households: its quality has no finite estimate) and newspaper:notVerified
% (exit_flag not 1).
%
% Example
%   markets = struct('tau', {[0 1], [0 1 1]}, 'rho', 0.45, ...
%       'quality', {[0.6 0.4], [0.6 0.4 0.2]}, 'beta_0', -1, 'alpha', 2.5, ...
%       'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, ...
%       'gamma_diff', 0.6, 'price', {[0.3 0.35], [0.3 0.35 0.3]});
%   data = simulate_readers(markets, 2000, 'seed', 1);
%   est = estimate_demand(markets, data);        % qualities per paper
%   estimate_demand(markets, data, 'fixed', 'quality', 'display', 'final')
%
% See also SIMULATE_READERS, DEMAND_LIKELIHOOD, INVERT_QUALITY, IMPLIED_COSTS,
% MARKET_RESPONSES, COST_EQUILIBRIUM, MARKET_EQUILIBRIUM.

%!shared markets, data
%! markets = struct('tau', {[0 1], [0 1 1], [1 0 0 1]}, 'rho', 0.45, 'quality', {[0.6 0.4], [0.6 0.4 0.2], [0.1 0.3 0.5 0]}, ...
%!     'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%!     'gamma_same', 1.2, 'gamma_diff', 0.6, 'price', {[0.3 0.35], [0.3 0.35 0.3], [0.2 0.3 0.25 0.3]});
%! data = simulate_readers(markets, 3000, 'seed', 2);
%!test
%! est = estimate_demand(markets, data, 'fixed', 'quality');
%! assert(est.exit_flag, 1);
%! assert(est.names', {'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'gamma_same', 'gamma_diff'});
%! assert(abs(est.estimate - [-1; 2.5; -0.8; -0.2; 1.6; 1.2; 0.6]) < 4 * est.se);
%!test
%! est = estimate_demand(markets, data);
%! assert(est.exit_flag, 1);
%! assert(numel(est.parameters.quality{3}), 4);
%! assert(all(isnan(est.robust_se(5:end))));
%!error id=newspaper:badData estimate_demand(markets, data(1:2))
%!warning id=newspaper:notIdentified
%! m = markets; for k = 1:3, m(k).tau(:) = 1; end
%! estimate_demand(m, simulate_readers(m, 500), 'fixed', 'quality', 'display', 'off');

function est = estimate_demand(markets, data, varargin)
  caller = 'estimate_demand';
  if nargin < 2
    error('newspaper:badOption', '%s: the markets and their data are needed', caller);
  end
  defaults = struct('covariates', [], 'covariate_names', [], 'fixed', [], 'start', [], 'starts', 3, ...
                    'lower', [], 'upper', [], 'max_iterations', 100, 'tolerance', 1e-6, 'cluster', 'market', ...
                    'price', [], 'threads', 0, 'display', [], 'full_covariance', 2000);
  opt = estimation_steps('options', defaults, varargin, caller);
  check_count(opt.starts, 1, 1000, 'starts', caller);
  check_count(opt.max_iterations, 0, 1e6, 'max_iterations', caller);
  check_count(opt.threads, 0, 4096, 'threads', caller);
  check_count(opt.full_covariance, 0, 1e5, 'full_covariance', caller);
  if ! (isnumeric(opt.tolerance) && isscalar(opt.tolerance) && opt.tolerance > 0 && isfinite(opt.tolerance))
    error('newspaper:badOption', '%s: ''tolerance'' should be a positive number', caller);
  end
  if ! (ischar(opt.cluster) && any(strcmpi(opt.cluster, {'market', 'household'})))
    error('newspaper:badOption', '%s: ''cluster'' should be ''market'' or ''household''', caller);
  end
  display = nargout == 0;
  if ! isempty(opt.display)
    if ! (ischar(opt.display) && any(strcmpi(opt.display, {'off', 'final'})))
      error('newspaper:badOption', '%s: ''display'' should be ''off'' or ''final''', caller);
    end
    display = strcmpi(opt.display, 'final');
  end

  mk = estimation_steps('markets', markets, opt.price, caller, {});
  hh = estimation_steps('data', data, mk, caller);
  pr = estimation_steps('parameters', mk, hh, opt, caller);
  warn_unread(mk, hh, pr, caller);
  X = estimation_steps('starts', pr, opt.starts);
  household_clusters = strcmpi(opt.cluster, 'household');
  [x, loglik, info, se, robust_se, cov, robust_cov, dropped, table] = estimation_mex(3, mk.n, pr.paper_table, ...
      pr.market_table, hh.rows, pr.spec, X, [opt.max_iterations, opt.tolerance, opt.threads, ...
      double(household_clusters), opt.full_covariance]);

  % Display order: the demand parameters, the coefficients, the qualities.
  c = numel(pr.common);
  common_order = [find(pr.common <= 9), find(pr.common > 9)];
  order = [common_order, c + (1:pr.num_local)];
  names = [pr.common_names, pr.quality_names]';
  if pr.per_paper && ! household_clusters
    robust_se(c + 1:end) = NaN;
    if size(robust_cov, 1) > c
      robust_cov(c + 1:end, :) = NaN;
      robust_cov(:, c + 1:end) = NaN;
    end
  end
  est.names = names(order);
  est.estimate = x(order);
  est.se = se(order);
  est.robust_se = robust_se(order);
  k = size(cov, 1);
  cov_order = order(order <= k);
  est.covariance = cov(cov_order, cov_order);
  est.robust_covariance = robust_cov(cov_order, cov_order);
  est.covariance_names = names(cov_order);

  % By name, and the markets at the estimates.
  value = zeros(1, 9 + pr.K);
  for j = 1:9 + pr.K
    value(j) = NaN;
  end
  value(pr.common) = x(1:c);
  est.parameters = struct();
  all_names = pr.names_all;
  for j = pr.common
    est.parameters.(all_names{j}) = value(j);
  end
  est.markets = markets;
  quality = cell(mk.M, 1);
  local = c;
  for m = 1:mk.M
    q = mk.quality_all(mk.first(m) + 1:mk.first(m + 1));
    if pr.free_quality(m)
      q = x(local + (1:mk.n(m)));
      local = local + mk.n(m);
    elseif pr.K > 0
      b = pr.coef_value(:);
      b(pr.common(pr.common > 9) - 9) = value(pr.common(pr.common > 9));
      q = pr.Z(mk.first(m) + 1:mk.first(m + 1), :) * b;
    end
    quality{m} = q;
    est.markets(m).quality = reshape(q, size(markets(m).tau));
    for j = pr.common(pr.common <= 9)
      if mk.daypart(m) || ! any(j == [6 9])
        est.markets(m).(all_names{j}) = value(j);
      end
    end
  end
  if pr.per_paper
    est.parameters.quality = quality;
  end
  est.loglik = loglik;
  est.gradient_norm = info(4);
  est.newton_norm = info(5);
  est.iterations = info(2);
  est.evaluations = info(3);
  est.starts = info(6);
  est.best_start = info(7);
  est.start_results = struct('loglik', num2cell(table(:, 1)), 'exit_flag', num2cell(table(:, 2)), ...
                             'iterations', num2cell(table(:, 3)), 'newton_norm', num2cell(table(:, 4)), ...
                             'evaluations', num2cell(table(:, 5)));
  est.exit_flag = info(1);
  est.message = exit_message(info, opt, bound_note(x(1:c), pr));
  est.not_identified = names(logical(dropped))';
  est.fixed = pr.fixed_names;
  est.households = size(hh.rows, 1);
  est.weight_total = sum(hh.weight_total);
  est.cluster = lower(opt.cluster);
  est.type_recorded = mean(! isnan(hh.rows(:, 2)));

  warn_not_identified(names, dropped, pr, x, caller);
  if est.exit_flag != 1
    warning('newspaper:notVerified', '%s: %s', caller, est.message);
  end
  if display
    print_table(est, mk.M);
  end
  if nargout == 0
    clear est;
  end
end

function check_count(v, lo, hi, what, caller)
  if ! (isnumeric(v) && isscalar(v) && isreal(v) && v >= lo && v <= hi && v == floor(v))
    error('newspaper:badOption', '%s: ''%s'' should be a whole number from %d to %d', caller, what, lo, hi);
  end
end

function warn_unread(mk, hh, pr, caller)
  for k = find(pr.free_quality)'
    rows = hh.first(k) + 1:hh.first(k + 1);
    w = hh.rows(rows, 3);
    n = mk.n(k);
    reads = mod(floor(hh.rows(rows, 1) ./ 2 .^ (n - 1:-1:0)), 2) > 0;
    read = (w' * reads)';
    for i = find(read == 0 | read == sum(w))'
      how = 'no household';
      if read(i) > 0
        how = 'every household';
      end
      warning('newspaper:noReaders', '%s: market %d: %s reads paper %d, so its quality has no finite estimate', ...
              caller, k, how, i);
    end
  end
end

function warn_not_identified(names, dropped, pr, x, caller)
  c = numel(pr.common);
  for j = find(dropped(1:c))'
    why = '';
    switch names{j}
      case 'gamma_diff'
        why = ' (no household can read papers of both affiliations: e.g. every market''s papers share one affiliation)';
      case 'gamma_same'
        why = ' (no household can read two papers of one affiliation)';
      case {'beta_2', 'beta_3'}
        why = ' (the types are not recorded and rho does not mix them, or the type term is spanned by others)';
      case 'alpha'
        why = ' (prices do not move apart from what the other terms span)';
    end
    warning('newspaper:notIdentified', ['%s: %s is not identified by these data%s; it is held at its start ' ...
             'value %g'], caller, names{j}, why, x(j));
  end
  first = cumsum([c; 0]);
  if any(dropped(c + 1:end))
    qn = names(c + 1:end);
    markets = unique(cellfun(@(s) sscanf(s, 'quality(%d,'), qn(logical(dropped(c + 1:end)))));
    for k = markets(:)'
      warning('newspaper:notIdentified', ['%s: the qualities of market %d are not identified by these data ' ...
               '(quality(%d,1) ...); they are held at their start values'], caller, k, k);
    end
  end
end

% A note for the message when an estimate sits against its bound.
function note = bound_note(x, pr)
  note = '';
  for j = 1:numel(x)
    lo = pr.lower(j);
    hi = pr.upper(j);
    width = max(1, abs(x(j)));
    if (isfinite(lo) && x(j) - lo < 1e-3 * width) || (isfinite(hi) && hi - x(j) < 1e-3 * width)
      note = sprintf('; %s is at its bound', pr.common_names{j});
      return;
    end
  end
end

function text = exit_message(info, opt, note)
  switch info(1)
    case 1
      text = sprintf(['a verified maximum: the information matrix is positive definite and the Newton step ' ...
                      'is %.3g (tolerance %.3g), after %d iterations from start %d of %d'], info(5), ...
                     opt.tolerance, info(2), info(7), info(6));
    case 0
      text = sprintf(['no verified maximum: the iteration limit (%d) was reached; the Newton step is %.3g ' ...
                      '(tolerance %.3g)%s'], opt.max_iterations, info(5), opt.tolerance, note);
    case -2
      text = sprintf(['no verified maximum: no step raised the log-likelihood further; the Newton step is ' ...
                      '%.3g (tolerance %.3g), the largest gradient %.3g%s'], info(5), opt.tolerance, info(4), note);
    otherwise
      text = sprintf(['no verified maximum: no step raised the log-likelihood, and the information matrix is ' ...
                      'not positive definite there (a saddle or a flat direction); the largest gradient %.3g%s'], ...
                     info(4), note);
  end
end

function print_table(est, M)
  printf('Maximum likelihood estimates of reader demand\n');
  printf('%d markets, %d households (types recorded for %.0f%%), log-likelihood %.4f\n', M, est.households, ...
         100 * est.type_recorded, est.loglik);
  printf('Exit flag %d: %s\n\n', est.exit_flag, est.message);
  printf('%-16s %12s %12s %18s %9s\n', 'parameter', 'estimate', 'std. error', sprintf('robust (%s)', est.cluster), 'z');
  shown = ! strncmp(est.names, 'quality(', 8);
  for j = find(shown)'
    printf('%-16s %12.5f %12.5f %18.5f %9.2f\n', est.names{j}, est.estimate(j), est.se(j), est.robust_se(j), ...
           est.estimate(j) / est.se(j));
  end
  q = sum(! shown);
  if q > 0
    printf('%-16s %d per-paper estimates (est.parameters.quality)\n', 'quality', q);
  end
  if ! isempty(est.fixed)
    printf('Held fixed: %s\n', strjoin(est.fixed, ', '));
  end
  if ! isempty(est.not_identified)
    printf('Not identified, held at the start: %s\n', strjoin(est.not_identified, ', '));
  end
end
