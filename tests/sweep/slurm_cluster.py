# SPDX-License-Identifier: BSD-3-Clause
"""A Slurm cluster of one node, this machine, for the sweep's tests: munged,
slurmctld and slurmd in the foreground, with a munge key, a slurm.conf, their
state, spool, sockets and logs in a folder of the test's own and ports of
their own, so that nothing of the machine's own Slurm or munge (if any) takes
part. Slurm's commands reach it through SLURM_CONF in the environment that
env() returns.

The daemons are children of a keeper, this file run as a program, which the
test starts and holds by a pipe: a child subreaper, so that the job steps that
slurmd leaves behind (slurmstepd and the jobs' processes) become its children
too. When the pipe closes, on stop() or because the test ended however it
ended (killed too), the keeper cancels what is left of the jobs, ends the
three daemons by their process ids, then every process left under it, and
exits.

    with Cluster(where) as cluster:
        subprocess.run(["sbatch", ...], env=cluster.env())
"""
import ctypes
import os
import shutil
import select
import signal
import socket
import subprocess
import sys
import time

from helpers import Failure, Skip

DAEMONS = {"munged": "/usr/sbin/munged", "slurmctld": "/usr/sbin/slurmctld", "slurmd": "/usr/sbin/slurmd"}
COMMANDS = ("sbatch", "squeue", "scancel", "scontrol", "srun", "salloc", "sinfo")


def end_with_parent():
    """In a daemon's process before it starts: SIGTERM to it when the test's
    process ends, however it ends (killed by a timeout too)."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def children():
    """The process ids of this process's children."""
    me = str(os.getpid())
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[1] == me:
                    found.append(int(pid))
        except (OSError, IndexError, ValueError):
            pass
    return found


def keep(where, cpus):
    """The keeper: a child subreaper that runs the daemons, says "ready" (or
    "skip: ..." or "fail: ..."), and at the end of its standard input ends
    them all."""
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    cluster = Cluster(where, cpus)
    try:
        try:
            cluster.run_daemons()
            print("ready", flush=True)
        except Skip as e:
            print("skip: %s" % str(e).replace("\n", " "), flush=True)
            return
        except Failure as e:
            print("fail: %s" % str(e).replace("\n", " "), flush=True)
            return
        # Until the end of the pipe, the steps that ended are reaped (slurmd's
        # orphans, the keeper's children now).
        daemons = {p.pid for p in cluster.processes.values()}
        while not select.select([sys.stdin], [], [], 1)[0] or sys.stdin.read(1):
            for pid in children():
                if pid not in daemons:
                    try:
                        os.waitpid(pid, os.WNOHANG)
                    except ChildProcessError:
                        pass
    finally:
        cluster.teardown()


def free_ports(n):
    sockets = [socket.socket() for _ in range(n)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def can_run():
    """Raises Skip (or Failure under CI, where scripts/setup.sh installs them) where the daemons can't start."""
    missing = [p for p in DAEMONS.values() if not os.access(p, os.X_OK)]
    missing += [c for c in COMMANDS if not shutil.which(c)]
    if missing:
        what = "no %s (scripts/setup.sh installs slurm-wlm and munge)" % ", ".join(missing)
        if os.environ.get("CI") == "true":
            raise Failure(what)
        raise Skip(what)
    if os.geteuid() != 0:
        raise Skip("slurmd runs jobs as their users and must start as root: run this test as root")


class Cluster:
    def __init__(self, where, cpus=None):
        self.where = os.path.abspath(where)
        self.cpus = cpus or len(os.sched_getaffinity(0))
        self.node = "sweeptest"
        self.processes = {}

    def path(self, *names):
        return os.path.join(self.where, *names)

    def env(self):
        return dict(os.environ, SLURM_CONF=self.path("slurm.conf"))

    def log(self, daemon):
        try:
            with open(self.path("%s.log" % daemon), errors="replace") as f:
                return f.read()[-3000:]
        except OSError:
            return ""

    def start(self):
        """Writes the configuration, starts the keeper and waits for its word."""
        can_run()
        for d in ("state", "spool", "munge"):
            os.makedirs(self.path(d), exist_ok=True)
        os.chmod(self.path("munge"), 0o700)
        key = self.path("munge", "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        sock = self.path("munge", "munge.socket")
        ctld_port, slurmd_port = free_ports(2)
        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        with open(self.path("slurm.conf"), "w") as f:
            f.write("\n".join([
                "ClusterName=sweeptest%d" % os.getpid(),
                "SlurmctldHost=%s(127.0.0.1)" % socket.gethostname().split(".")[0],
                "SlurmctldPort=%d" % ctld_port,
                "SlurmdPort=%d" % slurmd_port,
                "SlurmUser=%s" % user,
                "SlurmdUser=root",
                "AuthType=auth/munge",
                "CredType=cred/munge",
                "AuthInfo=socket=%s" % sock,
                "StateSaveLocation=%s" % self.path("state"),
                "SlurmdSpoolDir=%s" % self.path("spool"),
                "SlurmctldPidFile=%s" % self.path("slurmctld.pid"),
                "SlurmdPidFile=%s" % self.path("slurmd.pid"),
                "SlurmctldLogFile=%s" % self.path("slurmctld.log"),
                "SlurmdLogFile=%s" % self.path("slurmd.log"),
                "ProctrackType=proctrack/linuxproc",
                "TaskPlugin=task/none",
                "JobAcctGatherType=jobacct_gather/none",
                "AccountingStorageType=accounting_storage/none",
                "JobCompType=jobcomp/none",
                "SelectType=select/cons_tres",
                "SelectTypeParameters=CR_Core",
                "SchedulerType=sched/backfill",
                # a throttled array's next task starts within a second, not at the next 30 s pass
                "SchedulerParameters=bf_interval=1",
                "MpiDefault=none",
                "ReturnToService=2",
                "SlurmdTimeout=60",
                "InactiveLimit=0",
                "KillWait=2",
                "MinJobAge=600",
                "MaxArraySize=10001",
                "NodeName=%s NodeHostname=%s NodeAddr=127.0.0.1 CPUs=%d State=UNKNOWN"
                % (self.node, socket.gethostname().split(".")[0], self.cpus),
                "PartitionName=sweep Nodes=%s Default=YES MaxTime=INFINITE State=UP" % self.node,
                ""]))
        self.keeper = subprocess.Popen([sys.executable, os.path.abspath(__file__), self.where, str(self.cpus)],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                       start_new_session=True, env=self.env())
        word = self.keeper.stdout.readline().strip()
        if word != "ready":
            self.stop()
            if word.startswith("skip: ") and os.environ.get("CI") != "true":
                raise Skip(word[6:])
            raise Failure("the test's Slurm did not start: %s" % (word or "the keeper ended"))
        return self

    def run_daemons(self):
        """(In the keeper) munged, slurmctld and slurmd, until each answers."""
        sock = self.path("munge", "munge.socket")
        self._spawn("munged", ["-F", "--socket=%s" % sock, "--key-file=%s" % self.path("munge", "munge.key"),
                               "--force", "--pid-file=%s" % self.path("munge", "munged.pid"),
                               "--seed-file=%s" % self.path("munge", "munged.seed"),
                               "--log-file=%s" % self.path("munged.log")])
        self._wait(lambda: os.path.exists(sock), "munged")
        self._spawn("slurmctld", ["-D", "-i", "-f", self.path("slurm.conf")])
        self._wait(lambda: self._ask(["scontrol", "ping"]).returncode == 0, "slurmctld")
        self._spawn("slurmd", ["-D", "-N", self.node, "-f", self.path("slurm.conf")])
        self._wait(lambda: self._idle(), "slurmd")

    def _spawn(self, name, args):
        with open(self.path("%s.out" % name), "w") as out:
            self.processes[name] = subprocess.Popen([DAEMONS[name]] + args, stdin=subprocess.DEVNULL, stdout=out,
                                                    stderr=subprocess.STDOUT,
                                                    env=self.env())

    def _ask(self, cmd):
        return subprocess.run(cmd, capture_output=True, text=True, env=self.env())

    def _idle(self):
        p = self._ask(["sinfo", "-h", "-N", "-o", "%T"])
        return p.returncode == 0 and p.stdout.strip() == "idle"

    def _wait(self, ready, name, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for n, p in self.processes.items():
                if p.poll() is not None:
                    with open(self.path("%s.out" % n), errors="replace") as f:
                        out = f.read()[-2000:]
                    raise Skip("%s can't start here (status %d): %s%s" % (n, p.returncode, out, self.log(n)))
            if ready():
                return
            time.sleep(0.1)
        raise Failure("%s not ready after %d s: %s" % (name, seconds, self.log(name)))

    def stop(self):
        """Closes the keeper's pipe and waits for it to end everything."""
        keeper = getattr(self, "keeper", None)
        if keeper is None:
            return
        keeper.stdin.close()
        try:
            keeper.wait(timeout=90)
        except subprocess.TimeoutExpired:
            keeper.kill()
            keeper.wait()
        self.keeper = None

    def teardown(self):
        """(In the keeper) cancels the jobs left, ends slurmd, slurmctld and
        munged by their ids, then every process left under the keeper."""
        if "slurmctld" in self.processes and self.processes["slurmctld"].poll() is None:
            self._ask(["scancel", "--full", "--quiet", "--partition=sweep"])
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline:
                p = self._ask(["squeue", "-h", "-o", "%i"])
                if p.returncode == 0 and not p.stdout.strip():
                    break
                time.sleep(0.2)
        for name in ("slurmd", "slurmctld", "munged"):
            p = self.processes.pop(name, None)
            if p is None or p.poll() is not None:
                continue
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        # What slurmd left (steps, their jobs' processes) are the keeper's
        # children now: TERM, then KILL, each by its id, until none is left.
        for sig, grace in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
            deadline = time.monotonic() + grace
            for pid in children():
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            while time.monotonic() < deadline:
                try:
                    if os.waitpid(-1, os.WNOHANG) == (0, 0):
                        time.sleep(0.05)
                except ChildProcessError:
                    return

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


if __name__ == "__main__":
    keep(sys.argv[1], int(sys.argv[2]))
