#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
# Runs a netlist over the values of its .param lines, one ngspice process per
# point in a folder of its own, on this machine's cores, on several machines
# through ssh (GNU parallel), or as a Slurm job array or srun steps; sdfig
# reads each point's figures off the file it records; one CSV of every point,
# and with an input level among the swept names a plot of SNR and SNDR against
# it (sweep_plot.py). Each point's outcome is kept, and -c runs again only the
# points that gave no figures. Python 3.8 or later and its standard library
# only: on this machine it runs on Linux and on Windows alike.
#
#   sweep.py [OPTIONS] NETLIST OUTDIR
#
#   -p NAME=VALUES      a .param of NETLIST and its values: numbers and FROM:TO:COUNT
#                       ranges (COUNT evenly spaced values), comma-separated, for
#                       example -90:-20:8,-15,-10,-6; two or more -p sweep every combination
#   -r FILE             the raw file each run records that sdfig reads (default bits.raw)
#   -a OPTIONS          sdfig's options for it, one word each (default "-r 64")
#   -i FILE             a file each run needs beside the netlist (repeatable)
#   -b BUILD            where vostrane.cm and tool/sdfig are (default: build/ beside scripts/;
#                       installed as vostrane-sweep: the installed library and sdfig)
#   -e COMMAND          the ngspice program, one word each (default: ngspice; on Windows
#                       ngspice_con or ngspice on the PATH), e.g. "wine C:/ngspice/bin/ngspice.exe"
#   -j JOBS             jobs at a time on each machine (default: its cores)
#   -S LOGIN            run on this ssh login too (parallel's --sshlogin; ":" is this
#                       machine; repeatable); without -S and -F: this machine only
#   -F FILE             the ssh logins in a file, one a line (parallel's --sshloginfile)
#   -s COMMAND          the ssh command (parallel's --ssh), e.g. "ssh -F my_config"
#   -l NAME             the swept name that is the input level in dBFS (default: level)
#   -R CSV              a curve to draw beside the sweep's (its level, snr_db and sndr_db
#                       columns), e.g. the ideal loop's
#   -L NAME             what that curve is, for the legend (default: reference)
#   -t TITLE            the plot's title
#   -m MODE             where the points run: local (default: this machine, or the
#                       ssh logins of -S and -F), array (a Slurm job array, sbatch
#                       --array, submitted from here) or steps (srun steps inside the
#                       Slurm allocation this runs in, salloc or an sbatch script)
#   -n COUNT            points per task of the job array (default 1)
#   -o OPTIONS          sbatch's (array) or srun's (steps) options, one word each,
#                       e.g. "--partition=short --time=00:20:00 --account=dsm"
#                       (repeatable)
#   -T SECONDS          each point's ngspice run at most SECONDS, then stopped (the
#                       point failed: timed out); -c may give it another limit
#   -c                  resume: run again only the points of OUTDIR's sweep that gave
#                       no figures (failed, or stopped, or never run), with the same
#                       netlist, values and options, then complete the CSV and plot
#
# Writes in OUTDIR: points/NNN/ (the point's netlist, ngspice.log, what it
# recorded, figures.csv, row.csv or failed), figures.csv (every point that gave
# figures, in order: point, the swept values, host, seconds, sdfig's columns),
# outcomes.csv (every point: ok, failed or not run, and why), plan (the sweep's
# points and what they depend on, for -c), joblog (parallel's columns) or
# slurm/ (the job's id and its tasks' logs), lock (one sweep at a time there:
# it names the sweep that holds it, by its process id, host and start), and for
# a level sweep summary.txt (peak, dynamic range, overload) and sweep.png
# (gnuplot's; without gnuplot, the summary alone).
# A sweep killed outright (kill -9, a crash) may leave its points running: a
# new sweep in OUTDIR waits for none of them but names them (their process ids,
# or the Slurm job) and refuses until they have ended.
# Another machine needs ngspice, python3, rsync and perl; it gets vostrane.cm,
# sdfig, the netlist and the -i files from here (the same Debian release, for
# the two programs) into ~/vostrane-sweep-ID, which is removed at the end. A
# Slurm job reads them from OUTDIR and writes there: OUTDIR must be in a folder
# that the nodes share with this machine, and the nodes need python3.
# Status 0 when every point gave its figures, 1 otherwise (the CSV holds the
# others; outcomes.csv and the last lines printed say which and why), 2 for a
# usage error or a sweep that can't start.
import difflib
import getopt
import hashlib
import json
import os
import queue
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True   # nothing written beside the installed scripts
HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
import sweep_lock  # noqa: E402
import sweep_plot  # noqa: E402
import sweep_point  # noqa: E402

WINDOWS = os.name == "nt"
ME = os.path.basename(sys.argv[0]) or "sweep.py"
RUN_PREFIX = "vostrane-sweep-"


def usage():
    with open(os.path.realpath(__file__), encoding="utf-8") as f:
        text = f.read().splitlines()
    start = next(i for i, line in enumerate(text) if line.startswith("#   sweep.py"))
    end = next(i for i in range(start, len(text)) if text[i].startswith("# Status"))
    for line in text[start:end + 1]:
        sys.stderr.write(re.sub(r"^# ?", "", line) + "\n")
    sys.exit(2)


def fail(message):
    sys.stderr.write("%s: %s\n" % (ME, message))
    sys.exit(2)


def say(text, to=None):
    to = to or sys.stdout
    with sweep_point.print_lock:
        to.write(text + "\n")
        to.flush()


def installed():
    """(version, library, sdfig) of an installed sweep (installed.py beside
    it: where they are relative to its folder), or (the source tree's
    version, None, None)."""
    path = os.path.join(HERE, "installed.py")
    if os.path.isfile(path):
        values = {}
        with open(path, encoding="utf-8") as f:
            exec(compile(f.read(), path, "exec"), values)   # our own file of three names
        prefix = os.path.normpath(os.path.join(HERE, values["LIBEXEC_UP"]))
        exe = ".exe" if WINDOWS else ""
        return (values["VERSION"], os.path.join(prefix, values["CM_DIR"], "vostrane.cm"),
                os.path.join(prefix, values["BIN_DIR"], "sdfig" + exe))
    version = ""
    try:
        with open(os.path.join(HERE, "..", "CMakeLists.txt"), encoding="utf-8") as f:
            m = re.search(r"^project\(vostrane VERSION (\S+)", f.read(), re.M)
            version = m.group(1) if m else ""
    except OSError:
        pass
    return version, None, None


NUMBER = re.compile(r"^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$")


def values_of(text):
    """The values of a swept name: a comma-separated list of numbers and
    FROM:TO:COUNT ranges (COUNT evenly spaced values from FROM to TO)."""
    values = []
    for item in re.split(r"[,\s]+", text):
        if not item:
            continue
        m = re.match(r"^([^:]+):([^:]+):([0-9]+)$", item)
        if not m:
            values.append(item)
            continue
        a, b, n = m.group(1), m.group(2), int(m.group(3))
        if n < 1 or not NUMBER.match(a) or not NUMBER.match(b):
            values.append(item)
            continue
        a, b = float(a), float(b)
        values += ["%.10g" % (a if n == 1 else a + (b - a) * i / (n - 1)) for i in range(n)]
    return values


def md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy(source, target)


def default_ngspice():
    if WINDOWS:
        for name in ("ngspice_con", "ngspice"):
            found = shutil.which(name)
            if found:
                return [found]
    return ["ngspice"]


class Sweep:
    """One run of the sweep: its options, its plan, and what it learns on the way."""

    def __init__(self, argv):
        version, self.installed_cm, self.installed_sdfig = installed()
        if argv[:1] == ["--version"]:
            print("vostrane-sweep %s" % version)
            sys.exit(0)
        self.params, self.inputs, self.logins, self.slurm_options = [], [], [], []
        self.output, self.sdfig_words, self.build, self.jobs = "bits.raw", ["-r", "64"], "", ""
        self.loginfile, self.ssh_command, self.level_name = "", "", "level"
        self.reference, self.reference_name, self.title = "", "reference", ""
        self.mode, self.batch, self.resume, self.limit, self.ngspice = "local", "1", False, "", None
        try:
            opts, rest = getopt.getopt(argv, "p:r:a:i:b:e:j:S:F:s:l:R:L:t:m:n:o:cT:h")
        except getopt.GetoptError as e:
            sys.stderr.write("%s: %s\n" % (ME, e))
            usage()
        for opt, arg in opts:
            o = opt[1]
            if o == "p":
                self.params.append(arg)
            elif o == "r":
                self.output = arg
            elif o == "a":
                self.sdfig_words = arg.split()
            elif o == "i":
                self.inputs.append(arg)
            elif o == "b":
                self.build = arg
            elif o == "e":
                # (on Windows, backslashes are a path's: words split at blanks, "..." kept whole)
                words = shlex.split(arg, posix=not WINDOWS)
                self.ngspice = [w[1:-1] if len(w) > 1 and w[0] == w[-1] == '"' else w for w in words]
            elif o == "j":
                self.jobs = arg
            elif o == "S":
                self.logins.append(arg)
            elif o == "F":
                self.loginfile = arg
            elif o == "s":
                self.ssh_command = arg
            elif o == "l":
                self.level_name = arg
            elif o == "R":
                self.reference = arg
            elif o == "L":
                self.reference_name = arg
            elif o == "t":
                self.title = arg
            elif o == "m":
                self.mode = arg
            elif o == "n":
                self.batch = arg
            elif o == "o":
                self.slurm_options += arg.split()
            elif o == "c":
                self.resume = True
            elif o == "T":
                self.limit = arg
            else:
                usage()
        if len(rest) != 2:
            usage()
        self.netlist, out = rest
        self.check()
        self.make_points()
        os.makedirs(out, exist_ok=True)
        self.out = os.path.abspath(out)
        if not self.logins and not self.loginfile:
            # (every point's .spiceinit names the library in the run's folder here: a path
            # ngspice can't be given is no sweep, refused before anything of OUTDIR changes)
            try:
                sweep_point.spiceinit_line(os.path.join(self.out, RUN_PREFIX + "HOST-PID-TIME", "base",
                                                        "vostrane.cm"), self.ngspice)
            except ValueError as e:
                fail(str(e).replace(os.path.join(RUN_PREFIX + "HOST-PID-TIME", "base", "vostrane.cm"),
                                    "vostrane.cm"))
        self.stopped = self.stopped_any = ""
        self.refused = False
        self.job = ""
        self.stage = None
        self.progress_line, self.progress_at = "", 0.0

    def check(self):
        if not self.params:
            fail("nothing to sweep: give -p NAME=VALUES")
        if not os.path.isfile(self.netlist):
            fail("no netlist %s" % self.netlist)
        exe = ".exe" if WINDOWS else ""
        if not self.build and self.installed_cm:
            self.cm, self.sdfig = self.installed_cm, self.installed_sdfig
        else:
            self.build = self.build or os.path.join(HERE, "..", "build")
            self.cm = os.path.join(self.build, "vostrane.cm")
            self.sdfig = os.path.join(self.build, "tool", "sdfig" + exe)
        if not os.path.isfile(self.cm) or not os.access(self.sdfig, os.X_OK):
            fail("no %s or %s: build first (cmake --build build)" % (self.cm, self.sdfig))
        for f in self.inputs:
            if not os.path.isfile(f):
                fail("no input file %s" % f)
        if self.reference and not os.path.isfile(self.reference):
            fail("no reference curve %s" % self.reference)
        if self.jobs and not re.match(r"^[1-9][0-9]*$", self.jobs):
            fail("-j %s: a number of jobs, 1 or more" % self.jobs)
        if not re.match(r"^[1-9][0-9]*$", self.batch):
            fail("-n %s: a number of points per task, 1 or more" % self.batch)
        self.batch = int(self.batch)
        if self.limit and not (re.match(r"^([0-9]+\.?[0-9]*|\.[0-9]+)$", self.limit) and re.search("[1-9]", self.limit)):
            fail("-T %s: a time in seconds, more than 0" % self.limit)
        ssh = bool(self.logins or self.loginfile)
        if self.mode == "local":
            if ssh and not shutil.which("parallel"):
                fail("GNU parallel is missing, which -S and -F need (Debian: apt-get install parallel)")
        elif self.mode == "array":
            for c in ("sbatch", "squeue", "scontrol"):
                if not shutil.which(c):
                    fail("-m array: no %s here (Slurm's commands; Debian: apt-get install slurm-client)" % c)
            if ssh:
                fail("-m array: the nodes are Slurm's, -S and -F are for ssh")
        elif self.mode == "steps":
            if not shutil.which("srun"):
                fail("-m steps: no srun here (Slurm's commands)")
            if not os.environ.get("SLURM_JOB_ID"):
                fail("-m steps runs inside a Slurm allocation (salloc, or an sbatch script): no SLURM_JOB_ID")
            if ssh:
                fail("-m steps: the nodes are the allocation's, -S and -F are for ssh")
        else:
            fail("-m %s: local, array or steps" % self.mode)
        if self.slurm_options and self.mode == "local":
            fail("-o is for Slurm's sbatch or srun: give -m array or -m steps")
        if self.loginfile and not os.path.isfile(self.loginfile):
            fail("no ssh login file %s" % self.loginfile)
        if self.ngspice is None:
            self.ngspice = default_ngspice()
        elif not self.ngspice:
            fail("-e: no ngspice command")

    def make_points(self):
        """Every combination of the swept values, the first name's outermost:
        a list of [(NAME, VALUE)] a point."""
        combos = [[]]
        self.names = []
        for p in self.params:
            if "=" not in p:
                fail("-p %s: NAME=VALUES" % p)
            name, text = p.split("=", 1)
            if not re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", name):
                fail("-p %s: %s is no .param name" % (p, name))
            vals = values_of(text)
            if not vals:
                fail("-p %s: no values (numbers and FROM:TO:COUNT, comma-separated)" % p)
            for v in vals:
                if not re.match(r"^[-+0-9.eE]+$", v):
                    fail("-p %s: %s is no number nor FROM:TO:COUNT range" % (p, v))
            self.names.append(name)
            combos = [c + [(name, v)] for c in combos for v in vals]
        self.combos = combos
        self.points = len(combos)
        self.width = max(3, len(str(self.points)))

    def plan_text(self):
        """What the figures of the points depend on (the netlist, the programs,
        the inputs, sdfig's options), then one "FOLDER POINT WIDTH NAME=VALUE
        ..." line a point. A resumed sweep must have the same."""
        lines = ["# the points of a sweep (%s), and the checksums of what their figures depend on" % ME,
                 "netlist %s  %s" % (md5(self.netlist), os.path.basename(self.netlist))]
        for program in (self.cm, self.sdfig):
            shown = program
            if self.build and os.path.abspath(program).startswith(os.path.abspath(self.build) + os.sep):
                shown = os.path.relpath(program, self.build).replace(os.sep, "/")
            lines.append("program %s %s" % (md5(program), shown))
        lines += ["input %s %s" % (md5(f), os.path.basename(f)) for f in self.inputs]
        lines.append("output %s" % self.output)
        lines.append("sdfig" + "".join(" " + shlex.quote(w) for w in self.sdfig_words))
        for i, c in enumerate(self.combos, start=1):
            lines.append("%0*d %d %d %s" % (self.width, i, i, self.width, " ".join("%s=%s" % p for p in c)))
        return "\n".join(lines) + "\n"

    # -- one sweep at a time in OUTDIR, and none while what a killed one left runs

    def take_lock(self):
        lock = os.path.join(self.out, "lock")
        try:
            self.lock = sweep_lock.take(lock)
        except sweep_lock.Held as e:
            if e.sweep:
                fail("another sweep runs in %s now (it holds %s: %s)" % (self.out, lock, e))
            fail("no sweep can start in %s now: %s" % (self.out, e))
        job_file = os.path.join(self.out, "slurm", "job")
        if os.path.isfile(job_file) and shutil.which("squeue"):
            with open(job_file) as f:
                previous = f.read().strip()
            p = subprocess.run(["squeue", "-h", "-j", previous, "-o", "%i"], capture_output=True, text=True)
            if p.returncode == 0 and p.stdout.strip():
                fail("Slurm job %s of the sweep in %s still runs: wait for its end (squeue -j %s) or scancel %s"
                     % (previous, self.out, previous, previous))
        # What an earlier sweep here that was killed left of its run folder:
        # its points that still run refuse this sweep; the points that came
        # back to it from other machines are kept.
        self.leftovers = []
        for name in sorted(os.listdir(self.out)):
            folder = os.path.join(self.out, name)
            if not name.startswith(RUN_PREFIX) or not os.path.isdir(folder) or os.path.islink(folder):
                continue
            alive = sweep_lock.still_running(folder)
            if alive:
                pids = " ".join(str(pid) for pid, _ in alive if pid)
                fail("the sweep killed in %s (%s) left running: %s; wait for their end or stop them%s, then run "
                     "this again" % (self.out, sweep_lock.run_owner(name[len(RUN_PREFIX):]),
                                     ", ".join(what for _, what in alive), " (kill %s)" % pids if pids else ""))
            points = os.path.join(folder, "points")
            if os.path.isdir(points) and not os.path.islink(points):
                for p in sorted(os.listdir(points)):
                    if any(os.path.isfile(os.path.join(points, p, f)) for f in ("row.csv", "failed")):
                        os.makedirs(os.path.join(self.out, "points"), exist_ok=True)
                        shutil.rmtree(os.path.join(self.out, "points", p), ignore_errors=True)
                        os.replace(os.path.join(points, p), os.path.join(self.out, "points", p))
            self.leftovers.append(name)
            sweep_lock.remove_tree(folder)

    def start(self):
        plan = self.plan_text()
        self.take_lock()
        plan_file = os.path.join(self.out, "plan")
        if self.resume:
            if not os.path.isfile(plan_file):
                fail("-c: %s holds no sweep to resume (no plan): run it without -c" % self.out)
            with open(plan_file, encoding="utf-8") as f:
                before = f.read()
            # (the first line says which program wrote the plan: not compared)
            strip = lambda text: [line for line in text.splitlines() if not line.startswith("#")]
            if strip(plan) != strip(before):
                sys.stderr.write("%s: -c: %s holds the points of another sweep (what differs, < there, > now):\n"
                                 % (ME, self.out))
                diff = [line for line in difflib.ndiff(strip(before), strip(plan)) if line[:1] in "-+"]
                for line in diff[:10]:
                    sys.stderr.write("  %s %s\n" % ("<" if line[0] == "-" else ">", line[2:]))
                fail("give the same netlist, values, programs, inputs and sdfig options, or run without -c to start anew")
        else:
            for name in ("points", "slurm"):
                shutil.rmtree(os.path.join(self.out, name), ignore_errors=True)
            for name in ("figures.csv", "outcomes.csv", "joblog", "summary.txt", "sweep.png"):
                try:
                    os.remove(os.path.join(self.out, name))
                except FileNotFoundError:
                    pass
            sweep_point.write_whole(plan_file, plan)
        self.plan = [line.split() for line in plan.splitlines() if re.match(r"^[0-9]+ ", line)]
        os.makedirs(os.path.join(self.out, "points"), exist_ok=True)
        # The points to run: all of them, or on resume those that gave no figures.
        self.todo = [p for p in self.plan if not os.path.isfile(os.path.join(self.out, "points", p[0], "row.csv"))]
        self.count = len(self.todo)

    def make_stage(self):
        """The run's folder under OUTDIR, named alike on every machine that
        takes part: base/ (what every point needs), list (the points to
        run), points/ (where they run: OUTDIR's points/ itself, but for
        ssh, whose points come back here), running (what it started here)."""
        self.run_id = "%s%s-%d-%d" % (RUN_PREFIX, socket.gethostname().split(".")[0], os.getpid(), int(time.time()))
        self.stage = os.path.join(self.out, self.run_id)
        base = os.path.join(self.stage, "base")
        os.makedirs(os.path.join(base, "files"))
        self.marker = sweep_lock.start_record(self.stage)
        shutil.copy(self.netlist, os.path.join(base, "netlist.cir"))
        link_or_copy(self.cm, os.path.join(base, "vostrane.cm"))
        link_or_copy(self.sdfig, os.path.join(base, os.path.basename(self.sdfig)))
        shutil.copy(os.path.join(HERE, "sweep_point.py"), base)
        for f in self.inputs:
            shutil.copy(f, os.path.join(base, "files"))
        self.settings = {"output": self.output, "sdfig_options": self.sdfig_words, "limit": self.limit,
                         "ngspice": self.ngspice}
        with open(os.path.join(base, "settings.json"), "w", encoding="utf-8") as f:
            json.dump(self.settings, f)
        if self.todo:
            with open(os.path.join(self.stage, "list"), "w", encoding="utf-8", newline="\n") as f:
                f.write("".join(" ".join(p) + "\n" for p in self.todo))
        self.machines, self.transfer, self.remote = [], [], False
        for login in self.logins:
            self.machines += ["--sshlogin", login]
            self.remote = self.remote or login != ":"
        if self.loginfile:
            self.machines += ["--sshloginfile", self.loginfile]
            with open(self.loginfile) as f:
                if any(not re.match(r"^\s*(#|$|:$|[0-9]+/:$)", line.rstrip("\n")) for line in f):
                    self.remote = True
        if self.remote:
            # Files go out once per machine, each point's folder comes back. (Not
            # --controlmaster: parallel 20221122 loses jobs through it now and then.)
            os.makedirs(os.path.join(self.stage, "points"))
            self.transfer = ["--basefile", self.run_id + "/base", "--return", self.run_id + "/points/{1}"]
        elif self.mode != "local" or self.logins or self.loginfile:
            os.symlink(os.path.join("..", "points"), os.path.join(self.stage, "points"))
        if self.ssh_command:
            self.machines += ["--ssh", self.ssh_command]

    def collect(self):
        """What is left of the run: on the other machines, and its folder here,
        once the points that came back from them are in OUTDIR's points/."""
        if self.stage is None or not os.path.isdir(self.stage):
            return
        if self.remote:
            points = os.path.join(self.stage, "points")
            for p in sorted(os.listdir(points)):
                if os.path.isdir(os.path.join(points, p)):
                    shutil.rmtree(os.path.join(self.out, "points", p), ignore_errors=True)
                    os.replace(os.path.join(points, p), os.path.join(self.out, "points", p))
            # (and what killed sweeps here left over there)
            folders = " ".join("./" + r for r in [self.run_id] + self.leftovers)
            subprocess.run(["parallel", "--nonall"] + self.machines + ["rm -rf " + folders], cwd=self.out,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sweep_lock.remove_tree(self.stage)
        self.stage = None

    def on_signal(self, number, _frame):
        name = signal.Signals(number).name[3:]
        self.stopped = self.stopped_any = name

    def show_progress(self, text, final=False):
        """Progress: a line each time the figures change (on a terminal, one
        line kept up to date)."""
        if text == self.progress_line and not final:
            return
        now = time.time()
        if sys.stderr.isatty():
            sys.stderr.write("\r%s\033[K" % text + ("\n" if final else ""))
            sys.stderr.flush()
        elif final or now - self.progress_at >= 5 or not self.progress_line:
            say(text, sys.stderr)
            self.progress_at = now
        self.progress_line = text

    # -- the back ends

    def run_array(self):
        """Runs the points as one job array, COUNT tasks of -n points, and
        waits for its end. Sets job."""
        tasks = (self.count + self.batch - 1) // self.batch
        array = "0-%d%s" % (tasks - 1, "%" + self.jobs if self.jobs else "")
        os.makedirs(os.path.join(self.out, "slurm"), exist_ok=True)
        p = subprocess.run(["sbatch", "--parsable", "--array=" + array, "--job-name=" + self.run_id,
                            "--chdir=" + self.stage, "--ntasks=1", "--cpus-per-task=1",
                            "--output=" + os.path.join(self.out, "slurm", "%A_%a.log")] + self.slurm_options +
                           [os.path.join(self.stage, "base", "sweep_point.py"), "--task", str(self.batch)],
                           cwd=self.stage, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        if p.returncode != 0:
            say("%s: sbatch refused the job array" % ME, sys.stderr)
            self.refused = True
            return 1
        job = self.job = p.stdout.strip().split(";")[0]
        with open(os.path.join(self.out, "slurm", "job"), "w") as f:
            f.write(job + "\n")
        say("sweep: Slurm job %s, %d task%s of %d point%s (squeue -j %s; scancel %s)" % (
            job, tasks, "" if tasks == 1 else "s", self.batch, "" if self.batch == 1 else "s", job, job))
        trouble, delay, stopping, seen = 0, 0.5, 0, ""
        while True:
            if self.stopped:
                if subprocess.run(["scancel", job], stderr=subprocess.DEVNULL).returncode == 0:
                    say("%s: stopped by SIG%s: job %s cancelled" % (ME, self.stopped, job), sys.stderr)
                    stopping = 1
                else:
                    say("%s: stopped by SIG%s: scancel %s failed: the job may still run" % (ME, self.stopped, job),
                        sys.stderr)
                    return 1
                self.stopped = ""
            q = subprocess.run(["squeue", "-h", "-r", "-j", job, "-o", "%T"], capture_output=True, text=True)
            if q.returncode == 0:
                trouble = 0
                states = q.stdout.split()
                if not states:
                    break
                pending = states.count("PENDING")
                running = len(states) - pending
                # quicker again while tasks end
                if "%d %d" % (pending, running) != seen:
                    delay = 0.5
                seen = "%d %d" % (pending, running)
                self.show_progress("sweep: job %s: %d tasks done, %d running, %d pending" % (
                    job, tasks - pending - running, running, pending))
            elif "invalid job id" in (q.stdout + q.stderr).lower():
                break
            else:
                # slurmctld may be restarting: some minutes of patience, but none once stopped
                trouble += 1
                if trouble >= 60 or stopping:
                    say("%s: squeue fails: %s" % (ME, (q.stdout + q.stderr).strip()), sys.stderr)
                    return 1
            # every half second at first and after a change, then less often, up to every 5 s
            time.sleep(delay)
            delay = min(delay * 1.5, 5)
        self.show_progress("sweep: job %s: %d tasks done" % (job, tasks), final=True)
        return 0

    def array_states(self):
        """{task: (state, reason)} of a job array's tasks: scontrol while Slurm
        keeps the job, then sacct."""
        states = {}

        def tasks_of(text):
            text = re.sub(r"%.*", "", text)
            for part in text.split(","):
                ab = part.split("-")
                if len(ab) == 2 and ab[0].isdigit() and ab[1].isdigit():
                    yield from (str(x) for x in range(int(ab[0]), int(ab[1]) + 1))
                elif part:
                    yield part

        p = subprocess.run(["scontrol", "show", "job", "-o", self.job], capture_output=True, text=True)
        if p.returncode == 0 and p.stdout.strip():
            for record in p.stdout.splitlines():
                fields = dict(f.split("=", 1) for f in record.split() if "=" in f)
                for t in tasks_of(fields.get("ArrayTaskId", "")):
                    states[t] = (fields.get("JobState", ""), fields.get("Reason", ""))
            return states
        p = subprocess.run(["sacct", "-n", "-P", "-X", "-j", self.job, "--format=JobID,State,ExitCode"],
                           capture_output=True, text=True) if shutil.which("sacct") else None
        if p is not None and p.returncode == 0:
            for record in p.stdout.splitlines():
                fields = record.split("|")
                if len(fields) < 3:
                    continue
                t = re.sub(r"^[0-9]+_", "", fields[0]).replace("[", "").replace("]", "")
                for task in tasks_of(t):
                    states[task] = (re.sub(r" by [0-9]*", "", fields[1]), "exit=" + fields[2])
        return states

    def run_here(self, at_once):
        """Runs the points of the list on this machine (or as srun steps), JOBS
        at a time, each started as soon as one ends, each in a process group
        of its own that a stop ends whole; writes a job log of parallel's
        columns (number, where, start, run time, status, signal) for every
        point that ran. Progress on a terminal: points done, running, to come."""
        done = queue.Queue()
        stopping = threading.Event()
        processes = {}          # seq: the processes it runs now
        guard = threading.Lock()
        log = open(os.path.join(self.out, "joblog"), "w", encoding="utf-8", newline="\n")
        log.write("Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n")
        log.flush()
        steps = self.mode == "steps"
        if steps:
            wrap = ["srun", "--exclusive", "--nodes=1", "--ntasks=1", "--cpus-per-task=1",
                    "--job-name=" + self.run_id, "--export=ALL,SWEEP_ON_SLURM=1"] + self.slurm_options

        def point(seq, line):
            t0 = time.time()

            def started(proc, what):
                with guard:
                    processes.setdefault(seq, []).append(proc)
                sweep_lock.record(self.stage, proc.pid, "point %s's %s" % (line[1], what))

            try:
                if steps:
                    proc = subprocess.Popen(wrap + ["python3", "base/sweep_point.py"] + line[1:], cwd=self.stage,
                                            stdin=subprocess.DEVNULL, **sweep_point.new_group(self.marker))
                    started(proc, "srun")
                    st = proc.wait()
                    status, sig = (128 - st, -st) if st < 0 else (st, 0)
                else:
                    outcome, sig = sweep_point.run_point(
                        self.stage, int(line[1]), int(line[2]), sweep_point.pairs_of(line[3:]), self.settings,
                        started=started, stopping=stopping, points=os.path.join(self.out, "points"),
                        marker=self.marker)
                    status = 128 + sig if outcome == sweep_point.STOPPED else 0 if outcome == sweep_point.OK else 1
            except Exception as e:     # a point that can't even start is its failure, not the sweep's end
                say("sweep point %s: %s" % (line[1], e), sys.stderr)
                status, sig = 1, 0
            done.put((seq, t0, time.time() - t0, status, sig))

        started = finished = 0
        todo = iter(self.todo)
        asked = 0.0
        exhausted = False
        while True:
            while started - finished < at_once and not self.stopped_any and not exhausted:
                line = next(todo, None)
                if line is None:
                    exhausted = True
                    break
                started += 1
                threading.Thread(target=point, args=(started, line), daemon=True).start()
            if started == finished:
                break
            if steps and time.time() - asked >= 5:
                # the steps as Slurm counts them, at most every 5 s
                asked = time.time()
                q = subprocess.run(["squeue", "-h", "-s", "-j", os.environ["SLURM_JOB_ID"], "-n", self.run_id,
                                    "-o", "%i"], capture_output=True, text=True)
                self.show_progress("sweep: %d points done, %d running (%d steps in squeue), %d to come" % (
                    finished, started - finished, len(q.stdout.split()), self.count - started))
            elif sys.stderr.isatty():
                self.show_progress("sweep: %d points done, %d running, %d to come" % (
                    finished, started - finished, self.count - started))
            try:
                seq, t0, runtime, status, sig = done.get(timeout=0.25)
            except queue.Empty:
                if self.stopped:
                    say("%s: stopped by SIG%s: the points that run now are stopped" % (ME, self.stopped), sys.stderr)
                    stopping.set()
                    with guard:
                        for procs in processes.values():
                            for proc in procs:
                                if proc.poll() is None:
                                    sweep_point.stop_process(proc)
                    self.stopped = ""
                continue
            with guard:
                processes.pop(seq, None)
            ms = int(runtime * 1000)
            log.write("%d\t:\t%.6f\t%d.%03d\t0\t0\t%d\t%d\tpoint %d\n" % (seq, t0, ms // 1000, ms % 1000, status, sig,
                                                                       seq))
            log.flush()
            finished += 1
        log.close()
        if sys.stderr.isatty() or steps:
            self.show_progress("sweep: %d points done" % finished, final=True)
        return 0

    def run_parallel(self):
        """Runs the points through GNU parallel on the ssh logins (and this machine)."""
        machines = self.machines + (["-j", self.jobs] if self.jobs else [])
        columns = "".join(" {%d}" % c for c in range(2, 4 + len(self.names)))
        progress = ["--bar"] if sys.stderr.isatty() else []
        # parallel's buffers of the jobs' output in the run's folder, where no cleaner of /tmp reaches
        runner = subprocess.Popen(["parallel", "--colsep", " ", "--tmpdir", os.path.join(self.stage, "tmp"),
                                   "--joblog", os.path.join(self.out, "joblog")] + progress + machines +
                                  self.transfer + ["-a", os.path.join(self.stage, "list"),
                                                   "cd %s && python3 base/sweep_point.py%s" % (self.run_id, columns)],
                                  cwd=self.out, stdin=subprocess.DEVNULL, **sweep_point.new_group(self.marker))
        sweep_lock.record(self.stage, runner.pid, "GNU parallel, which runs its points")
        while True:
            try:
                return runner.wait(timeout=0.25)
            except subprocess.TimeoutExpired:
                pass
            if self.stopped:
                # A second TERM makes parallel end its running jobs too.
                say("%s: stopped by SIG%s: the points that run now are stopped" % (ME, self.stopped), sys.stderr)
                runner.terminate()
                time.sleep(0.2)
                runner.terminate()
                self.stopped = ""

    def run(self):
        if self.count == 0:
            say("sweep: every one of the %d points of %s has its figures: nothing to run" % (self.points, self.out))
        t0 = time.time()
        if self.count:
            os.makedirs(os.path.join(self.stage, "tmp"), exist_ok=True)
            handlers = {s: signal.signal(s, self.on_signal) for s in (signal.SIGINT, signal.SIGTERM)}
            what = "%d points" % self.count
            if self.count != self.points:
                what = "%d of the %d points (the others have their figures)" % (self.count, self.points)
            names = " ".join(self.names)
            netlist = os.path.basename(self.netlist)
            if self.mode == "array":
                say("sweep: %s of %s over %s, as a Slurm job array" % (what, netlist, names))
                self.run_array()
            else:
                jobs = self.jobs
                if self.mode == "steps" and not jobs:
                    # One step a point on one core of the allocation, as many at
                    # a time as it has tasks (or cores).
                    e = os.environ
                    jobs = e.get("SLURM_NTASKS") or str(int(e.get("SLURM_CPUS_ON_NODE", "1")) *
                                                        int(e.get("SLURM_JOB_NUM_NODES", "1")))
                where = "this machine, %s at a time" % jobs if jobs else "this machine's %d cores" % cores()
                if self.remote:
                    where = " ".join(self.logins) + (" the logins of %s" % self.loginfile if self.loginfile else "")
                if self.mode == "steps":
                    where = "srun steps of Slurm job %s, %s at a time" % (os.environ["SLURM_JOB_ID"], jobs)
                say("sweep: %s of %s over %s, on %s" % (what, netlist, names, where.lstrip(" ")))
                if self.logins or self.loginfile:
                    self.run_parallel()
                else:
                    self.run_here(int(jobs) if jobs else cores())
            for s, h in handlers.items():
                signal.signal(s, h)
        t1 = time.time()
        if self.remote:
            self.collect()
        return t0, t1

    # -- each point's outcome, the CSVs, the summary and the plot

    def why_not(self, folder, seq, log_of, state_of):
        """Why a point without figures has none: its own word (failed), or what
        its back end says: parallel's log (a signal, a lost ssh connection, a
        point never started) or the state of its Slurm task."""
        failed = os.path.join(self.out, "points", folder, "failed")
        if os.path.isfile(failed):
            with open(failed, encoding="utf-8", errors="replace") as f:
                return "failed", (f.read().splitlines() or [""])[0]
        stopped = ": the sweep was stopped by SIG%s" % self.stopped_any if self.stopped_any else ""
        if seq is None:
            return "not run", "not run by this sweep"
        if self.refused:
            return "not run", "never started: sbatch refused the job array (its message above)"
        if self.job:
            task = (seq - 1) // self.batch
            state, reason = state_of.get(str(task), ("", ""))
            reason = "" if reason == "None" else reason
            name = "%s_%d" % (self.job, task)
            log = os.path.join(self.out, "slurm", name + ".log")
            last = ""
            try:
                with open(log, encoding="utf-8", errors="replace") as f:
                    found = re.findall(r"\*\*\* [A-Z]* [0-9_]* ON .* \*\*\*", f.read())
                    last = found[-1] if found else ""
            except OSError:
                pass
            r = " (%s)" % reason if reason else ""
            l = "; " + last if last else ""
            if not state:
                return "not run", "Slurm task %s: no state left in Slurm%s" % (name, l)
            if state == "PENDING":
                return "not run", "Slurm task %s never started%s" % (name, r)
            if state == "COMPLETED":
                return "not run", "Slurm task %s ended without this point's figures (its log: %s)" % (name, log)
            return "not run", "Slurm task %s ended %s%s%s" % (name, state, r, l)
        if seq in log_of:
            host, runtime, exitval, sig = log_of[seq]
            host = "this machine" if host == ":" else host
            if self.mode == "steps":
                host = "its srun step"
            if sig != "0":
                return "not run", "stopped by signal %s (%s) after %s s on %s%s" % (
                    sig, sweep_point.signal_name(int(sig)), runtime, host, stopped)
            if exitval == "255" and host != "this machine":
                return "not run", "lost its ssh connection to %s (status 255)" % host
            return "not run", "ended with status %s on %s without figures or a reason" % (exitval, host)
        if self.stopped_any and os.path.isdir(os.path.join(self.out, "points", folder)):
            return "not run", "stopped while it ran" + stopped
        if self.stopped_any:
            return "not run", "never started" + stopped + " first"
        return "not run", "never started"

    def finish(self, t0, t1):
        seq_of = {p[0]: i for i, p in enumerate(self.todo, start=1)}
        log_of = {}
        if self.mode != "array" and self.count and os.path.isfile(os.path.join(self.out, "joblog")):
            with open(os.path.join(self.out, "joblog"), encoding="utf-8", errors="replace") as f:
                for line in f:
                    cols = line.rstrip("\n").split("\t")
                    if len(cols) >= 8 and cols[0].isdigit():
                        log_of[int(cols[0])] = (cols[1], cols[3], cols[6], cols[7])
        state_of = self.array_states() if self.job else {}

        def csv_field(text):
            return '"%s"' % text.replace('"', '""')

        outcomes = ["point" + "".join("," + n for n in self.names) + ",outcome,reason"]
        figures = []
        missing = []
        for folder, point, _, *settings in self.plan:
            values = "".join("," + s.split("=", 1)[1] for s in settings)
            row = os.path.join(self.out, "points", folder, "row.csv")
            if os.path.isfile(row):
                outcomes.append("%s%s,ok," % (point, values))
                with open(row, encoding="utf-8", errors="surrogateescape") as f:
                    lines = f.read().splitlines()
                if len(lines) >= 2:
                    if not figures:
                        figures.append(lines[0])
                    figures.append(lines[1])
                continue
            outcome, reason = self.why_not(folder, seq_of.get(folder), log_of, state_of)
            outcomes.append("%s%s,%s,%s" % (point, values, outcome, csv_field(reason)))
            missing.append((point, " ".join(settings), outcome, reason))
        sweep_point.write_whole(os.path.join(self.out, "outcomes.csv"), "".join(l + "\n" for l in outcomes))
        sweep_point.write_whole(os.path.join(self.out, "figures.csv"), "".join(l + "\n" for l in figures))
        done = len(figures) - 1 if figures else 0
        say("sweep: %d of %d points have their figures (%d run in %.2f s); figures in %s" % (
            done, self.points, self.count, t1 - t0, os.path.join(self.out, "figures.csv")))
        status = 0
        if missing:
            lines = ["sweep: %d point%s gave no figures (outcomes in %s):" % (
                len(missing), "" if len(missing) == 1 else "s", os.path.join(self.out, "outcomes.csv"))]
            lines += ["  point %s (%s): %s: %s" % m for m in missing]
            lines.append("sweep: to run only these again: the same command with -c")
            say("\n".join(lines), sys.stderr)
            status = 1
        if done and self.level_name in self.names:
            try:
                sweep_plot.plot(os.path.join(self.out, "figures.csv"), self.level_name, self.out,
                                self.reference or None, self.reference_name, self.title or None)
            except sweep_plot.Trouble as e:
                say("%s: %s" % (ME, e), sys.stderr)
                status = status or 1
        return status


def main(argv):
    sweep = Sweep(argv)
    try:
        sweep.start()
        sweep.make_stage()
        t0, t1 = sweep.run()
        return sweep.finish(t0, t1)
    finally:
        sweep.collect()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
