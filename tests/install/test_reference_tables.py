# SPDX-License-Identifier: BSD-3-Clause
"""The tables a reader sees against what the code says: the front page's models
table (every model, its ports and their types) against vostrane-interface (the
library's own tables), and the options of sdfig's man page against sdfig's
usage text. (The man pages take the models' tables from vostrane-interface.)"""
import json
import os
import re

from helpers import BUILD, SOURCE, check, finish, run


def table(section):
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = lines.index("## " + section)
    rows = []
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if line.startswith("|"):
            rows.append([c.strip() for c in line.strip().strip("|").split("|")])
        elif rows:
            break
    return rows[2:]


models = {m["name"]: m for m in json.loads(run([os.path.join(BUILD, "vostrane-interface")]).stdout)["models"]}
listed = set()
for cells in table("The models"):
    names = re.findall(r"`([a-z0-9_]+)`", cells[0])
    ports = re.findall(r"`([a-z_]+)`", cells[1])
    types = re.findall(r"\(([a-z]+)\)", cells[1])
    for name in names:
        listed.add(name)
        m = models.get(name)
        if m is None:
            check(False, "README's model %s is in the library" % name)
            continue
        got = [p["name"] for p in m["ports"]]
        check(ports == got, "README's ports of %s %s are the library's %s" % (name, ports, got))
        # "inp (vd), strb (d)" gives each port's type; "t_plus, t_minus (i)" one for all
        want = [p["type"] for p in m["ports"]]
        shown = types * len(want) if len(types) == 1 else types
        check(shown == want, "README's port types of %s %s are the library's %s" % (name, types, want))
check(listed == set(models), "README's models table lists every model: missing %s, extra %s"
      % (sorted(set(models) - listed), sorted(listed - set(models))))

usage = run([os.path.join(BUILD, "tool", "sdfig"), "-h"]).stdout
in_usage = set(re.findall(r"^ (-[A-Za-z])\b", usage, re.M)) - {"-h"}
# the OPTIONS section of the page's source: "*-r* _OSR_, *-B* _FREQ_" heads each entry
with open(os.path.join(SOURCE, "doc", "sdfig.1.scd.in"), encoding="utf-8") as f:
    page = f.read()
options = page.split("\n# OPTIONS\n", 1)[-1].split("\n# ", 1)[0]
in_page = set()
for line in options.splitlines():
    if line.startswith("*-"):
        in_page |= set(re.findall(r"\*(-[A-Za-z])\*", line))
check("\n# OPTIONS\n" in page and in_usage == in_page and len(in_usage) > 8,
      "sdfig's usage text and its man page name the same options: only in the usage %s, only in the page %s"
      % (sorted(in_usage - in_page), sorted(in_page - in_usage)))
finish()
