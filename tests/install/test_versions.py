# SPDX-License-Identifier: BSD-3-Clause
"""One version everywhere: the build's project version is what sdfig
--version, the sweep's --version (source tree and installed), vostrane-codemodel
--version, the library's version text (CMversion, which ngspice reads), the man
pages and debian/changelog give."""
import ctypes
import os
import re
import sys

from helpers import BUILD, MAN, SOURCE, VERSION, WORK, check, finish, install, run

prefix = install(os.path.join(WORK, "prefix"))
check(re.fullmatch(r"\d+\.\d+\.\d+", VERSION) is not None, "the project version %s is MAJOR.MINOR.PATCH" % VERSION)
for args, name in [([os.path.join(BUILD, "tool", "sdfig"), "--version"], "sdfig"),
                   ([os.path.join(prefix, "bin", "sdfig"), "--version"], "sdfig"),
                   ([sys.executable, os.path.join(SOURCE, "scripts", "sweep.py"), "--version"], "vostrane-sweep"),
                   ([os.path.join(prefix, "bin", "vostrane-sweep"), "--version"], "vostrane-sweep"),
                   ([os.path.join(prefix, "bin", "vostrane-codemodel"), "--version"], "vostrane-codemodel")]:
    p = run(args)
    check(p.returncode == 0 and p.stdout == "%s %s\n" % (name, VERSION),
          "%s says %r (status %d)" % (" ".join(args[-2:]), p.stdout, p.returncode))

lib = ctypes.CDLL(os.path.join(BUILD, "vostrane.cm"))
lib.CMversion.restype = ctypes.c_char_p
check(lib.CMversion().decode() == VERSION, "the library's version text is %r" % lib.CMversion().decode())

with open(os.path.join(SOURCE, "debian", "changelog"), encoding="utf-8") as f:
    first = f.readline()
m = re.match(r"vostrane \(([^)]+)\)", first)
check(m is not None and m.group(1).split("-")[0] == VERSION,
      "debian/changelog's last entry is %s" % (m.group(1) if m else first.strip()))

if MAN:
    for page in ["korvel.1", "sdfig.1", "vostrane-sweep.1", "vostrane-codemodel.1", "vostrane.7"]:
        with open(os.path.join(BUILD, "doc", page), encoding="utf-8") as f:
            th = next(line for line in f if line.startswith(".TH"))
        check('"vostrane %s"' % VERSION in th, "%s's footer names vostrane %s: %s" % (page, VERSION, th.strip()))
finish()
