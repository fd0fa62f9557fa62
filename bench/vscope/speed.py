#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""What a time-step scope costs ngspice: a 1 kHz sine recorded every 1 ns,
over 2^20 samples (1.048576 ms) and over 10 ms (10,000,000 samples), by
vscope_step interpolating (interp=1) and at breakpoints (interp=0), and by
dscope_step on the sine through an adc_bridge, each beside the same circuit
without the scope.

    bench/vscope/speed.py [--repeats N] [--short] [--long-breakpoints] [VOSTRANE_CM [NGSPICE]]

Prints per run: ngspice's time points, the lines written, the median wall
time, the ratio to the scope-less run and the cost per line. The 2^20 runs
are repeated (default 3, the median counts); the 10 ms runs, minutes each,
run once, and vscope_step at breakpoints over 10 ms (about 4 minutes) only
with --long-breakpoints; --short leaves the 10 ms runs out. Files go to a
temporary folder in /tmp (500 MB a 10 ms scope) and are removed after each
run."""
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
BRIDGE = "abr [in] [d] adc\n.model adc adc_bridge(in_low=0 in_high=0)\n"
VSCOPE = 'a1 %%vd(in 0) vs\n.model vs vscope_step(tstep=1n nsamp=%d fname="s.raw" interp=%d)\n'
DSCOPE = 'a1 d ds\n.model ds dscope_step(tstep=1n nsamp=%d fname="s.raw")\n'


def netlist(body, stop):
    return "scope speed\n%s.tran 1n %s\n.control\nrun\nrusage all\nquit\n.endc\n.end\n" % (body, stop)


def run_once(folder, text, ngspice):
    with open(os.path.join(folder, "c.cir"), "w") as f:
        f.write(text)
    t0 = time.monotonic()
    p = subprocess.run([ngspice, "-b", "c.cir"], cwd=folder, capture_output=True, text=True)
    wall = time.monotonic() - t0
    if p.returncode:
        sys.exit("ngspice failed:\n" + p.stdout[-2000:] + p.stderr[-2000:])
    m = re.search(r"Transient timepoints\s*=\s*(\d+)", p.stdout)
    raw = os.path.join(folder, "s.raw")
    lines = 0
    if os.path.exists(raw):
        with open(raw, "rb") as f:
            lines = sum(1 for _ in f) - 11
        os.remove(raw)
    return int(m.group(1)) if m else -1, lines, wall


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--short", action="store_true")
    ap.add_argument("--long-breakpoints", action="store_true")
    ap.add_argument("cm", nargs="?", default=os.path.join(ROOT, "build", "vostrane.cm"))
    ap.add_argument("ngspice", nargs="?", default="ngspice")
    a = ap.parse_args()
    cm = os.path.abspath(a.cm)
    print("ngspice: %s, library %s" % (a.ngspice, cm))
    print("load before: %s" % open("/proc/loadavg").read().strip())
    sizes = [("2^20 samples", "1.048576m", 1 << 20, a.repeats, True)]
    if not a.short:
        sizes.append(("10 ms", "10m", 10_000_000, 1, a.long_breakpoints))
    folder = tempfile.mkdtemp(prefix="vscope-speed-", dir="/tmp")
    try:
        with open(os.path.join(folder, ".spiceinit"), "w") as f:
            f.write("codemodel %s\n" % cm)
        print("| run | scope | time points | lines | wall s (median of %d / 1) | x without | us a line |"
              % a.repeats)
        print("|---|---|---|---|---|---|---|")
        for name, stop, n, repeats, breakpoints in sizes:
            cases = [("none", SINE, None),
                     ("vscope_step interp=1", SINE + VSCOPE % (n, 1), "none")]
            if breakpoints:
                cases.append(("vscope_step interp=0", SINE + VSCOPE % (n, 0), "none"))
            cases += [("none, adc_bridge", SINE + BRIDGE, None),
                      ("dscope_step", SINE + BRIDGE + DSCOPE % n, "none, adc_bridge")]
            walls = {}
            for scope, body, base in cases:
                results = [run_once(folder, netlist(body, stop), a.ngspice) for _ in range(repeats)]
                points, lines = results[0][0], results[0][1]
                wall = statistics.median(r[2] for r in results)
                walls[scope] = wall
                if base:
                    ratio = "%.2f" % (wall / walls[base])
                    per_line = "%.2f" % ((wall - walls[base]) / lines * 1e6) if lines else "-"
                else:
                    ratio = per_line = "-"
                print("| %s | %s | %d | %d | %.2f | %s | %s |" % (name, scope, points, lines, wall, ratio, per_line))
                sys.stdout.flush()
    finally:
        shutil.rmtree(folder)
    print("load after: %s" % open("/proc/loadavg").read().strip())


main()
