% A merger of the two papers of a newspaper town.
%
% Run: octave-cli --path build/octave --eval merger
%
% Before the merger each paper sets its own cover price (competitive pricing)
% and sells its own advertising.  After it, one owner sets both cover prices
% to maximize joint profit; in a second step it also sells advertising jointly.
% The plug-ins' joint regime gives every paper of the market one owner, so
% the market here has just the two merging papers.  Consumer surplus is the
% logit inclusive value, log(sum over reading sets of exp(utility)) / alpha,
% computed from the reading-set utilities that demand reports; it is defined
% up to a constant, so only its changes carry meaning.

names   = {'Courier (D)', 'Gazette (R)'};
tau     = [0 1];
quality = [0.6 0.4];
rho     = 0.45;
alpha   = 2.5;
%        beta_0 alpha beta_1 beta_2 beta_3 gamma_same gamma_diff a_h  a_l  MC
theta = [-1.0   alpha -0.8   -0.2   1.6    1.2        0.6        0.50 0.25 0.20];
pbar = 0.5;

cases = {'Before: competitive prices, own advertising', ...
         'Merged: joint cover prices, own advertising', ...
         'Merged: joint cover prices, joint advertising'};
flags = [0 0; 1 0; 1 1];     % [flag_price_collusion flag_ad_collusion]
price = zeros(2, 3); ad = zeros(2, 3); share = zeros(2, 3); profit = zeros(2, 3);
reach = zeros(1, 3); both = zeros(1, 3); surplus = zeros(1, 3);
for c = 1:3
  [profit(:, c), price(:, c), ad(:, c), S, exit_flag] = ...
      equilibrium(tau, rho, theta, pbar, quality, 0, flags(c, 1), flags(c, 2), 1);
  if exit_flag ~= 1
    error('merger: "%s" did not converge (exit flag %d)', cases{c}, exit_flag);
  end
  share(:, c) = S(:, 3);
  [~, ~, ~, bundle_share, ~, utility, nonreaders] = demand(tau, rho, theta, price(:, c), quality, 1);
  reach(c) = 1 - nonreaders(3);
  both(c) = bundle_share(end, 3);               % the last reading set holds every paper
  cs_type = log(sum(exp(utility), 1)) / alpha;  % consumer surplus of each household type
  surplus(c) = (1 - rho) * cs_type(1) + rho * cs_type(2);
end

fprintf('Merger of the two papers of a town (dollars per copy; shares of households;\n');
fprintf('profit and surplus in dollars per household)\n\n');
fprintf('%-31s %12s %12s %12s\n', '', 'Before', 'Merged', 'Merged,');
fprintf('%-31s %12s %12s %12s\n', '', '', '(prices)', 'joint ads');
rows_ = {'Cover price', price; 'Advertising price', ad; 'Readership', share; 'Profit', profit};
for k = 1:size(rows_, 1)
  for i = 1:2
    fprintf('%-31s %12.4f %12.4f %12.4f\n', [rows_{k, 1} ', ' names{i}], rows_{k, 2}(i, :));
  end
end
fprintf('%-31s %12.4f %12.4f %12.4f\n', 'Reach (reads any paper)', reach);
fprintf('%-31s %12.4f %12.4f %12.4f\n', 'Reads both papers', both);
fprintf('%-31s %12.4f %12.4f %12.4f\n', 'Total profit', sum(profit, 1));
fprintf('%-31s %12.4f %12.4f %12.4f\n', 'Consumer surplus', surplus);
fprintf('%-31s %12.4f %12.4f %12.4f\n', 'Total surplus', surplus + sum(profit, 1));

fprintf('\nChange from before the merger\n');
for c = 2:3
  fprintf('  %s:\n', cases{c});
  fprintf('    cover prices %+.1f%% and %+.1f%%, readership %+.1f%% and %+.1f%%,\n', ...
          100 * (price(:, c) ./ price(:, 1) - 1), 100 * (share(:, c) ./ share(:, 1) - 1));
  fprintf('    total profit %+.4f, consumer surplus %+.4f, total surplus %+.4f per household\n', ...
          sum(profit(:, c)) - sum(profit(:, 1)), surplus(c) - surplus(1), ...
          surplus(c) + sum(profit(:, c)) - surplus(1) - sum(profit(:, 1)));
end
