# SPDX-License-Identifier: BSD-3-Clause
"""The man pages as a reader sees them: every line of every ``` block (the
netlists and command lines) renders as written in its source, each page has
EXAMPLES and SEE ALSO, and man.py refuses a line that roff would take as a
request (a netlist's ".model" line outside a ``` block)."""
import os
import re
import shutil
import subprocess
import sys

from helpers import BUILD, MAN, SOURCE, VERSION, WORK, check, finish, fresh, run

PAGES = ["korvel.1", "sdfig.1", "vostrane-sweep.1", "vostrane-codemodel.1", "vostrane.7"]
MAN_PY = os.path.join(SOURCE, "doc", "man.py")


def blocks(text):
    """The ``` blocks of an scdoc text, each its lines."""
    found, current = [], None
    for line in text.splitlines():
        if line.strip() == "```":
            if current is None:
                current = []
            else:
                found.append(current)
                current = None
        elif current is not None:
            current.append(line)
    return found


def render(roff_path):
    """The page as man prints it to a pipe: plain text, lines not filled."""
    env = dict(os.environ, MANWIDTH="200")
    env.pop("MAN_KEEP_FORMATTING", None)
    p = run(["man", "--warnings", "-l", roff_path], env=env)
    plain = re.sub(".\b", "", p.stdout)   # bold and underline as overstrikes
    return p.returncode, p.stderr, [line.strip() for line in plain.splitlines()]


def contains(rendered, lines):
    """LINES, each stripped, one after the other in RENDERED (blank lines kept as blank)."""
    want = [line.strip() for line in lines]
    return any(rendered[i:i + len(want)] == want for i in range(len(rendered) - len(want) + 1))


if not MAN:
    print("skipped: the build has no man pages (scdoc missing)")
    raise SystemExit(77)
if shutil.which("man") is None:
    print("skipped: man is not installed")
    raise SystemExit(77)

for page in PAGES:
    with open(os.path.join(SOURCE, "doc", page + ".scd.in"), encoding="utf-8") as f:
        source = f.read()
    status, errors, rendered = render(os.path.join(BUILD, "doc", page))
    check(status == 0 and errors == "", "%s renders without warnings: %s" % (page, errors.strip()))
    for heading in ["NAME", "SYNOPSIS", "DESCRIPTION", "EXAMPLES", "SEE ALSO"]:
        check("# " + heading in source.splitlines() and heading in rendered,
              "%s has the section %s" % (page, heading))
    found = blocks(source)
    check(len(found) >= 1, "%s shows its examples in ``` blocks (%d)" % (page, len(found)))
    for block in found:
        check(contains(rendered, block), "%s renders as written:\n      %s" % (page, "\n      ".join(block)))

# man.py itself, on small templates: what renders as written and what it refuses.
work = fresh(os.path.join(WORK, "templates"))
cases = [
    # (name, template body, refused, lines that must render as written)
    ("netlist in a block", "```\na1 %vd(out 0) scope\n.model scope vscope_step(fname=\"out.raw\")\n'quoted line\n"
     "fname=\"\\\"b.raw\\\"\" a\\b\n```\n", False,
     ["a1 %vd(out 0) scope", ".model scope vscope_step(fname=\"out.raw\")", "'quoted line", "fname=\"\\\"b.raw\\\"\" a\\b"]),
    ("dot line indented", "\ta1 %vd(out 0) scope\n\t.model scope vscope_step(fname=\"out.raw\")\n", True, []),
    ("quote line in text", "Some text\n'quoted, which roff would take as a request\n", True, []),
    ("block left open", "```\n.tran 1u 1m\n", True, []),
]
for name, body, refused, lines in cases:
    template = os.path.join(work, name.replace(" ", "_") + ".7.scd.in")
    scd = template[:-3]
    with open(template, "w", encoding="utf-8") as f:
        f.write('t(7) "vostrane @VERSION@" "vostrane manual"\n\n# NAME\n\nt - a test\n\n# EXAMPLES\n\n' + body)
    p = run([sys.executable, MAN_PY, template, scd, "--version", VERSION])
    if refused:
        check(p.returncode != 0 and "man.py:" in p.stderr, "man.py refuses the template '%s': %s" % (name, p.stderr.strip()))
        continue
    check(p.returncode == 0, "man.py takes the template '%s': %s" % (name, p.stderr.strip()))
    roff = scd[:-4]
    with open(scd, encoding="utf-8") as f, open(roff, "w", encoding="utf-8") as out:
        subprocess.run(["scdoc"], stdin=f, stdout=out, check=True)
    status, errors, rendered = render(roff)
    check(status == 0 and contains(rendered, lines), "the template '%s' renders as written: %s" % (name, rendered))
finish()
