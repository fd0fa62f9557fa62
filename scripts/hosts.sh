#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Puts every ngspice release the library knows (program and libngspice) into
# a cache outside the clone, beside the system's ngspice, and prints one line
# per host: "RELEASE ROOT". A host already in the cache is not fetched again.
#
#   scripts/hosts.sh [RELEASE ...]     default: all fifteen below
#
# Where each comes from:
#   34 39.3 44.2 46 47        Debian's suites (apt-get download, dpkg -x)
#   35 36 37 38 40 41 41-noosdi 42 43 45.2
#                             the installed trees built on Debian 12 in
#                             $VOSTRANE_HOST_SOURCES/prebuilt (default
#                             ../shared/hosts/prebuilt), checked against its
#                             SHA256SUMS and unpacked; a release without such
#                             a tree is built from its sources there
#                             (scripts/build-hosts.sh, about 10 minutes per
#                             release on 2 cores)
#
# Cache: $VOSTRANE_HOSTS, default ~/.cache/vostrane/hosts. ROOT/ngspice runs
# the host's program on the root's own spinit, code models and, for trixie and
# sid, C library. ROOT/host.env names the program, its library and what they
# need, for the end-to-end tests (tests/e2e/e2e.py). Needs dpkg, apt-get, xz
# and, for 44.2 and 47, patchelf.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cache=${VOSTRANE_HOSTS:-$HOME/.cache/vostrane/hosts}
sources=${VOSTRANE_HOST_SOURCES:-$here/../shared/hosts}
all=(34 35 36 37 38 39.3 40 41 41-noosdi 42 43 44.2 45.2 46 47)
# shellcheck source=scripts/private_apt.sh
. "$(dirname "$(readlink -f "$0")")/private_apt.sh"

# release -> the Debian suites that ship it, tried in this order (unstable
# moves on; 13's backports keep 47 longer)
suites_of() {
    case $1 in
    34) echo bullseye ;;
    39.3) echo bookworm ;;
    44.2) echo trixie ;;
    46) echo bookworm-backports ;;
    47) echo sid trixie-backports ;;
    *) return 1 ;;
    esac
}
# Suites newer than this machine's bring their own C library.
own_libc() { case $1 in trixie* | sid) return 0 ;; *) return 1 ;; esac; }

# What the end-to-end tests need to run a host (tests/e2e/e2e.py).
write_env() {
    local release=$1 suite=$2 root=$3 run=$root/usr/bin/ngspice loader="" valgrind=1
    if own_libc "$suite"; then
        run=$root/usr/bin/ngspice.host
        loader=$root/usr/lib64/ld-linux-x86-64.so.2
        valgrind=0  # Debian 12's valgrind can't start their loader
    fi
    cat >"$root/host.env" <<EOF
VOSTRANE_RELEASE=$release
VOSTRANE_NGSPICE=$run
SPICE_LIB_DIR=$root/usr/share/ngspice
VOSTRANE_LIBNGSPICE=$root/usr/lib/x86_64-linux-gnu/libngspice.so.0
VOSTRANE_LOADER=$loader
VOSTRANE_LOADER_PATH=${loader:+$root/usr/lib/x86_64-linux-gnu}
VOSTRANE_VALGRIND=$valgrind
EOF
}

unpack() {
    local release=$1 root=$cache/ngspice-$1 suite
    if [ -f "$root/.complete" ]; then
        suite=$(cut -d' ' -f2 "$root/.complete")
        case $suite in
        prebuilt | source) ;;  # their host.env is written once, where they are
        *) write_env "$release" "$suite" "$root" ;;
        esac
        echo "$release $root"
        return
    fi
    if ! suites_of "$release" >/dev/null; then
        if [ -f "$sources/prebuilt/ngspice-$release-debian12-amd64.tar.xz" ]; then
            unpack_prebuilt "$release" "$root"
        else
            echo "hosts.sh: no prebuilt tree of ngspice $release in $sources/prebuilt: building it" >&2
            bash "$here/scripts/build-hosts.sh" "$release"
        fi
        return
    fi
    for suite in $(suites_of "$release"); do
        fetch "$release" "$suite" "$root" && return
    done
    return 1
}

# Fetches the release from one suite into root; false when the suite doesn't
# hold it (any more).
fetch() {
    local release=$1 suite=$2 root=$3 apt
    rm -rf "$root"
    apt=$root.apt
    mkdir -p "$root"
    echo "hosts.sh: fetching ngspice $release from $suite" >&2
    private_apt "$apt" "$suite" -o APT::Install-Recommends=false -o "APT::Default-Release=$suite" || return 1
    local version
    version=$(apt-cache "${apt_opts[@]}" show --no-all-versions ngspice | sed -n 's/^Version: //p')
    case $version in
    "$release"+*) ;;
    *) echo "hosts.sh: $suite now ships ngspice $version, not $release" >&2; rm -rf "$root" "$apt"; return 1 ;;
    esac
    local packages=(ngspice libngspice0)
    if own_libc "$suite"; then
        # The whole dependency closure, the C library included, as on an empty system.
        apt-get "${apt_opts[@]}" -q -y install -d ngspice libngspice0 >"$apt/install.log" 2>&1 ||
            { cat "$apt/install.log" >&2; return 1; }
    else
        (cd "$apt/cache/archives" && apt-get "${apt_opts[@]}" -q download "${packages[@]/%/=$version}" >"$apt/install.log" 2>&1) ||
            { cat "$apt/install.log" >&2; return 1; }
    fi
    local deb
    for deb in "$apt"/cache/archives/*.deb; do dpkg -x "$deb" "$root"; done

    # Each host loads its own spinit and code models.
    local share=$root/usr/share/ngspice spinit
    spinit=$share/scripts/spinit
    sed -i "s|/usr/lib/x86_64-linux-gnu/ngspice|$root/usr/lib/x86_64-linux-gnu/ngspice|g" "$spinit"

    local bin=$root/usr/bin/ngspice run=$root/usr/bin/ngspice
    if own_libc "$suite"; then
        run=$root/usr/bin/ngspice.host
        cp "$bin" "$run"
        patchelf --set-interpreter "$root/usr/lib64/ld-linux-x86-64.so.2" --force-rpath \
            --set-rpath "$root/usr/lib/x86_64-linux-gnu" "$run"
    fi
    cat >"$root/ngspice" <<EOF
#!/bin/sh
# ngspice $version from Debian's $suite, on its own spinit and code models.
SPICE_LIB_DIR=$share exec $run "\$@"
EOF
    chmod +x "$root/ngspice"
    write_env "$release" "$suite" "$root"
    echo "$version $suite" >"$root/.complete"
    rm -rf "$apt"
    echo "$release $root"
}

# An installed tree of $sources/prebuilt, unpacked into root: the prefix it
# was built for (/opt/ngspice-RELEASE, or /opt/noosdi/ngspice-41) stands in
# its spinit's codemodel lines, its host.env and its ngspice wrapper, which
# then name root instead; ngspice finds the rest through SPICE_LIB_DIR.
unpack_prebuilt() {
    local release=$1 root=$2 file=ngspice-$1-debian12-amd64.tar.xz sum
    sum=$(awk -v f="$file" '$2 == f { print $1 }' "$sources/prebuilt/SHA256SUMS")
    [ -n "$sum" ] || { echo "hosts.sh: $file is not in $sources/prebuilt/SHA256SUMS" >&2; return 1; }
    echo "$sum  $sources/prebuilt/$file" | sha256sum --quiet -c - ||
        { echo "hosts.sh: $sources/prebuilt/$file does not match its checksum" >&2; return 1; }
    rm -rf "$root" "$root.unpack"
    mkdir -p "$root.unpack"
    tar xJf "$sources/prebuilt/$file" -C "$root.unpack"
    local top
    top=$(find "$root.unpack" -mindepth 1 -maxdepth 1 -type d)
    [ "$(echo "$top" | wc -l)" -eq 1 ] && [ -f "$top/host.env" ] ||
        { echo "hosts.sh: $file holds no installed tree with a host.env" >&2; rm -rf "$root.unpack"; return 1; }
    mv "$top" "$root"
    rmdir "$root.unpack"
    local prefix
    prefix=$(sed -n 's|^VOSTRANE_NGSPICE=\(.*\)/bin/ngspice$|\1|p' "$root/host.env")
    [ -n "$prefix" ] || { echo "hosts.sh: $file: its host.env names no program" >&2; return 1; }
    sed -i "s|$prefix/|$root/|g" "$root/share/ngspice/scripts/spinit" "$root/ngspice"
    sed -i -e "s|$prefix/|$root/|g" -e "s|^VOSTRANE_RELEASE=.*|VOSTRANE_RELEASE=$release|" "$root/host.env"
    if grep -q "$prefix/" "$root/share/ngspice/scripts/spinit" "$root/host.env" "$root/ngspice"; then
        echo "hosts.sh: $file: $prefix is still named after the rewrite" >&2
        return 1
    fi
    echo "$release prebuilt" >"$root/.complete"
    echo "$release $root"
}

releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=("${all[@]}")
for r in "${releases[@]}"; do
    # A release that can't be had now is said and left out; the others go on.
    unpack "$r" || echo "hosts.sh: ngspice $r is not in the cache: it is not tested" >&2
done
