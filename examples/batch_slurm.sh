#!/bin/bash
# A Slurm job array: task k of N solves chunk k of the study's markets with
# one batch_equilibrium call on the task's cores and saves it; a last job
# (afterok) merges the chunks.
#   sbatch --array=1-20 examples/batch_slurm.sh            # 20 tasks
#   sbatch --dependency=afterok:JOBID --wrap 'octave-cli --path build/octave --path examples --eval "batch_slurm_task(0, 20)"'
# The same script runs without Slurm, one task at a time:
#   SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_COUNT=2 examples/batch_slurm.sh
#SBATCH --job-name=newspaper-study
#SBATCH --cpus-per-task=16
#SBATCH --time=00:30:00
#SBATCH --output=slurm-%A_%a.out
set -euo pipefail
cd "${SLURM_SUBMIT_DIR:-$(dirname "$0")/..}"
task=${SLURM_ARRAY_TASK_ID:?task id}
count=${SLURM_ARRAY_TASK_COUNT:?task count}
octave-cli --no-gui --norc --quiet --path build/octave --path examples --eval "batch_slurm_task($task, $count)"
