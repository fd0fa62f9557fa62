#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Tries the README's two commands as a new user of a new Debian 12 machine
# would: makes a brand-new Debian 12 root with mmdebstrap (nothing cached, no
# tarball kept from an earlier try), clones this repository's committed HEAD
# into it as /work/vostrane with ../shared beside it (/work/shared, bound
# read-only, as CI has it), then runs, as root with a new HOME and no caches,
#
#   bash scripts/demo.sh
#   bash scripts/test.sh
#
# one after the other, each to its end, and prints each command's time and
# exit status. The root is removed at the end (kept with -k, for a look).
#
#   scripts/fresh-root.sh [-c CPUS] [-k] [-o LOGDIR]
#
# -c CPUS   run the commands on these cores only (taskset list, e.g. 0,1 as on
#           a new 2-core machine); default: all
# -k        keep the root, unmounted (its path is printed), for a look;
#           remove it by hand (rm -rf --one-file-system ROOT)
# -o LOGDIR where the commands' logs go (default: a new /tmp/vostrane-fresh.*)
#
# Runs as root; needs mmdebstrap, git, and Debian's archive ($VOSTRANE_MIRROR,
# default http://deb.debian.org/debian). What differs from a real new machine:
# the root shares this machine's kernel, its network and its host name; there
# is no systemd (the tests start their own sshd, munged and Slurm daemons, as
# they do everywhere); /proc, /sys (read-only) with this machine's cgroups,
# /dev, /dev/pts, /dev/shm and /run are mounted by this script as a booted
# system has them. The tests that ctest skipped are listed after each command.
set -euo pipefail
here=$(dirname "$(readlink -f "$0")")
root_dir=$(cd "$here/.." && pwd)
shared=$(cd "$root_dir/../shared" 2> /dev/null && pwd) || shared=""
mirror=${VOSTRANE_MIRROR:-http://deb.debian.org/debian}
cpus=""
keep=0
logs=""
while getopts "c:ko:" opt; do
  case $opt in
    c) cpus=$OPTARG ;;
    k) keep=1 ;;
    o) logs=$OPTARG ;;
    *) sed -n '/^#   scripts/p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] || { sed -n '/^#   scripts/p' "$0" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-root.sh: runs as root (mmdebstrap, chroot, mount)" >&2; exit 2; }
command -v mmdebstrap > /dev/null || { echo "fresh-root.sh: needs mmdebstrap (apt-get install mmdebstrap)" >&2; exit 2; }
[ -n "$shared" ] || { echo "fresh-root.sh: no ../shared beside $root_dir" >&2; exit 2; }
if [ -n "$cpus" ]; then taskset -c "$cpus" true || { echo "fresh-root.sh: bad core list $cpus" >&2; exit 2; }; fi

work=$(mktemp -d /tmp/vostrane-fresh.XXXXXX)
[ -n "$logs" ] || logs=$work/logs
mkdir -p "$logs"
logs=$(cd "$logs" && pwd)
root=$work/root
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2> /dev/null || true; done
  mounted=()
  if [ $keep -eq 1 ]; then
    echo "fresh-root.sh: the root is kept in $root (unmounted)"
  else
    # the logs may live inside $work: keep them, drop the root
    rm -rf --one-file-system "$root"
    [ "$logs" = "$work/logs" ] || rmdir "$work" 2> /dev/null || true
  fi
}
trap cleanup EXIT
mount_in() {   # mount_in TARGET MOUNT-ARGS...: mounts inside the root, undone at the end
  local target=$root$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

commit=$(git -C "$root_dir" rev-parse HEAD)
branch=$(git -C "$root_dir" rev-parse --abbrev-ref HEAD)
git -C "$root_dir" diff --quiet HEAD || echo "fresh-root.sh: note: uncommitted changes in $root_dir are not in the clone"
echo "== a new Debian 12 root in $root (logs in $logs)"
t0=$SECONDS
# The base system Debian's installer makes (required and important priorities),
# and git, with which a user has cloned the project.
if ! mmdebstrap --variant=important --include=git,ca-certificates bookworm "$root" "$mirror" > "$logs/mmdebstrap.log" 2>&1; then
  echo "fresh-root.sh: mmdebstrap failed; see $logs/mmdebstrap.log" >&2
  exit 1
fi
echo "   made in $((SECONDS - t0)) s"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount_in /proc -t proc proc
mount_in /sys -t sysfs -o ro sysfs
# slurmd (the sweep's Slurm test) wants the cgroup hierarchy a booted system has
mount_in /sys/fs/cgroup --rbind /sys/fs/cgroup
mount --make-rslave "$root/sys/fs/cgroup"
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs -o mode=1777 tmpfs
mount_in /run -t tmpfs -o mode=0755 tmpfs
mount_in /work/shared --bind "$shared"
mount -o remount,bind,ro "$root/work/shared"

echo "== cloning $branch ($commit) into /work/vostrane"
git clone -q --no-local --branch "$branch" "$root_dir" "$root/work/vostrane"
git -C "$root/work/vostrane" checkout -q "$commit"

# As root, with the HOME the new system made (empty of caches) and no
# environment from this one.
in_root() {
  local pin=()
  [ -z "$cpus" ] || pin=(taskset -c "$cpus")
  "${pin[@]}" chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
rows=()
status_all=0
for cmd in "bash scripts/demo.sh" "bash scripts/test.sh"; do
  name=${cmd#bash scripts/}
  log=$logs/${name%.sh}.log
  echo "== $cmd (log $log)"
  t=$SECONDS
  set +e
  in_root /bin/bash -c "cd /work/vostrane && $cmd" > "$log" 2>&1
  rc=$?
  set -e
  took=$((SECONDS - t))
  [ $rc -eq 0 ] || status_all=1
  echo "   status $rc after $took s; the end of its log:"
  tail -n 5 "$log" | sed 's/^/   | /'
  # a test skipped here would pass unseen: each ctest's list of them
  skipped=$(sed -n '/^The following tests did not run:/,/^[^	]/p' "$log" | grep -c $'^	' || true)
  [ "$skipped" -eq 0 ] || { echo "   skipped by ctest ($skipped):"; sed -n '/^The following tests did not run:/,/^[^	]/p' "$log" | grep $'^	' | sed 's/^	/   - /'; }
  rows+=("| \`$cmd\` | $took s | $rc |")
done
echo
echo "Debian 12 root made by mmdebstrap in this run; commit $commit; cores: ${cpus:-all $(nproc)}"
echo "| command | time | status |"
echo "|---|---|---|"
printf '%s\n' "${rows[@]}"
exit $status_all
