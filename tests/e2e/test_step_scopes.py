# SPDX-License-Identifier: BSD-3-Clause
"""vscope_step and dscope_step in ngspice: sample k lies at k * tstep, and
korvel reads the file. At breakpoints (interp=0) every values line of
vscope_step holds ngspice's own solution at its time; interpolating (interp=1)
it lies on the line through ngspice's time points around it, and ngspice takes
the same time points as without the scope. Beside a network that makes
ngspice reject time points, both modes and dscope_step take every point once,
at its time; beside a 1 MHz pulse, whose breakpoints ngspice merges with the
scope's, vscope_step takes all 100,000 points of 10 ms."""
import bisect
import math
import re

from e2e import KORVEL, check, host_equal, korvel, main, raw_header, read_raw, read_spectrum, read_wrdata, run
from rejecting import STROBE_FILES, check_rejects, events_taken_back, slow_state, strobe_circuit

NETLIST = """time-step scopes
v1 in 0 sin(0 1 100k)
r1 in mid 1k
c1 mid 0 1n
vck ck 0 pulse(1 0 1.5u 1n 1n 2u 4u)
abr [ck] [clk] adc
.model adc adc_bridge(in_low=0.4 in_high=0.6)
a1 %vd(mid 0) vs
.model vs vscope_step(tstep=1e-6 nsamp=21 fname="mid.raw" interp=0)
a2 clk ds
.model ds dscope_step(tstep=1e-6 nsamp=30 fname="clk.raw")
a3 %vd(mid 0) lost
.model lost vscope_step(tstep=1e-6 nsamp=5 fname="nodir/lost.raw")
.tran 1e-7 20u
.control
option numdgt=15
set wr_singlescale
run
wrdata mid.dat v(mid)
quit
.endc
.end
"""

REJECTING = strobe_circuit("time-step scopes beside rejected time points", """\
a1 %vd(rj1 0) vs
.model vs vscope_step(tstep=0.1u nsamp=200 fname="vs.raw" interp=0)
a2 slow ds
.model ds dscope_step(tstep=0.1u nsamp=200 fname="ds.raw")
""")
# The interpolating scope on its own, where ngspice's time points are the
# network's.
INTERPOLATING = """\
a1 %vd(rj1 0) vi
.model vi vscope_step(tstep=0.1u nsamp=200 fname="vi.raw")
"""

# A sine through an RC, sampled on or off ngspice's grid of 0.1 us, and with
# it the run's time points (wrdata without interp writes each).
SMOOTH = """vscope_step interpolating
v1 in 0 sin(0 1 100k)
r1 in mid 1k
c1 mid 0 1n
%s.tran 1e-7 20u
.control
option numdgt=15
set wr_singlescale
run
wrdata mid.dat v(mid)
rusage all
quit
.endc
.end
"""
SMOOTH_SCOPE = """a1 %%vd(mid 0) vi
.model vi vscope_step(tstep=%s nsamp=%d fname="vi.raw" interp=%d)
"""


PULSE = """vscope_step beside a 1 MHz pulse
vck ck 0 pulse(0 1 0 1n 1n 0.5u 1u)
rck ck 0 1k
vin in 0 sin(0 1 1k)
a1 %vd(in 0) vs
.model vs vscope_step(tstep=0.1u nsamp=100000 fname="vs.raw" interp=0)
.tran 0.1u 10m
.control
run
quit
.endc
.end
"""


def time_points(log):
    """The time points ngspice took ("rusage all")."""
    m = re.search(r"Transient timepoints\s*=\s*(\d+)", log)
    check(m, "no statistics in ngspice's output (rusage all)")
    return int(m.group(1))


def on_line(solution, t):
    """ngspice's solution at t, drawn straight between the time points around
    it; `solution` is [(time, value)] in time order."""
    k = bisect.bisect_left(solution, (t, -math.inf))
    check(0 < k < len(solution), "no time points of ngspice around %r" % t)
    (t0, v0), (t1, v1) = solution[k - 1], solution[k]
    return v0 + (t - t0) / (t1 - t0) * (v1 - v0)


def check_interpolated(path, solution, points, tstep, what):
    """Every point once, in order, at k * tstep, on the line through ngspice's
    time points; returns the largest difference relative to the range."""
    _, rows = read_raw(path)
    check(len(rows) == points, "%s: %d lines, expected %d" % (what, len(rows), points))
    span = max(v for _, v in solution) - min(v for _, v in solution)
    worst = 0.0
    for k, (index, t, v) in enumerate(rows):
        check(index == k and host_equal(t, float("%.15e" % (k * tstep)), rel=2e-15), "%s: line %d is point %d at %r" % (what, k, index, t))
        if k:
            err = abs(v - on_line(solution, t)) / span
            worst = max(worst, err)
            check(err <= 1e-9, "%s: point %d at %r: %r, %.3g of the range off the line through ngspice's time points"
                  % (what, k, t, v, err))
    return worst


def interpolating():
    # ngspice's steps with the scope at 0.37 us, at 0.1 us and at breakpoints:
    # the first two are the same. (Any code model on the node, ngspice's own
    # gain too, changes its first steps after 1 ns: a run without one is no
    # yardstick.)
    r = run(SMOOTH % (SMOOTH_SCOPE % ("0.37u", 60, 1)), "step_scopes_smooth")
    other = run(SMOOTH % (SMOOTH_SCOPE % ("0.1u", 200, 1)), "step_scopes_smooth_0.1u")
    at_breakpoints = run(SMOOTH % (SMOOTH_SCOPE % ("0.37u", 60, 0)), "step_scopes_smooth_breakpoints")
    times = [[row[0] for row in read_wrdata(x.path("mid.dat"))] for x in (r, other, at_breakpoints)]
    check(times[0] == times[1], "ngspice's time points with an interpolating scope depend on its tstep: %d at 0.37 us,"
          " %d at 0.1 us" % (len(times[0]), len(times[1])))
    check(len(times[2]) > len(times[0]), "at breakpoints the scope adds no time points: %d, %d interpolating"
          % (len(times[2]), len(times[0])))
    solution = [(row[0], row[1]) for row in read_wrdata(r.path("mid.dat"))]
    worst = check_interpolated(r.path("vi.raw"), solution, 54, 0.37e-6, "interpolating beside a sine")
    print("vscope_step interp=1: 54 points at k * 0.37 us on the line through ngspice's %d time points (largest "
          "difference %.2g of the range); the same time points at 0.1 us, %d at breakpoints"
          % (len(times[0]), worst, len(times[2])))

    r = run(strobe_circuit("vscope_step interpolating beside rejected time points", INTERPOLATING),
            "step_scopes_rejecting_interp", files=STROBE_FILES)
    check_rejects(r.log, 100, "vscope_step interp=1")
    solution = [(row[0], row[1]) for row in read_wrdata(r.path("rj1.dat"))]
    worst = check_interpolated(r.path("vi.raw"), solution, 200, 1e-7, "interpolating beside rejected time points")
    print("vscope_step interp=1 beside rejected time points: 200 points, once, at k * 0.1 us, on the line through "
          "ngspice's accepted time points (largest difference %.2g of the range)" % worst)


def rejecting():
    r = run(REJECTING, "step_scopes_rejecting", files=STROBE_FILES)
    check_rejects(r.log, 100, "time-step scopes")
    solution = {row[0]: row[1] for row in read_wrdata(r.path("rj1.dat"))}
    for name in ("vs", "ds"):
        if name == "ds" and not events_taken_back("dscope_step"):
            continue
        _, rows = read_raw(r.path(name + ".raw"))
        check(len(rows) == 200, "%s: %d lines, expected 200" % (name, len(rows)))
        for k, (index, t, v) in enumerate(rows):
            check(index == k and host_equal(t, float("%.15e" % (k * 1e-7)), rel=2e-15), "%s: line %d is point %d at %r" % (name, k, index, t))
            if name == "ds":
                check(v == slow_state(t), "dscope_step point %d at %r: %r" % (k, t, v))
            elif k:
                near = [u for u in solution if abs(u - t) <= 1e-15 * t]
                check(near, "vscope_step point %d: no time point of ngspice at %r" % (k, t))
                want = solution[near[0]]
                check(abs(v - want) <= 1e-9 * max(1.0, abs(want)), "vscope_step point %d at %r: %r, ngspice's "
                      "solution %r" % (k, t, v, want))
    print("vscope_step, dscope_step: 200 points each, once, at k * 0.1 us, with ngspice's solution there")

    r = run(PULSE, "step_scopes_pulse")
    _, rows = read_raw(r.path("vs.raw"))
    check(len(rows) == 100000, "beside a 1 MHz pulse: %d lines of 100000" % len(rows))
    worst = 0.0
    for k, (index, t, v) in enumerate(rows):
        check(index == k and host_equal(t, float("%.15e" % (k * 1e-7)), rel=2e-15), "beside a 1 MHz pulse: line %d is point %d at %r"
              % (k, index, t))
        worst = max(worst, abs(v - math.sin(2 * math.pi * 1e3 * t)))
    check(worst <= 1e-9, "beside a 1 MHz pulse: a value %.3g V off the source's" % worst)
    print("beside a 1 MHz pulse: 100000 points at k * 0.1 us over 10 ms, largest difference to the source %.2g V"
          % worst)


def test():
    r = run(NETLIST, "step_scopes")
    solution = {row[0]: row[1] for row in read_wrdata(r.path("mid.dat"))}

    head, rows = read_raw(r.path("mid.raw"))
    check(head == raw_header("mid.raw", "vscope_step", len(rows)), "vscope_step header: %r" % head)
    # The last sample time, 20 us, is the end of the run: no later time point
    # confirms it, so 20 of the 21 points are in the file.
    check(len(rows) == 20, "vscope_step wrote %d lines, expected 20" % len(rows))
    worst = 0.0
    for k, (index, time, value) in enumerate(rows):
        check(index == k, "index %d on line %d" % (index, k))
        # times are written with 16 digits: compare them as written
        t = k * 1e-6
        # (on Windows within a unit of the 16th digit: ngspice reads tstep a few ulp high)
        check(host_equal(time, float("%.15e" % t), rel=2e-15), "point %d at %r, expected k * tstep = %r" % (k, time, t))
        check(time in solution, "no time point of ngspice at %r" % time)
        want = solution[time]
        err = abs(value - want) / max(abs(want), 1e-12)
        worst = max(worst, err)
        check(err <= 1e-9, "point %d at %g: %r, ngspice's solution %r" % (k, time, value, want))
    print("vscope_step: %d points, largest relative difference to ngspice's solution %.2g" % (len(rows), worst))

    head, rows = read_raw(r.path("clk.raw"))
    check(head == raw_header("clk.raw", "dscope_step", len(rows)), "dscope_step header: %r" % head)
    # The clock starts high and falls at 1.5 us, then toggles every 2 us; the
    # bridge's output follows 1 ns after the threshold crossing.
    states = []
    for k, (index, time, value) in enumerate(rows):
        check(index == k, "index %d on line %d" % (index, k))
        phase = (time - 1.5e-6) % 4e-6
        want = 1 if time < 1.5e-6 or phase >= 2e-6 else 0
        check(value == want, "dscope_step point %d at %g: %r, expected %d" % (k, time, value, want))
        states.append(int(value))
    # Its events come at their times, the end of the run included: 0 .. 20 us.
    check(len(rows) == 21, "dscope_step wrote %d lines, expected 21 (0 .. 20 us)" % len(rows))
    print("dscope_step: %d points, states %s" % (len(rows), "".join(map(str, states))))

    # A file that can't be opened is reported once, with the reason.
    want = "*** vscope_step error: can't open nodir/lost.raw: No such file or directory !"
    check(r.messages() == [("a3", want)], "messages: %r" % r.messages())
    print("a scope without its folder warned: %r" % want)

    if KORVEL:
        spectrum = read_spectrum(korvel([r.path("mid.raw")]))
        check(len(spectrum) == 17, "korvel: %d rows for 20 samples (m = 32)" % len(spectrum))
        print("korvel read the vscope_step file: %d rows" % len(spectrum))

    rejecting()
    interpolating()


main(test)
