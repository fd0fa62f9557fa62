#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# What each of the example's netlist choices buys: the sigma-delta example
# (examples/sigma_delta/sigma_delta.cir) made naive, then given its choices
# back one at a time, each timed against sd2_switch (the same modulator from
# ngspice's switches and capacitors, ../shared/bench/sd):
#   A  naive: a pulse clock through adc_bridge (in_low = in_high), the DAC
#      through dac_bridge, .tran 0.1u (ngspice's largest step then 0.1 us)
#   B  A, with the clock from d_source (exact edges, as events)
#   C  B, with the DAC through d_to_real and real_to_v (no breakpoints)
#   D  C, with .tran 1u and TMAX 0.95u (one time point a cycle)
#   E  D, with convabsstep=10: the example
#   bench/sd/choices.sh [VOSTRANE_CM]      (default build/vostrane.cm)
# Each variant runs three times; prints cycles/s (16384 cycles / median wall
# time of ngspice), time points, and the ratio to sd2_switch.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cm=$(realpath "${1:-$root/build/vostrane.cm}")
anchor_dir=${VOSTRANE_SHARED:-$root/../shared}/bench/sd
[ -f "$anchor_dir/sd2_switch_measure.sh" ] || { echo "no $anchor_dir/sd2_switch_measure.sh (set VOSTRANE_SHARED)" >&2; exit 2; }
[ -f "$cm" ] || { echo "no $cm: build first (cmake -S . -B build && cmake --build build)" >&2; exit 2; }
cycles=16384
example=$root/examples/sigma_delta/sigma_delta.cir

anchor=$(bash "$anchor_dir/sd2_switch_measure.sh" 2>/dev/null)
anchor_rate=$(echo "$anchor" | sed -n 's/^cycles\/s \([0-9.]*\);.*/\1/p')
echo "sd2_switch: $anchor"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "codemodel $cm" > .spiceinit
bash "$root/examples/sigma_delta/clock.sh" "$cycles" > clk.txt

# The edits that undo each choice, as sed scripts, applied to the example.
pulse_clock='s|^aclk \[clk\] clksrc$|vck ck 0 pulse(1 0 1u 1n 1n 0.5u 1u)\nabr [ck] [clk] adcb\n.model adcb adc_bridge(in_low=0.5 in_high=0.5)|; /^\.model clksrc d_source/d'
dac_bridge='s|^adr q NULL r bit_to_real$|adac [q] [v] dacb\n.model dacb dac_bridge(out_low=-1 out_high=1)|; /^\.model bit_to_real/d; /^adac r v real_to_dac$/d; /^\.model real_to_dac/d'
short_steps='s|^\.tran 1u 16.3845m 0 0.95u$|.tran 0.1u 16.3845m|'
no_convabsstep='/^\.options convabsstep=10$/d'

variant() {
    local name=$1 what=$2 edits=$3
    sed -e "$edits" "$example" > "$name.cir"
    local walls=() points=""
    for i in 1 2 3; do
        local t0 t1
        t0=$(date +%s.%N)
        ngspice -b "$name.cir" > "$name.log" 2>&1 || { tail -20 "$name.log" >&2; exit 1; }
        t1=$(date +%s.%N)
        walls+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')")
    done
    local lines=$(($(wc -l < bits.raw) - 11))
    [ "$lines" -eq "$cycles" ] || { echo "$name recorded $lines bits, expected $cycles" >&2; exit 1; }
    local median rate
    median=$(printf '%s\n' "${walls[@]}" | sort -g | sed -n 2p)
    rate=$(awk -v n="$cycles" -v m="$median" 'BEGIN { printf "%.0f", n / m }')
    printf '%s %-58s %7s cycles/s  %5.1fx sd2_switch\n' "$name" "$what" "$rate" \
        "$(awk -v a="$rate" -v b="$anchor_rate" 'BEGIN { print a / b }')"
}

variant A "naive (pulse clock, dac_bridge, .tran 0.1u)" "$pulse_clock; $dac_bridge; $short_steps; $no_convabsstep"
variant B "A + clock from d_source" "$dac_bridge; $short_steps; $no_convabsstep"
variant C "B + DAC through d_to_real and real_to_v" "$short_steps; $no_convabsstep"
variant D "C + .tran 1u with TMAX 0.95u" "$no_convabsstep"
variant E "D + convabsstep=10: the example" ""
