#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The example's picture as xschem draws it (light colours, the whole sheet),
# exported by xschem itself under a virtual X display:
#   xschem/picture.sh [PNG]      default: doc/xschem_sigma_delta.png
# XSCHEM names the program as for run.sh; needs xvfb-run (Debian's xvfb).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
png=$(realpath -m "${1:-$top/doc/xschem_sigma_delta.png}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/.xschem"
printf 'set XSCHEM_LIBRARY_PATH ${XSCHEM_SHAREDIR}/xschem_library/devices\nappend XSCHEM_LIBRARY_PATH :%s/symbols/xschem\n' \
  "$top" > "$work/xschemrc"
HOME=$work xvfb-run -a -s "-screen 0 1800x1000x24" "${XSCHEM:-xschem}" --rcfile "$work/xschemrc" \
  --tcl "set dark_colorscheme 0" \
  --command "xschem zoom_full; xschem print png {$png} 1600 900; xschem exit closewindow force" \
  "$here/sigma_delta.sch" > "$work/xschem.log" 2>&1 || true
[ -s "$png" ] || { cat "$work/xschem.log" >&2; echo "picture.sh: xschem wrote no $png" >&2; exit 1; }
echo "$png"
