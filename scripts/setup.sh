#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs from Debian's packages what the main job needs (demo: build and run
# the example) or what every test needs (test, the default):
#   setup.sh [demo|test]
# Runs as root (or through sudo); does nothing when everything is there.
set -euo pipefail
demo=(
  cmake g++ make                           # build
  ngspice                                  # the host simulator
  python3 python3-numpy gnuplot-nox        # the example's analysis and plot
)
test=(
  "${demo[@]}"
  libgtest-dev googletest                  # unit tests
  gcc-multilib g++-multilib                # the 32-bit host build
  patchelf                                 # other ngspice releases beside it (scripts/hosts.sh)
  xz-utils libedit2 libgomp1 libxaw7       # the prebuilt ngspice trees (scripts/hosts.sh) and what they run on
  valgrind clang libclang-rt-14-dev        # memory checks and the reader's fuzz target
  parallel rsync openssh-client            # the sweep on other machines, through ssh
  openssh-server                           # its test through an ssh server of its own on 127.0.0.1
  scdoc                                    # the man pages
  dpkg-dev debhelper lintian fakeroot      # the Debian package and its check (scripts/build-deb.sh)
  libtk8.6 libxpm4 libwxgtk3.2-1 libwxgtk-gl3.2-1 libglew2.2 libgit2-1.5 libnng1 libodbc2 libprotobuf32 libpython3.11 libglu1-mesa  # the editors (editors.sh)
  xvfb xdotool xclip imagemagick python3-wxgtk4.0  # KiCad's simulator driven in its window (test_kicad_sim.py)
  slurm-wlm munge                          # its Slurm back end, tested on munged, slurmctld and slurmd of its own
  gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 wine  # the Windows build, run under wine (scripts/hosts-win.sh)
)
case ${1:-test} in
  demo) packages=("${demo[@]}") ;;
  test) packages=("${test[@]}") ;;
  *) echo "usage: setup.sh [demo|test]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
# The sweep's tests run sshd, munged, slurmctld and slurmd themselves: Debian's
# services of theirs are neither started nor enabled by this install (a
# policy-rc.d that refuses them, while it runs).
guard=""
if [[ " ${missing[*]} " =~ \ (openssh-server|slurm-wlm|munge)\  ]] && [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d > /dev/null
  $sudo chmod +x /usr/sbin/policy-rc.d
  guard=1
  trap '$sudo rm -f /usr/sbin/policy-rc.d' EXIT
fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
if [ -n "$guard" ] && [ -d /run/systemd/system ]; then
  $sudo systemctl disable ssh.service munge.service slurmctld.service slurmd.service > /dev/null 2>&1 || true
fi
