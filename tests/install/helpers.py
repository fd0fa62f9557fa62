# SPDX-License-Identifier: BSD-3-Clause
"""What the install tests share: the build, the source, a fresh install."""
import os
import shutil
import subprocess
import sys

BUILD = os.environ["BUILD"]
SOURCE = os.environ["SOURCE"]
VERSION = os.environ["VERSION"]
WORK = os.environ["WORK"]
LIBDIR = os.environ["LIBDIR"]
MAN = os.environ.get("MAN") == "1"
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def install(prefix):
    """cmake --install of the build into PREFIX, made anew."""
    shutil.rmtree(prefix, ignore_errors=True)
    p = run(["cmake", "--install", BUILD, "--prefix", prefix])
    if p.returncode != 0:
        sys.exit("cmake --install failed: " + p.stderr)
    return prefix


def finish():
    if failures:
        print("%d checks failed" % len(failures))
        sys.exit(1)
    print("all checks passed")
