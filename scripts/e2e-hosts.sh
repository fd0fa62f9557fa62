#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Runs the end-to-end suite of a build in other ngspice releases, through the
# program and through the shared library, and prints a table of the results.
#
#   scripts/e2e-hosts.sh [--whole] BUILD [RELEASE ...]
#
# RELEASE: a host in the cache of scripts/hosts.sh and scripts/build-hosts.sh
# ($VOSTRANE_HOSTS, default ~/.cache/vostrane/hosts); default: every host
# there. The whole suite runs in one release of each record layout and in
# every release Debian ships; the releases that are the same host as one of
# those to the library (35-37 as 34, 38 as 39.3, 40 as 41, 43 as 44.2, 45.2 as
# 46 but for its texts) run a short set: the load, the refusals, the host
# fault's check, the example, one model of each kind (clocked, scope, source,
# noise) and KLU. --whole runs the whole suite in every release. Each run's output is
# kept in BUILD/e2e-hosts/. Status 1 when a test failed in any host.
set -euo pipefail
whole=0
[ "${1:-}" = --whole ] && { whole=1; shift; }
[ $# -ge 1 ] || { echo "usage: $0 [--whole] BUILD [RELEASE ...]" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
cache=${VOSTRANE_HOSTS:-$HOME/.cache/vostrane/hosts}
jobs=${JOBS:-$(nproc)}
logs=$build/e2e-hosts
mkdir -p "$logs"

releases=("$@")
if [ ${#releases[@]} -eq 0 ]; then
    for env in "$cache"/ngspice-*/host.env; do
        [ -f "$env" ] || continue
        r=$(basename "$(dirname "$env")")
        releases+=("${r#ngspice-}")
    done
    mapfile -t releases < <(printf '%s\n' "${releases[@]}" | sort -V)
fi
[ ${#releases[@]} -gt 0 ] || { echo "e2e-hosts.sh: no host in $cache: run scripts/hosts.sh" >&2; exit 1; }
if [ $# -eq 0 ]; then
    for r in 34 35 36 37 38 39.3 40 41 41-noosdi 42 43 44.2 45.2 46 47; do
        [ -f "$cache/ngspice-$r/host.env" ] || echo "e2e-hosts.sh: ngspice $r is not in $cache (scripts/hosts.sh): not tested"
    done
fi
short_releases=" 35 36 37 38 40 43 45.2 "
short_set='^e2e_test_(library|refusal|lookalike|host_fault|sigma_delta|quant2lsh|zinteg2sc|trig_scopes|vsource_file|inoise_thu|klu)$'

failed=0
table=()
for r in "${releases[@]}"; do
    env=$cache/ngspice-$r/host.env
    [ -f "$env" ] || { echo "e2e-hosts.sh: no ngspice $r in $cache" >&2; exit 1; }
    select=()
    set_name=whole
    if [ $whole -eq 0 ] && [[ $short_releases == *" $r "* ]]; then
        select=(-R "$short_set")
        set_name=short
    fi
    for via in program library; do
        log=$logs/ngspice-$r-$via.log
        status=0
        (set -a && . "$env" && VOSTRANE_E2E_VIA=$via &&
            ctest --test-dir "$build" -L e2e "${select[@]}" -j "$jobs" -V) >"$log" 2>&1 || status=$?
        summary=$(grep -E 'tests passed' "$log" | tail -n 1)
        skipped=$(sed -n '/The following tests did not run/,/^$/p' "$log" | grep -c 'Skipped' || true)
        line=$(printf '%-10s %-8s %-6s %s' "$r" "$via" "$set_name" "${summary:-no result}")
        [ "$skipped" -gt 0 ] && line="$line ($skipped skipped)"
        grep -q 'the fault is shown' "$log" && line="$line; events not taken back: the checks on them not made"
        echo "$line"
        table+=("$line")
        if [ $status -ne 0 ]; then
            failed=1
            grep -E 'FAILED|Failed|\*\*\*' "$log" | head -n 20 >&2 || true
        fi
    done
done
echo
echo "end-to-end suite by host (logs in $logs):"
printf '  %s\n' "${table[@]}"
exit $failed
