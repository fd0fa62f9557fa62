# SPDX-License-Identifier: BSD-3-Clause
# An apt of its own for fetching packages of any Debian suite without touching
# the system's apt: sourced by scripts/hosts.sh and scripts/editors.sh.
#
#   private_apt DIR SUITE [OPTION...]
#
# makes DIR a fresh apt state (lists, cache, an empty status) whose sources are
# SUITE from this machine's mirror (and, for a backports suite, its base suite,
# which holds the rest of the closure), reads its lists, and leaves the
# options that name that state, and the OPTIONs given, in apt_opts for
# apt-get and apt-cache. False, with apt's output, when the lists can't be read.

# This machine's Debian mirror: the first archive (not the security one) of
# its deb822 sources (debian.sources, as Debian 13 and some images write them)
# or of its one-line sources.list (as Debian 12's installer writes it).
system_mirror() {
    {
        cat /etc/apt/sources.list.d/debian.sources 2>/dev/null | sed -n 's/^URIs: *//p' | tr ' ' '\n'
        cat /etc/apt/sources.list 2>/dev/null | sed -n 's/^deb \(\[[^]]*\] *\)\{0,1\}\([^ ]*\) .*/\2/p'
    } | grep -v -e security -e '^$' | head -n 1 || true
}
mirror=$(system_mirror)
mirror=${mirror:-http://deb.debian.org/debian}

private_apt() {
    local dir=$1 suite=$2
    shift 2
    rm -rf "$dir"
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
    : >"$dir/status"
    local line="deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror"
    { echo "$line $suite main"; [ "${suite%-backports}" = "$suite" ] || echo "$line ${suite%-backports} main"; } \
        >"$dir/sources.list"
    apt_opts=(-o "Dir::Etc::sourcelist=$dir/sources.list" -o Dir::Etc::sourceparts=- -o "Dir::State=$dir"
              -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache" -o "Dir::State::status=$dir/status"
              -o Acquire::Check-Valid-Until=false -o Debug::NoLocking=1 "$@")
    apt-get "${apt_opts[@]}" -q update >"$dir/update.log" 2>&1 || { cat "$dir/update.log" >&2; return 1; }
}
