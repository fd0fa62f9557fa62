# SPDX-License-Identifier: BSD-3-Clause
"""What Slurm costs a sweep's point: the example's level sweep on this machine
(scripts/sweep.py's own pool, one job a core), then on a Slurm cluster of one
node of the same cores (munged, slurmctld and slurmd of its own, started and
ended here: tests/sweep/slurm_cluster.py, as root) as a job array of one point
a task, of 4 points a task, and as srun steps in an allocation of every core.

    python3 bench/sweep/slurm_cost.py [BUILD [POINTS [RUNS]]]   (default build/, 4 points a core, 3 runs)

Prints each way's wall time (the whole sweep, the least of RUNS runs, taken
in turns so that a change of the machine's load falls on all), its time a
point, and what
Slurm adds a point over the run here: (wall time - wall time here) / points,
and the same in core-seconds (times the cores). All runs must give the same
figures. A test cluster's scheduler is quick (SchedulerParameters
bf_interval=1); a site's may take longer to start tasks."""
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "sweep"))
from slurm_cluster import Cluster  # noqa: E402

SWEEP = os.path.join(ROOT, "examples", "sigma_delta", "sweep.sh")


def figures(out):
    with open(os.path.join(out, "figures.csv")) as f:
        return [{k: v for k, v in r.items() if k not in ("host", "seconds")} for r in csv.DictReader(f)]


def sweep(out, levels, options, env, prefix=()):
    t0 = time.monotonic()
    p = subprocess.run(list(prefix) + ["bash", SWEEP, out, levels] + options, capture_output=True, text=True, env=env)
    t = time.monotonic() - t0
    if p.returncode != 0:
        raise SystemExit("%s failed:\n%s%s" % (" ".join(options), p.stdout, p.stderr))
    return t


def main():
    build = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    cores = len(os.sched_getaffinity(0))
    points = int(sys.argv[2]) if len(sys.argv) > 2 else 4 * cores
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    levels = "-93:0:%d" % points
    work = tempfile.mkdtemp(prefix="slurm-cost-")
    try:
        print("%d points of the example, levels %s dBFS, on %d cores; load average before: %s" % (
            points, levels, cores, " ".join(open("/proc/loadavg").read().split()[:3])))
        env = dict(os.environ, BUILD=build)
        with Cluster(os.path.join(work, "cluster"), cpus=cores) as cluster:
            slurm = dict(cluster.env(), BUILD=build)
            ways = [("this machine, -j%d" % cores, ["-j", str(cores)], (), env),
                    ("job array, 1 point a task", ["-m", "array"], (), slurm),
                    ("job array, 4 points a task", ["-m", "array", "-n", "4"], (), slurm),
                    ("srun steps, %d at a time" % cores, ["-m", "steps"],
                     ("salloc", "--ntasks=%d" % cores, "--immediate=60"), slurm)]
            best = {}
            expected = None
            for _ in range(repeats):
                for k, (name, options, prefix, e) in enumerate(ways):
                    out = os.path.join(work, "way%d" % k)
                    t = sweep(out, levels, options, e, prefix)
                    expected = expected or figures(out)
                    if figures(out) != expected:
                        raise SystemExit("%s: the figures differ from the run here" % name)
                    best[name] = min(t, best.get(name, t))
        runs = [(name, best[name]) for name, _, _, _ in ways]
        here = runs[0][1]
        print("%-28s %8s %12s %22s" % ("", "wall / s", "a point / s", "Slurm adds a point / s"))
        for name, t in runs:
            extra = (t - here) / points
            print("%-28s %8.2f %12.3f %22s" % (name, t, t / points, "" if name == runs[0][0] else
                                                 "%.3f (%.2f core-s)" % (extra, extra * cores)))
        print("load average after: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
