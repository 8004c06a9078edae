% SE_TOWNS  The towns of the standard-error scripts: M towns of 2 to 5 papers.
%
%   [markets, Z, truth] = se_towns(M)
%
% Quality 0.5 * local_news + 0.3 * pages (two covariates, Z{k} per town),
% costs that differ by town, cover prices (field price) at the competitive
% equilibrium of the true parameters (truth, by name).  Seeded: the same towns
% in every call.
function [markets, Z, truth] = se_towns(M)
  truth = struct('beta_0', -1.0, 'alpha', 2.5, 'beta_1', -0.6, 'beta_2', -0.3, 'beta_3', 1.2, ...
                 'gamma_same', 1.0, 'gamma_diff', 0.5, 'local_news', 0.5, 'pages', 0.3);
  names = fieldnames(truth)';
  state = rand('seed');
  rand('seed', 42);
  list = cell(1, M);
  Z = cell(1, M);
  for k = 1:M
    n = 2 + mod(k - 1, 4);
    Z{k} = [rand(n, 1), 2 * rand(n, 1)];
    m = struct('tau', double(rand(1, n) < 0.5), 'rho', 0.3 + 0.3 * rand(), ...
               'quality', (Z{k} * [truth.local_news; truth.pages])');
    for f = names(1:7)
      m.(f{1}) = truth.(f{1});
    end
    m.a_h = 0.5;
    m.a_l = 0.25;
    m.MC = 0.1 + 0.3 * rand();
    e = cost_equilibrium(m);
    m.price = e.price';
    list{k} = m;
  end
  rand('seed', state);
  markets = [list{:}];
end
