% Household reading choices drawn from a newspaper market.
%
%   data = simulate_readers(markets, households)
%   [data, model] = simulate_readers(markets, households, 'seed', 1, ...)
%
% Draws households from each market at known parameters: a type (1 with
% probability rho, else 0), then the set of papers it reads with the model's
% logit probabilities at the market's cover prices (those of DEMAND and
% DAYPART_READERSHIP).  The result is what ESTIMATE_DEMAND takes.
%
% markets     a struct, or a struct array of markets, with the fields of
%             NEWSPAPER_MARKET (tau, morning for the time-of-day model, rho,
%             quality, beta_0, alpha, beta_1, beta_2, beta_3, beta_me,
%             gamma_same, gamma_diff, gamma_same_me; a_h, a_l and MC are not
%             read) and the cover prices in a field price (or the option
%             'price').  1 to 20 papers per market.
% households  the households of each market: one count for every market, or
%             one per market.
%
% Options (name/value pairs)
%   'seed'           whole number from 0 to 2^53 (default 1)
%   'type_recorded'  share of households whose type is recorded in the
%                    data, from 0 to 1 (default 1); the others get NaN
%   'price'          cell array of one price vector per market, in place of
%                    the field price
%   'threads'        worker threads; 0 (default) every core
%   'form'           'households' (default): the households' reading
%                    choices; 'readership': the market tabulation alone (the
%                    'readership' of ESTIMATE_DEMAND)
%
% data        struct array, one element per market:
%   reads          H x n logical: true where the household reads the paper
%   type           H x 1: 0, 1, or NaN where not recorded
%   weight         H x 1 ones (survey weights)
%   share          n x 1: the share of the households drawn reading each paper
%   reach          the share reading any paper
%   co_readership  n x n: the share reading both papers (the diagonal: share)
%             With 'form', 'readership': share, reach, co_readership (empty
%             for a market of one paper) and households (the survey size).
% model       struct array: share, reach and co_readership of the model
%             itself (the population the households are drawn from)
%
% The draws are the same on every machine and for any thread count: they
% come from a counter-based generator, SplitMix64 over (seed, market,
% household, stream), never from a library distribution.  Household h of
% market k under seed S takes the uniform numbers
%   u(s) = (mix(mix(mix(mix(S) ^ (k - 1)) ^ (h - 1)) ^ s) >> 11) * 2^-53,
% mix the SplitMix64 step (add 0x9e3779b97f4a7c15, then xor-shift 30,
% multiply by 0xbf58476d1ce4e5b9, xor-shift 27, multiply by
% 0x94d049bb133111eb, xor-shift 31): u(0) < rho gives type 1, u(1) picks the
% reading set by inverting the type's cumulative probabilities over the
% reading sets (ordered as DEMAND orders them: by size, then
% lexicographically), u(2) < type_recorded records the type.  A household's
% draws do not depend on how many households or markets are drawn after it.
%
% Example
%   m = newspaper_market('tau', [0 1], 'quality', [0.6 0.4], 'rho', 0.45, ...
%       'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, ...
%       'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, ...
%       'a_l', 0.25, 'MC', 0.2);
%   m.price = [0.3; 0.3];
%   [data, model] = simulate_readers(m, 1000, 'seed', 7);
%   [data.share, model.share]     % the households drawn against the model
%
% See also ESTIMATE_DEMAND, DEMAND_LIKELIHOOD, NEWSPAPER_MARKET, DEMAND.

%!shared m
%! m = struct('tau', [0 1 1], 'quality', [0.6 0.4 0.1], 'rho', 0.45, 'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, ...
%!     'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, 'price', [0.3 0.3 0.25]);
%!test
%! % The same seed gives the same households; the first 100 of 1000 are those of 100.
%! [a, model] = simulate_readers(m, 1000, 'seed', 3);
%! b = simulate_readers(m, 100, 'seed', 3, 'threads', 1);
%! assert(a.reads(1:100, :), b.reads);
%! assert(a.type(1:100), b.type);
%! assert(islogical(a.reads) && size(a.reads, 2) == 3);
%! assert(a.co_readership(1, 1), a.share(1));
%! assert(abs(a.share - model.share) < 0.05);
%!error id=newspaper:badMarket simulate_readers(rmfield(m, 'price'), 10)
%!error id=newspaper:badOption simulate_readers(m, 10, 'seed', -1)

function [data, model] = simulate_readers(markets, households, varargin)
  caller = 'simulate_readers';
  if nargin < 2
    error('newspaper:badOption', '%s: the markets and the number of households are needed', caller);
  end
  opt = estimation_steps('options', struct('seed', 1, 'type_recorded', 1, 'price', [], 'threads', 0, 'form', 'households'), ...
                         varargin, caller);
  if ! (ischar(opt.form) && any(strcmpi(opt.form, {'households', 'readership'})))
    error('newspaper:badOption', '%s: ''form'' should be ''households'' or ''readership''', caller);
  end
  needs = {'quality', 'beta_0', 'alpha', 'beta_1', 'beta_2', 'beta_3', 'gamma_same', 'gamma_diff'};
  mk = estimation_steps('markets', markets, opt.price, caller, needs);
  M = mk.M;
  for k = find(mk.daypart)'
    if any(isnan(mk.theta(k, [6 9])))
      error('newspaper:badMarket', '%s: market %d: beta_me and gamma_same_me are needed in the time-of-day model', caller, k);
    end
  end
  if ! (isnumeric(households) && isreal(households) && (isscalar(households) || numel(households) == M) && ...
        all(households(:) >= 0 & households(:) == floor(households(:)) & households(:) < 2^32))
    error('newspaper:badOption', '%s: households should be a whole number, or one per market', caller);
  end
  if isscalar(households)
    households = repmat(households, M, 1);
  end
  s = opt.seed;
  if ! (isnumeric(s) && isscalar(s) && isreal(s) && s >= 0 && s <= 2^53 && s == floor(s))
    error('newspaper:badOption', '%s: ''seed'' should be a whole number from 0 to 2^53', caller);
  end
  r = opt.type_recorded;
  if ! (isnumeric(r) && isscalar(r) && isreal(r) && r >= 0 && r <= 1)
    error('newspaper:badOption', '%s: ''type_recorded'' should be a share, from 0 to 1', caller);
  end
  t = opt.threads;
  if ! (isnumeric(t) && isscalar(t) && isreal(t) && t >= 0 && t <= 4096 && t == floor(t))
    error('newspaper:badOption', '%s: ''threads'' should be a whole number, 0 for every core', caller);
  end
  [type, mask, share, co, reach] = estimation_mex(1, mk.n, [mk.tau_all, mk.morning_all, mk.quality_all, mk.price_all], ...
      [double(mk.daypart), mk.rho, mk.theta], double(households(:)), double(s), double(r), double(t));

  first = cumsum([0; households(:)]);
  square = cumsum([0; mk.n .^ 2]);
  cells = cell(1, M);
  data = struct('reads', cells, 'type', cells, 'weight', cells, 'share', cells, 'reach', cells, 'co_readership', cells);
  model = struct('share', cells, 'reach', cells, 'co_readership', cells);
  for k = 1:M
    n = mk.n(k);
    rows = first(k) + 1:first(k + 1);
    reads = mod(floor(mask(rows) ./ 2 .^ (n - 1:-1:0)), 2) > 0;
    H = numel(rows);
    data(k).reads = reshape(reads, H, n);
    data(k).type = type(rows);
    data(k).weight = ones(H, 1);
    if H > 0
      data(k).share = mean(reads, 1)';
      data(k).reach = mean(any(reads, 2));
      data(k).co_readership = double(reads)' * double(reads) / H;
    else
      data(k).share = nan(n, 1);
      data(k).reach = NaN;
      data(k).co_readership = nan(n, n);
    end
    model(k).share = share(mk.first(k) + 1:mk.first(k + 1));
    model(k).reach = reach(k);
    model(k).co_readership = reshape(co(square(k) + 1:square(k + 1)), n, n);
  end
  if strcmpi(opt.form, 'readership')
    % The tabulation of the households drawn: no co-readership for one paper.
    agg = struct('share', {data.share}, 'reach', {data.reach}, 'co_readership', {data.co_readership}, ...
                 'households', num2cell(households(:))');
    for k = find(mk.n' == 1)
      agg(k).co_readership = [];
      model(k).co_readership = [];
    end
    data = agg;
  end
  data = reshape(data, size(markets));
  model = reshape(model, size(markets));
end
