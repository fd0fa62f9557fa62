#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The Windows zip, laid out like ngspice's Windows distribution:
#   bash scripts/win-zip.sh [OUT]        (OUT: default build-win64-tools/vostrane-VERSION-win64.zip)
#
#   vostrane-VERSION-win64/bin/korvel.exe, sdfig.exe
#   vostrane-VERSION-win64/lib/ngspice/vostrane.cm
#   vostrane-VERSION-win64/share/doc/vostrane/   windows.md (the guide), LICENSE,
#       examples/sigma_delta (run.bat, the netlist, its clock clk.txt, and the
#       Linux scripts), symbols/kicad, symbols/xschem
#
# Builds korvel, sdfig and vostrane.cm in build-win64-tools (VOSTRANE_WIN_BUILD
# names another; the mingw-w64 toolchain file) first. VOSTRANE_WIN_LIB names a
# vostrane.cm built for Windows already (the library's build-win64/vostrane.cm),
# which is taken instead of building one. VOSTRANE_ZIP_TOOLS_ONLY=1 leaves
# vostrane.cm out (a tree whose library doesn't build for Windows yet); the zip
# then says so in its name.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VOSTRANE_WIN_BUILD:-build-win64-tools}
version=$(sed -n 's/^project(vostrane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=vostrane-$version-win64
targets=(korvel sdfig)
if [ -n "${VOSTRANE_ZIP_TOOLS_ONLY:-}" ]; then
    name=$name-tools-only
elif [ -z "${VOSTRANE_WIN_LIB:-}" ]; then
    targets+=(vostrane)
fi
out=${1:-$build/$name.zip}
toolchain=(--toolchain cmake/mingw-w64-x86_64.cmake)
[ ! -f "$build/CMakeCache.txt" ] || toolchain=()  # given once, when the folder is made
cmake -S . -B "$build" "${toolchain[@]}" -DVOSTRANE_WERROR=ON -DVOSTRANE_TOOL=ON \
    -DVOSTRANE_E2E=OFF > /dev/null
cmake --build "$build" -j "${JOBS:-4}" --target "${targets[@]}" >&2

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/$name
doc=$root/share/doc/vostrane
mkdir -p "$root/bin" "$root/lib/ngspice" "$doc/examples" "$doc/symbols"
cp "$build/tool/korvel.exe" "$build/tool/sdfig.exe" "$root/bin/"
if [ -z "${VOSTRANE_ZIP_TOOLS_ONLY:-}" ]; then
    cp "${VOSTRANE_WIN_LIB:-$build/vostrane.cm}" "$root/lib/ngspice/vostrane.cm"
fi
# Without their debugging sections, as ngspice's own Windows zip has them.
x86_64-w64-mingw32-strip --strip-debug "$root"/bin/*.exe "$root"/lib/ngspice/*.cm 2>/dev/null || true
cp -r examples/sigma_delta "$doc/examples/"
find "$doc/examples" \( -name __pycache__ -o -name '*.raw' \) -prune -exec rm -rf {} +
# The clock that clock.sh writes on Linux, made here: cmd.exe has no awk.
bash examples/sigma_delta/clock.sh 16384 > "$doc/examples/sigma_delta/clk.txt"
cp -r symbols/kicad symbols/xschem "$doc/symbols/"
cp doc/windows.md "$doc/"
if [ -f LICENSE ]; then
    cp LICENSE "$doc/"
else
    echo "win-zip.sh: no LICENSE at the top of the tree: the zip has none" >&2
fi
mkdir -p "$(dirname "$out")"
out=$(realpath "$out")
# Python's zipfile: batch files and the guide with CRLF (cmd.exe misreads
# labels and long lines of an LF batch file), everything else as it is.
python3 - "$stage" "$name" "$out" <<'PY'
import os, sys, zipfile
stage, name, out = sys.argv[1:]
with zipfile.ZipFile(out + ".part", "w", zipfile.ZIP_DEFLATED) as z:
    for folder, dirs, files in os.walk(os.path.join(stage, name)):
        dirs.sort()
        for f in sorted(files):
            path = os.path.join(folder, f)
            arc = os.path.relpath(path, stage).replace(os.sep, "/")
            data = open(path, "rb").read()
            if f.endswith((".bat", ".md", ".txt")) and f != "clk.txt" or f == "LICENSE":
                data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            info = zipfile.ZipInfo(arc, date_time=(2027, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if f.endswith((".sh", ".py")) else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
os.replace(out + ".part", out)
PY
echo "$out"
