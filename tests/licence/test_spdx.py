# SPDX-License-Identifier: BSD-3-Clause
"""scripts/spdx.sh on a small tree of its own: each kind of source file gets
the SPDX line in its own comment syntax and in its place (after a #! line,
after a netlist's title line, after a man page's title line), files that are
no source are left alone, a second run changes nothing, and --check lists
exactly the files without the line."""
import os
import shutil
import subprocess
import sys

SOURCE = os.environ["SOURCE"]
WORK = os.environ["WORK"]
TAG = "SPDX-License-Identifier: BSD-3-Clause"
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


# (path, content before, content after the script's run; None: left alone)
CASES = [
    ("tool/a.cpp", "#include <x>\nint a;\n", "// %s\n#include <x>\nint a;\n" % TAG),
    ("tool/a.h", "#pragma once\n", "// %s\n#pragma once\n" % TAG),
    ("bench/b.c", "/* b */\nint b;\n", "// %s\n/* b */\nint b;\n" % TAG),
    ("scripts/run.sh", "#!/usr/bin/env bash\n# runs\necho hi\n", "#!/usr/bin/env bash\n# %s\n# runs\necho hi\n" % TAG),
    ("scripts/lib.sh", "# sourced\nx=1\n", "# %s\n# sourced\nx=1\n" % TAG),
    ("tool/gen.py", '#!/usr/bin/env python3\n"""doc"""\n', '#!/usr/bin/env python3\n# %s\n"""doc"""\n' % TAG),
    ("tests/t.py", '"""doc"""\nimport os\n', '# %s\n"""doc"""\nimport os\n' % TAG),
    ("CMakeLists.txt", "project(x)\n", "# %s\nproject(x)\n" % TAG),
    ("tool/CMakeLists.txt", "add_executable(a a.cpp)\n", "# %s\nadd_executable(a a.cpp)\n" % TAG),
    ("cmake/t.cmake", "set(A 1)\n", "# %s\nset(A 1)\n" % TAG),
    ("scripts/tool.in", "#!/bin/sh\necho @X@\n", "#!/bin/sh\n# %s\necho @X@\n" % TAG),
    ("examples/plot.gp", "set term png\n", "# %s\nset term png\n" % TAG),
    ("examples/loop.cir", "* the loop's title\nr1 a 0 1k\n.end\n", "* the loop's title\n* %s\nr1 a 0 1k\n.end\n" % TAG),
    ("examples/bench.lib", ".subckt b a\n.ends\n", "* %s\n.subckt b a\n.ends\n" % TAG),
    ("doc/x.1.scd.in", 'x(1) "v"\n\n# NAME\n', 'x(1) "v"\n; %s\n\n# NAME\n' % TAG),
    ("cmlib/exports.map", "{ global: *; };\n", "/* %s */\n{ global: *; };\n" % TAG),
    ("debian/rules", "#!/usr/bin/make -f\n%:\n\tdh $@\n", "#!/usr/bin/make -f\n# %s\n%%:\n\tdh $@\n" % TAG),
    ("tool/done.cpp", "// %s\nint d;\n" % TAG, "// %s\nint d;\n" % TAG),
    # no source: documentation, data, generated symbols, schematics
    ("README.md", "# x\n", None),
    ("doc/guide.md", "text\n", None),
    ("symbols/xschem/m.sym", "v {xschem version=3.4.4}\n", None),
    ("symbols/kicad/vostrane.lib", "* generated\n", None),
    ("examples/x.sch", "v {xschem version=3.4.4}\n", None),
    ("examples/x.kicad_sch", "(kicad_sch)\n", None),
    ("tests/seeds/bits", "\x00\x01", None),
    ("tests/exports.txt", "CMdevs\n", None),
    ("debian/changelog", "x (1.0.0) unstable; urgency=low\n", None),
]

tree = os.path.join(WORK, "tree")
shutil.rmtree(tree, ignore_errors=True)
os.makedirs(os.path.join(tree, "scripts"))
shutil.copy(os.path.join(SOURCE, "scripts", "spdx.sh"), os.path.join(tree, "scripts", "spdx.sh"))
for path, before, _ in CASES:
    os.makedirs(os.path.dirname(os.path.join(tree, path)) or tree, exist_ok=True)
    with open(os.path.join(tree, path), "w", encoding="utf-8", newline="") as f:
        f.write(before)
os.chmod(os.path.join(tree, "scripts", "run.sh"), 0o755)
# a build tree and an ignored file are not the tree's
os.makedirs(os.path.join(tree, "build"))
with open(os.path.join(tree, "build", "gen.cpp"), "w") as f:
    f.write("int g;\n")
with open(os.path.join(tree, ".gitignore"), "w") as f:
    f.write("build/\n")
subprocess.run(["git", "init", "-q", tree], check=True)
script = ["bash", os.path.join(tree, "scripts", "spdx.sh")]


def run(*args):
    return subprocess.run(script + list(args), capture_output=True, text=True, cwd=tree)


p = run("--check")
listed = set(p.stdout.split())
want = {path for path, before, after in CASES if after is not None and before != after}
with open(os.path.join(tree, "scripts", "spdx.sh"), encoding="utf-8") as f:
    if "# " + TAG not in f.read().splitlines()[:5]:
        want.add("scripts/spdx.sh")   # the script itself, as the tree had it before its line
check(p.returncode == 1 and listed == want,
      "--check lists the files without the line: missing from the list %s, listed wrongly %s"
      % (sorted(want - listed), sorted(listed - want)))

p = run()
check(p.returncode == 0, "the script runs: %s" % p.stderr.strip())
for path, before, after in CASES:
    with open(os.path.join(tree, path), encoding="utf-8", newline="") as f:
        got = f.read()
    expected = before if after is None else after
    check(got == expected, "%s: %r" % (path, got))
check(os.access(os.path.join(tree, "scripts", "run.sh"), os.X_OK), "an executable stays executable")
with open(os.path.join(tree, "build", "gen.cpp")) as f:
    check(f.read() == "int g;\n", "an ignored build tree is left alone")

snapshot = {path: open(os.path.join(tree, path), "rb").read() for path, _, _ in CASES}
p = run()
check(p.returncode == 0 and p.stdout == "" and
      all(open(os.path.join(tree, path), "rb").read() == snapshot[path] for path, _, _ in CASES),
      "a second run changes nothing: %s" % p.stdout.strip())
p = run("--check")
check(p.returncode == 0, "--check passes after the run: %s" % p.stdout.strip())

with open(os.path.join(tree, "tool", "new.cpp"), "w") as f:
    f.write("int n;\n")
p = run("--check")
check(p.returncode == 1 and p.stdout.split() == ["tool/new.cpp"], "--check names a new file: %s" % p.stdout.strip())
if failures:
    print("%d checks failed" % len(failures))
    sys.exit(1)
print("all checks passed")
