#!/usr/bin/env bash
# The main job: sets up this machine, builds, writes an example waveform and
# turns it into a spectrum with korvel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "building"
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
out=build/example
mkdir -p "$out"
echo "writing $out/sine.raw: 4096 points of a 0.5 V sine on bin 100, 1 MHz sampling"
awk 'BEGIN {
  n = 4096; printf "Title: sine.raw\nDate: unknown\nPlotname: Transient Analysis\nFlags: real\n";
  printf "Sckt. naming: from bottom to top\nNo. Variables: 2\nNo. Points: %d\nVariables:\n", n;
  printf "\t0\ttime\ttime\n\t1\tvout\tvoltage\nValues:\n";
  for (i = 0; i < n; i++) printf "\t%d\t%.15e\t%.15e\n", i, i * 1e-6, 0.5 * sin(2 * 3.141592653589793 * 100 * i / n);
}' > "$out/sine.raw"
echo "korvel -f 1e6 -w Hanning -P $out/sine.raw > $out/sine.spectrum"
build/tool/korvel -f 1e6 -w Hanning -P "$out/sine.raw" > "$out/sine.spectrum"
echo "strongest bins (row, frequency/Hz, power/V^2):"
tail -n +12 "$out/sine.spectrum" | sort -t$'\t' -k3,3 -g -r | head -3
