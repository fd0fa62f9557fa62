#!/usr/bin/env bash
# The main job: sets up this machine, builds vostrane.cm and korvel, simulates
# the second-order sigma-delta modulator of examples/sigma_delta in ngspice,
# turns its bit stream into a spectrum with korvel, prints the SQNR and the
# noise slope, and writes the plot build/example/sigma_delta.png.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== setting up (Debian packages)"
bash scripts/setup.sh
echo "== building vostrane.cm and korvel in build/"
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target vostrane korvel >/dev/null
echo "== running the example in build/example/"
bash examples/sigma_delta/run.sh build/vostrane.cm build/tool/korvel build/example
echo "== done: the plot is build/example/sigma_delta.png"
