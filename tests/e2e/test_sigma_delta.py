# SPDX-License-Identifier: BSD-3-Clause
"""The sigma-delta example (examples/sigma_delta) in ngspice, with scopes on
both integrators added: at every falling clock edge each zinteg2sc steps by
its update law from the input it sampled there (to 1e-9), each bit is the
quantizer's decision on its held input, the shaped noise rises by 40 dB per
decade (within 5 dB) in korvel's Blackman-Harris spectrum of the bits, and the
SQNR lies within 3 dB of the ideal loop's difference equations. The same with
a parasitic RC on each integrator output, which makes ngspice reject hundreds
of time points: every edge as before, and the SQNR within 1 dB of the plain
modulator's."""
import os
import sys

try:
    import numpy  # noqa: F401  (the example's analysis needs it)
except ImportError:
    # CTest may have found an interpreter without numpy (a pyenv one, say):
    # Debian's, where setup.sh installs python3-numpy, runs the test instead.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

import math
import subprocess

from e2e import check, korvel, main, read_raw, run
from rejecting import events_taken_back, rejected

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "sigma_delta")
sys.path.insert(0, EXAMPLE)
import analysis  # noqa: E402

N = analysis.N
STAGE = dict(kgain=0.5, g=1e4, gbw=2e7, sr=5e7, out_min=-5.0, out_max=5.0)
ANCHOR = "* The blocks' inputs matter"
PROBES = "".join(
    "ap%s %%vd(%s 0) clk p%s\n.model p%s vscope_trig(pos_edge=0 nsamp=%d fname=\"%s.raw\")\n"
    % (n, n, n, n, N, n) for n in ("d1", "y1", "d2", "y2", "u"))
# 10 ohm + 10 pF hung on each integrator output: no electrical effect on the
# ideal sources, but ngspice rejects time points after every step of theirs
PARASITICS = "rp1 y1 p1 10\ncp1 p1 0 10p\nrp2 y2 p2 10\ncp2 p2 0 10p\n"
# the example's clock: falling at k us, rising at k + 0.5 us
CLOCK = subprocess.run(["bash", os.path.join(EXAMPLE, "clock.sh"), str(N)], capture_output=True, text=True,
                       check=True).stdout


def modulator(name, extra):
    """Runs the example with the probes and `extra` (netlist lines) added,
    checks every edge, and returns the SQNR in dB."""
    with open(os.path.join(EXAMPLE, "sigma_delta.cir")) as f:
        netlist = f.read()
    check(netlist.count(ANCHOR) == 1, "the example's netlist has no place for the probes")
    check(netlist.count("rusage time") == 1, "the example's netlist has no statistics")
    netlist = netlist.replace(ANCHOR, PROBES + extra + "\n" + ANCHOR).replace("rusage time", "rusage all")
    r = run(netlist, name, files={"clk.txt": CLOCK})
    print("%s: ngspice rejected %d time points" % (name, rejected(r.log)))

    series = {}
    for name in ("bits", "d1", "y1", "d2", "y2", "u"):
        _, rows = read_raw(r.path(name + ".raw"))
        check(len(rows) == N, "%s.raw: %d points, expected %d" % (name, len(rows), N))
        for k, (index, t, _) in enumerate(rows):
            check(index == k and abs(t - (k + 1) * 1e-6) <= 1e-15, "%s.raw point %d at %r" % (name, k, t))
        series[name] = [v for _, _, v in rows]
    times = [(k + 1) * 1e-6 for k in range(N)]
    bits, d1, y1, d2, y2, u = (series[n] for n in ("bits", "d1", "y1", "d2", "y2", "u"))
    v = [1.0 if b == 1 else -1.0 for b in bits]

    # Edge k: each stage held y[k] (its output since edge k-1) and sampled d[k];
    # the output held at edge k+1 is its law applied to them.
    check(y1[0] == 0 and y2[0] == 0 and bits[0] == 0, "the loop does not start from out_ic 0")
    worst = 0.0
    for y, d, name in ((y1, d1, "integrator 1"), (y2, d2, "integrator 2")):
        for k in range(N - 1):
            want = analysis.zinteg2sc_update(d[k], y[k], times[k - 1] if k else 0.0, times[k], **STAGE)
            err = abs(y[k + 1] - want)
            worst = max(worst, err)
            check(err <= 1e-9, "%s, edge %d at %g s: held %r, its law gives %r" % (name, k + 1, times[k], y[k + 1], want))
    print("both integrators step by their law at all %d edges: largest difference %.2g V" % (N - 1, worst))

    # What the stages sampled: integrator 2 takes y1 held minus the DAC; integrator 1
    # the input minus the DAC, the input taken at most 0.95 us before the edge.
    lag = 0.5 * 2 * math.pi * analysis.K0 * analysis.FS / N * 0.95e-6
    for k in range(N):
        check(abs(d2[k] - (y1[k] - v[k])) <= 1e-12, "edge %d: integrator 2 sampled %r, y1 - v is %r" % (k + 1, d2[k], y1[k] - v[k]))
        x = analysis.A * math.sin(2 * math.pi * analysis.K0 / N * (k + 1))
        check(abs(d1[k] + v[k] - x) <= lag, "edge %d: integrator 1 sampled %r, x - v is %r" % (k + 1, d1[k], x - v[k]))
    # The quantizer samples u = y2 + 0.5*(y1 - v), held since the last time point, at
    # edge k; its decision is the bit in use at edge k+1.
    for k in range(N - 1):
        check(abs(u[k] - (y2[k] + 0.5 * d2[k])) <= 1e-12, "edge %d: the quantizer's input %r" % (k + 1, u[k]))
        check(bits[k + 1] == (1 if u[k] > 0 else 0), "edge %d: bit %r for u %r" % (k + 2, bits[k + 1], u[k]))
    apart = sum(1 for k in range(N - 1) if bits[k + 1] != (1 if y2[k + 1] > 0 else 0))
    check(apart <= 3, "%d bits differ from the sign of the y2 they predict" % apart)
    print("every bit is the decision on the held u (%d differ from the sign of y2[n]); peak |y1| %.3g V, |y2| %.3g V"
          % (apart, max(map(abs, y1)), max(map(abs, y2))))

    spectrum = r.path("bits.spectrum")
    with open(spectrum, "w") as f:
        f.write(korvel(["-f", "1e6", "-w", "Blackman-Harris", "-P", "-z", r.path("bits.raw")]))
    _, power = analysis.read_spectrum(spectrum)
    check(len(power) == N // 2 + 1, "korvel: %d rows" % len(power))
    sqnr, slope = analysis.sqnr(power), analysis.slope(power)
    ideal = analysis.sqnr(analysis.power_spectrum(analysis.ideal_bits()))
    print("SQNR %.2f dB (ideal loop %.2f dB), noise slope %.1f dB/decade" % (sqnr, ideal, slope))
    check(abs(slope - 40) <= 5, "noise slope %.1f dB/decade, expected 40 within 5" % slope)
    check(abs(sqnr - ideal) <= 3, "SQNR %.2f dB, ideal loop %.2f dB: more than 3 dB apart" % (sqnr, ideal))
    return sqnr, rejected(r.log)


def test():
    plain, _ = modulator("sigma_delta", "")
    if not events_taken_back("the modulator"):
        return
    loaded, rejects = modulator("sigma_delta_parasitics", PARASITICS)
    check(rejects >= 100, "the parasitics made ngspice reject only %d time points" % rejects)
    print("with 10 ohm + 10 pF on each integrator output: SQNR %.2f dB, %+.2f dB from the plain modulator's"
          % (loaded, loaded - plain))
    check(abs(loaded - plain) <= 1, "the parasitics move the SQNR by more than 1 dB")


main(test)
