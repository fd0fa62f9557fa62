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
  parallel rsync openssh-client            # the sweep, on this machine and on others through ssh
  openssh-server                           # its test through an ssh server of its own on 127.0.0.1
  slurm-wlm munge                          # its Slurm back end, tested on munged, slurmctld and slurmd of its own
)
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
