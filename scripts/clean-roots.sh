#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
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
build_packages="build-essential,debhelper,cmake,scdoc,python3"
# Debian 11's g++ 10 can't build the code; debian/rules takes its clang 13.
extra_build_packages() { case $1 in bullseye) echo ,clang-13 ;; esac; }

# make_root SUITE KIND: the cached tarball of a fresh root, made once.
make_root() {
  local suite=$1 kind=$2 tar=$cache/$1-$2.tar include=()
  [ -s "$tar" ] && { echo "$tar"; return; }
  [ "$kind" = build ] && include=(--include="$build_packages$(extra_build_packages "$suite")")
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

work=$(mktemp -d /tmp/vostrane-roots.XXXXXX)
mounted=()
cleanup() {
  local m
  for m in "${mounted[@]}"; do umount -l "$m" 2> /dev/null || true; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
# unpack TAR DIR: a new copy of a cached root, ready for chroot.
unpack() {
  mkdir -p "$2"
  tar -xf "$1" -C "$2"
  cp /etc/resolv.conf "$2/etc/resolv.conf"
  mount -t proc proc "$2/proc" && mounted+=("$2/proc")
  [ -c "$2/dev/null" ] || { mount --bind /dev "$2/dev" && mounted+=("$2/dev"); }
}
release_root() {
  local m
  for m in "$1/proc" "$1/dev"; do
    if mountpoint -q "$m"; then umount -l "$m"; fi
  done
  rm -rf --one-file-system "$1"
}
in_root() { local dir=$1; shift; chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"; }

version=$(dpkg-parsechangelog -l "$root_dir/debian/changelog" -S Version)
rows=()
for r in "${releases[@]}"; do
  suite=$(suite_of "$r")
  ng=$(ngspice_of "$r")
  log=$cache/logs/$suite.log
  : > "$log"
  echo "== Debian $r ($suite): log $log"
  build_tar=$(make_root "$suite" build)
  clean_tar=$(make_root "$suite" clean)
  row="| $r ($suite) |"

  # 1. The package, built in a root of the release.
  b=$work/$suite-build
  unpack "$build_tar" "$b"
  mkdir -p "$b/src/vostrane-$version"
  (cd "$root_dir" && git ls-files -z --cached --others --exclude-standard | xargs -0 sh -c '
    for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh | tar --null -T - -cf -) | tar -xf - -C "$b/src/vostrane-$version"
  if ! in_root "$b" sh -c "cd /src/vostrane-$version && dpkg-buildpackage -us -uc -b -j4" >> "$log" 2>&1; then
    echo "   the package doesn't build in $suite: the end of its log:"; grep -E 'error|Error' "$log" | head -5 | sed 's/^/   /'
    rows+=("$row build failed (see $log) | - | - |")
    release_root "$b"
    continue
  fi
  deb=$(ls "$b"/src/vostrane_*.deb)
  cp "$deb" "$work/"
  deb=$work/$(basename "$deb")
  release_root "$b"
  echo "   built $(basename "$deb")"

  # 2. Installed with apt into a fresh root: dependencies and recommends from the release.
  c=$work/$suite-clean
  unpack "$clean_tar" "$c"
  cp "$deb" "$c/tmp/"
  if ! in_root "$c" sh -c "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/$(basename "$deb") man-db" >> "$log" 2>&1; then
    rows+=("$row apt install failed (see $log) | - | - |")
    release_root "$c"
    continue
  fi
  release_ng=$(in_root "$c" dpkg-query -W -f='${Version}' ngspice)
  in_root "$c" dpkg -L vostrane | sort > "$work/files.txt"
  in_root "$c" useradd -m tester
  # as the user, whose man keeps no formatted copies in /var/cache/man
  manok=yes
  for page in korvel sdfig vostrane-sweep vostrane-codemodel vostrane; do
    in_root "$c" runuser -u tester -- man -P cat "$page" 2>> "$log" | grep -q . || manok="no ($page)"
  done
  row+=" installed, ngspice $release_ng, man pages: $manok |"

  # 3. The example from a copy of the installed one, as an ordinary user.
  if in_root "$c" runuser -u tester -- sh -c 'cd && mkdir try && cp -r /usr/share/doc/vostrane/examples/sigma_delta try/ &&
      cd try/sigma_delta && bash run.sh' > "$work/$suite-example.txt" 2>> "$log"; then
    cat "$work/$suite-example.txt" >> "$log"
    got=$c/home/tester/try/sigma_delta
    # the build tree's run in the same release's ngspice, on this machine
    ref=$work/$suite-reference
    if [ -x "$hosts/ngspice-$ng/ngspice" ] &&
       PATH=$hosts/ngspice-$ng:$PATH bash "$root_dir/examples/sigma_delta/run.sh" "$build" "$ref" > "$ref.txt" 2>> "$log"; then
      snr=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) c[$i] = i } NR == 2 { printf "SNR %.2f dB, SNDR %.2f dB", $c["snr_db"], $c["sndr_db"] }' "$got/figures.csv")
      if cmp -s "$got/bits.raw" "$ref/bits.raw" && cmp -s "$got/figures.csv" "$ref/figures.csv"; then
        row+=" $snr; bits and figures identical to the build tree's in ngspice $ng |"
      else
        row+=" $snr; DIFFERENT from the build tree's in ngspice $ng |"
        diff "$got/figures.csv" "$ref/figures.csv" >> "$log" || true
      fi
    else
      row+=" ran; no reference (ngspice $ng not in $hosts: scripts/hosts.sh) |"
    fi
  else
    row+=" the example failed (see $log) |"
  fi

  # 4. Purge: none of the package's files stay.
  in_root "$c" sh -c 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -q vostrane' >> "$log" 2>&1
  left=()
  while read -r f; do
    [ -f "$c$f" ] || [ -L "$c$f" ] && left+=("$f")
  done < "$work/files.txt"
  mapfile -t -O "${#left[@]}" left < <(cd "$c" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./home/tester/try \) -prune -o \
    -iname '*vostrane*' -print | sed 's/^\.//')
  if [ ${#left[@]} -eq 0 ]; then
    row+=" nothing left |"
  else
    row+=" left: ${left[*]} |"
  fi
  release_root "$c"
  rows+=("$row")
  echo "   $row"
done
echo
echo "| release | install | example figures | purge |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
