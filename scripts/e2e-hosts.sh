#!/usr/bin/env bash
# Runs the end-to-end suite of a build in other ngspice releases, through the
# program and through the shared library, and prints a table of the results.
#
#   scripts/e2e-hosts.sh BUILD [RELEASE ...]
#
# RELEASE: a host in the cache of scripts/hosts.sh and scripts/build-hosts.sh
# ($VOSTRANE_HOSTS, default ~/.cache/vostrane/hosts); default: every host
# there. Each run's output is kept in BUILD/e2e-hosts/. Status 1 when a test
# failed in any host.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD [RELEASE ...]" >&2; exit 2; }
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
for r in 42 45.2; do
    [ -f "$cache/ngspice-$r/host.env" ] ||
        echo "e2e-hosts.sh: ngspice $r is not built here (scripts/build-hosts.sh, about 20 minutes on 2 cores): not tested"
done

failed=0
table=()
for r in "${releases[@]}"; do
    env=$cache/ngspice-$r/host.env
    [ -f "$env" ] || { echo "e2e-hosts.sh: no ngspice $r in $cache" >&2; exit 1; }
    for via in program library; do
        log=$logs/ngspice-$r-$via.log
        status=0
        (set -a && . "$env" && VOSTRANE_E2E_VIA=$via &&
            ctest --test-dir "$build" -L e2e -j "$jobs" -V) >"$log" 2>&1 || status=$?
        summary=$(grep -E 'tests passed' "$log" | tail -n 1)
        skipped=$(sed -n '/The following tests did not run/,/^$/p' "$log" | grep -c 'Skipped' || true)
        line=$(printf '%-8s %-8s %s' "$r" "$via" "${summary:-no result}")
        [ "$skipped" -gt 0 ] && line="$line ($skipped skipped)"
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
