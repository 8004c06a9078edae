function [markets, price, share] = post_market_family(M, sizes, daypart_every)
% POST_MARKET_FAMILY  Newspaper markets with observed prices and readership, for tests and benchmarks.
%
%   [markets, price, share] = post_market_family(M, sizes, daypart_every)
%
% M markets; market t has sizes(1 + mod(t, numel(sizes))) papers, and every
% daypart_every-th market is of the time-of-day model. Qualities, rho,
% affiliations, mornings, prices and readership strictly inside (0, 1) come
% from one deterministic sequence, the same on every run.
  draw = @(k) mod(k * 0.6180339887498949 + 0.1, 1);
  base = struct('tau', [], 'morning', [], 'rho', 0.45, 'quality', [], 'beta_0', -1.0, 'alpha', 2.5, ...
                'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, 'beta_me', 0, 'gamma_same', 1.2, ...
                'gamma_diff', 0.6, 'gamma_same_me', 0, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0);
  markets = repmat(base, M, 1);
  price = cell(M, 1); share = cell(M, 1);
  k = 0;
  for t = 1:M
    n = sizes(1 + mod(t, numel(sizes)));
    m = base;
    m.tau = double(draw(k + (1:n)) > 0.5); k += n;
    m.quality = -0.6 + 1.4 * draw(k + (1:n)); k += n;
    m.rho = 0.3 + 0.3 * draw(k + 1); k += 1;
    if mod(t, daypart_every) == 0
      m.morning = double(draw(k + (1:n)) > 0.4); k += n;
      m.beta_me = 0.3;
      m.gamma_same_me = 0.5;
    end
    markets(t) = m;
    price{t} = 0.2 + 0.3 * draw(k + (1:n)); k += n;
    share{t} = 0.05 + 0.4 * draw(k + (1:n)); k += n;
  end
end
