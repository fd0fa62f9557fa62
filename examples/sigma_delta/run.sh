#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Simulates the modulator in ngspice and reads its figures off the bit stream:
#   run.sh BUILD OUTDIR      (BUILD holds vostrane.cm and tool/sdfig)
#   run.sh                   the installed vostrane (vostrane-codemodel, sdfig
#                            on the PATH), writing into the current folder
# NETLIST=FILE runs FILE instead of sigma_delta.cir (an editor's netlist of it).
# writes in OUTDIR: clk.txt (the clock), bits.raw (the scope's bits),
# bits.dbfs (the spectrum per bin in dBFS), figures.csv, sigma_delta.png;
# prints sdfig's figures and the ideal loop's beside them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then
  command -v vostrane-codemodel > /dev/null || { echo "run.sh: vostrane is not installed: run.sh BUILD OUTDIR" >&2; exit 2; }
  codemodel=$(vostrane-codemodel)
  sdfig=$(command -v sdfig)
  out=.
elif [ $# -eq 2 ]; then
  build=$(realpath "$1")
  out=$2
  codemodel="codemodel $build/vostrane.cm"
  sdfig=$build/tool/sdfig
else
  sed -n 's/^#   run.sh/usage: run.sh/p' "$0" >&2
  exit 2
fi
cycles=16384
# the netlist's input level, dBFS (analysis.py holds its amplitude)
level=$(cd "$here" && /usr/bin/python3 -c 'import analysis; print(analysis.LEVEL)')
shown=$(printf '%.2f' "$level")
netlist=$(realpath "${NETLIST:-$here/sigma_delta.cir}")
mkdir -p "$out"
cd "$out"
echo "$codemodel" > .spiceinit
bash "$here/clock.sh" "$cycles" > clk.txt
echo "simulating $cycles clock cycles in ngspice, input $shown dBFS"
ngspice -b "$netlist" > ngspice.log 2>&1 || { tail -20 ngspice.log >&2; exit 1; }
# a netlist without "rusage time" (an editor's, say) prints no analysis time
{ grep "Total analysis time" ngspice.log || true; } | sed 's/^/  ngspice: /'
# bits 0/1 stand for -1/+1 V: a full-scale sine swings them by 0.5
options=(-r 64 -F 0.5)
echo "figures of the bit stream: sdfig ${options[*]} bits.raw"
"$sdfig" "${options[@]}" -o bits.dbfs bits.raw | sed 's/^/  /'
"$sdfig" "${options[@]}" -c bits.raw > figures.csv
ideal=$(/usr/bin/python3 "$here/analysis.py" ideal "$sdfig" "$level")
col() { awk -F, -v k="$1" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == k) c = i } NR == 2 { print $c }'; }
printf '  the ideal loop (its difference equations) at %s dBFS: SNR %.2f dB, SNDR %.2f dB\n' "$shown" \
  "$(col snr_db <<< "$ideal")" "$(col sndr_db <<< "$ideal")"
echo "plotting $out/sigma_delta.png"
f() { col "$1" < figures.csv; }
gnuplot -e "dbfs='bits.dbfs'; png='sigma_delta.png'; band=$(f band_hz); nbw=$(f nbw_hz); osr=$(f osr);
  sndr=$(f sndr_db); snr=$(f snr_db); enob=$(f enob_bits); sfdr=$(f sfdr_db); noise=$(f noise_dbfs);
  slope=$(f slope_db_per_decade); fitlo=$(f fit_lo_hz); fithi=$(f fit_hi_hz); level=$level;
  signal=$(f signal_dbfs); signalhz=$(f signal_hz)" "$here/plot.gp"
