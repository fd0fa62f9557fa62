#!/usr/bin/env bash
# The same 32-point level sweep of the sigma-delta example (32 ngspice runs of
# 16384 clock cycles and sdfig on each) on one core and on all of them, and
# the speed-up (the goal: at least 0.7 times the number of cores).
#   bench/sweep/speedup.sh [BUILD]      (default build/)
# Both runs must give the same figures; the wall times are scripts/sweep.sh's
# whole runs, from the start of parallel to the last point's figures.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-$root/build}")
[ -f "$build/vostrane.cm" ] && [ -x "$build/tool/sdfig" ] || { echo "no $build/vostrane.cm or tool/sdfig: build first" >&2; exit 2; }
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/examples/sigma_delta/clock.sh" 16384 > "$work/clk.txt"
levels="-93:0:32"
sweep() {  # JOBS OUTDIR: prints the wall time in seconds
  local t0 t1
  t0=$(date +%s.%N)
  bash "$root/scripts/sweep.sh" -p "level=$levels" -r bits.raw -a "-r 64 -F 0.5 -s 671.38671875" \
    -i "$work/clk.txt" -b "$build" -j "$1" "$root/examples/sigma_delta/sigma_delta.cir" "$2" > "$2.log"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}
echo "32 points of examples/sigma_delta/sigma_delta.cir, levels $levels dBFS, on $cores cores ($(
  grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')), load average $(cut -d' ' -f1 /proc/loadavg) before"
one=$(sweep 1 "$work/one")
all=$(sweep "$cores" "$work/all")
# The same figures, whatever ran them (the wall time of each point aside).
strip() { cut -d, -f1,2,5- "$1"; }
cmp -s <(strip "$work/one/figures.csv") <(strip "$work/all/figures.csv") ||
  { echo "the two runs gave different figures" >&2; exit 1; }
# parallel's own run (sweep.sh's "points in S s"), without the setup and the plot
inner() { sed -n 's/.* points in \([0-9.]*\) s.*/\1/p' "$1.log"; }
points() { awk -F, 'NR > 1 { s += $4; n++; if ($4 > m) m = $4 } END { printf "%.3f s a point (at most %.3f)", s / n, m }' "$1"; }
printf '1 core:   %s s in all, parallel'"'"'s run %s s; ngspice %s\n' "$one" "$(inner "$work/one")" "$(points "$work/one/figures.csv")"
printf '%d cores: %s s in all, parallel'"'"'s run %s s; ngspice %s\n' "$cores" "$all" "$(inner "$work/all")" \
  "$(points "$work/all/figures.csv")"
awk -v a="$one" -v b="$all" -v ia="$(inner "$work/one")" -v ib="$(inner "$work/all")" -v n="$cores" 'BEGIN {
  rounds = int((32 + n - 1) / n)
  printf "speed-up %.1f (whole runs), %.1f (parallel'"'"'s runs) on %d cores: %.2f and %.2f times the number of cores (goal 0.7)\n", \
    a / b, ia / ib, n, a / b / n, ia / ib / n
  printf "(32 points take %d rounds of %d: at most %.1f, %.2f times the number of cores)\n", rounds, n, 32 / rounds, 32 / rounds / n }'
