#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the Debian package from this tree the way Debian builds it
# (dpkg-buildpackage: debhelper and CMake) in a copy of the tree, then checks
# it with lintian:
#   scripts/build-deb.sh [OUTDIR]      (default build-deb/)
# OUTDIR gets the .deb, the build's log and lintian's report (lintian.txt).
# Status 1 when the build fails or lintian reports an error; its warnings are
# printed and kept. Needs dpkg-dev, debhelper, lintian and the Build-Depends
# of debian/control (scripts/setup.sh test installs them).
set -euo pipefail
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
out=$(mkdir -p "${1:-$root/build-deb}" && cd "${1:-$root/build-deb}" && pwd)
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/vostrane-$version
mkdir -p "$src"
# the tree as committed plus what is changed and not ignored: no build trees
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 sh -c '
  for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh | tar --null -T - -cf -) | tar -xf - -C "$src"
echo "build-deb: dpkg-buildpackage in $src (log: $out/build.log)"
(cd "$src" && dpkg-buildpackage -us -uc -b -j"${VOSTRANE_DEB_JOBS:-$(nproc)}") > "$out/build.log" 2>&1 ||
  { tail -30 "$out/build.log" >&2; echo "build-deb: the package build failed" >&2; exit 1; }
rm -f "$out"/vostrane_*.deb
cp "$work"/vostrane_*.deb "$out/"
deb=$(ls "$out"/vostrane_*.deb)
echo "build-deb: $deb"
status=0
lintian --no-tag-display-limit "$work"/vostrane_*.changes > "$out/lintian.txt" 2>&1 || status=$?
grep -E '^[EW]: ' "$out/lintian.txt" | sed 's/^/  lintian: /' || true
errors=$(grep -c '^E: ' "$out/lintian.txt" || true)
warnings=$(grep -c '^W: ' "$out/lintian.txt" || true)
echo "build-deb: lintian: $errors errors, $warnings warnings"
[ "$errors" -eq 0 ] || exit 1
[ $status -eq 0 ] || [ $status -eq 2 ] || { echo "build-deb: lintian failed (status $status)" >&2; exit 1; }
