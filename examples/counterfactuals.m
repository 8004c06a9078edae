% Counterfactuals of a newspaper market with market_study.
%
% Run from the project root, with the folder of the MEX files on the path:
%   octave-cli --path build/octave examples/counterfactuals.m
%
% The four papers of examples/newspaper_demo.m, observed under a joint operating
% agreement of Courier and Tribune (they sell advertising together).  Their
% marginal costs are recovered from the observed prices under that agreement
% (IMPLIED_COSTS), and at those costs MARKET_STUDY solves the market as it is
% and after each change: a merger of the two, an efficiency of the merged
% papers, the exit of Herald, the entry of a fifth paper, and Gazette
% switching affiliation.  Every solve is verified (exit flag 1).  Prices are
% in dollars per copy, readership a share of households, profits, payments
% and surplus in dollars per household.

names = {'Courier', 'Tribune', 'Gazette', 'Herald'};
market = newspaper_market('tau', [0 0 1 1], 'quality', [0.6 0.2 0.4 0.0], 'rho', 0.45, ...
                          'beta_0', -1.0, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
                          'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.50, 'a_l', 0.25, 'MC', 0.20);
owner = {'Courier Co', 'Tribune Co', 'Gazette Co', 'Herald Co'};
joa = {'JOA', 'JOA', 'Gazette', 'Herald'};

% The observed prices: an equilibrium at costs the analyst does not know.
truth = [0.18 0.24 0.20 0.22];
observed = market_equilibrium(market, 'owner', owner, 'ad_group', joa, 'cost', truth);
recovered = implied_costs(market, observed.price, 'owner', owner, 'ad_group', joa);
fprintf('Costs recovered under the joint operating agreement: %s (largest error %.1e)\n\n', ...
        sprintf('%.4f ', recovered.cost), max(abs(recovered.cost' - truth)));

as_it_is = {'owner', owner, 'ad_group', joa, 'cost', recovered.cost};
merged = {'Courier Co', 'Courier Co', 'Gazette Co', 'Herald Co'};
fprintf('Courier and Tribune merge:\n');
market_study(market, struct('owner', {merged}), as_it_is{:});

changes = {
  'Merger',            struct('owner', {merged})
  'Merger, -10% cost', struct('owner', {merged}, 'cost', recovered.cost' .* [0.9 0.9 1 1])
  'Herald exits',      struct('exit', 4)
  'A fifth paper',     struct('enter', struct('tau', 1, 'quality', 0.1, 'cost', 0.2, 'owner', {{'Post Co'}}, ...
                                              'ad_group', {{'Post'}}))
  'Gazette switches',  struct('tau', [0 0 0 1])
};
fprintf('\nChanges from the market as it is (cover prices of the four papers, %% of before):\n');
fprintf('%-18s %7s %7s %7s %7s %9s %9s %9s %9s\n', '', names{:}, 'profit', 'ads', 'surplus', 'total');
for k = 1:rows(changes)
  s = market_study(market, changes{k, 2}, as_it_is{:});
  assert(all(s.verified));
  d = s.change;
  percent = 100 * d.price(1:4) ./ s.before.price;
  cells = arrayfun(@(v) sprintf(' %+6.1f', v), percent, 'UniformOutput', false);
  cells(isnan(percent)) = {'       -'};
  fprintf('%-18s %s %+9.4f %+9.4f %+9.4f %+9.4f\n', changes{k, 1}, [cells{:}], d.total_profit, d.ad_payments, ...
          d.consumer_surplus(3), d.total_surplus);
end
fprintf('(-: the paper has left; profit, advertisers'' payments, consumer and total surplus per household)\n');

% Many markets in one call: the merger in three towns of other qualities.
towns = repmat(market, 3, 1);
towns(2).quality = [0.2 0.6 0.4 0.0];
towns(3).quality = [0.6 0.2 0.0 0.4];
s = market_study(towns, struct('owner', {merged}), 'owner', owner, 'ad_group', joa, 'cost', recovered.cost);
fprintf('\nThe merger in three towns, one call: change in total surplus%s\n', ...
        sprintf(' %+.4f', arrayfun(@(x) x.change.total_surplus, s)));
