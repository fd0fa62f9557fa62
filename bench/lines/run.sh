#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The cost of a scope's values line (bench/lines/lines.cpp), on this
# machine's file system and in /dev/shm:
#   bench/lines/run.sh [LINES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -DVOSTRANE_HOST_NGSPICE -I "$root/cmlib" -o "$work/lines" "$here/lines.cpp" \
    "$root/cmlib/models/raw_file.cpp" "$root/cmlib/models/gathered_lines.cpp" -pthread
echo "file system of $work:"
"$work/lines" "$work/lines.raw" "${1:-1000000}" | sed 's/^/  /'
if command -v strace >/dev/null; then
    # The write(2) calls of the first run (one writer, the lines gathered).
    strace -f -qq -c -e trace=write -o "$work/strace" "$work/lines" "$work/lines.raw" 1000000 gathered >/dev/null
    calls=$(awk '$NF == "write" {print $4}' "$work/strace")
    bytes=$(stat -c %s "$work/lines.raw")
    echo "  one writer, 1000000 lines: $calls write(2) calls (strace -c), $((bytes / calls)) bytes each"
fi
if [ -d /dev/shm ]; then
    echo "/dev/shm:"
    "$work/lines" "/dev/shm/vostrane-lines-$$.raw" "${1:-1000000}" | sed 's/^/  /'
    rm -f "/dev/shm/vostrane-lines-$$.raw"
fi
