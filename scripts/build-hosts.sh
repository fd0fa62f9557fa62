#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds ngspice releases that no Debian suite ships from the sources beside
# the project (../shared/hosts), with Debian's configure options, program and
# shared library, into the same cache as scripts/hosts.sh (with the same
# ROOT/ngspice and ROOT/host.env), and prints "RELEASE ROOT" per host. A host
# already built is not built again. About 3 minutes per release and build on
# 6 cores, 10 on 2; 280 MB per build tree (removed afterwards), 94 MB per
# prefix. scripts/hosts.sh unpacks the prebuilt trees of these releases
# instead, and calls this only for a release that has none.
#
#   scripts/build-hosts.sh [RELEASE ...]     any release with a source tarball
#                                            there (default: 42 45.2);
#                                            41-noosdi: 41 without OSDI
#
# Installs the build's Debian packages (as root or through sudo).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sources=${VOSTRANE_HOST_SOURCES:-$here/../shared/hosts}
cache=${VOSTRANE_HOSTS:-$HOME/.cache/vostrane/hosts}
jobs=${JOBS:-$(nproc)}

packages=(autoconf automake libtool bison flex libedit-dev libreadline-dev libncurses-dev libxaw7-dev make g++)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi

# Debian's options (debian/rules of 42+ds-1 to 44.2+ds-1); 45.2 no longer knows
# --enable-openmp, which --disable-option-checking lets through.
common=(--enable-cider --enable-klu --enable-openmp --enable-osdi --enable-pss --enable-xspice
        --disable-debug --with-fftw3=no --disable-option-checking)

build() {
    local release=$1 root=$cache/ngspice-$1 work version=${1%-noosdi} options=("${common[@]}")
    # 41 built without OSDI, as some distributions do: a layout of its own
    [ "$release" = "$version" ] || options=("${common[@]/--enable-osdi/--disable-osdi}")
    if [ -f "$root/.complete" ]; then
        echo "$release $root"
        return
    fi
    [ -f "$sources/ngspice-$version.tar.gz" ] || { echo "build-hosts.sh: no $sources/ngspice-$version.tar.gz" >&2; return 1; }
    (cd "$sources" && grep " ngspice-$version.tar.gz\$" SHA256SUMS | sha256sum --quiet -c -) ||
        { echo "build-hosts.sh: $sources/ngspice-$version.tar.gz does not match SHA256SUMS" >&2; return 1; }
    rm -rf "$root"
    work=$(mktemp -d "${TMPDIR:-/tmp}/ngspice-$release.XXXXXX")
    echo "build-hosts.sh: building ngspice $release in $work (log: $work/build.log)" >&2
    tar xzf "$sources/ngspice-$version.tar.gz" -C "$work"
    local src=$work/ngspice-$version
    # Debian's one fix beyond spelling, for builds with editline.
    grep -A1 '^#include <editline/readline.h>' "$src/src/main.c" | grep -q 'misc/tilde.h' ||
        sed -i 's|^#include <editline/readline.h>|&\n#include "../misc/tilde.h"|' "$src/src/main.c"
    (cd "$src" && ./autogen.sh) >"$work/build.log" 2>&1
    local kind
    for kind in program library; do
        local tree=$work/build-$kind extra=(--with-editline=yes)
        [ $kind = library ] && extra=(--with-ngshared)
        mkdir -p "$tree"
        (cd "$tree" && "$src/configure" --prefix="$root" "${options[@]}" "${extra[@]}" &&
            make -j"$jobs" && make install) >>"$work/build.log" 2>&1 ||
            { tail -n 40 "$work/build.log" >&2; return 1; }
    done
    cat >"$root/ngspice" <<EOF
#!/bin/sh
# ngspice $version built from its sources with Debian's options.
SPICE_LIB_DIR=$root/share/ngspice exec $root/bin/ngspice "\$@"
EOF
    chmod +x "$root/ngspice"
    cat >"$root/host.env" <<EOF
VOSTRANE_RELEASE=$release
VOSTRANE_NGSPICE=$root/bin/ngspice
SPICE_LIB_DIR=$root/share/ngspice
VOSTRANE_LIBNGSPICE=$root/lib/libngspice.so.0
VOSTRANE_LOADER=
VOSTRANE_LOADER_PATH=
VOSTRANE_VALGRIND=1
EOF
    echo "$release source" >"$root/.complete"
    rm -rf "$work"
    echo "$release $root"
}

releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(42 45.2)
for r in "${releases[@]}"; do build "$r"; done
