#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The modulator's 1 MHz clock for ngspice's d_source, on standard output:
#   clock.sh CYCLES > clk.txt
# high from time 0, falling at k us and rising at k + 0.5 us, k = 1 .. CYCLES.
set -euo pipefail
awk -v n="$1" 'BEGIN { print "0 1s"; for (k = 1; k <= n; k++) printf "%de-6 0s\n%d.5e-6 1s\n", k, k }'
