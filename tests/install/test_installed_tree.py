# SPDX-License-Identifier: BSD-3-Clause
"""cmake --install into a folder of the test's own: every program, the
library beside ngspice's code models, the sweep with all its helpers, the
example and the man pages where they belong; vostrane-codemodel's line right
after the whole tree has moved; the example run from a copy of the installed
one with the installed tools only gives the build tree's bits and figures; the
installed sweep gives the source tree's figures."""
import csv
import filecmp
import glob
import os
import shutil
import stat

from helpers import BUILD, LIBDIR, MAN, SOURCE, WORK, check, finish, fresh, install, run

work = fresh(WORK)
prefix = install(os.path.join(work, "prefix"))


def executable(path):
    return os.path.isfile(path) and os.stat(path).st_mode & stat.S_IXUSR


for name in ["korvel", "sdfig", "vostrane-sweep", "vostrane-codemodel"]:
    check(executable(os.path.join(prefix, "bin", name)), "bin/%s is installed, executable" % name)
cm = os.path.join(prefix, LIBDIR, "ngspice", "vostrane.cm")
check(os.path.isfile(cm) and filecmp.cmp(cm, os.path.join(BUILD, "vostrane.cm"), shallow=False),
      "%s/ngspice/vostrane.cm is the build's library" % LIBDIR)
libexec = os.path.join(prefix, "libexec", "vostrane")
helpers = sorted(glob.glob(os.path.join(SOURCE, "scripts", "sweep*")))
check(len(helpers) >= 2, "the source has the sweep and its helpers (%d files)" % len(helpers))
for h in helpers:
    mine = os.path.join(libexec, os.path.basename(h))
    check(os.path.isfile(mine) and filecmp.cmp(mine, h, shallow=False), "libexec/vostrane/%s installed" % os.path.basename(h))
check(executable(os.path.join(libexec, "sweep.py")) and executable(os.path.join(libexec, "sweep_point.py")),
      "libexec/vostrane/sweep.py and sweep_point.py are executable")
example = os.path.join(prefix, "share", "doc", "vostrane", "examples", "sigma_delta")
for f in os.listdir(os.path.join(SOURCE, "examples", "sigma_delta")):
    if f.endswith((".py", ".sh", ".cir", ".gp")):
        check(os.path.isfile(os.path.join(example, f)), "the example's %s is installed" % f)
if MAN:
    for page in ["man1/korvel.1", "man1/sdfig.1", "man1/vostrane-sweep.1", "man1/vostrane-codemodel.1", "man7/vostrane.7"]:
        path = os.path.join(prefix, "share", "man", page)
        ok = os.path.isfile(path)
        if ok:
            # man renders it without a warning, at a common width
            p = run(["man", "--warnings", "-l", path], env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
            ok = p.returncode == 0 and p.stderr == "" and len(p.stdout.splitlines()) > 15
        check(ok, "share/man/%s installed and renders without warnings" % page)

# The codemodel line follows the tree: moved (to a name with a blank, which
# ngspice takes whole when quoted), and called through a symlink.
moved = os.path.join(work, "moved prefix")
shutil.move(prefix, moved)
prefix = moved
cm = os.path.join(prefix, LIBDIR, "ngspice", "vostrane.cm")
link = os.path.join(work, "link-to-codemodel")
os.symlink(os.path.join(prefix, "bin", "vostrane-codemodel"), link)
for args in [[os.path.join(prefix, "bin", "vostrane-codemodel")], [link]]:
    p = run(args)
    check(p.returncode == 0 and p.stdout == "codemodel '%s'\n" % os.path.realpath(cm),
          "%s prints %r" % (os.path.basename(args[0]), p.stdout))
p = run([link, "--path"])
check(p.stdout == os.path.realpath(cm) + "\n", "vostrane-codemodel --path prints %r" % p.stdout)
p = run([link, "--bogus"])
check(p.returncode == 2 and p.stdout == "" and "usage" in p.stderr, "vostrane-codemodel --bogus: usage, status 2")
os.rename(cm, cm + ".away")
p = run([link])
check(p.returncode == 1 and p.stdout == "" and "missing" in p.stderr, "a missing library is said, status 1: %r" % p.stderr)
os.rename(cm + ".away", cm)

if shutil.which("ngspice") is None:
    print("no ngspice: the example's runs are not tried")
    finish()
    raise SystemExit(77)

# The example from a copy of the installed one, the installed tools only.
copy = os.path.join(work, "try", "sigma_delta")
shutil.copytree(os.path.join(prefix, "share", "doc", "vostrane", "examples", "sigma_delta"), copy)
env = {"PATH": os.path.join(prefix, "bin") + ":/usr/bin:/bin", "HOME": work, "LC_ALL": "C"}
got = run(["bash", "run.sh"], cwd=copy, env=env)
check(got.returncode == 0, "the installed example runs from its copy: %s" % got.stderr[-500:])
ref_dir = os.path.join(work, "reference")
ref = run(["bash", os.path.join(SOURCE, "examples", "sigma_delta", "run.sh"), BUILD, ref_dir])
check(ref.returncode == 0, "the build tree's example runs")
with open(os.path.join(copy, ".spiceinit")) as f:
    check(f.read() == "codemodel '%s'\n" % os.path.realpath(cm), "the copy loads the installed library")
for f in ["bits.raw", "figures.csv", "bits.dbfs"]:
    check(os.path.isfile(os.path.join(copy, f)) and
          filecmp.cmp(os.path.join(copy, f), os.path.join(ref_dir, f), shallow=False),
          "%s of the installed example equals the build tree's" % f)
check(got.stdout.replace(copy, "OUT").replace("./", "").count("SNR") >= 2, "the installed example prints its figures")

# The installed sweep against the source tree's, over two levels.
levels = "-20,-6"
p = run(["bash", "sweep.sh", "sweep", levels, "-j", "2"], cwd=copy, env=env)
check(p.returncode == 0, "the installed example's sweep runs through vostrane-sweep: %s" % p.stderr[-300:])
q = run(["bash", os.path.join(SOURCE, "examples", "sigma_delta", "sweep.sh"), os.path.join(work, "ref-sweep"), levels,
         "-j", "2"], env=dict(os.environ, BUILD=BUILD))
check(q.returncode == 0, "the source tree's sweep runs")


def figures(path):
    with open(path) as f:
        return [{k: v for k, v in row.items() if k not in ("host", "seconds")} for row in csv.DictReader(f)]


a = figures(os.path.join(copy, "sweep", "figures.csv")) if p.returncode == 0 else []
b = figures(os.path.join(work, "ref-sweep", "figures.csv")) if q.returncode == 0 else []
check(len(a) == 2 and a == b, "the installed sweep's figures equal the source tree's (%d and %d points)" % (len(a), len(b)))
finish()
