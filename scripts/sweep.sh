#!/usr/bin/env bash
# Runs a netlist over the values of its .param lines, one ngspice process per
# point in a folder of its own, with GNU parallel on this machine's cores or on
# several machines through ssh; sdfig reads each point's figures off the file
# it records; one CSV of every point, and with an input level among the swept
# names a plot of SNR and SNDR against it (scripts/sweep_plot.py).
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
#
# Writes in OUTDIR: points/NNN/ (the point's netlist, ngspice.log, what it
# recorded, figures.csv), figures.csv (every point in order: point, the swept
# values, host, seconds, sdfig's columns), joblog (parallel's), and for a
# level sweep summary.txt (peak, dynamic range, overload) and sweep.png.
# Another machine needs ngspice, rsync and perl; it gets vostrane.cm, sdfig,
# the netlist and the -i files from here (the same Debian release, for the two
# programs) into ~/vostrane-sweep-ID, which is removed at the end.
# Status 0 when every point gave its figures, 1 otherwise (the CSV holds the
# others), 2 for a usage error.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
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
while getopts "p:r:a:i:b:j:S:F:s:l:R:L:t:h" opt; do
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
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || usage
netlist=$1
out=$2
fail() { echo "sweep.sh: $*" >&2; exit 2; }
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
command -v parallel > /dev/null || fail "GNU parallel is missing (Debian: apt-get install parallel)"
for f in "${inputs[@]}"; do [ -f "$f" ] || fail "no input file $f"; done
[ -z "$reference" ] || [ -f "$reference" ] || fail "no reference curve $reference"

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
names=()
sources=()
points=1
for p in "${params[@]}"; do
  [[ $p == *=* ]] || fail "-p $p: NAME=VALUES"
  name=${p%%=*}
  [[ $name =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || fail "-p $p: $name is no .param name"
  mapfile -t vals < <(values_of "${p#*=}") || true
  [ ${#vals[@]} -gt 0 ] || fail "-p $p: no values (numbers and FROM:TO:COUNT, comma-separated)"
  for v in "${vals[@]}"; do [[ $v =~ ^[-+0-9.eE]+$ ]] || fail "-p $p: $v is no number nor FROM:TO:COUNT range"; done
  names+=("$name")
  sources+=(::: "${vals[@]}")
  points=$((points * ${#vals[@]}))
done
width=${#points}
[ $width -ge 3 ] || width=3

# The run's folder under OUTDIR, named alike on every machine that takes part.
mkdir -p "$out"
out=$(cd "$out" && pwd)
run_id=vostrane-sweep-$(hostname -s)-$$-$(date +%s)
stage=$out/$run_id
mkdir -p "$stage/base/files"
cp "$netlist" "$stage/base/netlist.cir"
cp "$cm" "$stage/base/vostrane.cm"
cp "$sdfig" "$stage/base/sdfig"
cp "$here/sweep_point.sh" "$stage/base/"
for f in "${inputs[@]}"; do cp "$f" "$stage/base/files/"; done
{
  printf 'output=%q\n' "$output"
  printf 'sdfig_options=('
  printf '%q ' "${sdfig_words[@]}"
  printf ')\n'
} > "$stage/base/settings.sh"
rm -rf "$out/points"
trap 'rm -rf "$stage"' EXIT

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
  # Files go out once per machine, each point's folder comes back. (Not
  # --controlmaster: parallel 20221122 loses jobs through it now and then.)
  transfer=(--basefile "$run_id/base"
    --return "$run_id/points/{= \$_ = sprintf('%0${width}d', \$job->seq()) =}")
fi
[ -z "$ssh_command" ] || machines+=(--ssh "$ssh_command")
[ -z "$jobs" ] || machines+=(-j "$jobs")
progress=()
[ -t 2 ] && progress=(--bar)

args=""
for i in "${!names[@]}"; do args+=" ${names[$i]}={$((i + 1))}"; done
where="this machine's $(nproc) cores"
[ -z "$jobs" ] || where="this machine, $jobs at a time"
[ $remote -eq 0 ] || where="${logins[*]:-}${loginfile:+ the logins of $loginfile}"
echo "sweep: $points points of $(basename "$netlist") over ${names[*]}, on ${where# }"
t0=$(date +%s.%N)
status=0
# parallel's buffers of the jobs' output in the run's folder, where no cleaner of /tmp reaches
mkdir -p "$stage/tmp"
(cd "$out" && parallel --keep-order --tmpdir "$stage/tmp" --joblog "$out/joblog" "${progress[@]}" \
  "${machines[@]}" "${transfer[@]}" \
  "cd $run_id && bash base/sweep_point.sh {#} $width$args" "${sources[@]}") > "$out/rows.csv" || status=$?
t1=$(date +%s.%N)
mv "$stage/points" "$out/points" 2>/dev/null || mkdir -p "$out/points"
if [ $remote -eq 1 ]; then
  # What the points left on the other machines.
  (cd "$out" && parallel --nonall "${machines[@]}" "rm -rf ./$run_id") || true
fi

# One header, then every point's row, in order.
awk 'NR == 1 || NR % 2 == 0' "$out/rows.csv" > "$out/figures.csv"
rm -f "$out/rows.csv"
done_points=$(($(wc -l < "$out/figures.csv") - 1))
[ $done_points -ge 0 ] || done_points=0
awk -v a="$t0" -v b="$t1" -v n="$done_points" -v all="$points" \
  'BEGIN { printf "sweep: %d of %d points in %.2f s; figures in ", n, all, b - a }'
echo "$out/figures.csv"
if [ $status -ne 0 ] || [ "$done_points" -ne "$points" ]; then
  echo "sweep: $((points - done_points)) points gave no figures" \
    "(their messages above, parallel's log in $out/joblog)" >&2
  status=1
fi

if [ $done_points -gt 0 ] && printf '%s\n' "${names[@]}" | grep -qx "$level_name"; then
  plot_args=("$out/figures.csv" "$level_name" "$out")
  [ -z "$reference" ] || plot_args+=(--reference "$reference" --reference-name "$reference_name")
  [ -z "$title" ] || plot_args+=(--title "$title")
  /usr/bin/python3 "$here/sweep_plot.py" "${plot_args[@]}"
fi
exit $status
