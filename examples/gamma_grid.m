% Newspaper prices over a grid of gamma_diff.
%
% Run: octave-cli --path build/octave --eval gamma_grid
%
% gamma_diff is the utility cost of reading two papers of different
% affiliation.  The larger it is, the fewer households combine a Democrat
% and a Republican paper.  Cover prices fall: a household now picks one side
% instead of reading both, so the papers compete harder for readers, and more
% readers are exclusive, which raises the advertising price that each reader
% brings in.  The market has two Democrat and two Republican papers, all
% papers of one affiliation of the same quality, so equilibrium solves for
% one price per affiliation and reports one row per affiliation
% (flag_fulloutput = 0).

tau     = [0 0 1 1];
quality = [0.4 0.4 0.2 0.2];
rho     = 0.45;
pbar    = 0.5;
gamma_diff = [0 0.3 0.6 0.9 1.2 1.5 2 3];
papers = [sum(tau == 0) sum(tau == 1)];   % papers of each affiliation

fprintf('Competitive cover prices and per-paper advertising prices, for each gamma_diff\n');
fprintf('(dollars per copy; shares of all households; profit in dollars per household)\n\n');
fprintf('             cover price     ad price       readership\n');
fprintf('gamma_diff  D paper R paper D paper R paper D paper R paper  reach  D and R  profit  exit\n');
for g = gamma_diff
  %        beta_0 alpha beta_1 beta_2 beta_3 gamma_same gamma_diff a_h  a_l  MC
  theta = [-1.0   2.5   -0.8   -0.2   1.6    1.2        g          0.50 0.25 0.20];
  [profit, price, ad_price, share, exit_flag] = equilibrium(tau, rho, theta, pbar, quality, 0, 0, 0, 0);
  % Demand at those prices: the share reading papers of both affiliations.
  [~, ~, ~, bundle_share, composition, ~, nonreaders] = demand(tau, rho, theta, price, quality, 0);
  mixed = any(composition == 1, 2) & any(composition == 2, 2);
  fprintf('%10.2f  %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f  %6.3f  %6.3f  %6.4f  %3d\n', g, price, ad_price, share(:, 3), ...
          1 - nonreaders(3), sum(bundle_share(mixed, 3)), papers * profit, exit_flag);
  if exit_flag ~= 1
    error('gamma_grid: no convergence at gamma_diff = %g', g);
  end
end
fprintf(['\nPrices and readership are those of each paper of one affiliation; "D and R"\n' ...
         'is the share of households that read papers of both affiliations; profit\n' ...
         'is the total of all four papers.\n']);
