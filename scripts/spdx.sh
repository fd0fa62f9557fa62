#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Puts the licence's SPDX line into every source file of the tree, in the
# file's own comment syntax, or lists the files that lack it:
#   scripts/spdx.sh            adds "SPDX-License-Identifier: BSD-3-Clause" where it is missing
#   scripts/spdx.sh --check    lists the source files without it; status 1 if there are any
#
# Source files, by name:
#   *.cpp *.h *.c                      // line at the top
#   *.sh *.py *.cmake CMakeLists.txt   # line at the top, after a #! line
#   *.gp, scripts/*.in, .ci/run,       the same
#   debian/rules
#   *.cir *.lib (SPICE)                * line; a netlist's first line is its
#                                      title, so after it in a *.cir
#   *.scd.in (scdoc)                   ; line after the page's title line
#   *.map (linker version script)      /* */ line at the top
# Not source files: the documentation (Markdown; LICENSE says the terms), data
# (test seeds and dictionaries, exports.txt, pictures), the Debian package's
# metadata, what a generator writes (symbols/xschem, symbols/kicad: made by
# symbols/generate.py, which would drop the line) and the editors' schematic,
# symbol and project files, whose formats have no comment.
# A file that has such a line (any licence) among its first five is left alone, so a
# second run changes nothing. The files are the tree's as git knows them
# (committed or new, not ignored); outside a git tree, every file but build
# trees.
set -euo pipefail
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
tag="SPDX-License-Identifier: BSD-3-Clause"
check=0
case ${1:-} in
  --check) check=1 ;;
  "") ;;
  *) sed -n 's/^#   scripts/  scripts/p' "$0" >&2; exit 2 ;;
esac
cd "$root"

files() {
  if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard | tr '\0' '\n'
  else
    find . -path './build*' -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||'
  fi
}

# The comment that carries the line in FILE, and where it goes: "top" (line 1,
# or after a #! line) or "second" (after line 1); nothing for files that are no
# source.
kind_of() {
  case $1 in
    symbols/xschem/* | symbols/kicad/*) return ;;
    *.cpp | *.h | *.c) echo "// top" ;;
    *.sh | *.py | *.cmake | */CMakeLists.txt | CMakeLists.txt | *.gp | .ci/run | debian/rules) echo "# top" ;;
    *.scd.in) echo "; second" ;;
    scripts/*.in) echo "# top" ;;
    *.cir) echo "* second" ;;
    *.lib) echo "* top" ;;
    *.map) echo "/* top" ;;
  esac
}

missing=()
while IFS= read -r f; do
  [ -f "$f" ] || continue
  k=$(kind_of "$f")
  [ -n "$k" ] || continue
  head -n 5 "$f" | grep -qE '^(//|#|\*|;|/\*) SPDX-License-Identifier: ' && continue
  if [ $check -eq 1 ]; then
    missing+=("$f")
    continue
  fi
  mark=${k% *} where=${k#* }
  line="$mark $tag"
  [ "$mark" = "/*" ] && line="/* $tag */"
  first=$(head -n 1 "$f")
  tmp=$(mktemp "$f.spdx.XXXXXX")
  if [ "$where" = second ] || { [ "$where" = top ] && [ "${first#\#!}" != "$first" ]; }; then
    { printf '%s\n%s\n' "$first" "$line"; tail -n +2 "$f"; } > "$tmp"
  else
    { printf '%s\n' "$line"; cat "$f"; } > "$tmp"
  fi
  chmod --reference="$f" "$tmp"
  mv "$tmp" "$f"
  echo "spdx.sh: $f"
done < <(files)

if [ $check -eq 1 ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    printf '%s\n' "${missing[@]}"
    echo "spdx.sh: ${#missing[@]} source files without \"$tag\" (scripts/spdx.sh adds it)" >&2
    exit 1
  fi
  echo "spdx.sh: every source file carries \"$tag\""
fi
