# SPDX-License-Identifier: BSD-3-Clause
"""zinteg2lim in ngspice: a constant input of 0.3 steps the output by 0.3 at
each falling clock edge up to the limit 1.0, out_ic holds from the start to the
first edge, and an AC analysis says 'analysis not supported' at every call.
Beside a network that makes ngspice reject time points, with an RC and a diode
on the outputs, 20 edges of 0.1 V still make 2.0 V, one step per edge, and no
time point shows a step before its edge."""
from e2e import check, main, read_wrdata, run
from rejecting import DIODE_LC, check_rejects, clock_file, events_taken_back

# d_source clock: high from the start, falling at 1, 2, ... 6 us, rising halfway between
CLOCK = "0 1s\n" + "".join("%de-6 0s\n%d.5e-6 1s\n" % (n, n) for n in range(1, 7))

NETLIST = """zinteg2lim steps
vin in 0 dc 0.3
vneg inn 0 dc -0.3
aclk [clk] clksrc
.model clksrc d_source(input_file="clk.txt")
a1 in clk out zl
.model zl zinteg2lim
a2 in clk outic zlic
.model zlic zinteg2lim(out_ic=0.2)
a3 inn clk outneg zl
.tran 10n 6.5u
.control
option numdgt=15
set wr_singlescale
run
wrdata steps.dat v(out) v(outic) v(outneg)
quit
.endc
.end
"""

AC_NETLIST = """zinteg2lim in an AC analysis
vin in 0 dc 0.3 ac 1
aclk [clk] clksrc
.model clksrc d_source(input_file="clk.txt")
a1 in clk out zl
.model zl zinteg2lim
r1 out 0 1k
.control
ac lin 7 1k 7k
print v(out)
quit
.endc
.end
"""


REJECTING = """zinteg2lim beside rejected time points
vin in 0 dc 0.1
aclk [clk] clksrc
.model clksrc d_source(input_file="clk.txt")
a1 in clk out zl
.model zl zinteg2lim(out_min=-5 out_max=5)
r1 out n2 10
c1 n2 0 1n
a2 in clk outd zl
d1 outd n3 drj
c3 n3 0 1n
r3 n3 0 1k
%s.tran 10n 21u
.control
option numdgt=15
set wr_singlescale
run
wrdata steps.dat v(out) v(outd)
rusage all
quit
.endc
.end
""" % DIODE_LC

# falling at 1, 2, ... 20 us, rising 0.5 us after each fall
EDGES = [k * 1e-6 for k in range(1, 21)]


def rejecting():
    if not events_taken_back("zinteg2lim"):
        return
    r = run(REJECTING, "zinteg2lim_rejecting", files={"clk.txt": clock_file(40, 1e-6, 0.5e-6)})
    check_rejects(r.log, 100, "zinteg2lim")
    rows = read_wrdata(r.path("steps.dat"))
    for column, name in ((1, "RC load"), (2, "diode load")):
        for row in rows:
            t, v = row[0], row[column]
            want = 0.1 * sum(1 for te in EDGES if te <= t)
            check(abs(v - want) <= 1e-12, "%s at %.9g s: %r V, %d edges passed: %r V"
                  % (name, t, v, round(want / 0.1), want))
        print("%s: %.12g V after 20 edges of 0.1 V, every time point on the staircase" % (name, rows[-1][column]))


def staircase(rows, column, before, after, name):
    """Checks the output between the edges: `before` until the first edge at
    1 us, after[n] from just after edge n + 1 to the next edge."""
    seen = set()
    for row in rows:
        t, v = row[0], row[column]
        if t < 1e-6:
            want, k = before, -1
        else:
            k = int(t * 1e6 + 1e-9) - 1       # edges passed, counting from 0
            if t - (k + 1) * 1e-6 < 50e-9:    # the output follows at the next point
                continue
            want = after[min(k, len(after) - 1)]
        check(abs(v - want) <= 1e-12, "%s at %.4g s: %r, expected %r" % (name, t, v, want))
        seen.add(k)
    check(seen == set(range(-1, 6)), "%s: no time point between some edges (%s)" % (name, sorted(seen)))
    print("%s: %r before the first edge, then %s" % (name, before, ", ".join("%.15g" % a for a in after)))


def test():
    r = run(NETLIST, "zinteg2lim", files={"clk.txt": CLOCK})
    rows = read_wrdata(r.path("steps.dat"))
    staircase(rows, 1, 0.0, [0.3, 0.6, 0.9, 1.0, 1.0, 1.0], "input 0.3")
    staircase(rows, 2, 0.2, [0.5, 0.8, 1.0, 1.0, 1.0, 1.0], "input 0.3, out_ic 0.2")
    staircase(rows, 3, 0.0, [-0.3, -0.6, -0.9, -1.0, -1.0, -1.0], "input -0.3")
    check("error" not in r.log.lower().replace("zinteg2lim error", ""), "ngspice reported an error:\n" + r.log)

    r = run(AC_NETLIST, "zinteg2lim_ac", files={"clk.txt": CLOCK})
    said = r.log.count("*** zinteg2lim error: analysis not supported !")
    check(said == 7, "%d analysis-not-supported messages for 7 frequencies" % said)
    print("AC analysis: %d analysis-not-supported messages, one per frequency" % said)

    rejecting()


main(test)
