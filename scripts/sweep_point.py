#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
# One point of a sweep (scripts/sweep.py): run by the sweep itself on this
# machine, by GNU parallel on another one, by an srun step, or by a task of a
# Slurm job array, in the folder that holds the run's base/ (the netlist,
# vostrane.cm, sdfig, this script, settings.json and base/files/, what every
# point needs beside its netlist):
#   sweep_point.py POINT WIDTH NAME=VALUE ...
#   sweep_point.py --task COUNT
# The first makes points/POINT (POINT zero-filled to WIDTH digits), writes
# there the netlist with each NAME's .param line set to its VALUE, runs ngspice
# on it and sdfig on the file it records. The second is one task of a job
# array: the COUNT points of lines TASK*COUNT+1 to (TASK+1)*COUNT of the run's
# list (TASK: SLURM_ARRAY_TASK_ID; a line: FOLDER POINT WIDTH NAME=VALUE ...),
# one after the other; a failed point leaves its reason in its folder and the
# task goes on with the next; the task's status is 1 when any of them failed.
# A point's outcome is one of two files in its folder, each written whole
# (renamed into place) as the point's last act:
#   row.csv   two CSV lines, the header and the point's row:
#             point,NAME ...,host,seconds,<sdfig -c's columns>
#             POINT,VALUE ...,<the ssh login or Slurm node it ran on, : for the
#             sweep's machine>,<ngspice's wall time, s>,<figures>
#   failed    one line: why the point gave no figures (status 1)
# A point stopped from outside (killed, its Slurm task cancelled, its sweep
# stopped) leaves neither; the sweep tells why from its back end.
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

WINDOWS = os.name == "nt"
OK, FAILED, STOPPED = "ok", "failed", "stopped"
print_lock = threading.Lock()


def settings_of(base):
    """The run's settings: output (the file sdfig reads), sdfig_options,
    limit (seconds, as given, or ""), ngspice (the command, a list of words)."""
    with open(os.path.join(base, "settings.json"), encoding="utf-8") as f:
        return json.load(f)


def signal_name(number):
    try:
        return signal.Signals(number).name[3:]
    except ValueError:
        return "?"


def set_params(netlist, pairs):
    """The netlist's text with each ".param NAME = ..." line (one name a line)
    of a swept name set to its value; and the names it has no line for."""
    found = set()
    lines = []
    wanted = {name.lower(): (name, value) for name, value in pairs}
    with open(netlist, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            line = line.rstrip("\r\n")
            words = line.split()
            if words and words[0].lower() == ".param":
                name = re.sub(r"[ \t]*=.*", "", re.sub(r"^[ \t]*\.param[ \t]+", "", line, flags=re.I))
                if name.lower() in wanted:
                    name, value = wanted[name.lower()]
                    lines.append(".param %s=%s" % (name, value))
                    found.add(name)
                    continue
            lines.append(line)
    return "".join(line + "\n" for line in lines), [n for n, _ in pairs if n not in found]


def write_whole(path, text):
    """Writes a file under another name, then renames it into place."""
    part = path + ".part" if not path.endswith(".csv") else path[:-4] + ".part"
    with open(part, "w", encoding="utf-8", newline="\n", errors="surrogateescape") as f:
        f.write(text)
    os.replace(part, path)


def short_path(path):
    """Windows' 8.3 name of a path (letters of ASCII, no blanks), or path itself."""
    if not WINDOWS:
        return path
    import ctypes
    size = ctypes.windll.kernel32.GetShortPathNameW(path, None, 0)
    if not size:
        return path
    buffer = ctypes.create_unicode_buffer(size)
    ctypes.windll.kernel32.GetShortPathNameW(path, buffer, size)
    return buffer.value or path


def spiceinit_line(library, ngspice):
    """The .spiceinit line that loads library, as the bytes ngspice reads: a
    path with blanks in single quotes (no quoting of ngspice's takes a quote
    in a path); for ngspice built for Windows in the ANSI code page, which is
    what its C library opens files by (the system's on Windows; under wine,
    Western's). Raises ValueError when ngspice can't be given that path."""
    encoding = "utf-8"
    if WINDOWS:
        encoding = "mbcs"
    elif any(w.lower().endswith(".exe") for w in ngspice):
        encoding = "cp1252"
    for path in (library, short_path(library)):
        if "'" in path or '"' in path:
            continue
        try:
            return ("codemodel %s\n" % ("'%s'" % path if re.search(r"\s", path) else path)).encode(
                encoding, "surrogateescape" if encoding == "utf-8" else "strict")
        except UnicodeEncodeError:
            continue
    raise ValueError("ngspice can't be told where %s is: its path has a quote, or letters that ngspice for "
                     "Windows can't read (beyond the ANSI code page); give OUTDIR a plainer path" % library)


def new_group(marker=None):
    """Popen's arguments for a process group of its own, which a stop ends whole
    and a Ctrl-C at the terminal doesn't reach but through the sweep; and on
    POSIX systems the descriptor marker left open in it (the run's record,
    by which a later sweep finds what of this one still runs)."""
    if WINDOWS:
        return {"creationflags": subprocess.CREATE_NEW_PROCESS_GROUP}
    return {"start_new_session": True, "pass_fds": (marker,) if marker is not None else ()}


def stop_process(proc):
    """Ends a process started with new_group(), and what it started."""
    try:
        if WINDOWS:
            proc.kill()
        else:
            os.killpg(proc.pid, signal.SIGTERM)
    except OSError:
        pass


def run_point(run_dir, point, width, pairs, settings, login=":", started=None, stopping=None, points=None,
              marker=None):
    """Runs one point (see above); (OK, FAILED or STOPPED, the signal that stopped
    it or 0). Run by the sweep itself (started given): started(process, what) is
    told of each program it starts, each in a process group of its own;
    stopping, an Event: once set, the point gives up without an outcome.
    Run as a program, its programs are in its own group, which whoever stops
    it (parallel, Slurm) ends whole."""
    base = os.path.join(run_dir, "base")
    folder = os.path.join(points or os.path.join(run_dir, "points"), "%0*d" % (width, point))
    what = "sweep point %d (%s)" % (point, " ".join("%s=%s" % p for p in pairs))

    def give_up(reason, more=""):
        with print_lock:
            sys.stderr.write("%s: %s\n%s" % (what, reason, more + "\n" if more else ""))
            sys.stderr.flush()
        write_whole(os.path.join(folder, "failed"), reason + "\n")
        return FAILED, 0

    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    text, missing = set_params(os.path.join(base, "netlist.cir"), pairs)
    if missing:
        return give_up("the netlist can't take these values: " +
                       ";".join("no .param %s line in the netlist" % n for n in missing))
    with open(os.path.join(folder, "point.cir"), "w", encoding="utf-8", newline="\n", errors="surrogateescape") as f:
        f.write(text)
    try:
        line = spiceinit_line(os.path.join(base, "vostrane.cm"), settings["ngspice"])
    except ValueError as e:
        return give_up(str(e))
    with open(os.path.join(folder, ".spiceinit"), "wb") as f:
        f.write(line)
    inputs = []
    files = os.path.join(base, "files")
    for name in sorted(os.listdir(files)) if os.path.isdir(files) else []:
        try:
            os.link(os.path.join(files, name), os.path.join(folder, name))
        except OSError:
            shutil.copy(os.path.join(files, name), os.path.join(folder, name))
        inputs.append(name)

    def run(role, command, out, err):
        with open(os.path.join(folder, out), "wb") as o, \
                (open(os.path.join(folder, err), "wb") if err else o) as e:
            proc = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=o, stderr=e,
                                    **(new_group(marker) if started else {}))
        if started:
            started(proc, role)
        return proc

    if stopping is not None and stopping.is_set():
        return STOPPED, signal.SIGTERM
    limit = settings.get("limit") or ""
    t0 = time.perf_counter()
    ngspice = run("ngspice", settings["ngspice"] + ["-b", "point.cir"], "ngspice.log", None)
    timed_out = False
    try:
        # (the limit counts from the start of ngspice, not from its first instruction)
        status = ngspice.wait(timeout=max(0.0, t0 + float(limit) - time.perf_counter()) if limit else None)
    except subprocess.TimeoutExpired:
        timed_out = True
        stop_process(ngspice)
        try:
            status = ngspice.wait(timeout=5)
        except subprocess.TimeoutExpired:
            ngspice.kill()
            status = ngspice.wait()
    t1 = time.perf_counter()
    # The inputs are the run's; what the folder keeps (and brings back from
    # another machine) is what this point made.
    for name in inputs:
        os.remove(os.path.join(folder, name))
    if stopping is not None and stopping.is_set() and not timed_out and status != 0:
        return STOPPED, -status if status < 0 else signal.SIGTERM
    output = settings["output"]
    if timed_out:
        return give_up("ngspice timed out: stopped after %s s (-T)" % limit)
    if status < 0:
        return give_up("ngspice was killed by signal %d (%s)" % (-status, signal_name(-status)))
    if status != 0 or not os.path.isfile(os.path.join(folder, output)) or \
            os.path.getsize(os.path.join(folder, output)) == 0:
        with open(os.path.join(folder, "ngspice.log"), encoding="utf-8", errors="replace") as f:
            tail = f.read().splitlines()[-5:]
        return give_up("ngspice stopped with status %d and no %s (ngspice.log)" % (status, output),
                       "the end of ngspice.log:\n" + "\n".join("  " + line for line in tail))
    sdfig = os.path.join(base, "sdfig.exe" if WINDOWS else "sdfig")
    status = run("sdfig", [sdfig, "-c"] + settings["sdfig_options"] + [output], "figures.csv", "sdfig.log").wait()
    if status != 0:
        with open(os.path.join(folder, "sdfig.log"), encoding="utf-8", errors="replace") as f:
            return give_up("sdfig: " + ";".join(f.read().splitlines()))
    with open(os.path.join(folder, "figures.csv"), encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    if len(lines) < 2:
        return give_up("sdfig gave no figures (figures.csv)")
    # ngspice's wall time in ms, rounded, then as seconds with three decimals
    ms = int((t1 - t0) * 1000 + 0.5)
    names = "".join("," + n for n, _ in pairs)
    values = "".join("," + v for _, v in pairs)
    write_whole(os.path.join(folder, "row.csv"), "point%s,host,seconds,%s\n%d%s,%s,%d.%03d,%s\n" % (
        names, lines[0], point, values, login.replace(",", " "), ms // 1000, ms % 1000, lines[1]))
    return OK, 0


def pairs_of(words):
    return [tuple(w.split("=", 1)) for w in words]


def login_here():
    if os.environ.get("SWEEP_ON_SLURM"):
        return os.environ.get("SLURMD_NODENAME", "?")
    return os.environ.get("PARALLEL_SSHLOGIN", ":")


def main(args):
    run_dir = os.getcwd()
    settings = settings_of(os.path.join(run_dir, "base"))
    if args[:1] == ["--task"]:
        count = int(args[1])
        task = os.environ.get("SLURM_ARRAY_TASK_ID")
        if task is None:
            sys.exit("sweep_point.py: SLURM_ARRAY_TASK_ID: not a task of a Slurm job array")
        os.environ["SWEEP_ON_SLURM"] = "1"
        first = int(task) * count
        with open(os.path.join(run_dir, "list"), encoding="utf-8") as f:
            lines = f.read().splitlines()[first:first + count]
        status = 0
        for line in lines:
            _, point, width, *words = line.split()
            if run_point(run_dir, int(point), int(width), pairs_of(words), settings, login_here())[0] != OK:
                status = 1
        return status
    point, width, *words = args
    return 0 if run_point(run_dir, int(point), int(width), pairs_of(words), settings, login_here())[0] == OK else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
