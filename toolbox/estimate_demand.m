% Estimates of newspaper reader demand from data.
%
%   est = estimate_demand(markets, data)
%   est = estimate_demand(markets, data, 'covariates', Z, ...
%                         'fixed', {'beta_3'}, ...)
%   est = estimate_demand(markets, [], 'readership', tabulation, ...)
%   est = estimate_demand(markets, data, 'readership', tabulation, ...)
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
% Market readership (minimum distance).  With 'readership' (a struct array,
% one element per market, as SIMULATE_READERS makes it with 'form',
% 'readership') the estimates also, or only (data []), fit each market's
% tabulation: fields share (n readership shares), households (the survey
% size behind them), and optionally reach (the share reading any paper) and
% co_readership (n x n, the share reading both papers; empty for a market of
% one paper); an empty share leaves a market to its households.  The
% moments are the shares, the reach and the co-readership pairs (for two
% papers with co-readership the reach, which they determine, is left out);
% the objective adds -r'Wr/2 per market, r the tabulated less the model's
% moments.  'weighting' 'one-step' takes W = N*I, 'two-step' (default) then
% W = S^-1, S the moments' sampling covariance from the model at the first
% step's estimates (the efficient weights; est.J, the overidentification
% statistic r'Wr, is then chi-square with est.J_dof degrees of freedom).
% Derivatives are exact, G'WG is the curvature (Gauss-Newton), and standard
% errors the sandwich of G'WSWG (the inverse of G'WG with efficient weights).
% With per-paper qualities (no covariates, or 'quality', 'per_paper') each
% market's qualities are set, inside every evaluation, by the exact
% inversion of its tabulated shares at the common parameters (derivatives
% through the inversion by the implicit function theorem), so that beta_2,
% beta_3 and the gammas are estimated from the reach and co-readership;
% then the mean utilities delta = beta_0 - alpha*p + beta_1*tau +
% beta_me*morning + quality are regressed on a constant, tau, morning, the
% covariates and the price by two-stage least squares with 'instruments'
% (est.iv, est.first_stage: F, robust F and partial R^2 of the excluded
% instruments; standard errors clustered by market, plus what the common
% parameters' errors pass on through the inversion, with each market's
% covariance between the two).  Every inverted share
% must lie strictly between 0 and 1.  The types alike (beta_2 = beta_3 = 0)
% leave these moments flat in beta_2 and beta_3 to first order; the default
% start there is beta_2 -0.5, beta_3 0.5 (the second start: of the other
% sign).  Which type is which: the types differ in each paper's utility by
% d0 = beta_2 (tau 0) and d1 = beta_2 + beta_3 (tau 1); co-readership
% answers to d only through terms like rho*(1 - rho)*d(i)*d(j), the same for
% -d, so the four labellings (+-d0, +-d1) are told apart only by terms of
% higher order in d, and each has a maximum of its own.  Every step
% therefore also starts from its maximum's three other labellings and keeps
% the best (est.labelling).  Identification condition: the best must fit
% better than any other labelling's maximum by est.labelling.gap (twice the
% objective's fall, with two-step weights a chi-square statistic) of at
% least 16, and rho must vary across the markets: with one rho in every
% market the labellings fit almost alike (exactly alike at rho = 1/2).  The
% gap grows with the number of households behind the tabulations, with the
% spread of rho and, steeply, with the types' difference: on simulated data
% 100 markets of 400 households with rho from 0.3 to 0.7 give a gap about
% 1.3, and the intervals of beta_0 to beta_3 then cover the truth 38 to 58%
% of the time; 100 markets of 18000 households with rho from 0.1 to 0.9 a
% gap about 50 to 60, and the demand parameters' intervals 90 to 97%
% (bench/README.md).  Below the condition the warning
% newspaper:weakIdentification says so: households beside the tabulations,
% or parametric quality, identify the types.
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
%                      u from a Richtmyer sequence, the same in every call);
%                      with qualities inverted from tabulations the second
%                      is the first with beta_2 and beta_3 of the other sign,
%                      and the other labellings of the types are searched
%                      from the best (above)
%   'lower', 'upper'   bounds by name (struct or name/value cell); alpha > 0
%                      always
%   'max_iterations'   Newton steps per start (default 100)
%   'tolerance'        on the Newton step sqrt(g' I^-1 g), I the information
%                      matrix: about the largest move left, in standard
%                      errors (default 1e-6; 1e-4 with 'readership', whose
%                      Gauss-Newton steps converge linearly)
%   'readership'       market tabulations (above)
%   'weighting'        'two-step' (default) or 'one-step'
%   'quality'          'per_paper' (default without covariates) or
%                      'parametric' (default with them)
%   'instruments'      cell array of one n x L matrix per market: excluded
%                      instruments of the price in the regression of the
%                      inverted mean utilities (default none: least squares)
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
%   maxima             the number of distinct verified maxima among the
%                      starts (objectives apart beyond rounding); above 1
%                      with the warning newspaper:weakIdentification
%                      (except with inverted qualities: there labelling)
%   labelling          with qualities inverted from tabulations (beta_2 and
%                      beta_3 estimated): gap (twice the objective's fall
%                      to the best verified maximum of another labelling of
%                      the types, with efficient weights also under
%                      'one-step'; Inf when none has one, NaN when none
%                      could be started within the bounds), maxima (those
%                      maxima's objectives), reflected (true when the
%                      maximum kept was reached from another labelling)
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
%   readership         true with tabulations; then weighting, weights (each
%                      market's W), moments, J, J_dof, J_pvalue (two-step,
%                      tabulations alone), inversion, and with inverted
%                      qualities iv (names, estimate, se, covariance,
%                      first_stage, residual), first_stage and mean_utility
%                      (each market's delta); the regression's coefficients
%                      also follow the common parameters in names,
%                      estimate, se and covariance
%
% Errors and warnings carry identifiers: newspaper:badMarket,
% newspaper:badData (named by market and household, or market and paper for
% a tabulation: a share of 0 or 1 to invert, NaN, sizes that disagree,
% co-readership for a market of one paper), newspaper:badOption;
% the warnings newspaper:notIdentified (naming each parameter),
% newspaper:noReaders (a paper read by none or all of its market's
% households: its quality has no finite estimate), newspaper:notVerified
% (exit_flag not 1) and newspaper:weakIdentification (the starts reached
% several distinct maxima; with inverted qualities: the labelling gap below
% 16, or one rho in every market).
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
% See also SIMULATE_READERS, DEMAND_LIKELIHOOD, ESTIMATE_COSTS, INVERT_QUALITY,
% IMPLIED_COSTS, MARKET_RESPONSES, COST_EQUILIBRIUM, MARKET_EQUILIBRIUM.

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
                    'lower', [], 'upper', [], 'max_iterations', 100, 'tolerance', [], 'cluster', 'market', ...
                    'price', [], 'threads', 0, 'display', [], 'full_covariance', 2000, 'readership', [], ...
                    'weighting', 'two-step', 'quality', [], 'instruments', []);
  opt = estimation_steps('options', defaults, varargin, caller);
  check_count(opt.starts, 1, 1000, 'starts', caller);
  check_count(opt.max_iterations, 0, 1e6, 'max_iterations', caller);
  check_count(opt.threads, 0, 4096, 'threads', caller);
  check_count(opt.full_covariance, 0, 1e5, 'full_covariance', caller);
  if isempty(opt.tolerance)
    % Gauss-Newton steps on readership moments converge linearly: a looser default.
    opt.tolerance = 1e-6 + (1e-4 - 1e-6) * ! isempty(opt.readership);
  end
  if ! (isnumeric(opt.tolerance) && isscalar(opt.tolerance) && opt.tolerance > 0 && isfinite(opt.tolerance))
    error('newspaper:badOption', '%s: ''tolerance'' should be a positive number', caller);
  end
  if ! (ischar(opt.cluster) && any(strcmpi(opt.cluster, {'market', 'household'})))
    error('newspaper:badOption', '%s: ''cluster'' should be ''market'' or ''household''', caller);
  end
  if ! (ischar(opt.weighting) && any(strcmpi(opt.weighting, {'one-step', 'two-step'})))
    error('newspaper:badOption', '%s: ''weighting'' should be ''one-step'' or ''two-step''', caller);
  end
  if ! (isempty(opt.quality) || (ischar(opt.quality) && any(strcmpi(opt.quality, {'per_paper', 'parametric'}))))
    error('newspaper:badOption', '%s: ''quality'' should be ''per_paper'' or ''parametric''', caller);
  end
  display = nargout == 0;
  if ! isempty(opt.display)
    if ! (ischar(opt.display) && any(strcmpi(opt.display, {'off', 'final'})))
      error('newspaper:badOption', '%s: ''display'' should be ''off'' or ''final''', caller);
    end
    display = strcmpi(opt.display, 'final');
  end

  [mk, hh, popt, invert, aggregates] = estimation_steps('inputs', markets, data, opt, caller);
  Z_iv = popt.iv_covariates;
  pr = estimation_steps('parameters', mk, hh, popt, caller);
  if any(hh.weight_total > 0)
    warn_unread(mk, hh, pr, caller);
  end
  X = estimation_steps('starts', pr, opt.starts);
  household_clusters = strcmpi(opt.cluster, 'household');
  options = [opt.max_iterations, opt.tolerance, opt.threads, double(household_clusters), opt.full_covariance];
  extra = {};
  rd = [];
  if aggregates
    rd = estimation_steps('readership', opt.readership, mk, invert, caller);
    W = arrayfun(@(k) rd.table(k, 5) * eye(rd.count(k)), (1:mk.M)', 'UniformOutput', false);
    extra = {rd.table, rd.values, flat_blocks(W)};
  end
  run = @(X, extra) estimation_mex(3, mk.n, pr.paper_table, pr.market_table, hh.rows, pr.parameter_table, X, ...
                                   options, extra{:});
  % With inverted qualities the types' roles are told apart by the moments'
  % higher-order terms alone: every step also searches the other labellings
  % of the types from its maximum (search_labellings).
  labelled = aggregates && any(invert) && all(ismember([4 5], pr.common));
  label_gap_needed = 16;  % the fall to another labelling's maximum that the estimates need
  out = cell(1, 9);
  [out{:}] = run(X, extra);
  info = out{3};
  label = struct('gap', NaN, 'reflected', false, 'maxima', zeros(0, 1));
  if labelled
    [out, label] = search_labellings(@(Y) run(Y, extra), out, pr);
  end
  if aggregates && strcmpi(opt.weighting, 'two-step')
    % The efficient weights: the inverse of each market's moment covariance
    % at the first step's estimates; the second step starts there.
    [~, ~, ~, S] = estimation_mex(4, mk.n, pr.paper_table, pr.market_table, hh.rows, pr.parameter_table, out{1}, ...
                                  options, extra{:});
    W = efficient_weights(S, rd.count, caller);
    extra{3} = flat_blocks(W);
    first = out{9};
    [out{:}] = run(out{1}, extra);
    if labelled
      [out, second] = search_labellings(@(Y) run(Y, extra), out, pr);
      second.reflected = second.reflected || label.reflected;
      label = second;
    end
    out{9} = [first; out{9}];
  elseif labelled
    % One-step weights: the gap is measured with the efficient weights at the
    % estimates (the second step's search, whose estimates are not kept);
    % where that search prefers another labelling, the gap is 0.
    [~, ~, ~, S] = estimation_mex(4, mk.n, pr.paper_table, pr.market_table, hh.rows, pr.parameter_table, out{1}, ...
                                  options, extra{:});
    efficient = extra;
    efficient{3} = flat_blocks(efficient_weights(S, rd.count, caller));
    check = cell(1, 9);
    [check{:}] = run(out{1}, efficient);
    [~, second] = search_labellings(@(Y) run(Y, efficient), check, pr);
    label.gap = second.gap * ! second.reflected;
    label.maxima = second.maxima;
  end
  [x, loglik, info2, se, robust_se, cov, robust_cov, dropped, table] = out{:};
  info2(6:7) = info(6:7);  % the starts of the first step
  info = info2;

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
  % Verified maxima of one objective (one-step weights for every start of
  % the first step) whose values differ beyond rounding are distinct maxima.
  starts_table = table(1:info(6), :);
  maxima = starts_table(starts_table(:, 2) == 1, 1);
  maxima = sort(maxima, 'descend');
  distinct = maxima;
  if numel(maxima) > 1
    distinct = maxima([true; abs(diff(maxima)) > 1e-8 * (1 + abs(maxima(1:end - 1)))]);
  end
  est.maxima = numel(distinct);
  if labelled
    est.labelling = label;
    rho = mk.rho(invert(:));
    if ! (label.gap >= label_gap_needed) || all(rho == rho(1))
      why = '';
      if all(rho == rho(1))
        why = sprintf(' (rho is %g in every market: it has to vary across markets to tell the types apart)', rho(1));
      end
      warning('newspaper:weakIdentification', ['%s: with qualities inverted from readership, the types'' roles ' ...
               '(beta_2, beta_2 + beta_3 of other signs) are told apart only weakly: another labelling''s maximum ' ...
               'fits worse by %.3g (est.labelling.gap), below %d%s; the best is kept, but its intervals of beta_0 to ' ...
               'beta_3 are not to be trusted: households, markets whose rho spreads further, or larger surveys ' ...
               'are needed'], caller, label.gap, label_gap_needed, why);
    end
  elseif numel(distinct) > 1
    warning('newspaper:weakIdentification', ...
            '%s: the starts reached %d distinct maxima (objective %s); the highest is kept', caller, ...
            numel(distinct), strjoin(arrayfun(@(v) sprintf('%.6g', v), distinct', 'UniformOutput', false), ', '));
  end
  est.message = exit_message(info, opt, bound_note(x(1:c), pr));
  est.not_identified = names(logical(dropped))';
  est.fixed = pr.fixed_names;
  est.households = size(hh.rows, 1);
  est.weight_total = sum(hh.weight_total);
  est.cluster = lower(opt.cluster);
  est.type_recorded = mean(! isnan(hh.rows(:, 2)));
  est.readership = aggregates;
  if aggregates
    [~, q_all, slope, ~, model] = estimation_mex(4, mk.n, pr.paper_table, pr.market_table, hh.rows, pr.parameter_table, ...
        x, options, extra{:});
    est.weighting = lower(opt.weighting);
    est.weights = W;
    est.moments = sum(rd.count);
    r = vertcat(rd.moments{:}) - model;
    at = cumsum([0; rd.count]);
    J = 0;
    for k = 1:mk.M
      rk = r(at(k) + 1:at(k + 1));
      J += rk' * W{k} * rk;
    end
    est.J = J;
    est.J_dof = est.moments - sum(! dropped);
    est.J_pvalue = NaN;
    if strcmpi(opt.weighting, 'two-step') && est.households == 0 && est.J_dof > 0
      est.J_pvalue = 1 - gammainc(J / 2, est.J_dof / 2);  % chi-square, J_dof degrees of freedom
    end
    est.inversion = any(invert);
    if any(invert)
      est.fixed = est.fixed(! ismember(est.fixed, {'beta_0', 'alpha', 'beta_1', 'beta_me'}));
      % Each market's score of the moments at the estimates, G_k' W_k r_k
      % (G by central differences of the model's moments), for the
      % covariance of the commons with the inverted mean utilities.
      psi = [];
      if est.households == 0
        moments_at = @(y) nthargout(5, @estimation_mex, 4, mk.n, pr.paper_table, pr.market_table, hh.rows, ...
                                    pr.parameter_table, y, options, extra{:});
        G = zeros(numel(model), c);
        for j = 1:c
          h = 1e-5 * max(1, abs(x(j)));
          e = zeros(size(x));
          e(j) = h;
          G(:, j) = (moments_at(x + e) - moments_at(x - e)) / (2 * h);
        end
        psi = zeros(mk.M, c);
        info_x = zeros(c);
        for k = 1:mk.M
          rows = at(k) + 1:at(k + 1);
          psi(k, :) = (G(rows, :)' * (W{k} * r(rows)))';
          info_x += G(rows, :)' * W{k} * G(rows, :);
        end
        psi = psi / info_x;   % each market's part of x - x0: its score through the inverse information
      end
      est = regress_mean_utilities(est, mk, pr, q_all, slope, Z_iv, opt, cov, c, order, invert, psi, caller);
      for m = find(invert(:))'
        est.markets(m).quality = reshape(est.parameters.quality{m}, size(markets(m).tau));
        for j = [1 2 3 6]
          if mk.daypart(m) || j != 6
            est.markets(m).(all_names{j}) = est.parameters.(all_names{j});
          end
        end
      end
    end
  end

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
  if ! est.readership
    printf('Maximum likelihood estimates of reader demand\n');
    printf('%d markets, %d households (types recorded for %.0f%%), log-likelihood %.4f\n', M, est.households, ...
           100 * est.type_recorded, est.loglik);
  else
    if est.households > 0
      printf('Maximum likelihood and minimum distance estimates of reader demand (%s weights)\n', est.weighting);
      printf('%d markets, %d households, %d readership moments, objective %.4f, J %.4f\n', M, est.households, ...
             est.moments, est.loglik, est.J);
    else
      printf('Minimum distance estimates of reader demand (%s weights)\n', est.weighting);
      if isnan(est.J_pvalue)
        printf('%d markets, %d readership moments, distance r''Wr %.4f\n', M, est.moments, est.J);
      else
        printf('%d markets, %d readership moments, J %.4f (%d degrees of freedom, p = %.3f)\n', M, est.moments, ...
               est.J, est.J_dof, est.J_pvalue);
      end
    end
  end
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
  if isfield(est, 'iv')
    f = est.iv.first_stage;
    if f.instruments > 0
      printf(['Mean utilities on covariates and price by 2SLS (%d papers, excluded instruments: %d): first-stage F %.2f, ' ...
              'robust F %.2f, partial R^2 %.3f\n'], f.observations, f.instruments, f.F, f.robust_F, f.partial_r2);
    else
      printf('Mean utilities on covariates and price by least squares (%d papers, no instruments)\n', f.observations);
    end
  end
  if ! isempty(est.fixed)
    printf('Held fixed: %s\n', strjoin(est.fixed, ', '));
  end
  if ! isempty(est.not_identified)
    printf('Not identified, held at the start: %s\n', strjoin(est.not_identified, ', '));
  end
end

% The other labellings of the types.  From market tabulations with inverted
% qualities the types enter only through each paper's utility gap between
% type 1 and type 0, d0 = beta_2 (tau 0) and d1 = beta_2 + beta_3 (tau 1);
% the moments' second-order terms in d (co-readership) are those of -d too,
% so the labellings (d0, d1), (-d0, -d1), (-d0, d1) and (d0, -d1) are told
% apart by higher-order terms, each with a local maximum of its own.  From
% the maximum in out (the nine results of estimation_mex) the three other
% labellings are started (all four from |d| 0.5 where d is near 0 or out is
% not a verified maximum), the best verified maximum kept, and again from
% there while one is higher.  label.gap is twice the objective's fall from
% the kept maximum to the best verified maximum of another labelling (with
% efficient weights a chi-square statistic; Inf when none has a maximum of
% its own), label.maxima those maxima's objectives (with one-step weights
% both measured with the efficient weights at the estimates), label.reflected true
% when the kept maximum came from another labelling.  The table of the
% starts stays that of out.
function [out, label] = search_labellings(run, out, pr)
  label = struct('gap', Inf, 'reflected', false, 'maxima', zeros(0, 1));
  rows = [find(pr.common == 4), find(pr.common == 5)];
  lo = pr.lower(rows);
  hi = pr.upper(rows);
  starts_table = out{9};
  first_info = out{3};
  close = @(a, b) abs(a - b) <= 1e-8 * (1 + abs(b));
  for round = 1:5
    if round == 5
      label.gap = NaN;  % still rising from labelling to labelling
      break;
    end
    x = out{1};
    d = [x(rows(1)); x(rows(1)) + x(rows(2))];
    % Near d = 0 (the types alike, where the moments are flat in d to first
    % order) or short of a verified maximum: every labelling, from |d| 0.5.
    small = abs(d) < 0.25;
    signs = [-1 -1; -1 1; 1 -1]';
    if any(small) || out{3}(1) != 1
      d(small) = 0.5;
      signs = [signs, [1; 1]];
    end
    Y = zeros(numel(x), 0);
    for sign = signs
      e = sign .* d;
      b = [e(1); e(2) - e(1)];
      if all(b(:) >= lo(:) & b(:) <= hi(:))
        y = x;
        y(rows) = b;
        Y(:, end + 1) = y;
      end
    end
    if isempty(Y)
      label.gap = NaN;
      break;
    end
    % Each labelling on its own, for its maximum's place.
    results = cell(1, columns(Y));
    for j = 1:columns(Y)
      results{j} = cell(1, 9);
      [results{j}{:}] = run(Y(:, j));
    end
    flags = cellfun(@(r) r{3}(1), results);
    values = cellfun(@(r) r{2}, results);
    pool = find(flags == 1);
    if isempty(pool)
      pool = 1:numel(values);
    end
    [~, j] = max(values(pool));
    alt = results{pool(j)};
    best_verified = out{3}(1) == 1;
    if (alt{3}(1) == 1 && ! best_verified) || ...
       (alt{3}(1) == 1 && alt{2} > out{2} && ! close(alt{2}, out{2}))
      out = alt;   % a higher maximum in another labelling: from there again
      label.reflected = true;
      continue;
    end
    % Verified maxima elsewhere in (beta_2, beta_3); equal objectives count
    % (rho 1/2 in every market makes the swapped types fit exactly as well).
    apart = cellfun(@(r) r{3}(1) == 1 && any(abs(r{1}(rows) - out{1}(rows)) > 1e-3 * (1 + abs(out{1}(rows)))), ...
                    results);
    others = sort(min(values(apart), out{2}), 'descend');
    others = others(:);
    if numel(others) > 1
      others = others([true; ! close(others(2:end), others(1:end - 1))]);
    end
    label.maxima = others;
    if ! isempty(label.maxima)
      label.gap = 2 * (out{2} - label.maxima(1));
    end
    break;
  end
  out{9} = starts_table;
  out{3}(6:7) = first_info(6:7);
end

% The blocks of a cell array, one after the other, each column by column.
function v = flat_blocks(W)
  v = cellfun(@(w) w(:), W(:), 'UniformOutput', false);
  v = vertcat(v{:}, zeros(0, 1));
end

% Each market's weights: the inverse of its moments' covariance.
function W = efficient_weights(S, count, caller)
  M = numel(count);
  W = cell(M, 1);
  at = 0;
  for k = 1:M
    m = count(k);
    Sk = reshape(S(at + 1:at + m * m), m, m);
    at += m * m;
    if m == 0
      W{k} = zeros(0, 0);
      continue;
    end
    [R, fail] = chol((Sk + Sk') / 2);
    if fail || min(abs(diag(R))) < 1e-9 * max(abs(diag(R)))
      error('newspaper:notIdentified', ['%s: market %d: the covariance of its readership moments is singular ' ...
             'at the first step''s estimates; use ''weighting'', ''one-step'''], caller, k);
    end
    Wk = R \ (R' \ eye(m));
    W{k} = (Wk + Wk') / 2;
  end
end

% The inverted mean utilities delta = quality + beta_0 - alpha*p + beta_1*tau
% + beta_me*morning (at the markets' values) regressed on a constant, tau,
% morning, the covariates and the price by two-stage least squares with the
% excluded instruments; standard errors clustered by market, plus the spread
% the estimated common parameters pass on through the inversion.
function est = regress_mean_utilities(est, mk, pr, q_all, slope, Z, opt, cov, c, order, invert, psi, caller)
  M = mk.M;
  P = sum(mk.n);
  theta = pr.theta;
  held = zeros(P, 1);
  market = repelem((1:M)', mk.n);
  for k = 1:M
    rows = mk.first(k) + 1:mk.first(k + 1);
    held(rows) = theta(k, 1) - theta(k, 2) * mk.price{k} + theta(k, 3) * mk.tau{k} + theta(k, 6) * mk.morning{k};
  end
  delta = q_all + held;
  % dq/dx of the estimated commons, paper by paper.
  D = zeros(P, c);
  for k = 1:M
    rows = mk.first(k) + 1:mk.first(k + 1);
    D(rows, :) = reshape(slope(mk.first(k) * c + (1:mk.n(k) * c)), mk.n(k), c);
  end
  names = {'beta_0', 'beta_1'};
  X = [ones(P, 1), mk.tau_all];
  if any(mk.daypart)
    names{end + 1} = 'beta_me';
    X = [X, mk.morning_all];
  end
  K = 0;
  cov_names = {};
  if ! isempty(Z)
    if ! iscell(Z) || numel(Z) != M
      error('newspaper:badOption', '%s: ''covariates'' should be a cell array of one matrix per market (papers x covariates)', caller);
    end
    K = columns(Z{1});
    for k = 1:M
      if ! (isnumeric(Z{k}) && isequal(size(Z{k}), [mk.n(k), K]) && all(isfinite(Z{k}(:))))
        error('newspaper:badOption', '%s: the covariates of market %d should be a %d x %d matrix of finite numbers', caller, k, mk.n(k), K);
      end
    end
    cov_names = opt.covariate_names;
    if isempty(cov_names)
      cov_names = arrayfun(@(j) sprintf('covariate_%d', j), 1:K, 'UniformOutput', false);
    end
    X = [X, vertcat(Z{:})];
    names = [names, cov_names(:)'];
  end
  exog = X;
  X = [X, mk.price_all];
  names{end + 1} = 'alpha';
  IV = zeros(P, 0);
  if ! isempty(opt.instruments)
    I = opt.instruments;
    if ! iscell(I) || numel(I) != M
      error('newspaper:badOption', '%s: ''instruments'' should be a cell array of one matrix per market (papers x instruments)', caller);
    end
    L = columns(I{1});
    for k = 1:M
      if ! (isnumeric(I{k}) && isequal(size(I{k}), [mk.n(k), L]) && all(isfinite(I{k}(:))))
        error('newspaper:badOption', '%s: the instruments of market %d should be a %d x %d matrix of finite numbers', caller, k, mk.n(k), L);
      end
    end
    IV = vertcat(I{:});
  end
  % The papers of the markets whose qualities are inverted.
  keep = invert(market);
  X = X(keep, :);
  exog = exog(keep, :);
  IV = IV(keep, :);
  delta_all = delta;
  delta = delta(keep);
  D = D(keep, :);
  price = mk.price_all(keep);
  first_row = cumsum([0; mk.n .* invert(:)]);
  P = sum(keep);
  Zf = [exog, IV];
  if isempty(IV)
    Zf = X;  % no instruments: the price is its own (least squares)
  end
  if rank(Zf) < columns(X) || rank(X) < columns(X)
    error('newspaper:notIdentified', '%s: the regression of the mean utilities has collinear regressors or too few instruments', caller);
  end
  A = Zf \ X;
  Xhat = Zf * A;
  B = Xhat' * X;
  b = B \ (Xhat' * delta);
  e = delta - X * b;
  % Each market's part of b - b0 by its mean utilities' residuals, a_k;
  % and of the commons, y_k = I^-1 score_k (psi, tabulations alone).
  scale = M / max(M - 1, 1);
  a = zeros(columns(X), M);
  for k = find(invert(:))'
    rows = first_row(k) + 1:first_row(k + 1);
    a(:, k) = B \ (Xhat(rows, :)' * e(rows));
  end
  Lop = B \ Xhat';
  LD = Lop * D;
  Vx = cov(1:c, 1:c);
  Vx(isnan(Vx)) = 0;
  Va = scale * (a * a');
  % b - b0 = sum of a_k + LD (x - x0).  The residuals' noise moves the commons
  % too (the moments are those of the same tabulations): with K the
  % regression of a on y across markets, a = K y + the rest, whose spread
  % R = Va - K Vy K' is kept, and Var(b) = R + (K + LD) Vx (K + LD)', the
  % commons' covariance (K + LD) Vx, positive semi-definite with Vx.
  K = zeros(columns(X), c);
  R = Va;
  if ! isempty(psi)
    y = psi';
    Vy = scale * (y * y');
    K = (scale * (a * y')) * pinv(Vy);
    R = Va - K * Vy * K';
  end
  [Q, Lam] = eig((R + R') / 2);
  R = Q * diag(max(diag(Lam), 0)) * Q';  % a spread, not below 0
  KL = K + LD;
  V = R + KL * Vx * KL';
  % alpha enters with a minus sign.
  flip = ones(numel(b), 1);
  flip(end) = -1;
  b = flip .* b;
  V = (flip * flip') .* V;
  C = (flip .* KL) * Vx;  % covariance with the commons, x's order
  se = sqrt(diag(V));
  first.instruments = columns(IV);
  first.observations = P;
  first.F = NaN;
  first.robust_F = NaN;
  first.partial_r2 = NaN;
  if ! isempty(IV)
    pi_u = Zf \ price;
    res_u = price - Zf * pi_u;
    res_r = price - exog * (exog \ price);
    L = columns(IV);
    first.F = ((res_r' * res_r - res_u' * res_u) / L) / (res_u' * res_u / (P - columns(Zf)));
    first.partial_r2 = 1 - (res_u' * res_u) / (res_r' * res_r);
    G = inv(Zf' * Zf);
    mz = zeros(columns(Zf));
    for k = find(invert(:))'
      rows = first_row(k) + 1:first_row(k + 1);
      u = Zf(rows, :)' * res_u(rows);
      mz += u * u';
    end
    Vpi = scale * G * mz * G;
    sel = columns(exog) + (1:L);
    p = pi_u(sel);
    first.robust_F = (p' * (Vpi(sel, sel) \ p)) / L;
    first.coefficients = p;
  end
  iv.names = names(:);
  iv.estimate = b;
  iv.se = se;
  iv.covariance = V;
  iv.first_stage = first;
  iv.residual = e;
  est.iv = iv;
  est.first_stage = first;
  % Into the table: the commons, then the regression's coefficients.
  est.names = [est.names; names(:)];
  est.estimate = [est.estimate; b];
  est.se = [est.se; se];
  est.robust_se = [est.robust_se; se];
  Vc = est.covariance;
  cross = zeros(numel(b), size(Vc, 1));  % the commons come first, then any qualities of the likelihood
  cross(:, 1:c) = C(:, order(1:c));
  est.covariance = [Vc, cross'; cross, V];
  est.robust_covariance = [est.robust_covariance, cross'; cross, V];
  est.covariance_names = [est.covariance_names; names(:)];
  for j = 1:numel(names)
    est.parameters.(names{j}) = b(j);
  end
  % Qualities net of the regression's terms in price, tau and morning.
  beta_me = 0;
  if any(mk.daypart)
    beta_me = b(3);
  end
  quality = cell(M, 1);
  if isfield(est.parameters, 'quality')
    quality = est.parameters.quality;
  end
  mean_utility = cell(M, 1);
  for k = find(invert(:))'
    rows = mk.first(k) + 1:mk.first(k + 1);
    mean_utility{k} = delta_all(rows);
    quality{k} = delta_all(rows) - (b(1) + b(2) * mk.tau{k} + beta_me * mk.morning{k} - b(end) * mk.price{k});
  end
  est.parameters.quality = quality;
  est.mean_utility = mean_utility;
end
