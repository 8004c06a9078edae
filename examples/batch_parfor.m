% Many newspaper markets with MATLAB's parfor (not tested).
%
% MATLAB's Parallel Computing Toolbox: one chunk of markets per parfor
% iteration, each one batch_equilibrium call on one thread of its worker.
% NOT TESTED: this project's machines have no MATLAB. Build the MEX files
% with build_mex first (addpath toolbox; build_mex), on every worker's path.
M = 20000;
s = study_markets(M, 4);
K = 64;
edges = round(linspace(0, M, K + 1));
results = cell(K, 1);
parfor k = 1:K
  results{k} = batch_equilibrium(markets_part(s, edges(k) + 1, edges(k + 1)), 'pbar', 0.2, 'threads', 1);
end
price = cell2mat(cellfun(@(r) r.price, results, 'UniformOutput', false));
fprintf('%d markets solved in %d parfor chunks\n', M, K);
