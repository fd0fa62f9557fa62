# SPDX-License-Identifier: BSD-3-Clause
"""A strobe or clock that passes through the unknown state, in ngspice: a
1 MHz sine through adc_bridge at its default thresholds (1 V and 2 V) is
unknown between them, so no change of it is an edge. The triggered scopes
write no line and the clocked blocks hold their initial output, as designed,
but each instance says so once, naming the cure; with in_low = in_high the
same sine gives 20 edges in 20 us."""
import re

from e2e import check, main, read_raw, read_wrdata, run

NETLIST = """clocks through the unknown state
vs s 0 sin(1.5 1.5 1meg 0 0 90)
abr [s] [clk] adc
.model adc adc_bridge(%s)
vin in 0 dc 0.1
a1 %%vd(in 0) clk vt
.model vt vscope_trig(pos_edge=1 nsamp=100 fname="vt.raw")
a2 clk clk dt
.model dt dscope_trig(pos_edge=0 nsamp=100 fname="dt.raw")
a3 in clk zl zlm
.model zlm zinteg2lim(pos_edge=1 out_min=-5 out_max=5)
a4 in clk zs zsm
.model zsm zinteg2sc(pos_edge=1)
a5 in clk q quant
.model quant quant2lsh(pos_edge=1)
.tran 10n 20u
.control
option numdgt=15
set wr_singlescale
run
wrdata out.dat v(zl) v(zs)
eprint q
quit
.endc
.end
"""

NOTE = re.compile(r"\*\*\* (\w+) error: (strb|clk) went from (low|high) through an unknown state to (low|high) at "
                  r"([0-9.e+-]+) s, which is no edge; drive it with exact levels \(adc_bridge with in_low = in_high\) !")


def test():
    r = run(NETLIST % "", "unknown_state")
    lines = {name: read_raw(r.path(name + ".raw"))[1] for name in ("vt", "dt")}
    check(lines == {"vt": [], "dt": []}, "lines through the unknown state: %r" % lines)
    outputs = {v for row in read_wrdata(r.path("out.dat")) for v in row[1:]}
    check(outputs == {0.0}, "integrators left out_ic: %r" % sorted(outputs))
    notes = {}
    for instance, text in r.messages():
        m = NOTE.fullmatch(text)
        check(m, "%s said %r" % (instance, text))
        check(instance not in notes, "%s said it twice" % instance)
        notes[instance] = m.groups()
    want = {"a1": ("vscope_trig", "strb", "low", "high"), "a2": ("dscope_trig", "strb", "high", "low"),
            "a3": ("zinteg2lim", "clk", "low", "high"), "a4": ("zinteg2sc", "clk", "low", "high"),
            "a5": ("quant2lsh", "clk", "low", "high")}
    check({i: n[:4] for i, n in notes.items()} == want, "notes: %r" % notes)
    for instance, n in sorted(notes.items()):
        print("%s (%s) said once, at %s s: %s went from %s through an unknown state to %s"
              % (instance, n[0], n[4], n[1], n[2], n[3]))
    print("through the unknown state: no line, out_ic held, one note per instance")

    r = run(NETLIST % "in_low=1.5 in_high=1.5", "exact_levels")
    vt, dt = (read_raw(r.path(name + ".raw"))[1] for name in ("vt", "dt"))
    check(len(vt) == 20 and len(dt) == 20, "exact levels: %d rising and %d falling edges, expected 20 each"
          % (len(vt), len(dt)))
    check(r.messages() == [], "exact levels: messages %r" % r.messages())
    print("with in_low = in_high: 20 rising and 20 falling edges in 20 us, no note")


main(test)
