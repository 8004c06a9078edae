% Merger and joint operating agreement in a newspaper town.
%
% Run from the project root, with the folder of the MEX files on the path:
%   octave-cli --path build/octave --eval ownership_study
% It writes ownership_study.png into the current folder (headless in Octave:
% the gnuplot toolkit, as in Debian's gnuplot-nox, when there is no display).
%
% The four papers of examples/newspaper_demo.m.  Courier and Tribune, the two
% Democrat papers, first compete; then they
%   - merge: one owner sets both cover prices (market_equilibrium's 'owner');
%   - sign a joint operating agreement: they sell advertising together, at one
%     price per reader, but keep their cover prices apart ('ad_group');
%   - do both.
% Last, the two morning papers (Courier and Gazette, one of each affiliation)
% merge instead.  Every solve is checked (exit flag 1: a verified
% equilibrium, each owner's profit locally maximal in its own prices), and
% consumer surplus is the logit inclusive value of the reading sets, from
% market_demand, in dollars per household up to a constant.

names = {'Courier', 'Tribune', 'Gazette', 'Herald'};
market = newspaper_market('tau', [0 0 1 1], 'quality', [0.6 0.2 0.4 0.0], 'rho', 0.45, ...
                          'beta_0', -1.0, 'alpha', 2.5, 'beta_1', -0.8, 'beta_2', -0.2, 'beta_3', 1.6, ...
                          'gamma_same', 1.2, 'gamma_diff', 0.6, 'a_h', 0.50, 'a_l', 0.25, 'MC', 0.20);

%        column     what                                         owner      ad_group
cases = {'Compete',  'every paper on its own',                     [1 2 3 4], [1 2 3 4]
         'Merger',   'Courier and Tribune merge',                  [1 1 2 3], [1 2 3 4]
         'JOA',      'Courier and Tribune sell advertising jointly', [1 2 3 4], [1 1 2 3]
         'Both',     'Courier and Tribune merge and sell jointly',   [1 1 2 3], [1 1 2 3]
         'Mornings', 'Courier and Gazette (the morning papers) merge', [1 2 1 3], [1 2 3 4]};
k = rows(cases);
price = zeros(4, k); ad = zeros(4, k); share = zeros(4, k); profit = zeros(4, k);
reach = zeros(1, k); surplus = zeros(1, k); evaluations = zeros(1, k);
for c = 1:k
  r = market_equilibrium(market, 'owner', cases{c, 3}, 'ad_group', cases{c, 4});
  if r.exit_flag ~= 1
    error('ownership_study: %s: %s', cases{c, 1}, r.message);
  end
  price(:, c) = r.price; ad(:, c) = r.ad_price; share(:, c) = r.paper_share(:, 3); profit(:, c) = r.profit;
  reach(c) = r.reach;
  evaluations(c) = r.diagnostics.evaluations;
  d = market_demand(market, r.price);
  cs = log(sum(exp(d.bundle_utility), 1)) / market.alpha;   % per household type
  surplus(c) = (1 - market.rho) * cs(1) + market.rho * cs(2);
end

fprintf('Ownership of four newspapers (prices in dollars per copy, readership as a share\n');
fprintf('of households, profit and surplus in dollars per household)\n\n');
for c = 1:k
  fprintf('  %-9s %s\n', cases{c, 1}, cases{c, 2});
end
fprintf('\n%-22s', '');
fprintf('%10s', cases{:, 1}); fprintf('\n');
blocks = {'Cover price', price; 'Ad price', ad; 'Readership', share; 'Profit', profit};
for b = 1:rows(blocks)
  for i = 1:4
    fprintf('%-22s', sprintf('%s, %s', blocks{b, 1}, names{i}));
    fprintf('%10.4f', blocks{b, 2}(i, :)); fprintf('\n');
  end
end
fprintf('%-22s', 'Reach'); fprintf('%10.4f', reach); fprintf('\n');
fprintf('%-22s', 'Total profit'); fprintf('%10.4f', sum(profit, 1)); fprintf('\n');
fprintf('%-22s', 'Consumer surplus, +/-'); fprintf('%10.4f', surplus - surplus(1)); fprintf('\n');
fprintf('%-22s', 'Total surplus, +/-');
fprintf('%10.4f', surplus - surplus(1) + sum(profit, 1) - sum(profit(:, 1))); fprintf('\n');
fprintf('%-22s', 'Evaluations'); fprintf('%10d', evaluations); fprintf('\n');

fprintf('\nChange from competition in cover prices (%%), total profit and consumer surplus\n');
for c = 2:k
  fprintf('  %-9s %s   %+.4f   %+.4f\n', cases{c, 1}, sprintf(' %+6.1f', 100 * (price(:, c) ./ price(:, 1) - 1)), ...
          sum(profit(:, c) - profit(:, 1)), surplus(c) - surplus(1));
end

% The figure: cover prices and profits per paper in each case.
octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
device = '-dpng';
headless = isempty(getenv('DISPLAY')) || strcmp(graphics_toolkit(), 'gnuplot');
if octave && headless && any(strcmp(available_graphics_toolkits(), 'gnuplot'))
  warning('off', 'Octave:gnuplot-graphics');   % the toolkit's own note on itself
  warning('off', 'print:nogs');                % pngcairo needs no Ghostscript
  graphics_toolkit('gnuplot');
  device = '-dpngcairo';
end
figure_handle = figure('visible', 'off');
set(figure_handle, 'paperunits', 'inches', 'paperposition', [0 0 12 4]);
panels = {price, 'cover price ($ per copy)'; profit, 'profit ($ per household)'};
for p = 1:2
  panel(p) = subplot(1, 2, p);
  values = panels{p, 1};
  bar(values);                                  % a group per paper, a bar per case
  low = min(values(:)); high = max(values(:));
  ylim([low - 0.3 * (high - low), high + 0.1 * (high - low)]);
  set(gca, 'xtick', 1:4, 'xticklabel', names, 'fontsize', 9);
  ylabel(panels{p, 2});
end
legend(cases(:, 1), 'location', 'eastoutside');
% The legend takes its room from the second panel: both panels get the same,
% narrower width, and the papers' names a smaller font, so that they have
% room under both.
first = get(panel(1), 'position');
second = get(panel(2), 'position');
set(panel(1), 'position', [first(1), second(2), second(3), second(4)]);
set(panel, 'fontsize', 8);
png = fullfile(pwd, 'ownership_study.png');
print(figure_handle, png, device, '-r100');
close(figure_handle);
listing = dir(png);
if isempty(listing) || listing.bytes == 0
  error('ownership_study: no figure written to %s', png);
end
fprintf('\nFigure: %s\n', png);
