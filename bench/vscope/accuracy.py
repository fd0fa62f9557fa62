#!/usr/bin/python3
# SPDX-License-Identifier: BSD-3-Clause
"""How far vscope_step's interpolated samples (interp=1) lie from its samples
at breakpoints (interp=0) and from ngspice's own `.options interp` output, on
smooth and sharp signals; the largest difference relative to the signal's
range, with the time points and the wall time of each run.

    bench/vscope/accuracy.py [VOSTRANE_CM [NGSPICE]]

(default build/vostrane.cm and the ngspice on the PATH). The interpolating
scope and ngspice's interp output come from one run, which they don't change;
its time points (wrdata without interp, in a run of its own) also give the
quadratic through the last three accepted points, for comparison. A case
whose time steps exceed its sample step gets no interp column: ngspice's
interp writes at most one point per time step there."""
import bisect
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CM = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "vostrane.cm"))
NGSPICE = sys.argv[2] if len(sys.argv) > 2 else "ngspice"

# name, circuit (node `out`), .tran line, scope tstep, samples, whether
# ngspice's steps stay within tstep (so that its interp output is right)
CASES = [
    ("sine 1 kHz through RC (fc 1.6 kHz)",
     "vin in 0 sin(0 1 1k)\nr1 in out 1k\nc1 out 0 100n\n", ".tran 1u 3m", 1e-6, 3000, True),
    ("the same, time steps up to 20 us",
     "vin in 0 sin(0 1 1k)\nr1 in out 1k\nc1 out 0 100n\n", ".tran 1u 3m 0 20u", 1e-6, 3000, False),
    ("RC step (tau 10 us)",
     "vin in 0 pulse(0 1 10u 1n 1n 1 2)\nr1 in out 1k\nc1 out 0 10n\n", ".tran 0.1u 100u", 0.1e-6, 1000, True),
    ("RC step, time steps up to 2 us",
     "vin in 0 pulse(0 1 10u 1n 1n 1 2)\nr1 in out 1k\nc1 out 0 10n\n", ".tran 0.1u 100u 0 2u", 0.1e-6, 1000,
     False),
    ("pulse edge (1 ns rise, RC 2 ns)",
     "vin in 0 pulse(0 1 1u 1n 1n 2u 4u)\nr1 in out 1k\nc1 out 0 2p\n", ".tran 1n 20u", 1e-9, 20000, True),
    ("pulse edge, time steps up to 50 ns",
     "vin in 0 pulse(0 1 1u 1n 1n 2u 4u)\nr1 in out 1k\nc1 out 0 2p\n", ".tran 1n 20u 0 50n", 1e-9, 20000, False),
    ("diode clipper (5 V, 100 kHz)",
     "vin in 0 sin(0 5 100k)\nr1 in out 1k\nd1 out 0 dd\nd2 0 out dd\n.model dd d\n", ".tran 10n 50u", 10e-9, 5000,
     True),
    ("diode clipper, time steps up to 200 ns",
     "vin in 0 sin(0 5 100k)\nr1 in out 1k\nd1 out 0 dd\nd2 0 out dd\n.model dd d\n", ".tran 10n 50u 0 200n", 10e-9,
     5000, False),
]


def netlist(circuit, tran, tstep, samples, interp, options, dat):
    scope = 'a1 %%vd(out 0) vs\n.model vs vscope_step(tstep=%.9g nsamp=%d fname="vs.raw" interp=%d)\n' % (
        tstep, samples, interp)
    return "vscope accuracy\n%s%s%s%s\n.control\noption numdgt=15\nset wr_singlescale\nrun\n%s\nrusage all\nquit\n" \
        ".endc\n.end\n" % (circuit, scope, options, tran, "wrdata %s v(out)" % dat if dat else "")


def run(folder, text):
    with open(os.path.join(folder, "c.cir"), "w") as f:
        f.write(text)
    t0 = time.monotonic()
    p = subprocess.run([NGSPICE, "-b", "c.cir"], cwd=folder, capture_output=True, text=True)
    wall = time.monotonic() - t0
    if p.returncode:
        sys.exit("ngspice failed in %s:\n%s" % (folder, p.stdout[-2000:] + p.stderr[-2000:]))
    points = int(re.search(r"Transient timepoints\s*=\s*(\d+)", p.stdout).group(1))
    return points, wall


def raw_values(path):
    with open(path) as f:
        lines = f.readlines()[11:]
    return [(float(l.split()[1]), float(l.split()[2])) for l in lines]


def wrdata(path):
    with open(path) as f:
        return [(float(l.split()[0]), float(l.split()[1])) for l in f if l.strip()]


def after(points, tk):
    """The index of the first time point at or after tk (at least 1)."""
    n = bisect.bisect_left(points, (tk, -float("inf")))
    return min(max(n, 1), len(points) - 1)


def linear(points, tk):
    n = after(points, tk)
    (t0, v0), (t1, v1) = points[n - 1], points[n]
    return v0 + (tk - t0) / (t1 - t0) * (v1 - v0)


def quadratic(points, tk):
    """The quadratic through the last three accepted points up to the one at
    or after tk (linear over the first step)."""
    n = after(points, tk)
    if n < 2:
        (t0, v0), (t1, v1) = points[n - 1], points[n]
        return v0 + (tk - t0) / (t1 - t0) * (v1 - v0)
    (ta, va), (tb, vb), (tc, vc) = points[n - 2], points[n - 1], points[n]
    return (va * (tk - tb) * (tk - tc) / ((ta - tb) * (ta - tc)) + vb * (tk - ta) * (tk - tc) / ((tb - ta) * (tb - tc))
            + vc * (tk - ta) * (tk - tb) / ((tc - ta) * (tc - tb)))


def largest(a, b, span):
    return max(abs(x - y) for x, y in zip(a, b)) / span


def main():
    print("ngspice: %s, library %s" % (NGSPICE, CM))
    print("| signal | .tran | time points interp=1 / interp=0 | wall s interp=1 / interp=0 | interp=1 vs interp=0 "
          "| interp=1 vs ngspice's interp | ngspice's interp vs the line through its time points | quadratic vs interp=0 |")
    print("|---|---|---|---|---|---|---|---|")
    for name, circuit, tran, tstep, samples, fine in CASES:
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, ".spiceinit"), "w") as f:
                f.write("codemodel %s\n" % CM)
            pi, wi = run(d, netlist(circuit, tran, tstep, samples, 1, ".options interp\n" if fine else "",
                                    "ngi.dat" if fine else ""))
            lin = raw_values(os.path.join(d, "vs.raw"))
            ngi = wrdata(os.path.join(d, "ngi.dat")) if fine else []
            run(d, netlist(circuit, tran, tstep, samples, 1, "", "all.dat"))
            steps = wrdata(os.path.join(d, "all.dat"))
            pb, wb = run(d, netlist(circuit, tran, tstep, samples, 0, "", ""))
            brk = raw_values(os.path.join(d, "vs.raw"))
        n = min(len(lin), len(brk))
        assert n > samples // 2 and all(abs(lin[k][0] - brk[k][0]) <= 1e-12 * tstep * k for k in range(n))
        span = max(v for _, v in brk) - min(v for _, v in brk)
        vs_brk = largest([v for _, v in lin[1:n]], [v for _, v in brk[1:n]], span)
        quad = largest([quadratic(steps, t) for t, _ in lin[1:n]], [v for _, v in brk[1:n]], span)
        if fine:
            m = min(n, len(ngi))
            assert all(abs(ngi[k][0] - lin[k][0]) <= 1e-6 * tstep for k in range(m)), "ngspice's interp grid"
            vs_ngi = "%.1e" % largest([v for _, v in lin[1:m]], [v for _, v in ngi[1:m]], span)
            ngi_own = "%.1e" % largest([v for _, v in ngi[1:m]], [linear(steps, t) for t, _ in ngi[1:m]], span)
        else:
            vs_ngi = ngi_own = "-"
        print("| %s | `%s` | %d / %d | %.2f / %.2f | %.1e | %s | %s | %.1e |" % (
            name, tran, pi, pb, wi, wb, vs_brk, vs_ngi, ngi_own, quad))
        sys.stdout.flush()


main()
