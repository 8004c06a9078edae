function r = batch_demand(markets, price, varargin)
% Reader demand of many newspaper markets in one call.
%
%   r = batch_demand(markets, price)
%   r = batch_demand(markets, price, 'by_affiliation', 1, ...
%                    'reading_sets', 1, 'threads', 4)
%
% Evaluates every market as the demand plug-ins evaluate one (DEMAND for a
% plain market, DAYPART_READERSHIP for a time-of-day market), with
% bit-identical results, on a pool of threads inside the call. Each market is
% checked by its plug-in's rules; a refused market gets NaN results, an
% identifier and a message, as batch_equilibrium describes; the others are
% evaluated.
%
% markets: a struct array or a stacked struct, as for batch_equilibrium (the
% advertising parameters a_h, a_l and MC are required there too, but do not
% enter demand).
%
% price, the plug-ins' pbar of each market:
%   one price per paper (default): a cell array with an n-vector per market;
%     stacked form: a P-vector, one per paper row; one numeric vector for
%     every market when all have its length.
%   'by_affiliation', 1: [price of tau-0 papers, price of tau-1 papers] per
%     market: a cell array of 2-vectors, an M x 2 matrix, or one 2-vector
%     for all.
%
% Options (names in any case): 'by_affiliation' (0 default, 1), 'reading_sets'
% (0 default; 1 adds the per-reading-set results, 2^n - 1 rows per market),
% 'threads' (a whole number; 0: every core).
%
% r, in the form of markets:
%   struct array: r(k).reach_tau0, .reach_tau1 (2 x 1), .paper_share (n x 3),
%     .nonreader_share (3 x 1), with 'reading_sets' also .bundle_share
%     ((B-1) x 3), .bundle_composition ((B-1) x n), .bundle_utility (B x 2); and
%     .exit_flag (1, or NaN for a market refused), .identifier and .message.
%   stacked: r.market (P x 1), r.paper_share (P x 3); per market r.reach_tau0,
%     r.reach_tau1 (M x 2: type 0, type 1), r.nonreader_share (M x 3),
%     r.exit_flag (M x 1), r.identifier and r.message (M x 1 cells); with
%     'reading_sets' also r.bundle_market and r.bundle_share,
%     r.bundle_composition (zero beyond a market's papers), and
%     r.utility_market, r.bundle_utility. A refused market has no reading sets.
%
% A refused market's identifier is the plug-in's (newspaper:demand:badArgument,
% newspaper:daypart_readership:badArgument) with its console lines as message;
% newspaper:outOfMemory when it cannot fit (the reading sets are results: they
% take the memory the call may take in the order of the markets);
% newspaper:badMarket when a field cannot be read.
%
% See help demand for the meaning of each result.
%
% See also DEMAND, DAYPART_READERSHIP, MARKET_DEMAND, BATCH_EQUILIBRIUM.

  pk = batch_pack_markets(markets, 'batch_demand');
  M = pk.M;
  opt = batch_options(struct('by_affiliation', 0, 'reading_sets', 0, 'threads', 0), varargin, 'batch_demand');
  for f = {'by_affiliation', 'reading_sets'}
    v = opt.(f{1});
    if ~(isscalar(v) && (isnumeric(v) || islogical(v)) && (v == 0 || v == 1))
      error('newspaper:batch_option', 'batch_demand: %s should be 0 or 1.', f{1});
    end
    opt.(f{1}) = double(v);
  end
  by_affiliation = opt.by_affiliation;
  [p, price_length] = pack_price(price, pk, by_affiliation);
  refused = pk.market(:, 1) == 1;
  if any(refused)
    owner = repelem((1:M)', price_length);
    p = p(~refused(owner));
    price_length(refused) = 0;
  end
  flags = repmat(1 - by_affiliation, M, 1);

  [r0, r1, share, bshare, comp, util, nonreader, flag, rows, text, text_length, id_text, id_length] = ...
      newspaper_batch(1, pk.num_paper, pk.paper, pk.market, reshape(p, [], 1), price_length, flags, ...
                      [opt.threads, opt.reading_sets]);
  message = split_text(text, text_length);
  message(refused) = pk.message(refused);
  identifier = split_text(id_text, id_length);
  identifier(refused) = {'newspaper:badMarket'};
  sets = opt.reading_sets == 1;

  if pk.stacked
    r.market = pk.paper_of;
    r.paper_share = share;
    r.reach_tau0 = r0;
    r.reach_tau1 = r1;
    r.nonreader_share = nonreader;
    r.exit_flag = flag;
    r.identifier = identifier;
    r.message = message;
    if sets
      r.bundle_market = repelem((1:M)', rows);
      r.bundle_share = bshare;
      r.bundle_composition = comp;
      r.utility_market = repelem((1:M)', rows + (rows > 0));
      r.bundle_utility = util;
    end
    return
  end
  shape = @(c) reshape(c, pk.dims);
  columns = @(v) shape(mat2cell(v.', size(v, 2), ones(1, M)));
  r = struct('reach_tau0', columns(r0), 'reach_tau1', columns(r1), ...
             'paper_share', shape(mat2cell(share, pk.num_paper, 3)), ...
             'nonreader_share', columns(nonreader), 'exit_flag', shape(num2cell(flag)), ...
             'identifier', shape(identifier), 'message', shape(message));
  if sets
    b = mat2cell(bshare, rows, 3);
    c = mat2cell(comp, rows, size(comp, 2));
    u = mat2cell(util, rows + (rows > 0), 2);
    for k = 1:M
      c{k} = c{k}(:, 1:pk.num_paper(k) * (rows(k) > 0));
    end
    [r.bundle_share] = deal(b{:});
    [r.bundle_composition] = deal(c{:});
    [r.bundle_utility] = deal(u{:});
  end
end

function [p, price_length] = pack_price(price, pk, by_affiliation)
  M = pk.M;
  if iscell(price)
    if numel(price) ~= M
      error('newspaper:batch_option', 'batch_demand: a cell array of prices should have one entry per market.');
    end
    c = price(:);
    if ~all(cellfun('isclass', c, 'double') & cellfun('isreal', c))
      error('newspaper:batch_option', 'batch_demand: every price should be real double values.');
    end
    price_length = cellfun('prodofsize', c);
    for k = find(cellfun('size', c, 1) ~= 1)'
      c{k} = reshape(c{k}, 1, []);
    end
    p = [c{:}];
    return
  end
  if ~isa(price, 'double') || ~isreal(price)
    error('newspaper:batch_option', 'batch_demand: the prices should be real double values.');
  end
  if by_affiliation && isequal(size(price), [M, 2])
    p = reshape(price.', [], 1);
    price_length = 2 * ones(M, 1);
  elseif pk.stacked && ~by_affiliation && numel(price) == pk.P
    p = price(:);
    price_length = pk.num_paper;
  elseif isvector(price) || isempty(price)
    % One vector for every market.
    p = repmat(price(:), M, 1);
    price_length = numel(price) * ones(M, 1);
  else
    error('newspaper:batch_option', 'batch_demand: see help batch_demand for the forms of price.');
  end
end

%!shared m, theta
%! m = struct('tau', {[0 1], [0 1 1]}, 'rho', 0.45, 'quality', {[0.6 0.4], [0.6 0.4 0.2]}, ...
%!            'beta_0', -1, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
%!            'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%! theta = [-1 2.5 -0.8 -0.2 1.6 1.2 0.6 0.5 0.25 0.2];
%!test
%! % Each market as the demand plug-in evaluates it alone, bit for bit.
%! price = {[0.3 0.35], [0.3 0.35 0.3]};
%! r = batch_demand(m, price, 'reading_sets', 1);
%! for k = 1:2
%!   [r0, r1, S, sb, comp, u, nr] = demand(m(k).tau, 0.45, theta, price{k}, m(k).quality, 1);
%!   assert(isequal({r(k).reach_tau0, r(k).reach_tau1, r(k).paper_share, r(k).bundle_share, ...
%!                   r(k).bundle_composition, r(k).bundle_utility, r(k).nonreader_share}, ...
%!                  {r0, r1, S, sb, comp, u, nr}));
%!   assert(r(k).exit_flag, 1);
%! end
%!test
%! % Prices by affiliation: one price for the tau-0 papers, one for tau 1.
%! r = batch_demand(m, [0.3 0.35], 'by_affiliation', 1);
%! [~, ~, S] = demand(m(2).tau, 0.45, theta, [0.3 0.35], m(2).quality, 0);
%! assert(isequal(r(2).paper_share, S));
%!test
%! % A refused market: NaN, the plug-in's identifier; the other evaluated.
%! r = batch_demand(m, {[0.3 0.35 0.4], [0.3 0.35 0.3]});
%! assert(isnan(r(1).exit_flag) && strcmp(r(1).identifier, 'newspaper:demand:badArgument'));
%! assert(r(2).exit_flag, 1);
