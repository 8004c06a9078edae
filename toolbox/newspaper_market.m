% A newspaper market as a checked struct of named fields.
%
%   market = newspaper_market('tau', tau, 'rho', rho, 'quality', quality, ...
%                             'beta_0', b0, 'alpha', a, ..., 'MC', mc)
%   market = newspaper_market(s)
%   market = newspaper_market(s, 'rho', 0.5, ...)
%
% Builds the market that MARKET_EQUILIBRIUM and MARKET_DEMAND take: from
% name/value pairs (names in any case), from a struct with these fields, or
% from a struct with some fields changed by name/value pairs.  Every field is
% checked; a fault ends the call with an error that names the field, under
% the identifier newspaper:badMarket.  The result has all sixteen fields, in
% this order, vectors as columns of doubles:
%
%   tau            n-vector  affiliation of each paper, 0 or 1 (n = 1 to 500,
%                            200 in the time-of-day model)
%   morning        n-vector  1 for a morning paper, 0 otherwise: the
%                            time-of-day model; [] (or absent) for the plain
%                            model
%   rho            scalar    share of type-1 households, from 0 to 1
%   quality        n-vector  quality term of each paper
%   beta_0         scalar    constant of the mean utility
%   alpha          scalar    utility lost per unit of price; positive
%   beta_1         scalar    term of a paper with tau 1
%   beta_2         scalar    term of a type-1 household
%   beta_3         scalar    type-1 household x tau-1 paper
%   beta_me        scalar    morning term (time-of-day model; 0 otherwise)
%   gamma_same     scalar    cost of a pair of papers of one affiliation
%   gamma_diff     scalar    cost of a pair of different affiliations
%   gamma_same_me  scalar    cost of a pair with one time of day (time-of-day
%                            model; 0 otherwise)
%   a_h            scalar    advertising value of an exclusive reader
%   a_l            scalar    advertising value of a shared reader
%   MC             scalar    marginal cost per reader
%
% The model is that of EQUILIBRIUM and DAYPART_PRICING: the mean utility of
% paper i for a household of type h is beta_0 - alpha*p(i) + beta_1*tau(i) +
% beta_2*h + beta_3*tau(i)*h + quality(i) [+ beta_me*morning(i)], and a
% reading set loses gamma_same, gamma_diff [and gamma_same_me] per pair.
%
% Values may be double, single, integer or logical (tau = logical([0 0 1 1])
% is fine); each number must be finite.  beta_me and gamma_same_me are
% required with 'morning' and must be absent, empty or 0 without it.  A struct
% field that is not one of these is left out, with the warning
% newspaper:unknownField; an unknown name in a name/value pair is an error.
%
% Example (the market of examples/newspaper_demo.m):
%   market = newspaper_market('tau', [0 0 1 1], 'quality', [0.6 0.2 0.4 0], ...
%       'rho', 0.45, 'beta_0', -1.0, 'alpha', 2.5, 'beta_1', -0.8, ...
%       'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%       'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%   day = newspaper_market(market, 'morning', [1 0 1 0], 'beta_me', 0.3, ...
%       'gamma_same_me', 0.5);      % the same market with times of day
%
% See also MARKET_EQUILIBRIUM, MARKET_DEMAND, COST_EQUILIBRIUM,
% MARKET_RESPONSES, EQUILIBRIUM, DEMAND.

%!shared market
%! market = newspaper_market('tau', [0 0 1 1], 'quality', [0.6 0.2 0.4 0], 'rho', 0.45, 'beta_0', -1.0, ...
%!     'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'gamma_same', 1.2, 'gamma_diff', 0.6, ...
%!     'a_h', 0.5, 'a_l', 0.25, 'MC', 0.2);
%!test
%! % Every field, in order; vectors as columns; the plain model's time-of-day terms zero.
%! assert(fieldnames(market)', {'tau', 'morning', 'rho', 'quality', 'beta_0', 'alpha', 'beta_1', 'beta_2', ...
%!     'beta_3', 'beta_me', 'gamma_same', 'gamma_diff', 'gamma_same_me', 'a_h', 'a_l', 'MC'});
%! assert(market.tau, [0; 0; 1; 1]);
%! assert(isempty(market.morning) && market.beta_me == 0 && market.gamma_same_me == 0);
%!test
%! % A struct with fields changed; logical values where a user passes them.
%! day = newspaper_market(market, 'morning', logical([1 0 1 0]), 'beta_me', 0.3, 'gamma_same_me', 0.5);
%! assert(day.morning, [1; 0; 1; 0]);
%! assert(isa(day.morning, 'double'));
%!error <market field 'rho' must be a share of households, from 0 to 1; it is 2> newspaper_market(market, 'rho', 2)
%!error id=newspaper:badMarket newspaper_market(market, 'alpha', -1)
%!error id=newspaper:badMarket newspaper_market(market, 'gama_same', 1)
%!error id=newspaper:badMarket newspaper_market(rmfield(market, 'MC'))
%!warning id=newspaper:unknownField newspaper_market(setfield(market, 'name', 'demo'));
