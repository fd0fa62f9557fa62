#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The example's modulator over input levels: scripts/sweep.py runs its netlist
# at each level (one ngspice per point, GNU parallel), beside the ideal loop's
# difference equations at the same levels:
#   sweep.sh [OUTDIR [LEVELS [OPTIONS of scripts/sweep.py ...]]]
# OUTDIR defaults to build/sweep, LEVELS (dBFS: numbers and FROM:TO:COUNT
# ranges, comma-separated) to 16 levels, 10 dB apart up to -20 dBFS and closer
# towards full scale; options such as -S LOGIN or -j JOBS go to
# scripts/sweep.py. BUILD in the environment names the build (default
# build/). Writes what scripts/sweep.py writes, the clock (clk.txt), ideal.csv,
# and sweep.png. A copy of the installed example (no source tree around it)
# runs the installed vostrane-sweep and sdfig, into sweep/ in the current folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
levels=${2:-"-90:-20:8,-15,-10,-6,-4,-3,-2,-1,0"}
if [ -f "$root/scripts/sweep.py" ]; then
  out=${1:-$root/build/sweep}
  build=$(realpath "${BUILD:-$root/build}")
  sweep=(python3 "$root/scripts/sweep.py" -b "$build")
  sdfig=$build/tool/sdfig
else
  out=${1:-sweep}
  sweep=(vostrane-sweep)
  sdfig=$(command -v sdfig) || { echo "sweep.sh: vostrane is not installed (no sdfig on the PATH)" >&2; exit 2; }
fi
shift $(($# < 2 ? $# : 2))
mkdir -p "$out"
bash "$here/clock.sh" 16384 > "$out/clk.txt"
/usr/bin/python3 "$here/analysis.py" ideal "$sdfig" "$levels" > "$out/ideal.csv"
# bits 0/1 stand for -1/+1 V: a full-scale sine swings them by 0.5; the signal's
# bin is given, since at levels below the noise the largest bin is noise. (The
# sweep in place of this script: a signal to it reaches the sweep.)
exec "${sweep[@]}" -p "level=$levels" -r bits.raw -a "-r 64 -F 0.5 -s 671.38671875" -i "$out/clk.txt" \
  -R "$out/ideal.csv" -L "ideal loop (difference equations)" \
  -t "Second-order one-bit sigma-delta modulator in ngspice (vostrane.cm): 16384 cycles at 1 MHz, OSR 64, 671 Hz" \
  "$@" "$here/sigma_delta.cir" "$out"
