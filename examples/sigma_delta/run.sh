#!/usr/bin/env bash
# Simulates the modulator in ngspice and analyses its bit stream:
#   run.sh VOSTRANE_CM KORVEL OUTDIR
# writes in OUTDIR: clk.txt (the clock), the scopes' raw files, bits.spectrum
# (korvel, Blackman-Harris window, power), sigma_delta.png; prints the SQNR
# and the noise slope.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cm=$(realpath "$1")
korvel=$(realpath "$2")
out=$3
cycles=16384
mkdir -p "$out"
cd "$out"
echo "codemodel $cm" > .spiceinit
bash "$here/clock.sh" "$cycles" > clk.txt
echo "simulating $cycles clock cycles in ngspice"
ngspice -b "$here/sigma_delta.cir" > ngspice.log 2>&1 || { tail -20 ngspice.log >&2; exit 1; }
grep -q "Total analysis time" ngspice.log && grep "Total analysis time" ngspice.log | sed 's/^/  ngspice: /'
echo "spectrum of the bit stream: korvel -f 1e6 -w Blackman-Harris -P -z bits.raw"
"$korvel" -f 1e6 -w Blackman-Harris -P -z bits.raw > bits.spectrum
echo "analysing"
figures=$(/usr/bin/python3 "$here/analysis.py" bits.spectrum bits.raw)
echo "$figures" | sed 's/^/  /'
note=$(echo "$figures" | sed -n 's/^\(SQNR [0-9.-]* dB\).*/\1/p; s/^shaped noise slope \([0-9.-]* dB\/decade\).*/noise slope \1/p' | paste -sd ',' | sed 's/,/, /')
echo "plotting $out/sigma_delta.png"
gnuplot -e "spectrum='bits.spectrum'; fit='fit.dat'; png='sigma_delta.png'; note='$note'" "$here/plot.gp"
