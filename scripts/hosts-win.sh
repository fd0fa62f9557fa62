#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Puts ngspice for 64-bit Windows (program and ngspice.dll, cross-built with
# mingw-w64, run under wine) into a cache outside the clone, with a wine
# prefix of its own, and prints one line per host: "RELEASE ROOT". A release
# already in the cache is not unpacked again.
#
#   scripts/hosts-win.sh [RELEASE ...]     default: 42 44.2 45.2 46 47
#
# From $VOSTRANE_HOST_SOURCES/windows (default ../shared/hosts/windows):
# ngspice-RELEASE-win64.tar.xz, checked against its SHA256SUMS. Each tree's
# spinit names its code models by absolute path: the paths are rewritten
# into the cache (Z:/... , wine's drive for /), so the release loads its own.
#
# Cache: $VOSTRANE_WINHOSTS, default ~/.cache/vostrane/windows. ROOT/host.env
# names the program, its DLL and the wine settings, for the end-to-end tests
# (tests/e2e/e2e.py); CACHE/wineprefix is the wine prefix, made here once
# (about 5 s and 700 MB), without display and without wine's first-run
# dialogs (mono, gecko). Needs wine and xz.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${VOSTRANE_WINHOSTS:-$HOME/.cache/vostrane/windows}
sources=${VOSTRANE_HOST_SOURCES:-$here/../shared/hosts}/windows
all=(42 44.2 45.2 46 47)
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=("${all[@]}")
mkdir -p "$cache"

# The settings every wine run here uses (e2e.py, scripts/e2e-hosts-win.sh).
export WINEPREFIX=$cache/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/.made" ]; then
    command -v wine >/dev/null || { echo "hosts-win.sh: wine is missing (scripts/setup.sh test installs it)" >&2; exit 1; }
    rm -rf "$WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w
    [ -d "$WINEPREFIX/drive_c/windows" ] || { echo "hosts-win.sh: wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
    touch "$WINEPREFIX/.made"
fi

# /a/b -> Z:\a\b, as wine maps the root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

for r in "${releases[@]}"; do
    root=$cache/ngspice-$r
    if [ ! -f "$root/host.env" ]; then
        tarball=$sources/ngspice-$r-win64.tar.xz
        [ -f "$tarball" ] || { echo "hosts-win.sh: no $tarball" >&2; exit 1; }
        (cd "$sources" && grep " ngspice-$r-win64.tar.xz\$" SHA256SUMS | sha256sum -c --quiet -) ||
            { echo "hosts-win.sh: $tarball does not match its SHA256SUMS" >&2; exit 1; }
        rm -rf "$root" "$root.tmp"
        mkdir -p "$root.tmp"
        tar -C "$root.tmp" -xJf "$tarball"
        mv "$root.tmp/opt/ngspice-win64-$r" "$root"
        rm -rf "$root.tmp"
        sed -i "s|Z:/opt/ngspice-win64-$r/|Z:$root/|g" "$root/share/ngspice/scripts/spinit"
        grep -q "codemodel Z:$root/lib/ngspice/analog.cm" "$root/share/ngspice/scripts/spinit" ||
            { echo "hosts-win.sh: spinit of $r names no code models to rewrite" >&2; exit 1; }
        cat >"$root/host.env" <<EOF
VOSTRANE_RELEASE=$r
VOSTRANE_WINDOWS=1
VOSTRANE_NGSPICE=$root/bin/ngspice.exe
VOSTRANE_LIBNGSPICE='$(winpath "$root/bin/ngspice.dll")'
SPICE_LIB_DIR=Z:$root/share/ngspice
WINEPREFIX=$WINEPREFIX
WINEDEBUG=-all
WINEDLLOVERRIDES=mscoree,mshtml=
VOSTRANE_VALGRIND=0
EOF
    fi
    echo "$r $root"
done
