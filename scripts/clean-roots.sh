#!/usr/bin/env bash
# Tries the Debian package in fresh systems of Debian 11, 12 and 13: for each
# release it builds the package inside a root of that release (its compiler,
# its libraries), installs it with apt into another fresh root (the
# dependencies from that release's archive), then, as an ordinary user there,
# copies the installed example into a new folder and runs it with that
# release's ngspice. The figures and the bit stream must equal those of the
# build tree's run in the same release's ngspice (the host cache of
# scripts/hosts.sh); man pages must open; `apt purge` must leave none of the
# package's files. Prints one table row per release.
#
#   scripts/clean-roots.sh [-b BUILD] [RELEASE ...]     releases: 11 12 13 (default: all)
#
# BUILD (default build/) is a build tree of this source (vostrane.cm,
# tool/sdfig). Runs as root; needs mmdebstrap. Roots are made once from
# Debian's archive and kept as tarballs in $VOSTRANE_ROOTS (default
# ~/.cache/vostrane/roots); each try unpacks a new copy into a temporary
# folder and removes it at the end. Logs go to $VOSTRANE_ROOTS/logs.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
root_dir=$(cd "$here/.." && pwd)
cache=${VOSTRANE_ROOTS:-$HOME/.cache/vostrane/roots}
hosts=${VOSTRANE_HOSTS:-$HOME/.cache/vostrane/hosts}
mirror=${VOSTRANE_MIRROR:-http://deb.debian.org/debian}
build=$root_dir/build
only_roots=0
while getopts "b:r" opt; do
  case $opt in
    b) build=$(realpath "$OPTARG") ;;
    r) only_roots=1 ;;     # make the cached roots only
    *) sed -n '/^#   scripts/p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(11 12 13)
[ "$(id -u)" -eq 0 ] || { echo "clean-roots.sh: runs as root (mmdebstrap, chroot)" >&2; exit 2; }
command -v mmdebstrap > /dev/null || { echo "clean-roots.sh: needs mmdebstrap (apt-get install mmdebstrap)" >&2; exit 2; }
mkdir -p "$cache/logs"

suite_of() {
  case $1 in
    11) echo bullseye ;; 12) echo bookworm ;; 13) echo trixie ;;
    *) echo "clean-roots.sh: no Debian release $1 (known: 11 12 13)" >&2; return 1 ;;
  esac
}
# The ngspice each release ships, in the host cache.
ngspice_of() { case $1 in 11) echo 34 ;; 12) echo 39.3 ;; 13) echo 44.2 ;; esac; }

# What building the package needs (debian/control's Build-Depends and the
# tools dpkg-buildpackage runs); the root to install into gets nothing but apt.
build_packages=build-essential,debhelper,cmake,scdoc,python3

# make_root SUITE KIND: the cached tarball of a fresh root, made once.
make_root() {
  local suite=$1 kind=$2 tar=$cache/$1-$2.tar include=()
  [ -s "$tar" ] && { echo "$tar"; return; }
  [ "$kind" = build ] && include=(--include="$build_packages")
  mmdebstrap --variant=apt "${include[@]}" "$suite" "$tar.new.tar" "$mirror" > "$cache/logs/$suite-$kind-root.log" 2>&1 ||
    { echo "clean-roots.sh: mmdebstrap of $suite ($kind) failed; see $cache/logs/$suite-$kind-root.log" >&2; return 1; }
  mv "$tar.new.tar" "$tar"
  echo "$tar"
}

if [ $only_roots -eq 1 ]; then
  for r in "${releases[@]}"; do
    s=$(suite_of "$r")
    make_root "$s" build
    make_root "$s" clean
  done
  exit 0
fi
