# SPDX-License-Identifier: BSD-3-Clause
"""zinteg2sc in ngspice: on a single rising clock edge at exactly 1e-6 s the
output steps to the values of its update law (slewing then settling, linear
settling, slewing throughout), out_ic holds from the start to the edge, and
an AC analysis says 'analysis not supported' at every call. Beside a network
that makes ngspice reject time points, with an RC on the output, every time
point shows the output of the law applied once per edge up to its time."""
import math

from e2e import check, host_equal, main, read_wrdata, run
from rejecting import DIODE_LC, check_rejects, clock_file, events_taken_back

CLOCK = "0 0s\n1e-6 1s\n"

NETLIST = """zinteg2sc first edge
vhalf half 0 dc 0.5
vtenth tenth 0 dc 0.1
aclk [clk] clksrc
.model clksrc d_source(input_file="clk.txt")
a1 half clk o1 sc
.model sc zinteg2sc(pos_edge=1)
a2 half clk o2 scfast
.model scfast zinteg2sc(pos_edge=1 sr=1e9)
a3 half clk o3 scslow
.model scslow zinteg2sc(pos_edge=1 sr=1e5)
a4 tenth clk o4 sc
a5 half clk o5 scic
.model scic zinteg2sc(pos_edge=1 out_ic=-0.25 out_min=-2 out_max=2)
.tran 10n 2u
.control
option numdgt=15
set wr_singlescale
run
wrdata first_edge.dat v(o1) v(o2) v(o3) v(o4) v(o5)
quit
.endc
.end
"""

AC_NETLIST = """zinteg2sc in an AC analysis
vin in 0 dc 0.3 ac 1
aclk [clk] clksrc
.model clksrc d_source(input_file="clk.txt")
a1 in clk out sc
.model sc zinteg2sc
r1 out 0 1k
.control
ac lin 4 1k 4k
quit
.endc
.end
"""

# Input 0.5 or 0.1, first edge at 1e-6 s: settling time 5e-7 s, ideal step 0.5/1.002.
# out_ic -0.25 with input 0.5: the step from -0.25 slews and settles like the first.
CASES = [
    (1, "slewing, then settling", 0.0, 0.440818, 5e-7),
    (2, "linear settling (sr 1e9)", 0.0, 0.477438, 5e-7),
    (3, "slewing throughout (sr 1e5)", 0.0, 0.05, 1e-12),
    (4, "linear settling of input 0.1", 0.0, 0.0954876, 5e-8),
]


REJECTING = """zinteg2sc beside rejected time points
vin in 0 dc 0.1
aclk [clk] clksrc
.model clksrc d_source(input_file="clk.txt")
a1 in clk out sc
.model sc zinteg2sc(pos_edge=1)
r1 out n2 10
c1 n2 0 1n
%s.tran 10n 9.7u
.control
option numdgt=15
set wr_singlescale
run
wrdata steps.dat v(out)
rusage all
quit
.endc
.end
""" % DIODE_LC

# low from the start, rising at 1, 2, ... 9 us and falling 0.5 us after each
RISES = [k * 1e-6 for k in range(1, 10)]


def rejecting():
    if not events_taken_back("zinteg2sc"):
        return
    r = run(REJECTING, "zinteg2sc_rejecting", files={"clk.txt": clock_file(18, 1e-6, 0.5e-6, high_first=False)})
    check_rejects(r.log, 100, "zinteg2sc")
    after = [0.0]  # the output after edge k
    for k, te in enumerate(RISES):
        after.append(law(0.1, after[-1], RISES[k - 1] if k else 0.0, te))
    rows = read_wrdata(r.path("steps.dat"))
    for t, v in rows:
        want = after[sum(1 for te in RISES if te <= t)]
        check(abs(v - want) <= 1e-12, "at %.9g s: %r V, the law once per edge up to then gives %r V" % (t, v, want))
    print("zinteg2sc: %d time points on the law's staircase, %.9g V after 9 edges" % (len(rows), rows[-1][1]))


def law(x, y0, t0, t, k=1.0, g=1000.0, gbw=1e6, sr=1e6):
    """The update law before the limits, for the one case it is computed here."""
    d = (t - t0) * 0.5
    delta = x * (k / ((1 + 1 / g) + k / g)) + y0 * (1 / (k / (g + 1) + 1)) - y0
    s = math.copysign(1.0, delta)
    if abs(delta) / d > sr:
        return y0 + s * sr * d
    tau = 1 / (gbw * 6.283185307179586)
    if sr > abs(delta) / tau:
        return y0 + delta * (1 - math.exp(-d / tau))
    return (y0 + delta) - s * sr * tau * math.exp(-(d / tau - (abs(delta) / tau) / sr + 1))


def test():
    r = run(NETLIST, "zinteg2sc", files={"clk.txt": CLOCK})
    rows = read_wrdata(r.path("first_edge.dat"))
    check(any(row[0] < 1e-6 for row in rows) and any(row[0] > 1.05e-6 for row in rows), "no points around the edge")
    for column, what, before, after, tolerance in CASES:
        for row in rows:
            t, v = row[0], row[column]
            if t <= 1e-6:
                check(v == before, "%s: %r at %.4g s, before the edge" % (what, v, t))
            elif t > 1.05e-6:
                check(abs(v - after) <= tolerance, "%s: %r at %.4g s, expected %r" % (what, v, t, after))
        print("%s: %.7g after the edge at 1 us" % (what, rows[-1][column]))
    ic = [row[5] for row in rows if row[0] <= 1e-6]
    check(ic and all(host_equal(v, -0.25) for v in ic), "out_ic -0.25 not held until the edge: %r" % ic[:5])
    want = law(0.5, -0.25, 0.0, 1e-6)
    check(abs(rows[-1][5] - want) <= 1e-12, "out_ic -0.25: %r after the edge, expected %r" % (rows[-1][5], want))
    print("out_ic -0.25 until the edge, then %.7g" % rows[-1][5])

    r = run(AC_NETLIST, "zinteg2sc_ac", files={"clk.txt": CLOCK})
    said = r.log.count("*** zinteg2sc error: analysis not supported !")
    check(said == 4, "%d analysis-not-supported messages for 4 frequencies" % said)
    print("AC analysis: %d analysis-not-supported messages, one per frequency" % said)

    rejecting()


main(test)
