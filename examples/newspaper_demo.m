% Equilibrium prices of a newspaper market, four regimes.
%
% Run from the project root, with the folder of the MEX files on the path:
%   octave-cli --path build/octave --eval newspaper_demo    (or: ./run demo)
% In MATLAB or an Octave session: addpath('toolbox'), build_mex, then run
% examples/newspaper_demo.m.
%
% A city with four daily papers, two of each political affiliation, and two
% types of households.  The script solves for the equilibrium cover prices
% with competitive or joint (single-owner) pricing, and with advertising
% prices set per paper or jointly, in the plain model (equilibrium) and in the
% time-of-day model (daypart_pricing).  It ends with the demand reports
% (demand) at the competitive prices.

names   = {'Courier', 'Tribune', 'Gazette', 'Herald'};
tau     = [0 0 1 1];          % affiliation: 0 Democrat, 1 Republican
morning = [1 0 1 0];          % Courier and Gazette are morning papers
quality = [0.6 0.2 0.4 0.0];  % quality term of each paper's utility
rho     = 0.45;               % share of type-1 (Republican-leaning) households

beta_0 = -1.0;  alpha = 2.5;        % constant; utility lost per dollar of price
beta_1 = -0.8;                      % Republican paper, for any household
beta_2 = -0.2;  beta_3 = 1.6;       % type-1 household; type 1 x Republican paper
gamma_same = 1.2;  gamma_diff = 0.6;  % cost of a second paper: same / other affiliation
a_h = 0.50;  a_l = 0.25;            % ad value of an exclusive / a shared reader ($)
MC = 0.20;                          % cost per copy ($)
beta_me = 0.3;  gamma_same_me = 0.5;  % time-of-day model: morning term; same-time pair cost

theta     = [beta_0 alpha beta_1 beta_2 beta_3 gamma_same gamma_diff a_h a_l MC];
theta_day = [beta_0 alpha beta_1 beta_2 beta_3 beta_me gamma_same gamma_diff gamma_same_me a_h a_l MC];
pbar = 0.5;                   % start price of the solver, $ per copy

affiliation = {'Democrat', 'Republican'};
daytime = {'evening', 'morning'};
fprintf('A newspaper market: %d papers, %.0f%% of households of type 1\n\n', numel(names), 100 * rho);
fprintf('  Paper     Affiliation  Time of day  Quality\n');
for i = 1:numel(names)
  fprintf('  %-9s %-12s %-12s %5.2f\n', names{i}, affiliation{tau(i) + 1}, daytime{morning(i) + 1}, quality(i));
end
fprintf(['\nPrices, advertising prices and costs are in dollars per copy.  Readership\n' ...
         'is the share of all households that read the paper; profit is in dollars\n' ...
         'per household of the market, (price + ad price - cost) x readership.\n' ...
         'In the "All papers" line a household that reads two papers counts twice;\n' ...
         'reach counts every household that reads at least one paper once.\n']);

regimes = {'competitive cover prices, advertising prices per paper'
           'competitive cover prices, joint advertising price'
           'joint cover prices (one owner), advertising prices per paper'
           'joint cover prices (one owner), joint advertising price'};
flags = [0 0; 0 1; 1 0; 1 1];   % [flag_price_collusion flag_ad_collusion]
models = {'Plain model (equilibrium)', 'Time-of-day model (daypart_pricing)'};
summary = zeros(4, 4, 2);       % regime x [mean price, reach, readership, profit] x model
exit_flags = zeros(4, 2);

for model = 1:2
  fprintf('\n%s\n%s\n', models{model}, repmat('=', 1, numel(models{model})));
  for r = 1:4
    pc = flags(r, 1);  ac = flags(r, 2);
    if model == 1
      [profit, price, ad_price, share, exit_flag] = ...
          equilibrium(tau, rho, theta, pbar, quality, 0, pc, ac, 1);
      [~, ~, ~, ~, ~, ~, nonreaders] = demand(tau, rho, theta, price, quality, 1);
    else
      [profit, price, ad_price, share, exit_flag] = ...
          daypart_pricing(tau, morning, rho, theta_day, pbar, quality, 0, pc, ac);
      [~, ~, ~, ~, ~, ~, nonreaders] = daypart_readership(tau, morning, rho, theta_day, price, quality, 1);
    end
    if exit_flag == 1
      status = 'verified equilibrium';
    else
      status = 'no verified equilibrium';
    end
    fprintf('\n%d. %s   [exit flag %d: %s]\n', r, regimes{r}, exit_flag, status);
    fprintf('  Paper       Price  Ad price  Readership  Profit\n');
    for i = 1:numel(names)
      fprintf('  %-9s  %6.3f  %7.3f  %10.3f  %6.4f\n', names{i}, price(i), ad_price(i), share(i, 3), profit(i));
    end
    reach = 1 - nonreaders(3);
    fprintf('  All papers                   %10.3f  %6.4f\n', sum(share(:, 3)), sum(profit));
    fprintf('  Reach                        %10.3f\n', reach);
    summary(r, :, model) = [mean(price) reach sum(share(:, 3)) sum(profit)];
    exit_flags(r, model) = exit_flag;
  end
end

fprintf('\nSummary by regime (mean cover price, reach, total profit)\n');
fprintf('=========================================================\n');
fprintf('                            Plain model            Time-of-day model\n');
fprintf('  Cover / ad prices        price  reach  profit    price  reach  profit\n');
short = {'competitive / per paper', 'competitive / joint', 'joint / per paper', 'joint / joint'};
for r = 1:4
  fprintf('  %-23s %6.3f %6.3f %7.4f   %6.3f %6.3f %7.4f\n', short{r}, ...
          summary(r, [1 2 4], 1), summary(r, [1 2 4], 2));
end

% Demand reports at the competitive prices (regime 1) of the plain model.
[~, price] = equilibrium(tau, rho, theta, pbar, quality, 0, 0, 0, 1);
[reach_tau0, reach_tau1, paper_share, bundle_share, composition, utility, nonreaders] = ...
    demand(tau, rho, theta, price, quality, 1);
fprintf('\nDemand at the competitive prices (demand, plain model)\n');
fprintf('======================================================\n');
fprintf('Share of households reading at least one paper of each affiliation\n');
fprintf('                      type 0   type 1   (%.0f%% and %.0f%% of households)\n', 100 * (1 - rho), 100 * rho);
fprintf('  Democrat papers     %6.3f   %6.3f\n', reach_tau0);
fprintf('  Republican papers   %6.3f   %6.3f\n', reach_tau1);
fprintf('\nShare of households reading each paper\n');
fprintf('  Paper      type 0   type 1   all households\n');
for i = 1:numel(names)
  fprintf('  %-9s  %6.3f   %6.3f   %6.3f\n', names{i}, paper_share(i, :));
end
fprintf('\nShare reading no paper:  type 0 %.3f,  type 1 %.3f,  all households %.3f\n', nonreaders);
fprintf('\nThe most common reading sets (share of all households)\n');
fprintf('  %-28s %6.3f\n', '(no paper)', nonreaders(3));
[~, order] = sort(bundle_share(:, 3), 'descend');
for k = 1:6
  b = order(k);
  fprintf('  %-28s %6.3f\n', strjoin(names(composition(b, :) > 0), ' + '), bundle_share(b, 3));
end

if any(exit_flags(:) ~= 1)
  error('demo: a solve found no verified equilibrium (exit flags above)');
end
