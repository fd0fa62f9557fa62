# SPDX-License-Identifier: BSD-3-Clause
"""vscope_trig and dscope_trig in ngspice: one values line per selected strobe
edge, at the edge's time, holding ngspice's own solution at the last time point
before the edge; nsamp caps the count; a strobe that starts in its selected
state gives no line at the start; a file that can't be opened is reported.
Beside a network that makes ngspice reject time points, with a strobe toggling
at odd times, each selected edge gives exactly one line, in time order, with
ngspice's solution at the last time point before it."""
from e2e import RELEASE, check, main, read_raw, read_wrdata, run
from rejecting import STROBE_FILES, before, check_rejects, events_taken_back, strobe_circuit
from rejecting import slow_state as slow_file_state

# clk starts high, falls at 1.5 us + 4 us k and rises at 3.501 us + 4 us k;
# clkb is its complement and starts low. slow toggles every 8 us, between the
# clock's edges. Each bridge switches 1 ns after its input crosses the
# threshold, so the digital edges lie 1.6 to 2 ns after the start of each
# 1 ns analog transition.
NETLIST = """triggered scopes
v1 in 0 sin(0.1 1 130k)
r1 in mid 1k
c1 mid 0 1n
vck ck 0 pulse(1 0 1.5u 1n 1n 2u 4u)
vckb ckb 0 pulse(0 1 1.5u 1n 1n 2u 4u)
vsl sl 0 pulse(0 1 0.5u 1n 1n 8u 16u)
abr [ck ckb sl] [clk clkb slow] adc
.model adc adc_bridge(in_low=0.4 in_high=0.6)
a1 %vd(mid 0) clk rise
.model rise vscope_trig(pos_edge=1 nsamp=100 fname="rise.raw")
a2 %vd(mid 0) clk fall
.model fall vscope_trig(pos_edge=0 nsamp=100 fname="fall.raw")
a3 %vd(mid 0) clk cap
.model cap vscope_trig(pos_edge=1 nsamp=3 fname="cap.raw")
a4 %vd(mid 0) clkb fallb
.model fallb vscope_trig(pos_edge=0 nsamp=100 fname="fallb.raw")
a5 slow clk dig
.model dig dscope_trig(pos_edge=1 nsamp=100 fname="dig.raw")
a6 %vd(mid 0) clk lost
.model lost vscope_trig(pos_edge=1 nsamp=100 fname="nodir/lost.raw")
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

STOP = 20e-6
FALLS = [1.5e-6 + 4e-6 * k for k in range(5)]
RISES = [3.501e-6 + 4e-6 * k for k in range(5)]
# ngspice 40 to 42 drop a pulse source's breakpoint at its corner when it
# falls too close to the current time, so a bridged edge may come up to 12 ns
# late there (fixed in 43).
LATE = 12e-9 if RELEASE in ("40", "41", "41-noosdi", "42") else 0.0


REJECTING = strobe_circuit("triggered scopes beside rejected time points", """a1 %vd(rj1 0) strb vtr
.model vtr vscope_trig(pos_edge=1 nsamp=200 fname="vt.raw")
a2 slow strb dtr
.model dtr dscope_trig(pos_edge=0 nsamp=200 fname="dt.raw")
""")


def rejecting():
    if not events_taken_back("the triggered scopes"):
        return
    r = run(REJECTING, "trig_scopes_rejecting", files=STROBE_FILES)
    check_rejects(r.log, 100, "triggered scopes")
    solution = read_wrdata(r.path("rj1.dat"))
    rises = [137e-9 * k for k in range(1, 146, 2)]
    falls = [137e-9 * k for k in range(2, 146, 2)]
    _, vt = read_raw(r.path("vt.raw"))
    _, dt = read_raw(r.path("dt.raw"))
    for rows, edges, name in ((vt, rises, "vscope_trig"), (dt, falls, "dscope_trig")):
        check(len(rows) == len(edges), "%s: %d lines for %d edges" % (name, len(rows), len(edges)))
        for k, ((index, t, _), te) in enumerate(zip(rows, edges)):
            check(index == k and abs(t - te) <= 1e-15, "%s: line %d is point %d at %r, the edge is at %r"
                  % (name, k, index, t, te))
    for _, t, v in vt:
        want = before(solution, t)[1]
        check(abs(v - want) <= 1e-12 * max(1.0, abs(want)), "vscope_trig at %r: %r, ngspice's solution before the "
              "edge %r" % (t, v, want))
    for _, t, v in dt:
        check(v == slow_file_state(t), "dscope_trig at %r: %r" % (t, v))
    print("vscope_trig: %d lines, one per rising edge, each ngspice's solution before it; dscope_trig: %d lines"
          % (len(vt), len(dt)))


def slow_state(t):
    return 1 if (t - 0.5e-6) % 16e-6 < 8e-6 else 0


def check_edges(rows, starts, what):
    check(len(rows) == len(starts), "%s: %d lines for %d edges" % (what, len(rows), len(starts)))
    for k, ((index, time, _), start) in enumerate(zip(rows, starts)):
        check(index == k, "%s: index %d on line %d" % (what, index, k))
        check(start + 1.5e-9 <= time <= start + 2.5e-9 + LATE,
              "%s: line %d at %.9g s, the edge begins at %.9g s" % (what, k, time, start))


def test():
    r = run(NETLIST, "trig_scopes")
    solution = read_wrdata(r.path("mid.dat"))

    def before(t):
        """ngspice's solution at its last time point before t."""
        earlier = [row for row in solution if row[0] < t]
        return earlier[-1]

    files = {}
    for name, points in [("rise", 100), ("fall", 100), ("cap", 3), ("fallb", 100), ("dig", 100)]:
        head, rows = read_raw(r.path(name + ".raw"))
        check(head[0] == "Title: %s.raw" % name and head[6] == "No. Points: %-10d" % len(rows) and len(rows) <= points,
              "%s header: %r" % (name, head))
        files[name] = rows

    # clk starts high: its first rising edge is the one at 3.5 us, none at 0.
    check_edges(files["rise"], RISES, "vscope_trig pos_edge=1")
    check_edges(files["fall"], FALLS, "vscope_trig pos_edge=0")
    # clkb starts low: its falling edges are clk's rising ones.
    check_edges(files["fallb"], RISES, "vscope_trig pos_edge=0 on a strobe that starts low")
    check(files["cap"] == files["rise"][:3], "nsamp=3: %r" % files["cap"])

    worst = 0.0
    for name in ("rise", "fall", "fallb"):
        for index, time, value in files[name]:
            t_before, want = before(time)
            err = abs(value - want) / max(abs(want), 1e-12)
            worst = max(worst, err)
            check(err <= 1e-12, "%s line %d at %.9g s: %r, ngspice's solution at %.9g s is %r"
                  % (name, index, time, value, t_before, want))
    print("vscope_trig: %d rising and %d falling edges in 20 us, largest relative difference to the "
          "solution before the edge %.2g" % (len(files["rise"]), len(files["fall"]), worst))
    print("vscope_trig: edges at %s us" % ", ".join("%.4f" % (t * 1e6) for _, t, _ in files["rise"]))

    check_edges(files["dig"], RISES, "dscope_trig pos_edge=1")
    for index, time, value in files["dig"]:
        check(value == slow_state(time), "dscope_trig line %d at %.9g s: %r" % (index, time, value))
    print("dscope_trig: states %s" % "".join("%d" % v for _, _, v in files["dig"]))

    # One warning, with the reason.
    msg = "*** vscope_trig error: can't open nodir/lost.raw: No such file or directory !"
    seen = [m for m in r.log.splitlines() if "nodir/lost.raw" in m]
    check(seen == [msg], "warnings of the scope without a folder: %r" % seen)

    rejecting()


main(test)
