function batch_slurm_task(task, count, M, folder)
  % One task of a Slurm job array of newspaper markets.
  %
  % Task k of count of the Slurm job array in batch_slurm.sh: solves chunk k
  % of M markets (100,000 unless given) with batch_equilibrium on the task's
  % cores and saves it as FOLDER/chunk_k.mat. Task 0 merges the chunks into
  % FOLDER/study.mat. FOLDER defaults to study_results.
  if nargin < 3, M = 100000; end
  if nargin < 4, folder = 'study_results'; end
  if ~exist(folder, 'dir'), mkdir(folder); end
  edges = round(linspace(0, M, count + 1));
  if task > 0
    s = study_markets(M, 5);  % every task builds the same markets and takes its own
    first = edges(task) + 1;
    r = batch_equilibrium(markets_part(s, first, edges(task + 1)), 'pbar', 0.2);
    r.market = r.market + first - 1;
    save(fullfile(folder, sprintf('chunk_%d.mat', task)), 'r', '-v7');
    return
  end
  parts = cell(count, 1);
  for k = 1:count
    loaded = load(fullfile(folder, sprintf('chunk_%d.mat', k)));
    parts{k} = loaded.r;
  end
  study = struct();
  for f = fieldnames(parts{1})'
    c = cellfun(@(p) p.(f{1}), parts, 'UniformOutput', false);
    study.(f{1}) = vertcat(c{:});
  end
  save(fullfile(folder, 'study.mat'), 'study', '-v7');
end
