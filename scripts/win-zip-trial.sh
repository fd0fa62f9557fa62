#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The Windows zip tried as a Windows user would, under wine: unpacked into
# C:\users\Zoë\My Tools (a blank and a letter beyond ASCII), the example run
# with its run.bat from cmd into C:\users\Zoë\sd out, with ngspice for Windows.
#
#   bash scripts/win-zip-trial.sh ZIP NGSPICE_ROOT [LINUX_NGSPICE LINUX_BUILD]
#
# NGSPICE_ROOT: an ngspice for Windows tree (bin\ngspice.exe), such as
# scripts/hosts-win.sh's ~/.cache/vostrane/windows/ngspice-45.2. With
# LINUX_NGSPICE (the same release for Linux) and LINUX_BUILD (vostrane.cm,
# tool/korvel, tool/sdfig), the example's bits must be byte for byte those of
# Linux's run, and the zip's programs' files those of Linux's programs.
# WINEPREFIX: default ~/.cache/vostrane/wine-tools, made once.
set -euo pipefail
cd "$(dirname "$0")/.."
zip=$(realpath "$1")
ngspice_root=$(realpath "$2")
linux_ngspice=${3:-}
linux_build=${4:+$(realpath "$4")}
export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/vostrane/wine-tools}
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all LANG=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineboot -i >/dev/null 2>&1
    wineserver -w  # the prefix is made when its first server has ended
fi
linux=
started=
wineserver -p 2>/dev/null && started=1
wine cmd /c exit >/dev/null 2>&1 </dev/null  # wine's services start here, holding nothing of ours
trap '[ -z "$linux" ] || rm -rf "$linux"; [ -z "$started" ] || wineserver -k 2>/dev/null || true' EXIT

user=$WINEPREFIX/drive_c/users/Zoë
rm -rf "$user"
mkdir -p "$user/My Tools"
python3 -m zipfile -e "$zip" "$user/My Tools"  # Python's unzip: no package more
name=$(python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).namelist()[0].split("/")[0])' "$zip")
run_bat="C:\\users\\Zoë\\My Tools\\$name\\share\\doc\\vostrane\\examples\\sigma_delta\\run.bat"
ngspice_exe=$(winepath -w "$ngspice_root/bin/ngspice.exe" 2>/dev/null)
out=$user/sd\ out
echo "== run.bat from $run_bat, ngspice $ngspice_exe"
# "call" first: cmd /c keeps the quotes of a command line that begins with it.
fail() { echo "win-zip-trial.sh: $*" >&2; exit 1; }
NGSPICE=$ngspice_exe wine cmd /c call "$run_bat" 'C:\users\Zoë\sd out' | tee "$user/run.txt" ||
    fail "run.bat failed"
for f in bits.raw bits.dbfs figures.csv bits.spectrum; do
    [ -s "$out/$f" ] || fail "run.bat wrote no $f"
done
[ "$(($(wc -l < "$out/bits.raw") - 11))" -eq 16384 ] || fail "bits.raw holds no 16384 points"
grep -q '^SNR .* dB, SNDR .* dB, ENOB' "$user/run.txt" || fail "no figures printed"
[ -z "$(find "$out" -name '*.dbfs.*')" ] || fail "a temporary file of -o was left"

if [ -n "$linux_ngspice" ]; then
    linux=$(mktemp -d)
    cp examples/sigma_delta/sigma_delta.cir "$linux/"
    bash examples/sigma_delta/clock.sh 16384 > "$linux/clk.txt"
    echo "codemodel $linux_build/vostrane.cm" > "$linux/.spiceinit"
    (cd "$linux" && "$linux_ngspice" -b sigma_delta.cir > ngspice.log 2>&1) || fail "Linux's ngspice failed"
    cmp "$linux/bits.raw" "$out/bits.raw" || fail "bits.raw differs from Linux's"
    (cd "$linux" && "$linux_build/tool/sdfig" -r 64 -F 0.5 -o bits.dbfs bits.raw > /dev/null &&
        "$linux_build/tool/sdfig" -r 64 -F 0.5 -c bits.raw > figures.csv &&
        "$linux_build/tool/korvel" -f 1e6 -w Hanning -P bits.raw > bits.spectrum)
    for f in bits.dbfs figures.csv bits.spectrum; do
        cmp "$linux/$f" "$out/$f" || fail "$f differs from the Linux programs'"
    done
    echo "== bits.raw byte for byte Linux's; bits.dbfs, figures.csv, bits.spectrum those of the Linux programs"
fi
echo "== the zip works from C:\\users\\Zoë\\My Tools"
