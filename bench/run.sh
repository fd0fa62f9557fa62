#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# bench/run.sh [KORVEL] [ROUNDS]: korvel against a plain stdio C baseline (bench/baseline.c:
# fscanf per record, the same transform, printf per row) on raw files of its own making.
# Prints for each case the median wall time of ROUNDS runs (default 10; 3 for the 10M case),
# MB/s of input text read and the peak resident memory. Run by hand, not by CI; inputs go to
# $BENCH_DATA (default /tmp/korvel-bench), about 600 MB with the 10M file (SKIP_10M=1 skips it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
korvel=${1:-$here/../build/tool/korvel}
rounds=${2:-10}
data=${BENCH_DATA:-/tmp/korvel-bench}
mkdir -p "$data"
[ -x "$korvel" ] || { echo "run.sh: no korvel at $korvel (build it first: cmake -S . -B build && cmake --build build)" >&2; exit 1; }

cc -O2 -o "$data/gen_raw" "$here/gen_raw.c" -lm
cc -O2 -o "$data/baseline" "$here/baseline.c" -lm
cc -O2 -o "$data/measure" "$here/measure.c"

make_input() {  # make_input NAME POINTS
  [ -s "$data/$1" ] || { echo "writing $data/$1 ($2 points)"; "$data/gen_raw" "$2" "$data/$1"; }
}
make_input raw_16k.txt 16384
make_input raw_1m.txt 1048576
[ "${SKIP_10M:-0}" = 1 ] || make_input raw_10m.txt 10000000

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
one_case() {  # one_case TITLE FILE ROUNDS OPTIONS...
  local title=$1 file=$2 n=$3; shift 3
  local bytes
  bytes=$(stat -c %s "$file")
  # A single transform reads the header and the first 16384 lines: the 16k file's size.
  [ $# -eq 0 ] && bytes=$(stat -c %s "$data/raw_16k.txt")
  echo
  echo "== $title: $(basename "$file") $*"
  # Same transform, same formatting: the two spectrum files are the same bytes.
  if cmp -s <("$korvel" "$@" "$file") <("$data/baseline" "$@" "$file"); then
    echo "output: the same bytes as the baseline's"
  else
    echo "output: DIFFERS from the baseline's"
  fi
  printf '%-10s' korvel;   "$data/measure" "$n" "$bytes" "$korvel" "$@" "$file"
  printf '%-10s' baseline; "$data/measure" "$n" "$bytes" "$data/baseline" "$@" "$file"
}
one_case "16,384 samples, one transform" "$data/raw_16k.txt" "$rounds"
one_case "1,048,576 samples, chunks of 1024" "$data/raw_1m.txt" "$rounds" -n 1024
[ "${SKIP_10M:-0}" = 1 ] || one_case "10,000,000 samples, chunks of 1024" "$data/raw_10m.txt" 3 -n 1024
