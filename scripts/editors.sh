#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Unpacks the schematic editors whose netlisters the tests run, from Debian's
# archive, into a cache outside the clone, beside anything the system has:
# xschem 3.4.4 (Debian 13) and KiCad 9's kicad-cli (Debian 12's backports).
# Prints one line per editor: "NAME ROOT (VERSION)". An editor already in the
# cache is not fetched again.
#
#   scripts/editors.sh
#
# Cache: $VOSTRANE_EDITORS, default ~/.cache/vostrane/editors. ROOT/run runs
# the editor's program on its own files (xschem: ROOT/run --rcfile ...; KiCad:
# ROOT/run sch export ...). Both run on Debian 12's libraries (setup.sh
# installs them: libtk8.6, libxpm4, wxWidgets 3.2 and KiCad's others).
set -euo pipefail

cache=${VOSTRANE_EDITORS:-$HOME/.cache/vostrane/editors}
# shellcheck source=scripts/private_apt.sh
. "$(dirname "$(readlink -f "$0")")/private_apt.sh"

# fetch NAME SUITE PACKAGE=VERSION...: the packages alone, unpacked into ROOT
fetch() {
    local name=$1 suite=$2 root=$cache/$1 apt
    shift 2
    if [ -f "$root/.complete" ]; then
        echo "$name $root"
        return
    fi
    rm -rf "$root"
    apt=$root.apt
    mkdir -p "$root"
    echo "editors.sh: fetching $* from $suite" >&2
    private_apt "$apt" "$suite" || return 1
    (cd "$apt/cache/archives" && apt-get "${apt_opts[@]}" -q download "$@" >"$apt/download.log" 2>&1) ||
        { cat "$apt/download.log" >&2; return 1; }
    local deb
    for deb in "$apt"/cache/archives/*.deb; do dpkg -x "$deb" "$root"; done
    # the version unpacked, kept with it
    dpkg-deb -f "$(ls "$apt"/cache/archives/*.deb | head -n 1)" Version >"$root/.version"
    rm -rf "$apt"
}

# xschem finds its Tcl code only in the folder it was built for or through
# XSCHEM_SHAREDIR set in the rcfile, which run writes first. On its first run
# in a HOME, before it reads any rcfile, xschem makes ~/.xschem and copies its
# template xschemrc into it from the folder it was built for (/usr/share/xschem):
# that folder isn't there, and xschem dies of a null pointer (SIGSEGV, status
# 139) right after the mkdir. So run makes ~/.xschem first, as xschem would.
# run is written on every call, so that a cache made by an older editors.sh
# gets this one.
xschem() {
    local root=$cache/xschem-3.4.4
    [ -f "$root/.complete" ] || {
        fetch xschem-3.4.4 trixie xschem >/dev/null || return 1
        case $(cat "$root/.version") in
        3.4.4*) ;;
        *)
            echo "editors.sh: trixie now ships xschem $(cat "$root/.version"), not 3.4.4" >&2
            rm -rf "$root"
            return 1
            ;;
        esac
        touch "$root/.complete"
    }
    cat >"$root/run.new" <<EOF
#!/bin/sh
# xschem 3.4.4 from Debian 13, on its own Tcl code and symbols:
#   run --rcfile RC ...   RC's lines come after the ones that find this root
# The user's folder of xschem, as xschem makes it on its first run (this copy
# can't: it looks for its template in /usr/share/xschem, and crashes). The
# folder is what it needs; the template, all comments, is a courtesy.
if [ ! -d "\${HOME:?}/.xschem" ]; then
  mkdir -p -m 700 "\$HOME/.xschem" || exit 1
  [ -e "\$HOME/.xschem/xschemrc" ] || cp "$root/usr/share/xschem/xschemrc" "\$HOME/.xschem/xschemrc" 2>/dev/null || true
fi
rc=\$(mktemp)
trap 'rm -f "\$rc"' EXIT
printf 'set XSCHEM_SHAREDIR %s\nset XSCHEM_LIBRARY_PATH %s\n' "$root/usr/share/xschem" \
  "$root/usr/share/xschem/xschem_library/devices" > "\$rc"
if [ "\$1" = --rcfile ]; then cat "\$2" >> "\$rc"; shift 2; fi
"$root/usr/bin/xschem" --rcfile "\$rc" "\$@"
EOF
    chmod +x "$root/run.new"
    mv "$root/run.new" "$root/run"
    echo "xschem $root ($(cat "$root/.version" 2>/dev/null || echo "version not kept"))"
}

kicad() {
    local root=$cache/kicad-9
    [ -f "$root/.complete" ] || {
        fetch kicad-9 bookworm-backports kicad/bookworm-backports >/dev/null || return 1
        case $(cat "$root/.version") in
        9.*) ;;
        *)
            echo "editors.sh: bookworm-backports now ships KiCad $(cat "$root/.version"), not 9" >&2
            rm -rf "$root"
            return 1
            ;;
        esac
        # only kicad-cli and what it loads are kept
        rm -rf "$root/usr/share/doc" "$root/usr/share/kicad/demos" "$root/usr/share/icons"
        cat >"$root/run" <<EOF
#!/bin/sh
# kicad-cli 9 from Debian 12's backports, on its own libraries and data, with
# its settings in a folder of the cache (not the user's)
export LD_LIBRARY_PATH="$root/usr/lib/x86_64-linux-gnu\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}"
export KICAD_STOCK_DATA_HOME="$root/usr/share/kicad" KICAD_CONFIG_HOME="$root/config"
exec "$root/usr/bin/kicad-cli" "\$@"
EOF
        chmod +x "$root/run"
        touch "$root/.complete"
    }
    echo "kicad $root ($(cat "$root/.version" 2>/dev/null || echo "version not kept"))"
}

status=0
xschem || { echo "editors.sh: xschem 3.4.4 is not in the cache: its netlister is not tested" >&2; status=1; }
kicad || { echo "editors.sh: KiCad 9 is not in the cache: its netlister is not tested" >&2; status=1; }
exit $status
