% The Slurm recipe's tasks run here one after another, then its merge: the
% same bits as one call.
addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'examples'));
folder = tempname();
M = 1500;
for task = 1:3
  batch_slurm_task(task, 3, M, folder);
end
batch_slurm_task(0, 3, M, folder);
loaded = load(fullfile(folder, 'study.mat'));
one = batch_equilibrium(study_markets(M, 5), 'pbar', 0.2);
assert(isequaln(loaded.study.price, one.price) && isequaln(loaded.study.market, one.market));
assert(isequaln(loaded.study.exit_flag, one.exit_flag));
confirm_recursive_rmdir(false);
rmdir(folder, 's');
disp('recipes give the serial results');
