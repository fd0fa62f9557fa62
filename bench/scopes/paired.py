#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""What the scopes cost ngspice, each run paired with the same circuit without
the scope in one ngspice process (the two alternate, `remcirc` and `destroy
all` between them, so that both see the same process and machine state):

  step    vscope_step at one sample per time point (a 1 kHz sine every 1 ns),
          2^20 samples; with --long also 10^7 (10 ms, minutes a run); and
          paired with the same scope taking one point (its lines' cost)
  trig    vscope_trig at 200,000 rising edges of a 100 MHz strobe, paired with
          the circuit without it, and with the same scope taking one point
          (its calls without its lines: the difference is the lines' cost)
  many    200 scopes (50 of each kind) on one circuit, 2 us at 1 ns

and, each in a process of its own, the example (examples/sigma_delta) and
the 200 scopes with this library and with another (--before CM), in turn
(wall times of whole processes).

    bench/scopes/paired.py [--repeats N] [--long] [--before CM] [VOSTRANE_CM [NGSPICE]]

Prints per case the median wall time with and without the scopes, the
ratio, the cost per line (the difference over the lines), and the write(2)
calls of one scope run (strace -c, when strace is there): bytes per write and
writes per second; with --before, the paired cases with that library too."""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

SINE = "vin in 0 sin(0 1 1k)\nrin in 0 1k\n"
STEP = 'a1 %%vd(in 0) vs\n.model vs vscope_step(tstep=1n nsamp=%d fname="s.raw")\n'
STROBE = ("vck ck 0 pulse(0 1 0 0.1n 0.1n 4.9n 10n)\nabr [ck] [clk] adc\n"
          ".model adc adc_bridge(in_low=0.5 in_high=0.5)\nrl ck 0 1k\n")
TRIG = 'a2 %vd(ck 0) clk vt\n.model vt vscope_trig(pos_edge=1 nsamp=200000 fname="t.raw")\n'
KINDS = [
    'a{i} %vd(in 0) m{i}\n.model m{i} vscope_step(tstep=1n nsamp=2000 fname="m{i}.raw")\n',
    'a{i} clk m{i}\n.model m{i} dscope_step(tstep=1n nsamp=2000 fname="m{i}.raw")\n',
    'a{i} %vd(in 0) clk m{i}\n.model m{i} vscope_trig(pos_edge=1 nsamp=2000 fname="m{i}.raw")\n',
    'a{i} clk clk m{i}\n.model m{i} dscope_trig(pos_edge=0 nsamp=2000 fname="m{i}.raw")\n',
]


def many(n):
    return "".join(KINDS[i % 4].format(i=i + 10) for i in range(n))


def cases(long):
    c = [("step 2^20", SINE, SINE + STEP % 2 ** 20, "1n 1.048576m", 2 ** 20),
         ("step lines only", SINE + STEP % 1, SINE + STEP % 2 ** 20, "1n 1.048576m", 2 ** 20),
         ("trig 200000 edges", SINE + STROBE, SINE + STROBE + TRIG, "1n 2m", 200000),
         # The same scope taking one point: its calls without its lines, so
         # that the difference is what the lines cost.
         ("trig lines only", SINE + STROBE + TRIG.replace("nsamp=200000", "nsamp=1"), SINE + STROBE + TRIG,
          "1n 2m", 200000),
         ("200 scopes", SINE + STROBE, SINE + STROBE + many(200), "1n 2u", None)]
    if long:
        c.insert(1, ("step 10^7", SINE, SINE + STEP % 10 ** 7, "1n 10m", 10 ** 7))
    return c


def lines_in(folder):
    n = 0
    for f in os.listdir(folder):
        if f.endswith(".raw"):
            with open(os.path.join(folder, f), "rb") as h:
                n += max(sum(1 for _ in h) - 11, 0)
            os.remove(os.path.join(folder, f))
    return n


def paired(folder, ngspice, plain, scoped, tran, repeats):
    """Wall times of `plain` and `scoped` in turn, in one ngspice process."""
    with open(os.path.join(folder, "plain.cir"), "w") as f:
        f.write("plain\n" + plain + ".tran %s\n.end\n" % tran)
    with open(os.path.join(folder, "scoped.cir"), "w") as f:
        f.write("scoped\n" + scoped + ".tran %s\n.end\n" % tran)
    control = ["paired", ".control"]
    for _ in range(repeats):
        for which in ("plain", "scoped"):
            control += ["source %s.cir" % which, "shell sh stamp.sh start", "run", "shell sh stamp.sh stop",
                        "rusage traniter", "remcirc", "destroy all"]
    control += ["quit", ".endc", ".end"]
    with open(os.path.join(folder, "c.cir"), "w") as f:
        f.write("\n".join(control) + "\n")
    with open(os.path.join(folder, "stamp.sh"), "w") as f:
        f.write('echo "$1 $(date +%s.%N)"\n')
    p = subprocess.run([ngspice, "-b", "c.cir"], cwd=folder, capture_output=True, text=True)
    if p.returncode:
        sys.exit("ngspice failed:\n" + p.stdout[-2000:] + p.stderr[-2000:])
    starts = [float(x) for x in re.findall(r"^start (\S+)", p.stdout, re.M)]
    stops = [float(x) for x in re.findall(r"^stop (\S+)", p.stdout, re.M)]
    walls = [b - a for a, b in zip(starts, stops)]
    points = [int(x) for x in re.findall(r"Transient iterations\s*=\s*(\d+)", p.stdout)]
    return walls[0::2], walls[1::2], points


def writes(folder, ngspice, scoped, tran):
    """write(2) calls and bytes of one scope run under strace."""
    if not shutil.which("strace"):
        return None
    with open(os.path.join(folder, "w.cir"), "w") as f:
        f.write("strace\n" + scoped + ".tran %s\n.control\nrun\nquit\n.endc\n.end\n" % tran)
    out = os.path.join(folder, "strace.txt")
    subprocess.run(["strace", "-f", "-qq", "--seccomp-bpf", "-c", "-e", "trace=write", "-o", out, ngspice, "-b", "w.cir"],
                   cwd=folder, capture_output=True)
    calls = 0
    with open(out) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == "write":
                calls = int(fields[3])
    size = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder) if f.endswith(".raw"))
    lines_in(folder)
    return calls, size


def alone(folder, ngspice, cm, netlist, files=()):
    """Wall time of one ngspice process on `netlist` with library `cm`."""
    with open(os.path.join(folder, ".spiceinit"), "w") as f:
        f.write("codemodel %s\n" % os.path.abspath(cm))
    for src in files:
        shutil.copy(src, folder)
    with open(os.path.join(folder, "n.cir"), "w") as f:
        f.write(netlist)
    t0 = time.monotonic()
    p = subprocess.run([ngspice, "-b", "n.cir"], cwd=folder, capture_output=True, text=True)
    wall = time.monotonic() - t0
    if p.returncode:
        sys.exit("ngspice failed:\n" + p.stdout[-2000:] + p.stderr[-2000:])
    lines_in(folder)
    return wall


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--long", action="store_true")
    ap.add_argument("--only", help="the cases whose name holds this text")
    ap.add_argument("--before", help="another vostrane.cm to time the example and the 200 scopes against")
    ap.add_argument("cm", nargs="?", default=os.path.join(ROOT, "build", "vostrane.cm"))
    ap.add_argument("ngspice", nargs="?", default="ngspice")
    a = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="vostrane-paired-")
    try:
        with open(os.path.join(folder, ".spiceinit"), "w") as f:
            f.write("codemodel %s\n" % os.path.abspath(a.cm))
        print("%-26s %9s %9s %6s %10s %9s %10s %9s" % ("case", "none s", "scope s", "x", "us/line", "writes",
                                                      "bytes/wr", "writes/s"))
        libraries = [("", a.cm)] + ([(" (before)", a.before)] if a.before else [])
        for name, plain, scoped, tran, _ in cases(a.long):
            if a.only and a.only not in name:
                continue
            for label, cm in libraries:
                with open(os.path.join(folder, ".spiceinit"), "w") as f:
                    f.write("codemodel %s\n" % os.path.abspath(cm))
                repeats = 1 if "10^7" in name else a.repeats
                base, with_scope, _ = paired(folder, a.ngspice, plain, scoped, tran, repeats)
                lines = lines_in(folder)  # the last run's files
                w = writes(folder, a.ngspice, scoped, tran)
                b, s = statistics.median(base), statistics.median(with_scope)
                per_line = (s - b) / lines * 1e6 if lines else float("nan")
                wr = ("%9d %10.0f %9.0f" % (w[0], w[1] / max(w[0], 1), w[0] / s)) if w else ""
                print("%-26s %9.3f %9.3f %6.3f %10.3f %s" % (name + label, b, s, s / b, per_line, wr))
                sys.stdout.flush()
        if a.before:
            example = os.path.join(ROOT, "examples", "sigma_delta")
            with open(os.path.join(folder, "clk.txt"), "w") as f:
                subprocess.run(["bash", os.path.join(example, "clock.sh"), "16384"], stdout=f, check=True)
            with open(os.path.join(example, "sigma_delta.cir")) as f:
                net = f.read()
            sets = [("example", net, []),
                    ("200 scopes", "many\n" + SINE + STROBE + many(200) + ".tran 1n 2u\n.control\nrun\nquit\n.endc\n.end\n", [])]
            for name, netlist, files in sets:
                t = {"before": [], "now": []}
                for _ in range(a.repeats):
                    for which, cm in (("before", a.before), ("now", a.cm)):
                        t[which].append(alone(folder, a.ngspice, cm, netlist, files))
                b, n = statistics.median(t["before"]), statistics.median(t["now"])
                print("%-18s before %.3f s, now %.3f s (%.3f x), medians of %d" % (name, b, n, n / b, a.repeats))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


main()
