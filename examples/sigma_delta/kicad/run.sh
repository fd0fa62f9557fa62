#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The example as drawn in KiCad: netlisted by kicad-cli, run in ngspice, its
# figures read off the bit stream as examples/sigma_delta/run.sh does:
#   kicad/run.sh BUILD OUTDIR
# KICAD_CLI names the program (default kicad-cli; scripts/editors.sh unpacks
# KiCad 9's as ~/.cache/vostrane/editors/kicad-9/run). VOSTRANE_KICAD, the
# folder of vostrane.lib, is this tree's symbols/kicad unless set. KiCad's
# netlist has no control section (KiCad's simulator sends run itself); the
# one added here runs it and quits.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
export VOSTRANE_KICAD=${VOSTRANE_KICAD:-$top/symbols/kicad}
echo "netlisting $here/sigma_delta.kicad_sch with ${KICAD_CLI:-kicad-cli}"
(cd "$here" && "${KICAD_CLI:-kicad-cli}" sch export netlist --format spice -o "$out/kicad.cir" sigma_delta.kicad_sch) \
  > "$out/kicad-cli.log" 2>&1 || { cat "$out/kicad-cli.log" >&2; exit 1; }
sed 's/^\.end$/.control\nrun\nrusage time\nquit\n.endc\n.end/' "$out/kicad.cir" > "$out/sigma_delta_kicad.cir"
NETLIST="$out/sigma_delta_kicad.cir" bash "$here/../run.sh" "$1" "$out"
