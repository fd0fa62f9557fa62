#!/usr/bin/env bash
# One point of a sweep (scripts/sweep.sh), run by GNU parallel on this machine
# or on another one, or by a Slurm task (sweep_task.sh), in the folder that
# holds the run's base/ (the netlist, vostrane.cm, sdfig, this script,
# settings.sh and base/files/, what every point needs beside its netlist):
#   sweep_point.sh POINT WIDTH NAME=VALUE ...
# makes points/POINT (POINT zero-filled to WIDTH digits), writes there the
# netlist with each NAME's .param line set to its VALUE, runs ngspice on it and
# sdfig on the file it records. The point's outcome is one of two files there,
# each written whole (renamed into place) as the point's last act:
#   row.csv   two CSV lines, the header and the point's row:
#             point,NAME ...,host,seconds,<sdfig -c's columns>
#             POINT,VALUE ...,<the ssh login or Slurm node it ran on, : for the
#             sweep's machine>,<ngspice's wall time, s>,<figures>
#   failed    one line: why the point gave no figures (status 1)
# A point stopped from outside (killed, its Slurm task cancelled) leaves
# neither; the sweep tells why from its back end.
set -euo pipefail
point=$1
width=$2
shift 2
base=$PWD/base
# shellcheck source=/dev/null
. "$base/settings.sh"    # output: the file sdfig reads; sdfig_options: an array; limit: s or ""
printf -v folder "points/%0*d" "$width" "$point"
rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"
what="sweep point $point ($*)"
# A failure's reason goes to standard error and, whole, into the file failed.
give_up() {
  echo "$what: $1" >&2
  [ -z "${2:-}" ] || printf '%s\n' "$2" >&2
  printf '%s\n' "$1" > failed.part && mv -f failed.part failed
  exit 1
}

names=""
values=""
settings=""
for setting in "$@"; do
  names+=",${setting%%=*}"
  values+=",${setting#*=}"
  settings+="$setting"$'\n'
done
# Each swept name's ".param NAME = ..." line (one name a line) takes its value.
SWEEP_SETTINGS=$settings awk '
  BEGIN {
    n = split(ENVIRON["SWEEP_SETTINGS"], pair, "\n") - 1
    for (i = 1; i <= n; i++) {
      eq = index(pair[i], "=")
      name[i] = substr(pair[i], 1, eq - 1)
      value[i] = substr(pair[i], eq + 1)
    }
  }
  tolower($1) == ".param" {
    line = $0
    sub(/^[ \t]*\.[Pp][Aa][Rr][Aa][Mm][ \t]+/, "", line)
    sub(/[ \t]*=.*/, "", line)
    for (i = 1; i <= n; i++)
      if (tolower(line) == tolower(name[i])) {
        print ".param " name[i] "=" value[i]
        found[i] = 1
        next
      }
  }
  { print }
  END {
    for (i = 1; i <= n; i++)
      if (!found[i]) { print "no .param " name[i] " line in the netlist" > "/dev/stderr"; status = 3 }
    exit status
  }
'  "$base/netlist.cir" > point.cir 2> param.log ||
  give_up "the netlist can't take these values: $(paste -sd ';' param.log)"
rm -f param.log

echo "codemodel $base/vostrane.cm" > .spiceinit
inputs=()
for f in "$base"/files/*; do
  [ -e "$f" ] || continue
  ln -f "$f" . 2>/dev/null || cp "$f" .
  inputs+=("$(basename "$f")")
done
t0=${EPOCHREALTIME/[,.]/}
status=0
if [ -n "${limit:-}" ]; then
  timeout -k 5 "$limit" ngspice -b point.cir > ngspice.log 2>&1 || status=$?
else
  ngspice -b point.cir > ngspice.log 2>&1 || status=$?
fi
t1=${EPOCHREALTIME/[,.]/}
# The inputs are the run's; what the folder keeps (and brings back from
# another machine) is what this point made.
[ ${#inputs[@]} -eq 0 ] || rm -f "${inputs[@]}"
if [ -n "${limit:-}" ] && [ $status -eq 124 ]; then
  give_up "ngspice timed out: stopped after $limit s (-T)"
elif [ $status -gt 128 ]; then
  give_up "ngspice was killed by signal $((status - 128)) ($(kill -l $((status - 128)) 2>/dev/null || echo '?'))"
elif [ $status -ne 0 ] || [ ! -s "$output" ]; then
  give_up "ngspice stopped with status $status and no $output (ngspice.log)" \
    "$(echo "the end of ngspice.log:"; tail -n 5 ngspice.log | sed 's/^/  /')"
fi
"$base/sdfig" -c "${sdfig_options[@]}" "$output" > figures.csv 2> sdfig.log ||
  give_up "sdfig: $(paste -sd ';' sdfig.log)"
# ngspice's wall time in ms, rounded, then as seconds with three decimals
ms=$(((t1 - t0 + 500) / 1000))
printf -v seconds '%d.%03d' $((ms / 1000)) $((ms % 1000))
login=${PARALLEL_SSHLOGIN:-:}
[ -z "${SWEEP_ON_SLURM:-}" ] || login=${SLURMD_NODENAME:-?}
{ read -r header; read -r row; } < figures.csv
printf '%s\n' "point${names},host,seconds,$header" "${point}${values},${login//,/ },$seconds,$row" > row.part
mv -f row.part row.csv
