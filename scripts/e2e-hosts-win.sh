#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs the end-to-end suite (tests/e2e) with the Windows build of the library
# in ngspice for Windows under wine, through the program (ngspice.exe -b) and
# through the shared library (ngspice.dll, loaded by the Windows build of the
# suite's driver as KiCad loads it), and prints a table of the results.
#
#   scripts/e2e-hosts-win.sh [--short] BUILD-WIN64 [RELEASE[:short] ...]
#
# BUILD-WIN64: a build made with cmake/mingw-w64-x86_64.cmake (vostrane.cm
# and ngshared_driver.exe). RELEASE: a release in the cache of
# scripts/hosts-win.sh; default: every one there. RELEASE:short, or --short
# for all, runs the short set of scripts/e2e-hosts.sh. KORVEL=... names a
# korvel for the tests that run it (the Linux build's; default build/tool/korvel
# where it is). One wineserver is kept for the whole run. Each run's output
# is kept in BUILD-WIN64/e2e-hosts/. Status 1 when a test failed in any host.
# The example (examples/sigma_delta) runs in each release too, through the
# program and the DLL, and its bit stream must equal, byte for byte, that of
# the same release on Linux ($VOSTRANE_HOSTS, with LINUX_BUILD/vostrane.cm,
# default build/) where the host cache has that release.
# VOSTRANE_WIN_HELD="test_x test_y" leaves those tests out of a short set,
# each said as not run (the differences of ngspice for Windows still open,
# doc/windows-notes.md); the whole suite runs them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
short_all=0
[ "${1:-}" = --short ] && { short_all=1; shift; }
[ $# -ge 1 ] || { echo "usage: $0 [--short] BUILD-WIN64 [RELEASE[:short] ...]" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
cache=${VOSTRANE_WINHOSTS:-$HOME/.cache/vostrane/windows}
jobs=${JOBS:-$(nproc)}
logs=$build/e2e-hosts
mkdir -p "$logs"
[ -f "$build/vostrane.cm" ] && [ -f "$build/ngshared_driver.exe" ] ||
    { echo "e2e-hosts-win.sh: $build has no vostrane.cm and ngshared_driver.exe (cmake --build $build)" >&2; exit 1; }
korvel=${KORVEL:-$here/build/tool/korvel}
# The build that knows ngspice 34 only, for the refusal's test (where built).
cm34=
[ -f "$build/vostrane_34.cm" ] && cm34=$build/vostrane_34.cm

releases=("$@")
if [ ${#releases[@]} -eq 0 ]; then
    for env in "$cache"/ngspice-*/host.env; do
        [ -f "$env" ] || continue
        r=$(basename "$(dirname "$env")")
        releases+=("${r#ngspice-}")
    done
    mapfile -t releases < <(printf '%s\n' "${releases[@]}" | sort -V)
fi
[ ${#releases[@]} -gt 0 ] || { echo "e2e-hosts-win.sh: no host in $cache: run scripts/hosts-win.sh" >&2; exit 1; }
short_set='^test_(library|refusal|lookalike|host_fault|sigma_delta|quant2lsh|zinteg2sc|trig_scopes|vsource_file|inoise_thu|klu)$'

export WINEPREFIX=$cache/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver -p >/dev/null 2>&1 </dev/null || true  # (or one runs already)
# wine's services start with the first program and inherit its output: a
# first program whose output goes nowhere, so none holds a test's pipe.
wine cmd.exe /c exit >/dev/null 2>&1 </dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT

tests=()
for t in "$here"/tests/e2e/test_*.py; do tests+=("$(basename "$t" .py)"); done

# One test in one host: "name status seconds", its output in the log.
run_one() {
    local env=$1 via=$2 t=$3 work=$4 start=$SECONDS status=0
    (set -a && . "$env" && VOSTRANE_E2E_VIA=$via VOSTRANE_CM=$build/vostrane.cm \
        NGSHARED_DRIVER=$build/ngshared_driver.exe VOSTRANE_CM_34=$cm34 E2E_WORK=$work/$t PYTHONPATH=$here/tests/e2e \
        KORVEL=$korvel exec "$python" "$here/tests/e2e/$t.py") >"$work/$t.log" 2>&1 || status=$?
    echo "$t $status $((SECONDS - start))"
}
export -f run_one
# Debian's python3, with its numpy, as the suite's CMake takes it.
python=$(command -v /usr/bin/python3 || command -v python3)
export build here korvel python cm34

linux_build=${LINUX_BUILD:-$here/build}
linux_hosts=${VOSTRANE_HOSTS:-$HOME/.cache/vostrane/hosts}

# The example's bit stream in release $1 for Windows, through $2, against
# Linux's: one line for the table.
example_bits() {
    local r=$1 via=$2 work=$logs/example-$1 env=$cache/ngspice-$1/host.env lenv=$linux_hosts/ngspice-$1/host.env
    mkdir -p "$work/linux" "$work/$via"
    if ! [ -f "$lenv" ] || ! [ -f "$linux_build/vostrane.cm" ]; then
        echo "$(printf '%-6s %-8s %-6s' "$r" "$via" example) not compared: no Linux $r in $linux_hosts or no $linux_build/vostrane.cm"
        return 0
    fi
    if ! [ -f "$work/linux/bits.raw" ]; then
        (cd "$work/linux" && echo "codemodel $linux_build/vostrane.cm" >.spiceinit &&
            bash "$here/examples/sigma_delta/clock.sh" 16384 >clk.txt && set -a && . "$lenv" &&
            "$VOSTRANE_NGSPICE" -b "$here/examples/sigma_delta/sigma_delta.cir" >ngspice.log 2>&1) || {
            echo "$(printf '%-6s %-8s %-6s' "$r" "$via" example) FAILED: the Linux run"; return 1; }
    fi
    (cd "$work/$via" && printf 'codemodel Z:%s\n' "$(echo "$build/vostrane.cm" | tr / '\\')" >.spiceinit &&
        cp "$here/examples/sigma_delta/sigma_delta.cir" . && cp "$work/linux/clk.txt" . && set -a && . "$env" &&
        if [ "$via" = program ]; then wine "$VOSTRANE_NGSPICE" -b sigma_delta.cir; else
            wine "$build/ngshared_driver.exe" "$VOSTRANE_LIBNGSPICE" sigma_delta.cir; fi >ngspice.log 2>&1) || {
        echo "$(printf '%-6s %-8s %-6s' "$r" "$via" example) FAILED: ngspice for Windows exited non-zero"; return 1; }
    local n
    n=$(($(wc -l <"$work/$via/bits.raw") - 11))
    if cmp -s "$work/linux/bits.raw" "$work/$via/bits.raw"; then
        echo "$(printf '%-6s %-8s %-6s' "$r" "$via" example) bits.raw byte-identical to Linux $r's ($n points)"
    else
        echo "$(printf '%-6s %-8s %-6s' "$r" "$via" example) FAILED: bits.raw differs from Linux $r's ($(cmp "$work/linux/bits.raw" "$work/$via/bits.raw" | head -n 1))"
        return 1
    fi
}

failed=0
table=()
for spec in "${releases[@]}"; do
    r=${spec%:short}
    env=$cache/ngspice-$r/host.env
    [ -f "$env" ] || { echo "e2e-hosts-win.sh: no ngspice $r in $cache" >&2; exit 1; }
    set_name=whole
    [ $short_all -eq 1 ] || [ "$spec" != "$r" ] && set_name=short
    for via in program library; do
        work=$logs/ngspice-$r-$via
        rm -rf "$work"
        mkdir -p "$work"
        selected=()
        for t in "${tests[@]}"; do
            [ $set_name = short ] && ! [[ $t =~ $short_set ]] && continue
            if [ $set_name = short ] && [[ " ${VOSTRANE_WIN_HELD:-} " == *" $t "* ]]; then
                echo "$r $via: $t not run (held: doc/windows-notes.md)"
                continue
            fi
            selected+=("$t")
        done
        printf '%s\n' "${selected[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ "$env" "$via" {} "$work" \
            >"$work/results"
        passed=$(awk '$2 == 0' "$work/results" | wc -l)
        skipped=$(awk '$2 == 77' "$work/results" | wc -l)
        bad=$(awk '$2 != 0 && $2 != 77 {print $1}' "$work/results" | sort | tr '\n' ' ')
        total=$(wc -l <"$work/results")
        line=$(printf '%-6s %-8s %-6s %d of %d passed' "$r" "$via" "$set_name" "$passed" "$total")
        [ "$skipped" -gt 0 ] && line="$line, $skipped skipped"
        [ -n "$bad" ] && { line="$line; FAILED: $bad"; failed=1; }
        echo "$line"
        table+=("$line")
        for t in $bad; do tail -n 15 "$work/$t.log" | sed "s/^/  $t: /" >&2; done
        line=$(example_bits "$r" "$via") || failed=1
        echo "$line"
        table+=("$line")
    done
done
echo
echo "end-to-end suite in ngspice for Windows under wine (logs in $logs):"
printf '  %s\n' "${table[@]}"
exit $failed
