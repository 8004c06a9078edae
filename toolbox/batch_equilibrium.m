function r = batch_equilibrium(markets, varargin)
% Equilibrium prices of many newspaper markets in one call.
%
%   r = batch_equilibrium(markets)
%   r = batch_equilibrium(markets, 'price_collusion', 1, 'ad_collusion', 1, ...)
%   r = batch_equilibrium(markets, 'owner', o, 'ad_group', g, ...)
%
% Solves (or, with 'exogenous', evaluates) every market as the equilibrium
% plug-ins solve one (EQUILIBRIUM for a plain market, DAYPART_PRICING for a
% time-of-day market), with bit-identical results, on a pool of threads
% inside the call. Each market is checked by its plug-in's rules; one that the
% plug-in would refuse, that cannot fit in memory, or whose fields cannot be
% read gets NaN results, an identifier and a message; the others are solved.
%
% markets, one of two forms:
%   a struct array, one element per market, with fields tau, rho, quality,
%     beta_0, alpha, beta_1, beta_2, beta_3, gamma_same, gamma_diff, a_h, a_l,
%     MC, and for the time-of-day model morning, beta_me, gamma_same_me (a
%     market with a nonempty morning is a time-of-day market; the two models
%     mix freely). Each vector has one value per paper, each other field one
%     number (logical and integer values are taken as numbers). Other fields
%     are ignored.
%   a stacked struct: one struct whose field market (P-vector) gives the
%     market number 1, 2, ..., M of each paper row, in order; tau, quality
%     (and morning) are P-vectors; rho and each parameter are one number for
%     all markets or an M-vector. With a morning field every market is a
%     time-of-day market, unless a field daypart (one 0 or 1, or M of them)
%     says which are. The fastest form for large studies: nothing to unpack.
%
% Name/value options (each one value for all markets, or one per market):
%   'price_collusion'  0 (default): competitive cover prices; 1: one owner
%                      sets all
%   'ad_collusion'     0 (default): an advertising price per paper; 1: one
%                      joint price
%   'exogenous'        0 (default): solve; 1: evaluate the market at pbar
%   'full_output'      1 (default): a row per paper; 0: a row per affiliation
%                      (plain model)
%   'pbar'             the start prices (the prices with 'exogenous' 1) of
%                      each market, as the plug-ins read pbar: a scalar for
%                      every market; or one per market (a numeric M-vector,
%                      or a cell array of scalars or vectors of one value per
%                      paper); one vector for every market (of another length
%                      than M, e.g. the prices of a batch of one market);
%                      stacked form: also a P-vector, one per paper row.
%                      Default: each market's MC.
%   'threads'          worker threads, a whole number; 0 (default) every core
%                      the process may use
%   'owner', 'ad_group'  owner and advertising-group labels of each market's
%                      papers (a cell array of one vector, or cell array of
%                      text, per market; one vector for every market; stacked:
%                      one value per paper row): any ownership and any groups,
%                      joint operating agreements of some papers among them.
%                      With either, every market is solved as
%                      MARKET_EQUILIBRIUM solves it (bit for bit; 'pbar' is
%                      its start, the markets' MC its costs), and r has the
%                      fields of
%                      BATCH_COST_EQUILIBRIUM; 'price_collusion',
%                      'ad_collusion' and 'exogenous' must then be 0 and
%                      'full_output' 1.
% Option names may be written in any case. A bad option, or markets that
% cannot be read at all, end the call (newspaper:batch_option,
% newspaper:batch_markets).
%
% r, in the form of markets:
%   struct array (same size as markets): r(k).profit, .price, .ad_price
%     (rows x 1), .paper_share (rows x 3: type 0, type 1, all), .exit_flag,
%     as the plug-ins return them (rows: papers, or 2 affiliations), and
%     .identifier, .message.
%   stacked: one struct with r.market (R x 1, the market of each result row),
%     r.profit, r.price, r.ad_price (R x 1), r.paper_share (R x 3), and per
%     market r.exit_flag (M x 1), r.identifier and r.message (M x 1 cells).
%
% exit_flag is the plug-ins' (1: a verified equilibrium; see help equilibrium),
% or NaN for a market refused (its rows are NaN). identifier is '' for a market
% solved, whose message is '' or the plug-in's warning lines for it (a vector
% pbar with one quality per affiliation, more than 20 papers). A market
% refused has:
%   the plug-in's identifier (newspaper:equilibrium:badArgument,
%     newspaper:daypart_pricing:badArgument) and console lines, where the
%     plug-in would refuse its values (rho outside [0, 1] or NaN, a tau that
%     is no affiliation, a pbar of another length, a flag, the size limits);
%   newspaper:outOfMemory, with any warning lines, then "This call needs ...
%     of memory, but only ... is available (...)." when it cannot fit in what
%     the rest of the call leaves it (refused before it runs), or "Fail to
%     allocate heap memory for dynamic array." when an allocation failed;
%   newspaper:badMarket, and why, when a field cannot be read (text, a cell,
%     a complex value, a vector of the wrong length).
%
% Memory: the call as a whole keeps to the memory a single call may take
% (see "Memory" in README.md; NEWSPAPER_MEMORY_LIMIT included): its results,
% the host's copies of them and what the markets running at once hold. A
% call whose results alone do not fit ends with newspaper:outOfMemory.
%
% Results do not depend on the number of threads. Ctrl-C stops the batch within
% a second and returns nothing.
%
% See also EQUILIBRIUM, DAYPART_PRICING, MARKET_EQUILIBRIUM, BATCH_DEMAND,
% BATCH_COST_EQUILIBRIUM.

  opt = struct('price_collusion', 0, 'ad_collusion', 0, 'exogenous', 0, 'full_output', 1, 'pbar', [], ...
               'threads', 0, 'owner', [], 'ad_group', []);
  opt = batch_options(opt, varargin, 'batch_equilibrium');
  if ! (isempty(opt.owner) && isempty(opt.ad_group))
    % Any owners and groups: the one solve of market_equilibrium.
    fixed = {opt.price_collusion, opt.ad_collusion, opt.exogenous};
    if ! all(cellfun(@(v) isnumeric(v) && all(v(:) == 0), fixed)) || ! all(opt.full_output(:) == 1)
      error('newspaper:batch_option', ['batch_equilibrium: ''owner'' and ''ad_group'' take the place of ' ...
                                       '''price_collusion'' and ''ad_collusion''; with them ''exogenous'' ' ...
                                       'should be 0 and ''full_output'' 1.']);
    end
    args = {'owner', opt.owner, 'ad_group', opt.ad_group, 'threads', opt.threads};
    if ! isempty(opt.pbar)
      args(end + 1:end + 2) = {'start', opt.pbar};
    end
    r = batch_cost_equilibrium(markets, args{:});
    return;
  end
  pk = batch_pack_markets(markets, 'batch_equilibrium');
  M = pk.M;
  flags = zeros(M, 4);
  names = {'exogenous', 'price_collusion', 'ad_collusion', 'full_output'};
  for j = 1:4
    flags(:, j) = per_market(opt.(names{j}), M, names{j});
  end
  if isempty(opt.pbar)
    opt.pbar = pk.market(:, 15);  % MC
  end
  [price, price_length] = pack_pbar(opt.pbar, pk);
  [price, price_length] = drop_refused(price, price_length, pk);

  [profit, p, ad, share, flag, rows, text, text_length, id_text, id_length] = newspaper_batch(2, pk.num_paper, ...
      pk.paper, pk.market, price, price_length, flags, [opt.threads, 0]);
  from_packing = pk.market(:, 1) == 1;
  message = split_text(text, text_length);
  message(from_packing) = pk.message(from_packing);
  identifier = split_text(id_text, id_length);
  identifier(from_packing) = {'newspaper:badMarket'};

  if pk.stacked
    r.market = repelem((1:M)', rows);
    r.profit = profit;
    r.price = p;
    r.ad_price = ad;
    r.paper_share = share;
    r.exit_flag = flag;
    r.identifier = identifier;
    r.message = message;
  else
    cells = @(v) reshape(mat2cell(v, rows, size(v, 2)), pk.dims);
    r = struct('profit', cells(profit), 'price', cells(p), 'ad_price', cells(ad), ...
               'paper_share', cells(share), 'exit_flag', reshape(num2cell(flag), pk.dims), ...
               'identifier', reshape(identifier, pk.dims), 'message', reshape(message, pk.dims));
  end
end

function v = per_market(value, M, name)
  if ~isnumeric(value) && ~islogical(value) || ~(isscalar(value) || numel(value) == M)
    error('newspaper:batch_option', 'batch_equilibrium: %s should be one value, or one per market.', name);
  end
  v = double(value(:));
  if isscalar(v)
    v = repmat(v, M, 1);
  end
  if any(v ~= 0 & v ~= 1)
    error('newspaper:batch_option', 'batch_equilibrium: %s should be 0 or 1.', name);
  end
end

% pbar as the concatenated price vectors with their lengths.
function [price, price_length] = pack_pbar(pbar, pk)
  M = pk.M;
  if iscell(pbar)
    if numel(pbar) ~= M
      error('newspaper:batch_option', 'batch_equilibrium: a cell array pbar should have one entry per market.');
    end
    c = pbar(:);
    ok = cellfun('isclass', c, 'double') & cellfun('isreal', c);
    if ~all(ok)
      error('newspaper:batch_option', 'batch_equilibrium: every pbar should be real double values.');
    end
    price_length = cellfun('prodofsize', c);
    for k = find(cellfun('size', c, 1) ~= 1)'
      c{k} = reshape(c{k}, 1, []);
    end
    price = [c{:}].';
    if isempty(price)
      price = zeros(0, 1);
    end
    return
  end
  if ~isa(pbar, 'double') || ~isreal(pbar)
    error('newspaper:batch_option', 'batch_equilibrium: pbar should be real double values.');
  end
  if isscalar(pbar)
    price = repmat(pbar, M, 1);
    price_length = ones(M, 1);
  elseif pk.stacked && numel(pbar) == pk.P
    price = pbar(:);
    price_length = pk.num_paper;
  elseif numel(pbar) == M
    price = pbar(:);
    price_length = ones(M, 1);
  elseif isvector(pbar)
    % One vector for every market (as for a batch of one market).
    price = repmat(pbar(:), M, 1);
    price_length = numel(pbar) * ones(M, 1);
  else
    error('newspaper:batch_option', ['batch_equilibrium: pbar should be a scalar, one value per market, one ' ...
                                     'vector for every market, a cell array of one entry per market, or ' ...
                                     '(stacked markets) one value per paper row.']);
  end
end

% Markets refused while packing pass no prices.
function [price, price_length] = drop_refused(price, price_length, pk)
  refused = pk.market(:, 1) == 1;
  if any(refused)
    owner = repelem((1:pk.M)', price_length);
    price = price(~refused(owner));
    price_length(refused) = 0;
  end
  price = reshape(price, [], 1);
end

%!shared m, theta
%! m = struct('tau', {[0 1], [0 1 1]}, 'rho', 0.45, 'quality', {[0.6 0.4], [0.6 0.4 0.2]}, ...
%!            'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%!            'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%! theta = [-1 2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2];
%!test
%! % Each market as the equilibrium plug-in solves it alone, bit for bit, for
%! % competitive and joint pricing.
%! for collusion = 0:1
%!   r = batch_equilibrium(m, 'price_collusion', collusion);
%!   for k = 1:2
%!     [profit, price, ad_price, share, flag] = equilibrium(m(k).tau, 0.45, theta, 0.2, m(k).quality, 0, ...
%!                                                          collusion, 0, 1);
%!     assert(isequal({r(k).profit, r(k).price, r(k).ad_price, r(k).paper_share, r(k).exit_flag}, ...
%!                    {profit, price, ad_price, share, flag}));
%!   end
%! end
%!test
%! % The stacked form gives the struct array's rows, market by market.
%! s = struct('market', [1; 1; 2; 2; 2], 'tau', [0; 1; 0; 1; 1], 'quality', [0.6; 0.4; 0.6; 0.4; 0.2], ...
%!            'rho', 0.45, 'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%!            'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%! rs = batch_equilibrium(s);
%! r = batch_equilibrium(m);
%! assert(isequal(rs.price, [r(1).price; r(2).price]) && isequal(rs.market, [1; 1; 2; 2; 2]));
%!test
%! % A market the plug-in refuses gets NaN and the plug-in's identifier; the
%! % other is solved.
%! bad = m;
%! bad(1).rho = 2;
%! r = batch_equilibrium(bad);
%! assert(isnan(r(1).exit_flag) && all(isnan(r(1).price)));
%! assert(r(1).identifier, 'newspaper:equilibrium:badArgument');
%! assert(r(2).exit_flag, 1);
%!error id=newspaper:batch_option batch_equilibrium(m, 'price_collusion', 2)
