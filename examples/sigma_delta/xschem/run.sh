#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The example as drawn in xschem: netlisted by xschem in batch, run in ngspice,
# its figures read off the bit stream as examples/sigma_delta/run.sh does:
#   xschem/run.sh BUILD OUTDIR
# XSCHEM names the program (default xschem; scripts/editors.sh unpacks 3.4.4
# as ~/.cache/vostrane/editors/xschem-3.4.4/run). Writes OUTDIR/sigma_delta.spice.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
cat > "$out/xschemrc" <<RC
set XSCHEM_LIBRARY_PATH \${XSCHEM_SHAREDIR}/xschem_library/devices
append XSCHEM_LIBRARY_PATH :$top/symbols/xschem
RC
# xschem netlists in a HOME of its own: on its first run in a HOME it makes
# ~/.xschem from a template in the folder it was built for, before it reads
# any rcfile, and a copy that lives elsewhere crashes there; the user's own
# ~/.xschem/xschemrc stays out of the netlist too.
mkdir -p "$out/xschem-home"
[ -d "$out/xschem-home/.xschem" ] || mkdir -m 700 "$out/xschem-home/.xschem"
echo "netlisting $here/sigma_delta.sch with ${XSCHEM:-xschem}"
HOME=$out/xschem-home "${XSCHEM:-xschem}" --rcfile "$out/xschemrc" -n -s -q -x -o "$out" "$here/sigma_delta.sch" > "$out/xschem.log" 2>&1 &&
  [ -s "$out/sigma_delta.spice" ] || { cat "$out/xschem.log" >&2; exit 1; }
NETLIST="$out/sigma_delta.spice" bash "$here/../run.sh" "$1" "$out"
