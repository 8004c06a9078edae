% From newspaper prices and readership to costs, a merger.
%
% From observed prices and readership to qualities, costs, elasticities and
% a merger counterfactual, for 400 simulated towns.
%
% Run: octave-cli --path build/octave --eval post_estimation
%
% The demand and advertising parameters are taken as estimated; what a study
% observes in each town is the papers, who owns them, their cover prices and
% their readership.  The script
%   1. simulates the towns: papers of both affiliations (every second town in
%      the time-of-day model), qualities and a marginal cost per paper drawn
%      at random, some papers under a common owner, and the equilibrium
%      prices and readership that result;
%   2. inverts each town's readership for the qualities (INVERT_QUALITY) and
%      its prices for the costs under its ownership (IMPLIED_COSTS), and
%      checks them against the truth;
%   3. shows the price responses, elasticities and diversion of one town
%      (MARKET_RESPONSES);
%   4. merges the first two papers of every town where they have different
%      owners and solves for the new prices at the recovered costs
%      (COST_EQUILIBRIUM), with the change in consumer surplus
%      (CONSUMER_SURPLUS) and profits.

params = struct('rho', 0.45, 'beta_0', -1.0, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
                'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.5, 'a_l', 0.25, 'MC', 0);
num_town = 400;
% A deterministic sequence in [0, 1), the same in every Octave version.
draw = @(k) mod(k * 0.6180339887498949 + 0.1, 1);

%% 1. Simulated towns
towns = cell(num_town, 1);
k = 0;
for t = 1:num_town
  n = 2 + mod(t, 3);                       % 2, 3 or 4 papers
  m = params;
  m.tau = double(draw(k + (1:n)) > 0.5); k += n;
  m.quality = -0.6 + 1.4 * draw(k + (1:n)); k += n;
  m.rho = 0.3 + 0.3 * draw(k + 1); k += 1;
  if mod(t, 2) == 0                        % the time-of-day model
    m.morning = double(draw(k + (1:n)) > 0.4); k += n;
    m.beta_me = 0.3;
    m.gamma_same_me = 0.5;
  end
  cost = 0.1 + 0.25 * draw(k + (1:n))'; k += n;
  owner = 1:n;
  if n >= 3 && mod(t, 5) == 0              % papers 2 and 3 under one owner
    owner(3) = 2;
  end
  e = cost_equilibrium(m, 'cost', cost, 'owner', owner);
  if e.exit_flag != 1
    error('post_estimation: town %d: no verified equilibrium (%s)', t, e.message);
  end
  towns{t} = struct('market', m, 'owner', owner, 'true_quality', m.quality', 'true_cost', cost, ...
                    'price', e.price, 'readership', e.paper_share(:, 3));
end
num_paper = sum(cellfun(@(w) numel(w.price), towns));
fprintf('%d towns, %d papers (%d towns in the time-of-day model); %d papers share an owner\n\n', ...
        num_town, num_paper, sum(cellfun(@(w) isfield(w.market, 'morning'), towns)), ...
        sum(cellfun(@(w) numel(w.owner) - numel(unique(w.owner)), towns)) * 2);

%% 2. Qualities from readership, costs from prices
quality_error = 0; cost_error = 0; steps = zeros(num_town, 1); evaluations = 0; worst_rcond = Inf;
for t = 1:num_town
  w = towns{t};
  m = w.market;
  m.quality = zeros(size(m.quality));      % unknown: not used by the inversion
  [q, info] = invert_quality(m, w.price, w.readership);
  steps(t) = info.iterations;
  evaluations += info.evaluations;
  m.quality = q';
  c = implied_costs(m, w.price, 'owner', w.owner);
  quality_error = max(quality_error, max(abs(q - w.true_quality)));
  cost_error = max(cost_error, max(abs(c.cost - w.true_cost)));
  worst_rcond = min(worst_rcond, c.rcond);
  towns{t}.market = m;
  towns{t}.cost = c.cost;
  towns{t}.profit = c.margin .* c.readership;   % at the observed prices
end
fprintf('Qualities from readership (Newton, exact response, tolerance 1e-12):\n');
fprintf('  Newton steps per town: %d to %d, %.1f on average; %d demand evaluations in all\n', ...
        min(steps), max(steps), mean(steps), evaluations);
% Errors at rounding level are shown as the power of ten above them.
above = @(x) 10 ^ ceil(log10(max(x, realmin)));
fprintf('  largest error against the true qualities: below %.0e\n', above(quality_error));
fprintf('Costs from prices under each town''s ownership:\n');
fprintf('  largest error against the true costs: below %.0e (smallest rcond %.2f)\n\n', above(cost_error), ...
        worst_rcond);
if quality_error > 1e-9 || cost_error > 1e-7
  error('post_estimation: the qualities or costs were not recovered');
end

%% 3. Price responses in one town
t = 10;
w = towns{t};
r = market_responses(w.market, w.price, 'cost', w.cost);
n = numel(w.price);
fprintf('Town %d: %d papers, owners %s, affiliations %s\n', t, n, mat2str(w.owner), mat2str(w.market.tau));
fprintf('  %-6s %7s %7s %8s %7s %7s\n', 'Paper', 'Price', 'Cost', 'Readers', 'Markup', 'Margin');
for i = 1:n
  fprintf('  %-6d %7.3f %7.3f %8.3f %7.3f %7.3f\n', i, w.price(i), w.cost(i), r.readership(i, 3), ...
          r.markup(i), r.margin(i));
end
fprintf('  Elasticities of readership (row) in price (column), all households:\n');
fprintf(['  ' repmat('%8.3f', 1, n) '\n'], r.elasticity(:, :, 3)');
fprintf('  Diversion: of each reader lost to a price rise (row), the part who read\n');
fprintf('  each other paper, the part of the lost copy not read elsewhere (lost),\n');
fprintf('  and the part who read no paper at all (none):\n');
fprintf(['  ' repmat('%8s', 1, n + 2) '\n'], strsplit(sprintf('%d ', 1:n)){1:n}, 'lost', 'none');
fprintf(['  ' repmat('%8.3f', 1, n + 2) '\n'], [r.diversion(:, :, 3), r.diversion_lost(:, 3), ...
                                               r.diversion_nonreading(:, 3)]');
fprintf('  (each row of the first %d columns plus "lost" sums to 1)\n\n', n);

%% 4. Counterfactual: the first two papers merge
merged = 0; verified = 0;
dprice_merging = []; dprice_rivals = []; dreaders = []; dsurplus = []; dprofit = []; dtotal = [];
for t = 1:num_town
  w = towns{t};
  if w.owner(1) == w.owner(2)
    continue;
  end
  merged += 1;
  owner = w.owner;
  owner(owner == owner(2)) = owner(1);
  after = cost_equilibrium(w.market, 'cost', w.cost, 'owner', owner, 'start', w.price);
  if after.exit_flag != 1
    continue;
  end
  verified += 1;
  dprice_merging(end + 1) = mean(after.price(1:2) ./ w.price(1:2) - 1);
  if numel(w.price) > 2
    dprice_rivals(end + 1) = mean(after.price(3:end) ./ w.price(3:end) - 1);
  end
  dreaders(end + 1) = sum(after.paper_share(:, 3)) / sum(w.readership) - 1;
  [~, change] = consumer_surplus(w.market, w.price, after.price);
  dsurplus(end + 1) = change(3);
  dprofit(end + 1) = sum(after.profit) - sum(w.profit);
  dtotal(end + 1) = change(3) + dprofit(end);
end
fprintf('Merger of papers 1 and 2 in the %d towns where they have different owners\n', merged);
fprintf('(%d verified equilibria after the merger), at the recovered costs:\n', verified);
fprintf('  %-44s %8s %8s %8s\n', '', 'mean', 'min', 'max');
rows_ = {'cover price of the merging papers, %', 100 * dprice_merging; ...
         'cover price of their rivals, %', 100 * dprice_rivals; ...
         'total readership, %', 100 * dreaders; ...
         'consumer surplus, per 1000 households', 1000 * dsurplus; ...
         'profits, per 1000 households', 1000 * dprofit; ...
         'total surplus, per 1000 households', 1000 * dtotal};
for k = 1:rows(rows_)
  v = rows_{k, 2};
  fprintf('  %-44s %+8.2f %+8.2f %+8.2f\n', rows_{k, 1}, mean(v), min(v), max(v));
end
