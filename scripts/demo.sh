#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The main job: sets up this machine, builds vostrane.cm, korvel and sdfig,
# simulates the second-order sigma-delta modulator of examples/sigma_delta in
# ngspice, prints the figures of its bit stream (sdfig: SNR, SNDR, ENOB, SFDR,
# harmonics, in-band noise in dBFS, noise slope) beside the ideal loop's, and
# writes the plot of its spectrum in dBFS, build/example/sigma_delta.png.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== setting up (Debian packages)"
bash scripts/setup.sh demo
echo "== building vostrane.cm, korvel and sdfig in build/"
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target vostrane korvel sdfig >/dev/null
echo "== running the example in build/example/"
bash examples/sigma_delta/run.sh build build/example
echo "== done: the plot is build/example/sigma_delta.png"
