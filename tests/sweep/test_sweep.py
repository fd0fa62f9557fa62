# SPDX-License-Identifier: BSD-3-Clause
"""The sweep on this machine: the example over four input levels beside the
ideal loop (its CSV, its points' folders and figures, the summary and the
plot), a grid of levels and noise seeds on a small netlist, the sweep's
refusals, and points lost (an ngspice killed, the sweep itself stopped, the sweep killed
while its point runs on) then run again with -c."""
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from helpers import (BUILD, EXAMPLE, ROOT, check, folder, held_ngspice, held_path, main, near, ngspice_in, outcomes,
                     read_csv, row_times, run, sdfig_json, wait_for_end)

SWEEP = [sys.executable, os.path.join(ROOT, "scripts", "sweep.py")]
TONE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tone_and_noise.cir")
FIGURES = ["signal_dbfs", "noise_dbfs", "snr_db", "sndr_db", "sfdr_db", "thd_db", "hd2_dbc", "hd3_dbc", "enob_bits",
           "slope_db_per_decade", "nbw_hz"]


def example_levels():
    out = folder("levels")
    p = run(["bash", os.path.join(EXAMPLE, "sweep.sh"), out, "-60,-20,-6,0", "-j", "4"],
            env=dict(os.environ, BUILD=BUILD))
    print(p.stdout)
    rows = read_csv(os.path.join(out, "figures.csv"))
    check([r["level"] for r in rows] == ["-60", "-20", "-6", "0"], "levels %r" % [r["level"] for r in rows])
    check(list(rows[0])[:4] == ["point", "level", "host", "seconds"] and all(k in rows[0] for k in FIGURES),
          "columns %r" % list(rows[0]))
    ideal = {float(r["level"]): float(r["sndr_db"]) for r in read_csv(os.path.join(out, "ideal.csv"))}
    for i, r in enumerate(rows, start=1):
        point = os.path.join(out, "points", "%03d" % i)
        check(r["point"] == str(i) and r["host"] == ":", "row %d: point %s on %s" % (i, r["point"], r["host"]))
        with open(os.path.join(point, "point.cir")) as f:
            netlist = f.read()
        check(netlist.count(".param level=%s\n" % r["level"]) == 1,
              "point %d's netlist has no level %s" % (i, r["level"]))
        with open(os.path.join(point, "bits.raw")) as f:
            check(sum(1 for _ in f) == 11 + 16384, "point %d recorded no 16384 bits" % i)
        check(not os.path.exists(os.path.join(point, "clk.txt")), "point %d keeps the run's clock" % i)
        mine = sdfig_json(["-r", "64", "-F", "0.5", "-s", "671.38671875", os.path.join(point, "bits.raw")])
        for key in FIGURES:
            check(r[key] == "" if mine[key] is None else abs(float(r[key]) - mine[key]) < 1e-6,
                  "point %d: %s %s in the CSV, %s from its bits" % (i, key, r[key], mine[key]))
        near("level %s: SNDR against the ideal loop's" % r["level"], float(r["sndr_db"]), ideal[float(r["level"])],
             3 if r["level"] != "0" else 10)
    sndr = [float(r["sndr_db"]) for r in rows]
    check(sndr[0] < sndr[1] < sndr[2] and sndr[3] < sndr[2] - 6, "SNDR by level %r" % sndr)
    # The peak at -6 dBFS, the overload between -6 and 0.
    with open(os.path.join(out, "summary.txt")) as f:
        summary = f.read()
    m = re.search(r"^sweep: peak SNR ([-0-9.]+) dB at (-?\d+) dBFS, peak SNDR ([-0-9.]+) dB at (-?\d+) dBFS, "
                  r"dynamic range ([0-9.]+) dB \(SNR 0 dB at ([-0-9.]+) dBFS\), overload at ([-0-9.]+) dBFS",
                  summary, re.M)
    check(m is not None, "summary: %r" % summary)
    check(m.group(4) == "-6" and abs(float(m.group(3)) - max(sndr)) < 0.05, "peak: %r" % summary)
    near("dynamic range", float(m.group(5)), -6 - float(m.group(6)), 0.05)
    # the small-signal points: -60 and -20 dBFS, on a line of 1 dB/dB
    near("SNR 0 dB level", float(m.group(6)),
         (-60 - float(rows[0]["snr_db"]) - 20 - float(rows[1]["snr_db"])) / 2, 0.05)
    check(-6 < float(m.group(7)) < 0, "overload at %s dBFS" % m.group(7))
    check(re.search(r"^ideal loop \(difference equations\): peak SNR", summary, re.M), "no ideal loop in the summary")
    with open(os.path.join(out, "sweep.png"), "rb") as f:
        check(f.read(8) == b"\x89PNG\r\n\x1a\n", "sweep.png is no PNG")


def seeds_and_levels():
    out = folder("grid")
    p = run(SWEEP + ["-p", "seed=1,2,3", "-p", "level=-40:-20:2", "-r", "out.raw", "-a", "-r 4 -F 0.5",
             "-b", BUILD, TONE, out])
    print(p.stdout)
    rows = read_csv(os.path.join(out, "figures.csv"))
    combos = [(r["seed"], r["level"]) for r in rows]
    check(combos == [(s, l) for s in ("1", "2", "3") for l in ("-40", "-20")], "points %r" % combos)
    noise = {(r["seed"], r["level"]): float(r["noise_dbfs"]) for r in rows}
    # Each seed draws its own noise, the same at every level, of the same power:
    # 1 uA on 500 ohm, a quarter of it in the band.
    for seed in ("1", "2", "3"):
        near("seed %s: noise at -40 and at -20 dBFS" % seed, noise[(seed, "-40")], noise[(seed, "-20")], 0.001)
    check(len({round(noise[(s, "-20")], 3) for s in ("1", "2", "3")}) == 3, "the seeds drew the same noise: %r" % noise)
    for v in noise.values():
        near("noise in dBFS", v, -63.0, 0.5)
    for r in rows:
        near("signal at level %s" % r["level"], float(r["signal_dbfs"]), float(r["level"]), 0.1)
    # The same point again gives the same figures.
    again = folder("grid_again")
    run(SWEEP + ["-p", "seed=2", "-p", "level=-20", "-r", "out.raw", "-a", "-r 4 -F 0.5", "-b", BUILD, TONE,
         again])
    one = read_csv(os.path.join(again, "figures.csv"))[0]
    check(one["snr_db"] == rows[3]["snr_db"],
          "seed 2 at -20 dBFS: SNR %s, before %s" % (one["snr_db"], rows[3]["snr_db"]))
    # A level sweep over seeds too: the plot takes the mean of each level.
    check(os.path.exists(os.path.join(out, "sweep.png")), "no plot of the grid")
    # ngspice as -e names it (here a wrapper that leaves its mark), and no
    # gnuplot on the PATH: the summary without a plot, and a word why.
    other = folder("other_ngspice")
    wrapper = os.path.join(other, "my ngspice.sh")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" > called-with\nshift\nexec %s \"$@\"\n" % shutil.which("ngspice"))
    os.chmod(wrapper, 0o755)
    p = run(SWEEP + ["-e", "'%s' marked" % wrapper, "-p", "seed=2", "-p", "level=-40,-20", "-r", "out.raw", "-a",
                     "-r 4 -F 0.5", "-b", BUILD, TONE, other], env=dict(os.environ, PATH=os.path.join(other, "none")))
    for point in ("001", "002"):
        with open(os.path.join(other, "points", point, "called-with")) as f:
            check(f.read() == "marked -b point.cir\n", "point %s: ngspice not run through -e" % point)
    check([r["snr_db"] for r in read_csv(os.path.join(other, "figures.csv"))][1] == rows[3]["snr_db"],
          "seed 2 at -20 dBFS through -e: not the figures of ngspice itself")
    check("no gnuplot here" in p.stderr and os.path.isfile(os.path.join(other, "summary.txt")) and
          not os.path.exists(os.path.join(other, "sweep.png")), "without gnuplot: %r" % p.stderr)


def refusals():
    out = folder("refusals")
    cases = [
        (["-p", "gain=1,2"], 1, "no .param gain line in the netlist"),
        (["-p", "level"], 2, "-p level: NAME=VALUES"),
        (["-p", "level=-10:x:3"], 2, "-p level=-10:x:3: -10:x:3 is no number nor FROM:TO:COUNT range"),
        (["-p", "level=a,b"], 2, "-p level=a,b: a is no number nor FROM:TO:COUNT range"),
        (["-p", "level=,"], 2, "-p level=,: no values"),
        ([], 2, "nothing to sweep: give -p NAME=VALUES"),
        (["-p", "level=1", "-m", "cloud"], 2, "-m cloud: local, array or steps"),
        (["-p", "level=1", "-o", "--time=5"], 2, "-o is for Slurm's sbatch or srun: give -m array or -m steps"),
        (["-p", "level=1", "-m", "array", "-n", "0"], 2, "-n 0: a number of points per task, 1 or more"),
        (["-p", "level=1", "-j", "x"], 2, "-j x: a number of jobs, 1 or more"),
        (["-p", "level=1", "-T", "0"], 2, "-T 0: a time in seconds, more than 0"),
        (["-p", "level=1", "-T", "1m"], 2, "-T 1m: a time in seconds, more than 0"),
    ]
    for args, status, message in cases:
        p = run(SWEEP + args + ["-r", "out.raw", "-b", BUILD, TONE, out], may_fail=True)
        check(p.returncode == status and message in p.stderr,
              "sweep.sh %s: status %d, %r; expected %d, %r" % (" ".join(args), p.returncode, p.stderr, status, message))
    # A folder whose path no .spiceinit line can give ngspice (no quoting of its takes a quote)
    # is refused before it changes anything there.
    quoted = folder("it's mine")
    p = run(SWEEP + ["-p", "level=1", "-b", BUILD, TONE, quoted], may_fail=True)
    check(p.returncode == 2 and "ngspice can't be told where" in p.stderr and "it's mine" in p.stderr and
          os.listdir(quoted) == [], "a folder with a quote in its path: %d, %r, %r" % (p.returncode, p.stderr,
                                                                                     os.listdir(quoted)))
    p = run(SWEEP + ["-c", "-p", "level=1", "-b", BUILD, TONE, folder("no_sweep")], may_fail=True)
    check(p.returncode == 2 and "holds no sweep to resume (no plan)" in p.stderr, "-c on an empty folder: %r" % p.stderr)
    # A point's ngspice stopped at its time limit (0.02 s of a run that
    # waits until it is killed), then run again with -c and a longer one.
    timed = folder("timed_out")
    p = run(SWEEP + ["-T", "0.02", "-p", "level=-20", "-r", "out.raw", "-b", BUILD, TONE, timed], may_fail=True,
            env=held_path(held_ngspice("001")))
    check(p.returncode == 1 and outcomes(timed) == [("1", "failed", "ngspice timed out: stopped after 0.02 s (-T)")],
          "a point over its time limit: %d, %r, %r" % (p.returncode, outcomes(timed), p.stderr))
    run(SWEEP + ["-c", "-T", "60", "-p", "level=-20", "-r", "out.raw", "-b", BUILD, TONE, timed])
    check(outcomes(timed) == [] and len(read_csv(os.path.join(timed, "figures.csv"))) == 1,
          "-c with a longer limit: %r" % outcomes(timed))
    # A point whose run records nothing: the CSV holds the others, status 1.
    p = run(SWEEP + ["-p", "level=-20,-10", "-r", "missing.raw", "-b", BUILD, TONE, out], may_fail=True)
    check(p.returncode == 1 and "2 points gave no figures" in p.stderr and "no missing.raw" in p.stderr,
          "a sweep whose points record nothing: %d, %r" % (p.returncode, p.stderr))


def figures(out):
    """Every row of a sweep's CSV but how long it ran."""
    return [{k: v for k, v in r.items() if k != "seconds"} for r in read_csv(os.path.join(out, "figures.csv"))]


def resume():
    """The example's four levels of example_levels() one at a time: point 3's
    ngspice killed, then the sweep stopped by SIGTERM after point 2; each
    time the CSV holds the whole rows of the points that gave figures, the
    others are listed with their reason, and -c runs only those."""
    out = folder("resume")
    clock = os.path.join(folder("resume_clock"), "clk.txt")
    with open(clock, "w") as f:
        f.write(run(["bash", os.path.join(EXAMPLE, "clock.sh"), "16384"]).stdout)
    # the example's sweep (examples/sigma_delta/sweep.sh) without its ideal loop
    sweep_of = lambda levels, *options: SWEEP + ["-p", "level=" + levels, "-a", "-r 64 -F 0.5 -s 671.38671875",
                                         "-i", clock, "-b", BUILD] + list(options) + [
                                             os.path.join(EXAMPLE, "sigma_delta.cir"), out]
    expected = figures(os.path.join(os.environ.get("WORK", "."), "levels"))

    # Point 3's ngspice runs until the test has done what it does while the
    # point runs.
    def start():
        return subprocess.Popen(sweep_of("-60,-20,-6,0", "-j", "1"), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, env=held_path(held_ngspice("003")))

    def resumed(what, runs):
        kept = row_times(out)
        p = run(sweep_of("-60,-20,-6,0", "-c"))
        check("%d of the 4 points (the others have their figures)" % runs in p.stdout, "%s: %r" % (what, p.stdout))
        check(figures(out) == expected, "%s: the CSV after -c is not the whole sweep's" % what)
        check(all(row_times(out)[f] == t for f, t in kept.items()), "%s: -c ran points that had figures" % what)
        check(outcomes(out) == [], "%s: after -c: %r" % (what, outcomes(out)))

    sweep = start()
    pid = ngspice_in(os.path.join(out, "points", "003"))
    check(pid is not None, "point 3's ngspice never ran: %r" % (sweep.poll() and sweep.communicate(),))
    os.kill(pid, signal.SIGSTOP)   # (held until it is killed: it can't end first)
    # No second sweep in the same folder while one runs there.
    p = run(sweep_of("-60,-20,-6,0", "-c"), may_fail=True)
    check(p.returncode == 2 and "another sweep runs in %s now" % os.path.abspath(out) in p.stderr and
          "it holds %s: pid %d on " % (os.path.join(os.path.abspath(out), "lock"), sweep.pid) in p.stderr,
          "a second sweep in the folder of one that runs: %d, %r" % (p.returncode, p.stderr))
    os.kill(pid, signal.SIGKILL)
    _, err = sweep.communicate(timeout=60)
    check(sweep.returncode == 1 and "  point 3 (level=-6): failed: ngspice was killed by signal 9 (KILL)\n" in err,
          "ngspice of point 3 killed: status %d, %r" % (sweep.returncode, err))
    check(outcomes(out) == [("3", "failed", "ngspice was killed by signal 9 (KILL)")], "outcomes %r" % outcomes(out))
    check(figures(out) == [r for r in expected if r["point"] != "3"], "the CSV without point 3 is not the others'")

    # Another sweep in the same folder is no resume.
    p = run(sweep_of("-60,-20,-6,-1", "-c"), may_fail=True)
    check(p.returncode == 2 and "holds the points of another sweep" in p.stderr and "> 004 4 3 level=-1" in p.stderr,
          "-c with other levels: %d, %r" % (p.returncode, p.stderr))
    resumed("point 3 killed", 1)

    # The sweep stopped by SIGTERM while point 3 runs, points 1 and 2 with
    # their figures (of this run).
    shutil.rmtree(os.path.join(out, "points"))
    sweep = start()
    check(ngspice_in(os.path.join(out, "points", "003")) is not None,
          "point 3's ngspice never ran: %r" % (sweep.poll() and sweep.communicate(),))
    check(all(os.path.exists(os.path.join(out, "points", p, "row.csv")) for p in ("001", "002")),
          "point 3 runs before points 1 and 2 have their figures")
    sweep.send_signal(signal.SIGTERM)
    _, err = sweep.communicate(timeout=60)
    lost = outcomes(out)
    check(sweep.returncode == 1 and "stopped by SIGTERM" in err and "to run only these again" in err,
          "the sweep stopped: status %d, %r" % (sweep.returncode, err))
    check([p for p, _, _ in lost] == ["3", "4"] and
          all(o == "not run" and re.fullmatch(r"(stopped by signal 15 \(TERM\) after [0-9.]+ s on this machine|stopped while it ran|"
                                        r"never started): the sweep was stopped by SIGTERM( first)?", r)
              for _, o, r in lost), "outcomes of the stopped sweep: %r" % lost)
    check(figures(out) == [r for r in expected if r["point"] not in [p for p, _, _ in lost]],
          "the CSV of the stopped sweep is not the rows of the points that ran")
    resumed("the sweep stopped", len(lost))

    # The sweep killed outright while point 2's ngspice runs (held there, so
    # that it outlives the sweep): -c names that ngspice by its pid and waits
    # for nothing; once it has ended, -c resumes.
    shutil.rmtree(os.path.join(out, "points"))
    sweep = start()
    pid = ngspice_in(os.path.join(out, "points", "002"))
    check(pid is not None, "point 2's ngspice never ran: %r" % (sweep.poll() and sweep.communicate(),))
    os.kill(pid, signal.SIGSTOP)
    sweep.kill()
    sweep.communicate()
    try:
        p = run(sweep_of("-60,-20,-6,0", "-c"), may_fail=True)
        check(p.returncode == 2 and "another sweep" not in p.stderr and
              re.search(r"the sweep killed in %s \(pid \d+ on .*\) left running: point 2's ngspice \(pid %d\); .*"
                        r"\(kill %d\)" % (re.escape(out), pid, pid), p.stderr),
              "-c while the killed sweep's ngspice runs: %d, %r" % (p.returncode, p.stderr))
    finally:
        os.kill(pid, signal.SIGKILL)
    wait_for_end(pid)
    resumed("the sweep killed", 3)
    check(not [d for d in os.listdir(out) if d.startswith("vostrane-sweep-")], "the killed sweep's run folder is left")


def test():
    example_levels()
    seeds_and_levels()
    refusals()
    resume()


main(test)
