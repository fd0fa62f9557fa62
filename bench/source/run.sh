#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# What vsource_file costs on files that make a reader slow or big, in
# ngspice: wall time and peak memory of one run per file.
#   bench/source/run.sh [VOSTRANE_CM [NGSPICE]]
# (default build/vostrane.cm and the ngspice on the PATH). The files: N points
# at one time, N lines passed over between two points, N points one
# microsecond apart, one line of N*100 characters; N is $POINTS (300000).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cm=$(realpath "${1:-$root/build/vostrane.cm}")
ngspice=${2:-ngspice}
n=${POINTS:-300000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "codemodel $cm" > .spiceinit
python3 - "$n" <<'PY'
import sys
n = int(sys.argv[1])
head = ["Title: bench", "Date: unknown", "Plotname: Transient Analysis", "Flags: real",
        "Command: ngspice vostrane.cm vscope_step", "No. Variables: 2", "No. Points: 0", "Variables:",
        "\t0\ttime\ttime", "\t1\tvout\tvoltage", "Values:"]
def write(name, lines):
    with open(name, "w") as f:
        f.write("\n".join(head) + "\n")
        for l in lines:
            f.write(l + "\n")
write("same.raw", ["\t0\t0\t0"] + ["\t%d\t1e-6\t%d" % (k, k) for k in range(1, n + 1)] + ["\t%d\t2e-6\t1" % (n + 1)])
write("skipped.raw", ["\t0\t0\t0"] + ["\t%d\t1e-6" % k for k in range(n)] + ["\t1\t2e-6\t1"])
write("points.raw", ["\t%d\t%.15e\t%d" % (k, k * 1e-6, k % 2) for k in range(n)])
write("long.raw", ["\t0\t0\t0", "7" * (100 * n), "\t2\t2e-6\t1"])
PY
run() {
    local file=$1 stop=$2 step=$3
    cat > bench.cir <<CIR
bench
a1 %vd(n 0) src
.model src vsource_file(fname="$file")
r1 n 0 1k
.tran $step $stop
.control
run
quit
.endc
.end
CIR
    /usr/bin/time -f "%e %M" -o time.txt "$ngspice" -b bench.cir > run.log 2>&1 || true
    read -r secs kb < <(tail -n 1 time.txt)
    printf '  %-12s %8s s %8.1f MiB  %s\n' "$file" "$secs" "$(echo "$kb / 1024" | bc -l)" \
        "$(grep -o 'vsource_file error: .*' run.log | head -1 | cut -c1-90)"
}
echo "vsource_file, $n lines a file ($cm in $ngspice):"
run same.raw 3u 0.1u
run skipped.raw 3u 0.1u
run points.raw "$((n - 1))u" 1u
run long.raw 3u 0.1u
