#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The same level sweep of the sigma-delta example (ngspice runs of 16384
# clock cycles and sdfig on each) with one job and with one a core, and the
# speed-up beside the number of cores (the goal: at least 0.8 times it):
#   bench/sweep/speedup.sh [BUILD [POINTS]]   (default build/, 4 points a core)
# Both runs must give the same figures. The wall times are scripts/sweep.py's
# whole runs (set-up, the points, the CSV, the plot); beside them the points' run
# alone, the mean ngspice time of a point in each, and the bound that whole
# rounds of points set (POINTS over the rounds of one point a core).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-$root/build}")
cores=$(nproc)
points=${2:-$((4 * cores))}
[ -f "$build/vostrane.cm" ] && [ -x "$build/tool/sdfig" ] || { echo "no $build/vostrane.cm or tool/sdfig: build first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$root/examples/sigma_delta/clock.sh" 16384 > "$work/clk.txt"
levels="-93:0:$points"
sweep() {  # JOBS OUTDIR: prints the wall time in seconds
  local t0 t1
  t0=$(date +%s.%N)
  python3 "$root/scripts/sweep.py" -p "level=$levels" -r bits.raw -a "-r 64 -F 0.5 -s 671.38671875" \
    -i "$work/clk.txt" -b "$build" -j "$1" "$root/examples/sigma_delta/sigma_delta.cir" "$2" > "$2.log"
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }'
}
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "$points points of examples/sigma_delta/sigma_delta.cir, levels $levels dBFS, on $cores cores ($(
  grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'))"
echo "load average before: $(load)"
one=$(sweep 1 "$work/one")
echo "load average after -j1: $(load)"
all=$(sweep "$cores" "$work/all")
echo "load average after -j$cores: $(load)"
# The same figures, whatever ran them (the wall time of each point aside).
strip() { cut -d, -f1,2,5- "$1"; }
cmp -s <(strip "$work/one/figures.csv") <(strip "$work/all/figures.csv") ||
  { echo "the two runs gave different figures" >&2; exit 1; }
# the points' own run (sweep.py's "run in S s"), without the set-up, the CSV and the plot
inner() { sed -n 's/.* run in \([0-9.]*\) s.*/\1/p' "$1.log"; }
mean() { awk -F, 'NR > 1 { s += $4; n++ } END { printf "%.3f", s / n }' "$1"; }
rounds=$(((points + cores - 1) / cores))
printf '\n%-7s %-6s %-10s %-14s %-9s %-15s %s\n' points cores "-j1 / s" "-j$cores / s" speed-up "speed-up/cores" \
  "ngspice a point, -j1 / -j$cores"
awk -v n="$points" -v c="$cores" -v a="$one" -v b="$all" -v pa="$(mean "$work/one/figures.csv")" \
  -v pb="$(mean "$work/all/figures.csv")" 'BEGIN {
  printf "%-7d %-6d %-10.2f %-14.2f %-9.2f %-15.2f %.3f s / %.3f s\n", n, c, a, b, a / b, a / b / c, pa, pb }'
awk -v n="$points" -v c="$cores" -v a="$(inner "$work/one")" -v b="$(inner "$work/all")" -v r="$rounds" 'BEGIN {
  printf "parallel'"'"'s runs alone: %.2f s and %.2f s, speed-up %.2f, %.2f times the cores\n", a, b, a / b, a / b / c
  printf "(%d points take %d rounds of %d: at most %.2f times the cores if every point took as long)\n", n, r, c, n / r / c }'
