#!/usr/bin/env bash
# Runs a netlist over the values of its .param lines, one ngspice process per
# point in a folder of its own, with GNU parallel on this machine's cores or on
# several machines through ssh, or as a Slurm job array or srun steps; sdfig
# reads each point's figures off the file it records; one CSV of every point,
# and with an input level among the swept names a plot of SNR and SNDR against
# it (sweep_plot.py). Each point's outcome is kept, and -c runs again only the
# points that gave no figures.
#
#   sweep.sh [OPTIONS] NETLIST OUTDIR
#
#   -p NAME=VALUES      a .param of NETLIST and its values: numbers and FROM:TO:COUNT
#                       ranges (COUNT evenly spaced values), comma-separated, for
#                       example -90:-20:8,-15,-10,-6; two or more -p sweep every combination
#   -r FILE             the raw file each run records that sdfig reads (default bits.raw)
#   -a OPTIONS          sdfig's options for it, one word each (default "-r 64")
#   -i FILE             a file each run needs beside the netlist (repeatable)
#   -b BUILD            where vostrane.cm and tool/sdfig are (default: build/ beside scripts/;
#                       installed as vostrane-sweep: the installed library and sdfig)
#   -j JOBS             jobs at a time on each machine (default: its cores)
#   -S LOGIN            run on this ssh login too (parallel's --sshlogin; ":" is this
#                       machine; repeatable); without -S and -F: this machine only
#   -F FILE             the ssh logins in a file, one a line (parallel's --sshloginfile)
#   -s COMMAND          the ssh command (parallel's --ssh), e.g. "ssh -F my_config"
#   -l NAME             the swept name that is the input level in dBFS (default: level)
#   -R CSV              a curve to draw beside the sweep's (its level, snr_db and sndr_db
#                       columns), e.g. the ideal loop's
#   -L NAME             what that curve is, for the legend (default: reference)
#   -t TITLE            the plot's title
#   -m MODE             where the points run: local (default: this machine, or the
#                       ssh logins of -S and -F), array (a Slurm job array, sbatch
#                       --array, submitted from here) or steps (srun steps inside the
#                       Slurm allocation this runs in, salloc or an sbatch script)
#   -n COUNT            points per task of the job array (default 1)
#   -o OPTIONS          sbatch's (array) or srun's (steps) options, one word each,
#                       e.g. "--partition=short --time=00:20:00 --account=dsm"
#                       (repeatable)
#   -T SECONDS          each point's ngspice run at most SECONDS, then stopped (the
#                       point failed: timed out); -c may give it another limit
#   -c                  resume: run again only the points of OUTDIR's sweep that gave
#                       no figures (failed, or stopped, or never run), with the same
#                       netlist, values and options, then complete the CSV and plot
#
# Writes in OUTDIR: points/NNN/ (the point's netlist, ngspice.log, what it
# recorded, figures.csv, row.csv or failed), figures.csv (every point that gave
# figures, in order: point, the swept values, host, seconds, sdfig's columns),
# outcomes.csv (every point: ok, failed or not run, and why), plan (the sweep's
# points and what they depend on, for -c), joblog (parallel's columns) or
# slurm/ (the job's id and its tasks' logs), lock (one sweep at a time there),
# and for a level sweep summary.txt (peak, dynamic range, overload) and
# sweep.png.
# Another machine needs ngspice, rsync and perl; it gets vostrane.cm, sdfig,
# the netlist and the -i files from here (the same Debian release, for the two
# programs) into ~/vostrane-sweep-ID, which is removed at the end. A Slurm job
# reads them from OUTDIR and writes there: OUTDIR must be in a folder that the
# nodes share with this machine.
# Status 0 when every point gave its figures, 1 otherwise (the CSV holds the
# others; outcomes.csv and the last lines printed say which and why), 2 for a
# usage error.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
me=$(basename "$0")
usage() { sed -n '/^#   sweep.sh/,/^# Status/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
# Installed (vostrane-sweep), installed.sh beside this script says where the
# library and sdfig are and the release; in the source tree, build/ beside it.
installed_cm="" installed_sdfig=""
if [ -f "$here/installed.sh" ]; then
  # shellcheck source=/dev/null
  . "$here/installed.sh"
else
  VOSTRANE_VERSION=$(sed -n 's/^project(vostrane VERSION \([^ ]*\).*/\1/p' "$here/../CMakeLists.txt")
fi
if [ "${1:-}" = --version ]; then
  echo "vostrane-sweep $VOSTRANE_VERSION"
  exit 0
fi

params=()
output=bits.raw
sdfig_words=(-r 64)
inputs=()
build=""
jobs=""
logins=()
loginfile=""
ssh_command=""
level_name=level
reference=""
reference_name=reference
title=""
mode=local
batch=1
slurm_options=()
resume=0
limit=""
while getopts "p:r:a:i:b:j:S:F:s:l:R:L:t:m:n:o:cT:h" opt; do
  case $opt in
    p) params+=("$OPTARG") ;;
    r) output=$OPTARG ;;
    a) read -r -a sdfig_words <<< "$OPTARG" ;;
    i) inputs+=("$OPTARG") ;;
    b) build=$OPTARG ;;
    j) jobs=$OPTARG ;;
    S) logins+=("$OPTARG") ;;
    F) loginfile=$OPTARG ;;
    s) ssh_command=$OPTARG ;;
    l) level_name=$OPTARG ;;
    R) reference=$OPTARG ;;
    L) reference_name=$OPTARG ;;
    t) title=$OPTARG ;;
    m) mode=$OPTARG ;;
    n) batch=$OPTARG ;;
    o) read -r -a words <<< "$OPTARG"; slurm_options+=("${words[@]}") ;;
    c) resume=1 ;;
    T) limit=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || usage
netlist=$1
out=$2
fail() { echo "$me: $*" >&2; exit 2; }
[ ${#params[@]} -gt 0 ] || fail "nothing to sweep: give -p NAME=VALUES"
[ -f "$netlist" ] || fail "no netlist $netlist"
if [ -z "$build" ] && [ -n "$installed_cm" ]; then
  cm=$installed_cm
  sdfig=$installed_sdfig
else
  build=${build:-$here/../build}
  cm=$build/vostrane.cm
  sdfig=$build/tool/sdfig
fi
[ -f "$cm" ] && [ -x "$sdfig" ] || fail "no $cm or $sdfig: build first (cmake --build build)"
for f in "${inputs[@]}"; do [ -f "$f" ] || fail "no input file $f"; done
[ -z "$reference" ] || [ -f "$reference" ] || fail "no reference curve $reference"
[ -z "$jobs" ] || [[ $jobs =~ ^[1-9][0-9]*$ ]] || fail "-j $jobs: a number of jobs, 1 or more"
[[ $batch =~ ^[1-9][0-9]*$ ]] || fail "-n $batch: a number of points per task, 1 or more"
if [ -n "$limit" ]; then
  [[ $limit =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ && $limit =~ [1-9] ]] || fail "-T $limit: a time in seconds, more than 0"
fi
case $mode in
  local) command -v parallel > /dev/null || fail "GNU parallel is missing (Debian: apt-get install parallel)" ;;
  array)
    for c in sbatch squeue scontrol; do
      command -v $c > /dev/null || fail "-m array: no $c here (Slurm's commands; Debian: apt-get install slurm-client)"
    done
    [ ${#logins[@]} -eq 0 ] && [ -z "$loginfile" ] || fail "-m array: the nodes are Slurm's, -S and -F are for ssh" ;;
  steps)
    command -v parallel > /dev/null || fail "GNU parallel is missing (Debian: apt-get install parallel)"
    command -v srun > /dev/null || fail "-m steps: no srun here (Slurm's commands)"
    [ -n "${SLURM_JOB_ID:-}" ] || fail "-m steps runs inside a Slurm allocation (salloc, or an sbatch script): no SLURM_JOB_ID"
    [ ${#logins[@]} -eq 0 ] && [ -z "$loginfile" ] || fail "-m steps: the nodes are the allocation's, -S and -F are for ssh" ;;
  *) fail "-m $mode: local, array or steps" ;;
esac
[ ${#slurm_options[@]} -eq 0 ] || [ "$mode" != local ] || fail "-o is for Slurm's sbatch or srun: give -m array or -m steps"

# The values of each swept name, one a line: a comma-separated list of numbers
# and FROM:TO:COUNT ranges (COUNT evenly spaced values from FROM to TO).
values_of() {
  local item
  for item in ${1//,/ }; do
    if [[ $item =~ ^([^:]+):([^:]+):([0-9]+)$ ]]; then
      awk -v a="${BASH_REMATCH[1]}" -v b="${BASH_REMATCH[2]}" -v n="${BASH_REMATCH[3]}" -v item="$item" 'BEGIN {
        if (n < 1 || a + 0 != a || b + 0 != b) { print item; exit }
        for (i = 0; i < n; i++) printf "%.10g\n", n == 1 ? a : a + (b - a) * i / (n - 1) }'
    else
      echo "$item"
    fi
  done
}
# Every combination of the swept values, the first name's outermost: one
# "NAME=VALUE ..." line a point.
combos=("")
names=()
for p in "${params[@]}"; do
  [[ $p == *=* ]] || fail "-p $p: NAME=VALUES"
  name=${p%%=*}
  [[ $name =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || fail "-p $p: $name is no .param name"
  mapfile -t vals < <(values_of "${p#*=}") || true
  [ ${#vals[@]} -gt 0 ] || fail "-p $p: no values (numbers and FROM:TO:COUNT, comma-separated)"
  for v in "${vals[@]}"; do [[ $v =~ ^[-+0-9.eE]+$ ]] || fail "-p $p: $v is no number nor FROM:TO:COUNT range"; done
  names+=("$name")
  next=()
  for c in "${combos[@]}"; do for v in "${vals[@]}"; do next+=("${c:+$c }$name=$v"); done; done
  combos=("${next[@]}")
done
points=${#combos[@]}
width=${#points}
[ $width -ge 3 ] || width=3

# The plan: what the figures of the points depend on (the netlist, the
# programs, the inputs, sdfig's options), then one "FOLDER POINT WIDTH
# NAME=VALUE ..." line a point. A resumed sweep must have the same.
mkdir -p "$out"
out=$(cd "$out" && pwd)
plan=$(
  echo "# the points of a sweep ($me), and the checksums of what their figures depend on"
  (cd "$(dirname "$netlist")" && md5sum "$(basename "$netlist")") | sed 's/^/netlist /'
  md5sum "$cm" "$sdfig" | awk '{ print "program", $1, $2 }' | sed "s|$build/||"
  for f in "${inputs[@]}"; do md5sum "$f" | awk -v f="$(basename "$f")" '{ print "input", $1, f }'; done
  printf 'output %s\nsdfig' "$output"; printf ' %q' "${sdfig_words[@]}"; echo
  for i in "${!combos[@]}"; do printf '%0*d %d %d %s\n' "$width" $((i + 1)) $((i + 1)) "$width" "${combos[$i]}"; done
)
# One sweep at a time in OUTDIR (the lock is let go when this ends, however),
# and none while a job array of an earlier one there still runs.
exec 9> "$out/lock"
flock -n 9 || fail "another sweep runs in $out now (it holds $out/lock)"
if [ -f "$out/slurm/job" ] && command -v squeue > /dev/null; then
  previous=$(cat "$out/slurm/job")
  if squeue -h -j "$previous" -o %i 2> /dev/null | grep -q .; then
    fail "Slurm job $previous of the sweep in $out still runs: wait for its end (squeue -j $previous) or scancel $previous"
  fi
fi
# What an earlier sweep here that was killed left of its run folder.
rm -rf "$out"/vostrane-sweep-*/
if [ $resume -eq 1 ]; then
  [ -f "$out/plan" ] || fail "-c: $out holds no sweep to resume (no plan): run it without -c"
  if [ "$plan" != "$(cat "$out/plan")" ]; then
    echo "$me: -c: $out holds the points of another sweep (what differs, < there, > now):" >&2
    { diff <(cat "$out/plan") <(echo "$plan") || true; } | grep '^[<>]' | head -n 10 | sed 's/^/  /' >&2
    fail "give the same netlist, values, programs, inputs and sdfig options, or run without -c to start anew"
  fi
else
  rm -rf "$out/points" "$out/slurm" "$out/figures.csv" "$out/outcomes.csv" "$out/joblog" "$out/summary.txt" \
    "$out/sweep.png"
  echo "$plan" > "$out/plan.part"
  mv -f "$out/plan.part" "$out/plan"
fi
mkdir -p "$out/points"
# The points to run: all of them, or on resume those that gave no figures.
todo=$(grep -v '^#' <<< "$plan" | grep -E '^[0-9]+ ' | while read -r folder rest; do
  [ -f "$out/points/$folder/row.csv" ] || echo "$folder $rest"
done)
count=$(grep -c . <<< "$todo" || true)

# The run's folder under OUTDIR, named alike on every machine that takes part:
# base/ (what every point needs), list (the points to run), points/ (where
# they run: OUTDIR's points/ itself, but for ssh, whose points come back here).
run_id=vostrane-sweep-$(hostname -s)-$$-$(date +%s)
stage=$out/$run_id
mkdir -p "$stage/base/files"
cp "$netlist" "$stage/base/netlist.cir"
ln -f "$cm" "$stage/base/vostrane.cm" 2> /dev/null || cp "$cm" "$stage/base/vostrane.cm"
ln -f "$sdfig" "$stage/base/sdfig" 2> /dev/null || cp "$sdfig" "$stage/base/sdfig"
cp "$here/sweep_point.sh" "$here/sweep_task.sh" "$stage/base/"
for f in "${inputs[@]}"; do cp "$f" "$stage/base/files/"; done
{
  printf 'output=%q\n' "$output"
  printf 'sdfig_options=('
  printf '%q ' "${sdfig_words[@]}"
  printf ')\n'
  printf 'limit=%q\n' "$limit"
} > "$stage/base/settings.sh"
[ -z "$todo" ] || echo "$todo" > "$stage/list"

machines=()
transfer=()
remote=0
if [ ${#logins[@]} -gt 0 ] || [ -n "$loginfile" ]; then
  for l in "${logins[@]}"; do machines+=(--sshlogin "$l"); [ "$l" = ":" ] || remote=1; done
  if [ -n "$loginfile" ]; then
    [ -f "$loginfile" ] || fail "no ssh login file $loginfile"
    machines+=(--sshloginfile "$loginfile")
    grep -qvE '^[[:space:]]*(#|$|:$|[0-9]+/:$)' "$loginfile" && remote=1
  fi
fi
if [ $remote -eq 1 ]; then
  # Files go out once per machine, each point's folder comes back. (Not
  # --controlmaster: parallel 20221122 loses jobs through it now and then.)
  mkdir -p "$stage/points"
  transfer=(--basefile "$run_id/base" --return "$run_id/points/{1}")
else
  ln -s ../points "$stage/points"
fi
[ -z "$ssh_command" ] || machines+=(--ssh "$ssh_command")

# What is left of the run: on the other machines, and its folder here, once
# the points that came back from them are in OUTDIR's points/.
collect() {
  local p
  if [ $remote -eq 1 ]; then
    for p in "$stage"/points/*/; do
      [ -d "$p" ] || continue
      rm -rf "$out/points/$(basename "$p")"
      mv "$p" "$out/points/"
    done
    (cd "$out" && parallel --nonall "${machines[@]}" "rm -rf ./$run_id") > /dev/null 2>&1 || true
  fi
  rm -rf "$stage"
}
cleanup() { [ -z "${stage:-}" ] || [ ! -d "$stage" ] || collect; }
trap cleanup EXIT
stopped=""
stopped_any=""
refused=""
on_signal() { stopped=$1; stopped_any=$1; }

# Progress from Slurm itself: tasks done, running and pending, a line each
# time the figures change (on a terminal, one line kept up to date).
progress_line=""
progress_at=0
show_progress() {  # TEXT [final]
  local now
  [ "$1" != "$progress_line" ] || [ -n "${2:-}" ] || return 0
  now=$(date +%s)
  if [ -t 2 ]; then
    printf '\r%s\033[K' "$1" >&2
    [ -z "${2:-}" ] || echo >&2
  elif [ -n "${2:-}" ] || [ $((now - progress_at)) -ge 5 ] || [ -z "$progress_line" ]; then
    echo "$1" >&2
    progress_at=$now
  fi
  progress_line=$1
}

# Runs the points as one job array, COUNT tasks of -n points, and waits for
# its end. Sets job.
run_array() {
  local tasks=$(((count + batch - 1) / batch)) q pending running trouble=0 delay=0.5 stopping=0 seen=""
  local array="0-$((tasks - 1))${jobs:+%$jobs}"
  mkdir -p "$out/slurm"
  job=$(cd "$stage" && sbatch --parsable --array="$array" --job-name="$run_id" --chdir="$stage" \
    --ntasks=1 --cpus-per-task=1 --output="$out/slurm/%A_%a.log" "${slurm_options[@]}" \
    "$stage/base/sweep_task.sh" "$batch") || { echo "$me: sbatch refused the job array" >&2; refused=1; return 1; }
  job=${job%%;*}
  echo "$job" > "$out/slurm/job"
  echo "sweep: Slurm job $job, $tasks task$([ $tasks -eq 1 ] || echo s) of $batch point$([ "$batch" -eq 1 ] || echo s)" \
    "(squeue -j $job; scancel $job)"
  while :; do
    if [ -n "$stopped" ]; then
      if scancel "$job" 2> /dev/null; then
        echo "$me: stopped by SIG$stopped: job $job cancelled" >&2
      else
        echo "$me: stopped by SIG$stopped: scancel $job failed: the job may still run" >&2
        stopping=-1
      fi
      stopped=""
      [ $stopping -lt 0 ] && break
      stopping=1
    fi
    if q=$(squeue -h -r -j "$job" -o '%T' 2>&1); then
      trouble=0
      [ -n "$q" ] || break
      pending=$(grep -c '^PENDING' <<< "$q" || true)
      running=$(($(grep -c . <<< "$q") - pending))
      # quicker again while tasks end
      [ "$pending $running" = "${seen:-}" ] || delay=0.5
      seen="$pending $running"
      show_progress "sweep: job $job: $((tasks - pending - running)) tasks done, $running running, $pending pending"
    elif grep -qi 'invalid job id' <<< "$q"; then
      break
    else
      # slurmctld may be restarting: some minutes of patience, but none once stopped
      trouble=$((trouble + 1))
      [ $trouble -lt 60 ] && [ $stopping -eq 0 ] || { echo "$me: squeue fails: $q" >&2; return 1; }
    fi
    # every half second at first and after a change, then less often, up to every 5 s
    sleep $delay & wait $! || true
    delay=$(awk -v d=$delay 'BEGIN { d *= 1.5; printf "%g", (d > 5 ? 5 : d) }')
  done
  [ $stopping -lt 0 ] && return 1
  show_progress "sweep: job $job: $tasks tasks done" final
}

# Why a point of a job array gave no figures: its task's state in Slurm
# (scontrol while it keeps the job, then sacct), and the task's last word in
# its log (slurmstepd's "*** JOB ... CANCELLED ... ***", a time limit).
array_states() {  # prints "TASK STATE REASON" lines
  local record
  if record=$(scontrol show job -o "$job" 2> /dev/null) && [ -n "$record" ]; then
    awk '{
      t = ""; s = ""; r = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^ArrayTaskId=/) t = substr($i, 13)
        else if ($i ~ /^JobState=/) s = substr($i, 10)
        else if ($i ~ /^Reason=/) r = substr($i, 8)
      }
      sub(/%.*/, "", t)
      n = split(t, part, ",")
      for (k = 1; k <= n; k++) {
        if (split(part[k], ab, "-") == 2) { for (x = ab[1]; x <= ab[2]; x++) print x, s, r }
        else print part[k], s, r
      }
    }' <<< "$record"
  elif record=$(sacct -n -P -X -j "$job" --format=JobID,State,ExitCode 2> /dev/null); then
    awk -F'|' '{
      t = $1; sub(/^[0-9]+_/, "", t); gsub(/[][]/, "", t); sub(/%.*/, "", t)
      n = split(t, part, ",")
      for (k = 1; k <= n; k++) {
        if (split(part[k], ab, "-") == 2) { for (x = ab[1]; x <= ab[2]; x++) print x, $2, "exit=" $3 }
        else print part[k], $2, "exit=" $3
      }
    }' <<< "$record" | sed 's/ by [0-9]*//'
  fi
}

# Runs the points of the list on this machine (or as srun steps: wrap), JOBS
# at a time, each started as soon as one ends (wait -n), each in a process
# group of its own that a stop ends whole; writes a job log of parallel's
# columns (number, where, start, run time, status, signal) for every point
# that ran. Progress on a terminal: points done, running, to come.
run_here() {  # JOBS
  local at_once=$1 seq=0 started=0 finished=0 pid st sig t0 us folder point width settings asked=0 steps
  local -A seq_by_pid=() start_by_pid=()
  printf 'Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n' > "$out/joblog"
  exec 3< "$stage/list"
  set -m
  while :; do
    while [ $((started - finished)) -lt "$at_once" ] && [ -z "$stopped_any" ] &&
      read -r folder point width settings <&3; do
      seq=$((seq + 1))
      # shellcheck disable=SC2086 # NAME=VALUE words, no blanks in either
      (cd "$stage" && exec "${wrap[@]}" bash base/sweep_point.sh "$point" "$width" $settings) < /dev/null &
      seq_by_pid[$!]=$seq
      start_by_pid[$!]=$EPOCHREALTIME
      started=$((started + 1))
    done
    [ $started -gt $finished ] || break
    if [ $mode = steps ] && [ $((${EPOCHREALTIME%[,.]*} - asked)) -ge 5 ]; then
      # the steps as Slurm counts them, at most every 5 s
      asked=${EPOCHREALTIME%[,.]*}
      steps=$(squeue -h -s -j "$SLURM_JOB_ID" -n "$run_id" -o %i 2> /dev/null | grep -c . || true)
      show_progress "sweep: $finished points done, $((started - finished)) running ($steps steps in squeue), $((count - started)) to come"
    elif [ -t 2 ]; then
      show_progress "sweep: $finished points done, $((started - finished)) running, $((count - started)) to come"
    fi
    pid=""
    st=0
    wait -n -p pid || st=$?
    if [ -z "${pid:-}" ]; then
      if [ -n "$stopped" ]; then
        echo "$me: stopped by SIG$stopped: the points that run now are stopped" >&2
        for pid in "${!seq_by_pid[@]}"; do kill -TERM -- "-$pid" 2> /dev/null || true; done
        stopped=""
      fi
      continue
    fi
    t0=${start_by_pid[$pid]}
    us=$((${EPOCHREALTIME/[,.]/} - ${t0/[,.]/}))
    sig=0
    [ $st -le 128 ] || sig=$((st - 128))
    printf '%d\t:\t%s\t%d.%03d\t0\t0\t%d\t%d\tpoint %d\n' "${seq_by_pid[$pid]}" "$t0" $((us / 1000000)) \
      $((us / 1000 % 1000)) "$st" "$sig" "${seq_by_pid[$pid]}" >> "$out/joblog"
    unset "seq_by_pid[$pid]" "start_by_pid[$pid]"
    finished=$((finished + 1))
  done
  set +m
  exec 3<&-
  [ ! -t 2 ] && [ $mode != steps ] || show_progress "sweep: $finished points done" final
}

# Runs the points through GNU parallel on the ssh logins (and this machine).
run_parallel() {
  local columns="" c runner s progress=()
  [ -z "$jobs" ] || machines+=(-j "$jobs")
  for ((c = 2; c <= 3 + ${#names[@]}; c++)); do columns+=" {$c}"; done
  [ -t 2 ] && progress=(--bar)
  # parallel's buffers of the jobs' output in the run's folder, where no cleaner of /tmp reaches
  (cd "$out" && exec parallel --colsep ' ' --tmpdir "$stage/tmp" --joblog "$out/joblog" "${progress[@]}" \
    "${machines[@]}" "${transfer[@]}" -a "$stage/list" \
    "cd $run_id && bash base/sweep_point.sh$columns" < /dev/null) &
  runner=$!
  while :; do
    wait $runner && return 0 || s=$?
    if [ -n "$stopped" ]; then
      # A second TERM makes parallel end its running jobs too.
      echo "$me: stopped by SIG$stopped: the points that run now are stopped" >&2
      kill -TERM $runner 2> /dev/null || true
      sleep 0.2
      kill -TERM $runner 2> /dev/null || true
      stopped=""
      continue
    fi
    kill -0 $runner 2> /dev/null || return $s
  done
}

if [ $count -eq 0 ]; then
  echo "sweep: every one of the $points points of $out has its figures: nothing to run"
fi
t0=$(date +%s.%N)
status=0
job=""
if [ $count -gt 0 ]; then
  mkdir -p "$stage/tmp"
  trap 'on_signal INT' INT
  trap 'on_signal TERM' TERM
  what="$count points"
  [ $count -eq $points ] || what="$count of the $points points (the others have their figures)"
  case $mode in
    array)
      echo "sweep: $what of $(basename "$netlist") over ${names[*]}, as a Slurm job array"
      run_array || status=1 ;;
    local | steps)
      wrap=()
      if [ $mode = steps ]; then
        # One step a point on one core of the allocation, as many at a time as
        # it has tasks (or cores).
        [ -n "$jobs" ] || jobs=${SLURM_NTASKS:-$((${SLURM_CPUS_ON_NODE:-1} * ${SLURM_JOB_NUM_NODES:-1}))}
        wrap=(srun --exclusive --nodes=1 --ntasks=1 --cpus-per-task=1 --job-name="$run_id"
          --export=ALL,SWEEP_ON_SLURM=1 "${slurm_options[@]}")
      fi
      where="this machine's $(nproc) cores"
      [ -z "$jobs" ] || where="this machine, $jobs at a time"
      [ $remote -eq 0 ] || where="${logins[*]:-}${loginfile:+ the logins of $loginfile}"
      [ $mode = local ] || where="srun steps of Slurm job $SLURM_JOB_ID, $jobs at a time"
      echo "sweep: $what of $(basename "$netlist") over ${names[*]}, on ${where# }"
      if [ $remote -eq 0 ] && [ ${#logins[@]} -eq 0 ] && [ -z "$loginfile" ]; then
        run_here "${jobs:-$(nproc)}" || status=$?
      else
        run_parallel || status=$?
      fi ;;
  esac
  trap - INT TERM
fi
t1=$(date +%s.%N)
[ $remote -eq 0 ] || collect

# Each point's outcome: ok (its row), failed (its reason), or not run, with
# what its back end says: parallel's log (a signal, a lost ssh connection, a
# point never started) or the state of its Slurm task.
declare -A seq_of=() log_of=() state_of=()
if [ -n "$todo" ]; then
  i=0
  while read -r folder _; do i=$((i + 1)); seq_of[$folder]=$i; done <<< "$todo"
fi
if [ "$mode" != array ] && [ $count -gt 0 ] && [ -f "$out/joblog" ]; then
  while IFS=$'\t' read -r seq host _ runtime _ _ exitval sig _; do
    [[ $seq =~ ^[0-9]+$ ]] || continue
    log_of[$seq]="$host $runtime $exitval $sig"
  done < "$out/joblog"
fi
if [ -n "$job" ]; then
  while read -r task state reason; do state_of[$task]="$state $reason"; done < <(array_states)
fi
why_not() {  # FOLDER: why a point without figures has none
  local folder=$1 seq=${seq_of[$1]:-} host runtime exitval sig task state reason last
  if [ -f "$out/points/$folder/failed" ]; then
    echo "failed,$(head -n 1 "$out/points/$folder/failed")"
    return
  fi
  if [ -z "$seq" ]; then
    echo "not run,not run by this sweep"
  elif [ -n "$refused" ]; then
    echo "not run,never started: sbatch refused the job array (its message above)"
  elif [ -n "$job" ]; then
    task=$(((seq - 1) / batch))
    read -r state reason <<< "${state_of[$task]:-}"
    [ "${reason:-}" != None ] || reason=""
    last=$(grep -ho '\*\*\* [A-Z]* [0-9_]* ON .* \*\*\*' "$out/slurm/${job}_$task.log" 2> /dev/null | tail -n 1 || true)
    case ${state:-} in
      "") echo "not run,Slurm task ${job}_$task: no state left in Slurm${last:+; $last}" ;;
      PENDING) echo "not run,Slurm task ${job}_$task never started${reason:+ ($reason)}" ;;
      COMPLETED) echo "not run,Slurm task ${job}_$task ended without this point's figures (its log: $out/slurm/${job}_$task.log)" ;;
      *) echo "not run,Slurm task ${job}_$task ended $state${reason:+ ($reason)}${last:+; $last}" ;;
    esac
  elif [ -n "${log_of[$seq]:-}" ]; then
    read -r host runtime exitval sig <<< "${log_of[$seq]}"
    [ "$host" != : ] || host="this machine"
    [ "$mode" != steps ] || host="its srun step"
    if [ "$sig" != 0 ]; then
      echo "not run,stopped by signal $sig ($(kill -l "$sig" 2> /dev/null || echo '?')) after $runtime s on $host${stopped_any:+: the sweep was stopped by SIG$stopped_any}"
    elif [ "$exitval" = 255 ] && [ "$host" != "this machine" ]; then
      echo "not run,lost its ssh connection to $host (status 255)"
    else
      echo "not run,ended with status $exitval on $host without figures or a reason"
    fi
  elif [ -n "$stopped_any" ] && [ -d "$out/points/$folder" ]; then
    echo "not run,stopped while it ran: the sweep was stopped by SIG$stopped_any"
  elif [ -n "$stopped_any" ]; then
    echo "not run,never started: the sweep was stopped by SIG$stopped_any first"
  else
    echo "not run,never started"
  fi
}
while read -r folder _; do
  [ -f "$out/points/$folder/row.csv" ] || printf '%s\t%s\n' "$folder" "$(why_not "$folder")"
done < <(grep -E '^[0-9]+ ' "$out/plan") > "$out/why.part"
# One pass over the plan: outcomes.csv (every point), and figures.csv (one
# header, then the row of every point that has one, in order of point), each
# renamed into place whole; prints how many points have their figures.
header="point$(printf ',%s' "${names[@]}"),outcome,reason"
done_points=$(awk -v points="$out/points/" -v header="$header" -v outcomes="$out/outcomes.part" \
  -v figures="$out/figures.part" '
  BEGIN { print header > outcomes; printf "" > figures }
  FILENAME == ARGV[1] { split($0, f, "\t"); why[f[1]] = f[2]; next }
  /^[0-9]+ / {
    values = ""
    for (i = 4; i <= NF; i++) { v = $i; sub(/^[^=]*=/, "", v); values = values "," v }
    if ($1 in why) {
      o = why[$1]; c = index(o, ",")
      reason = substr(o, c + 1); gsub(/"/, "\"\"", reason)
      print $2 values "," substr(o, 1, c - 1) ",\"" reason "\"" > outcomes
      next
    }
    print $2 values ",ok," > outcomes
    row = points $1 "/row.csv"
    if ((getline h < row) > 0 && (getline r < row) > 0) { if (!n++) print h > figures; print r > figures }
    close(row)
  }
  END { print n + 0 }' "$out/why.part" "$out/plan")
mv -f "$out/outcomes.part" "$out/outcomes.csv"
mv -f "$out/figures.part" "$out/figures.csv"
rm -f "$out/why.part"
awk -v a="$t0" -v b="$t1" -v n="$done_points" -v all="$points" -v ran="$count" \
  'BEGIN { printf "sweep: %d of %d points have their figures (%d run in %.2f s); figures in ", n, all, ran, b - a }'
echo "$out/figures.csv"
if [ "$done_points" -ne "$points" ]; then
  missing=$((points - done_points))
  echo "sweep: $missing point$([ $missing -eq 1 ] || echo s) gave no figures (outcomes in $out/outcomes.csv):" >&2
  awk -F, -v n=${#names[@]} 'NR > 1 && $(n + 2) != "ok" {
    what = ""; for (i = 2; i <= n + 1; i++) what = what (i > 2 ? " " : "") hdr[i] "=" $i
    reason = $0; for (i = 1; i <= n + 2; i++) sub(/^[^,]*,/, "", reason)
    gsub(/^"|"$/, "", reason); gsub(/""/, "\"", reason)
    printf "  point %s (%s): %s: %s\n", $1, what, $(n + 2), reason; next }
    NR == 1 { for (i = 1; i <= NF; i++) hdr[i] = $i }' "$out/outcomes.csv" >&2
  echo "sweep: to run only these again: the same command with -c" >&2
  status=1
fi
[ "$status" -eq 0 ] || [ "$done_points" -ne "$points" ] || status=0

if [ $done_points -gt 0 ] && printf '%s\n' "${names[@]}" | grep -qx "$level_name"; then
  plot_args=("$out/figures.csv" "$level_name" "$out")
  [ -z "$reference" ] || plot_args+=(--reference "$reference" --reference-name "$reference_name")
  [ -z "$title" ] || plot_args+=(--title "$title")
  /usr/bin/python3 "$here/sweep_plot.py" "${plot_args[@]}"
fi
exit $status
