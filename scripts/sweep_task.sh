#!/usr/bin/env bash
# One task of a sweep's Slurm job array (scripts/sweep.sh -m array), started by
# sbatch in the run's folder on the shared working folder:
#   sweep_task.sh COUNT
# runs, one after the other, the COUNT points of lines TASK*COUNT+1 to
# (TASK+1)*COUNT of the run's list (TASK: SLURM_ARRAY_TASK_ID; a line:
# FOLDER POINT WIDTH NAME=VALUE ...) with base/sweep_point.sh. A failed point
# leaves its reason in its folder and the task goes on with the next one; the
# task's status is 1 when any of its points failed.
set -uo pipefail
count=$1
task=${SLURM_ARRAY_TASK_ID:?not a task of a Slurm job array}
first=$((task * count + 1))
export SWEEP_ON_SLURM=1
status=0
while read -r _folder point width settings; do
  # shellcheck disable=SC2086 # NAME=VALUE words, no blanks in either
  bash base/sweep_point.sh "$point" "$width" $settings < /dev/null || status=1
done < <(sed -n "${first},$((first + count - 1))p" list)
exit $status
