# SPDX-License-Identifier: BSD-3-Clause
"""Helpers of the end-to-end tests of sdfig, the example and the sweep.

CTest runs each test_<name>.py with BUILD (the build folder: vostrane.cm,
tool/sdfig, tool/korvel) and WORK (a folder of its own) in the environment. A
test fails by raising Failure; it is skipped (status 77) where it can't run."""
import csv
import fnmatch
import json
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.environ.get("BUILD", os.path.join(ROOT, "build"))
WORK = os.environ.get("WORK", "sweep-work")
SDFIG = os.path.join(BUILD, "tool", "sdfig")
KORVEL = os.path.join(BUILD, "tool", "korvel")
EXAMPLE = os.path.join(ROOT, "examples", "sigma_delta")
SKIPPED = 77


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def folder(name):
    """A fresh folder under WORK."""
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def run(cmd, may_fail=False, **kw):
    """Runs cmd; returns the CompletedProcess (text); raises when it fails unless may_fail."""
    p = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if p.returncode != 0 and not may_fail:
        raise Failure("%s exited %d:\n%s%s" % (" ".join(cmd), p.returncode, p.stdout[-2000:], p.stderr[-3000:]))
    return p


def sdfig_json(args):
    return json.loads(run([SDFIG, "-j"] + args).stdout)


def read_csv(path):
    with open(path) as f:
        return list(csv.DictReader(f))


def near(what, got, want, tolerance):
    check(got is not None and want is not None and abs(got - want) <= tolerance,
          "%s: %r, expected %r within %g" % (what, got, want, tolerance))


def process_in(name, where, argument="", seconds=60):
    """The process id of the program name that runs in the folder where (a
    shell pattern), with argument in its command line, as soon as it runs;
    None if none runs there within seconds."""
    where = os.path.realpath(where)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/comm" % pid) as f:
                    if f.read().strip() != name:
                        continue
                if not fnmatch.fnmatchcase(os.readlink("/proc/%s/cwd" % pid), where):
                    continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if argument in f.read().replace(b"\0", b" ").decode(errors="replace"):
                        return int(pid)
            except OSError:
                pass
        time.sleep(0.005)
    return None


def ngspice_in(where, seconds=60):
    """The process id of the ngspice that runs in the folder where (a point's;
    a shell pattern), as soon as it runs; None if none runs there within
    seconds."""
    return process_in("ngspice", where, seconds=seconds)


def ended(pid):
    """Whether the process pid has ended (gone, or a zombie not yet reaped)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def wait_for_end(pid, seconds=60):
    deadline = time.monotonic() + seconds
    while not ended(pid) and time.monotonic() < deadline:
        time.sleep(0.01)
    check(ended(pid), "process %d still runs after %d s" % (pid, seconds))


def held_ngspice(point, hold=True):
    """A folder with an ngspice for the front of PATH: the real one, but in
    the folder of the point (points/NNN) it waits while the folder holds the
    file "hold" (made here when hold), so that the point runs for as long as
    the test needs, however fast ngspice is, until the test kills it or takes
    the file away."""
    held = folder("held_ngspice_" + point)
    with open(os.path.join(held, "ngspice"), "w") as f:
        f.write('#!/bin/sh\n# the real ngspice, but point %s\'s waits while %s/hold is there\n'
                'case $PWD in */points/%s) while [ -e %s/hold ]; do sleep 0.05; done ;; esac\nexec %s "$@"\n'
                % (point, held, point, held, shutil.which("ngspice")))
    os.chmod(os.path.join(held, "ngspice"), 0o755)
    if hold:
        open(os.path.join(held, "hold"), "w").close()
    return held


def held_path(held):
    """This process's environment with the held ngspice first on PATH."""
    return dict(os.environ, PATH=held + os.pathsep + os.environ["PATH"])


def outcomes(out):
    """[(point, outcome, reason)] of the points of a sweep without figures."""
    return [(r["point"], r["outcome"], r["reason"]) for r in read_csv(os.path.join(out, "outcomes.csv"))
            if r["outcome"] != "ok"]


def row_times(out):
    """{point folder: the time its row.csv was written}."""
    points = os.path.join(out, "points")
    return {f: os.stat(os.path.join(points, f, "row.csv")).st_mtime_ns for f in os.listdir(points)
            if os.path.exists(os.path.join(points, f, "row.csv"))}


def main(test):
    try:
        test()
    except Skip as e:
        print("skipped: %s" % e)
        sys.exit(SKIPPED)
    except Failure as e:
        print("FAILED: %s" % e)
        sys.exit(1)
    print("passed")
