# SPDX-License-Identifier: BSD-3-Clause
"""The sweep on Slurm: a cluster of one node, this machine, with munged,
slurmctld and slurmd of the test's own (slurm_cluster.py). The example's level
sweep as a job array, one point a task and three a task, gives the figures of
the same sweep run here, with progress from squeue on the way; one task
cancelled while it runs is the one point reported, with Slurm's word for it,
and -c runs that point alone and completes the CSV and the plot; a sweep
killed while its job runs on is resumed once the job has ended; and the same
sweep as srun steps inside an allocation, killed too while a step runs on, then
resumed."""
import os
import re
import signal
import subprocess
import time

from helpers import BUILD, EXAMPLE, Failure, check, folder, main, process_in, read_csv, run, wait_for_end
from slurm_cluster import Cluster, end_with_parent

SWEEP = os.path.join(EXAMPLE, "sweep.sh")
LEVELS = "-60,-40,-20,-10,-6,-3,-1,0"
COUNT = 8


def figures(out):
    """Every row of a sweep's CSV but where and how long it ran."""
    return [{k: v for k, v in r.items() if k not in ("host", "seconds")}
            for r in read_csv(os.path.join(out, "figures.csv"))]


def summary(out):
    with open(os.path.join(out, "summary.txt")) as f:
        return f.read()


def sweep(out, options, env, may_fail=False):
    # (a sweep ends with the test too, killed or not)
    p = run(["bash", SWEEP, out, LEVELS] + options, may_fail=may_fail, env=dict(env, BUILD=BUILD),
            preexec_fn=end_with_parent)
    print(p.stdout)
    return p


def same_as_local(what, out, local, node):
    rows = read_csv(os.path.join(out, "figures.csv"))
    check({r["host"] for r in rows} == {node}, "%s: points ran on %r" % (what, {r["host"] for r in rows}))
    check(figures(out) == figures(local), "%s: the figures differ from the sweep's on this machine" % what)
    check(summary(out) == summary(local), "%s: summary %r, here %r" % (what, summary(out), summary(local)))
    with open(os.path.join(out, "sweep.png"), "rb") as f:
        check(f.read(8) == b"\x89PNG\r\n\x1a\n", "%s: sweep.png is no PNG" % what)


def tasks(env, job):
    """{task: state} of a job array's tasks that squeue still shows."""
    p = subprocess.run(["squeue", "-h", "-r", "-j", job, "-o", "%K %T"], capture_output=True, text=True, env=env)
    return dict(line.split() for line in p.stdout.splitlines() if line.strip()) if p.returncode == 0 else {}


def cancel_one(out, env):
    """Starts the sweep as an array of two tasks at a time, cancels one task
    while its point runs; returns (the sweep's process, its task, its point)."""
    sweep_run = subprocess.Popen(["bash", SWEEP, out, LEVELS, "-m", "array", "-j", "2"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, env=dict(env, BUILD=BUILD),
                                 preexec_fn=end_with_parent)
    job_file = os.path.join(out, "slurm", "job")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        job = open(job_file).read().strip() if os.path.exists(job_file) else ""
        running = [t for t, s in tasks(env, job).items() if s == "RUNNING"] if job else []
        for task in running:
            # Frozen first, once its point runs (its folder made), so that it
            # can't end between the look at its point and the cancel: a point
            # that already has its row is let go.
            point = int(task) + 1
            if not os.path.exists(os.path.join(out, "points", "%03d" % point, "point.cir")):
                continue
            if subprocess.run(["scontrol", "suspend", "%s_%s" % (job, task)], capture_output=True,
                              env=env).returncode != 0:
                continue
            if os.path.exists(os.path.join(out, "points", "%03d" % point, "row.csv")):
                subprocess.run(["scontrol", "resume", "%s_%s" % (job, task)], capture_output=True, env=env)
                continue
            # No second sweep in the folder of one that runs.
            p = run(["bash", SWEEP, out, LEVELS, "-m", "array", "-c"], may_fail=True, env=dict(env, BUILD=BUILD))
            check(p.returncode == 2 and "another sweep runs in %s now (it holds %s: pid %d on " % (
                os.path.abspath(out), os.path.join(os.path.abspath(out), "lock"), sweep_run.pid) in p.stderr,
                  "-c while the sweep runs: %d, %r" % (p.returncode, p.stderr))
            run(["scancel", "%s_%s" % (job, task)], env=env)
            return sweep_run, "%s_%s" % (job, task), point
        if sweep_run.poll() is not None:
            break
        time.sleep(0.02)
    sweep_run.kill()
    raise Failure("no task of the array was caught running: %s" % (sweep_run.communicate(),))


def test():
    where = os.path.abspath(folder("cluster"))
    with Cluster(where) as cluster:
        env = cluster.env()
        started = time.monotonic()
        local = folder("local")
        sweep(local, ["-j", str(cluster.cpus)], os.environ)

        # One point a task, then three a task.
        array = folder("array")
        p = sweep(array, ["-m", "array"], env)
        check(re.search(r"Slurm job \d+, %d tasks of 1 point " % COUNT, p.stdout), "no job: %r" % p.stdout)
        check(re.search(r"^sweep: job \d+: \d+ tasks done, \d+ running, \d+ pending$", p.stderr, re.M) and
              re.search(r"^sweep: job \d+: %d tasks done$" % COUNT, p.stderr, re.M),
              "no progress from squeue: %r" % p.stderr)
        same_as_local("the job array", array, local, cluster.node)
        batches = folder("batches")
        p = sweep(batches, ["-m", "array", "-n", "3"], env)
        check(re.search(r"Slurm job \d+, 3 tasks of 3 points ", p.stdout), "batches: %r" % p.stdout)
        same_as_local("the job array of 3 points a task", batches, local, cluster.node)
        print("job arrays: %.1f s" % (time.monotonic() - started))

        # Slurm's options go through: a partition it doesn't have is sbatch's refusal.
        refused = folder("refused")
        p = sweep(refused, ["-m", "array", "-o", "--partition=nosuch --time=5"], env, may_fail=True)
        check(p.returncode == 1 and "invalid partition" in p.stderr.lower() and
              p.stderr.count("not run: never started: sbatch refused the job array") == COUNT,
              "a partition Slurm doesn't have: %d, %r" % (p.returncode, p.stderr))

        # A task cancelled while its point runs: that point alone is reported.
        cancelled = folder("cancelled")
        sweep_run, task, point = cancel_one(cancelled, env)
        stdout, stderr = sweep_run.communicate(timeout=120)
        print(stdout, stderr)
        check(sweep_run.returncode == 1, "the sweep with a task cancelled ended %d" % sweep_run.returncode)
        reported = re.findall(r"^  point (\d+) \(level=(\S+)\): not run: Slurm task (\S+) ended (\S+)", stderr, re.M)
        level = LEVELS.split(",")[point - 1]
        check(reported == [(str(point), level, task, "CANCELLED")] and "1 point gave no figures" in stderr,
              "task %s (point %d) cancelled; the sweep reports %r" % (task, point, reported))
        outcomes = read_csv(os.path.join(cancelled, "outcomes.csv"))
        check([(r["point"], r["outcome"]) for r in outcomes if r["outcome"] != "ok"] == [(str(point), "not run")],
              "outcomes %r" % outcomes)
        expected = [r for r in figures(local) if r["point"] != str(point)]
        check(figures(cancelled) == expected, "the CSV with point %d cancelled is not the others' rows" % point)
        kept = {f: os.stat(os.path.join(cancelled, "points", f, "row.csv")).st_mtime_ns
                for f in os.listdir(os.path.join(cancelled, "points"))
                if os.path.exists(os.path.join(cancelled, "points", f, "row.csv"))}

        # Resumed: that point alone runs again, and all is as the sweep's here.
        p = sweep(cancelled, ["-m", "array", "-c"], env)
        check("1 of the %d points (the others have their figures)" % COUNT in p.stdout and
              re.search(r"Slurm job \d+, 1 task of 1 point ", p.stdout), "resumed: %r" % p.stdout)
        same_as_local("the resumed job array", cancelled, local, cluster.node)
        check(all(os.stat(os.path.join(cancelled, "points", f, "row.csv")).st_mtime_ns == t for f, t in kept.items()),
              "the resumed sweep ran points that had their figures")
        check(all(r["outcome"] == "ok" for r in read_csv(os.path.join(cancelled, "outcomes.csv"))),
              "outcomes after the resume are not all ok")

        # The sweep killed while its job runs on: -c waits for the job's end
        # (refused before), then runs what the job left undone.
        orphan = folder("orphan")
        sweep_run = subprocess.Popen(["bash", SWEEP, orphan, LEVELS, "-m", "array", "-j", "1"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=dict(env, BUILD=BUILD), preexec_fn=end_with_parent)
        job_file = os.path.join(orphan, "slurm", "job")
        deadline = time.monotonic() + 60
        while not os.path.exists(job_file) and time.monotonic() < deadline:
            time.sleep(0.02)
        job = open(job_file).read().strip()
        sweep_run.kill()
        sweep_run.wait()
        p = sweep(orphan, ["-m", "array", "-c"], env, may_fail=True)
        check(p.returncode == 2 and "Slurm job %s of the sweep in %s still runs" % (job, os.path.abspath(orphan))
              in p.stderr, "-c while the job of a killed sweep runs: %d, %r" % (p.returncode, p.stderr))
        run(["scancel", job], env=env)
        deadline = time.monotonic() + 60
        while tasks(env, job) and time.monotonic() < deadline:
            time.sleep(0.1)
        p = sweep(orphan, ["-m", "array", "-c"], env)
        check(re.search(r"Slurm job \d+, \d+ tasks? of 1 point", p.stdout), "nothing left to resume: %r" % p.stdout)
        same_as_local("the sweep resumed after it was killed", orphan, local, cluster.node)
        check(not [d for d in os.listdir(orphan) if d.startswith("vostrane-sweep-")],
              "the killed sweep's run folder is still in %s" % orphan)

        # srun steps in an allocation of three tasks (or the node's cores).
        steps = folder("steps")
        ntasks = min(3, cluster.cpus)
        p = run(["salloc", "--ntasks=%d" % ntasks, "--immediate=60", "bash", SWEEP, steps, LEVELS, "-m", "steps"],
                env=dict(env, BUILD=BUILD), timeout=120, preexec_fn=end_with_parent)
        print(p.stdout)
        check(re.search(r"srun steps of Slurm job \d+, %d at a time" % ntasks, p.stdout), "steps: %r" % p.stdout)
        check(re.search(r"^sweep: 0 points done, %d running \(\d+ steps in squeue\), %d to come$" % (ntasks, COUNT - ntasks),
                        p.stderr, re.M) and re.search(r"^sweep: %d points done$" % COUNT, p.stderr, re.M),
              "no progress of the steps: %r" % p.stderr)
        same_as_local("srun steps", steps, local, cluster.node)

        # The sweep killed outright in its allocation while point 1's srun
        # step runs (its srun held, so that it outlives the sweep): -c names
        # that srun by its pid; once it has ended, -c resumes in an
        # allocation of its own.
        killed = folder("steps_killed")
        steps_of = lambda n, *options: ["salloc", "--ntasks=%d" % n, "--immediate=60", "bash", SWEEP, killed, LEVELS,
                                        "-m", "steps"] + list(options)
        alloc = subprocess.Popen(steps_of(1), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=dict(env, BUILD=BUILD), preexec_fn=end_with_parent)
        srun = process_in("srun", os.path.join(killed, "vostrane-sweep-*"), "base/sweep_point.py 1 ")
        check(srun is not None, "point 1's srun never ran")
        os.kill(srun, signal.SIGSTOP)
        try:
            with open("/proc/%d/stat" % srun) as f:
                os.kill(int(f.read().rsplit(")", 1)[1].split()[1]), signal.SIGKILL)   # its parent, the sweep
            alloc.wait(timeout=60)
            # (here, not in an allocation: Slurm gives none on the node until that step has ended)
            p = sweep(killed, ["-c"], env, may_fail=True)
            check(p.returncode == 2 and "another sweep" not in p.stderr and
                  re.search(r"the sweep killed in %s \(pid \d+ on .*\) left running: point 1's srun \(pid %d\)"
                            % (re.escape(killed), srun), p.stderr),
                  "-c while the srun of a killed sweep runs: %d, %r" % (p.returncode, p.stderr))
        finally:
            os.kill(srun, signal.SIGKILL)
        wait_for_end(srun)
        p = run(steps_of(ntasks, "-c"), env=dict(env, BUILD=BUILD), timeout=120, preexec_fn=end_with_parent)
        check("sweep: %d points of " % COUNT in p.stdout or
              re.search(r"sweep: \d+ of the %d points \(the others have their figures\)" % COUNT, p.stdout),
              "steps resumed: %r" % p.stdout)
        same_as_local("srun steps resumed after the sweep was killed", killed, local, cluster.node)
        print("%d points as a job array, in batches of 3, cancelled and resumed, and as srun steps, on a Slurm of "
              "%d cores: %.1f s" % (COUNT, cluster.cpus, time.monotonic() - started))


main(test)
