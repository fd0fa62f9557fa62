#!/usr/bin/env bash
# Installs what building, testing and the example need, from Debian's packages.
# Runs as root (or through sudo); does nothing when everything is there.
set -euo pipefail
packages=(
  cmake g++ make libgtest-dev googletest   # build and unit tests
  gcc-multilib g++-multilib                # the 32-bit host build
  ngspice                                  # the host simulator, for the end-to-end tests
  patchelf                                 # other ngspice releases beside it (scripts/hosts.sh)
  valgrind clang libclang-rt-14-dev        # memory checks and the reader's fuzz target
  python3 python3-numpy gnuplot-nox        # the example's analysis and plot
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
