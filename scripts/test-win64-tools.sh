#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# korvel and sdfig for 64-bit Windows: their suites as .exe under wine, and
# their output against the Linux build's on the same inputs.
#
#   bash scripts/test-win64-tools.sh [LINUX_BUILD [WINDOWS_BUILD]]
#
# LINUX_BUILD (default build) must hold a built tool/korvel and tool/sdfig;
# WINDOWS_BUILD (default build-win64-tools, beside the library's build-win64)
# is configured with the mingw-w64 toolchain file and korvel, sdfig and their
# tests are built there.
# One wineserver serves the whole run; the wine prefix is made once, in
# ~/.cache/vostrane/wine-tools (WINEPREFIX names another). JOBS: parallel jobs (4).
set -euo pipefail
cd "$(dirname "$0")/.."
linux=$(realpath "${1:-build}")
windows=${2:-build-win64-tools}
jobs=${JOBS:-4}
export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/vostrane/wine-tools}
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all

[ -x "$linux/tool/korvel" ] && [ -x "$linux/tool/sdfig" ] || {
    echo "test-win64-tools.sh: no Linux korvel and sdfig in $linux/tool: build them first" >&2
    exit 2
}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineboot -i >/dev/null 2>&1
    wineserver -w  # the prefix is made when its first server has ended
fi
# A wineserver already running for this prefix serves the run and is left to
# whoever started it.
if wineserver -p 2>/dev/null; then
    trap 'wineserver -k 2>/dev/null || true' EXIT
fi
# wine's services start with the first program and live as long as the
# server, holding what that program's output went to: here /dev/null, not
# the pipe through which CMake lists the tests (it would wait for its end).
wine cmd /c exit >/dev/null 2>&1 </dev/null

toolchain=(--toolchain cmake/mingw-w64-x86_64.cmake)
[ ! -f "$windows/CMakeCache.txt" ] || toolchain=()  # given once, when the folder is made
cmake -S . -B "$windows" "${toolchain[@]}" -DVOSTRANE_WERROR=ON -DVOSTRANE_TOOL=ON \
    -DVOSTRANE_E2E=OFF -DVOSTRANE_NATIVE_TOOLS="$linux/tool" >/dev/null
cmake --build "$windows" -j "$jobs" --target korvel sdfig korvel_tests sdfig_tests
for exe in "$windows"/tool/korvel.exe "$windows"/tool/sdfig.exe; do
    # Static: nothing beside them but the system's DLLs.
    dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')
    case " ${dlls,,}" in
        *lib*.dll*) echo "test-win64-tools.sh: $exe imports $dlls" >&2; exit 1 ;;
    esac
    echo "$exe imports $dlls"
done
ctest --test-dir "$windows" -R '^(korvel|sdfig)\.' -j "$jobs" --output-on-failure --no-tests=error

# The zip as a Windows user tries it, where the library's Windows build and
# ngspice 45.2 for Windows are at hand (the Windows library's CI step makes
# them: build-win64/vostrane.cm, scripts/hosts-win.sh's cache), against
# Linux's ngspice 45.2 where scripts/hosts.sh's cache has it.
lib=${VOSTRANE_WIN_LIB:-build-win64/vostrane.cm}
winhost=${VOSTRANE_WINHOSTS:-$HOME/.cache/vostrane/windows}/ngspice-45.2
linhost=${VOSTRANE_HOSTS:-$HOME/.cache/vostrane/hosts}/ngspice-45.2/ngspice
if [ -f "$lib" ] && [ -x "$winhost/bin/ngspice.exe" ]; then
    zip=$(VOSTRANE_WIN_LIB=$(realpath "$lib") VOSTRANE_WIN_BUILD=$windows JOBS=$jobs bash scripts/win-zip.sh)
    if [ -x "$linhost" ] && [ -f "$linux/vostrane.cm" ]; then
        bash scripts/win-zip-trial.sh "$zip" "$winhost" "$linhost" "$linux"
    else
        bash scripts/win-zip-trial.sh "$zip" "$winhost"
    fi
else
    echo "test-win64-tools.sh: the zip's trial needs $lib and $winhost: left out"
fi
