# SPDX-License-Identifier: BSD-3-Clause
"""quant2lsh in ngspice: after each sampling edge the output takes the decision
on the input held at the edge, t_rise after the edge for a 1 and t_fall for a
0; out_ic holds from the start; an AC analysis says 'analysis not supported'
at every call. ngspice's eprint lists the output's changes with their times.
On the node of a network that makes ngspice reject time points, clocked at odd
times, each decision is taken once, on ngspice's solution at the last time
point before its edge."""
from e2e import check, main, read_wrdata, run
from rejecting import DIODE_LC, before, check_rejects, clock_file, events_taken_back

# falling edges at 1 .. 6 us, rising edges halfway between
CLOCK = "0 1s\n" + "".join("%de-6 0s\n%d.5e-6 1s\n" % (n, n) for n in range(1, 7))
# the input: +0.5 around the falling edges at 1, 3, 5 us, -0.5 around 2, 4, 6 us;
# around the rising edges it is +0.5 at 1.5, 2.5, 4.5 us and -0.5 at 3.5, 5.5 us
PWL = "0 0.5 1.7u 0.5 1.8u -0.5 2.2u -0.5 2.3u 0.5 3.2u 0.5 3.3u -0.5 " \
      "4.2u -0.5 4.3u 0.5 5.2u 0.5 5.3u -0.5"

NETLIST = """quant2lsh decisions
vin in 0 pwl(%s)
aclk [clk] clksrc
.model clksrc d_source(input_file="clk.txt")
a1 in clk qf falling
.model falling quant2lsh(t_rise=20n t_fall=50n)
a2 in clk qr rising
.model rising quant2lsh(pos_edge=1 out_ic=1 inp_th=0.1 t_rise=30n t_fall=70n)
.tran 10n 6.5u
.control
run
eprint qf
eprint qr
quit
.endc
.end
""" % PWL

AC_NETLIST = """quant2lsh in an AC analysis
vin in 0 dc 0.3 ac 1
aclk [clk] clksrc
.model clksrc d_source(input_file="clk.txt")
a1 in clk q quant
.model quant quant2lsh
r1 in 0 1k
.control
ac lin 3 1k 3k
quit
.endc
.end
"""


REJECTING = """quant2lsh on a node where ngspice rejects time points
aclk [clk] clksrc
.model clksrc d_source(input_file="clk.txt")
a1 rj1 clk q quant
.model quant quant2lsh(inp_th=0 t_rise=20n t_fall=30n)
%s.tran 10n 10u
.control
option numdgt=15
set wr_singlescale
run
wrdata inp.dat v(rj1)
eprint q
rusage all
quit
.endc
.end
""" % DIODE_LC

# high from the start, changing every 0.193 us: falling at 0.193, 0.579, ... us
FALLS = [0.193e-6 * (2 * k + 1) for k in range(25)]


def rejecting():
    if not events_taken_back("quant2lsh"):
        return
    r = run(REJECTING, "quant2lsh_rejecting", files={"clk.txt": clock_file(50, 0.193e-6, 0.193e-6)})
    check_rejects(r.log, 100, "quant2lsh")
    rows = read_wrdata(r.path("inp.dat"))
    got = changes(r.log, "q")
    want = expected(FALLS, lambda t: before(rows, t)[1] > 0, 0, 20e-9, 30e-9)
    check(len(got) == len(want), "changes %r, expected %r" % (got, want))
    for (tg, sg), (tw, sw) in zip(got, want):
        check(sg == sw and abs(tg - tw) <= 1e-15 + 1e-9 * tw, "changes %r, expected %r" % (got, want))
    print("quant2lsh: %d edges, %d changes of the output, each the decision on the solution before its edge"
          % (len(FALLS), len(got) - 1))


def changes(log, node):
    """The (time, state) rows that eprint printed for `node`."""
    lines = log.splitlines()
    start = next(i for i, l in enumerate(lines) if l.strip() == node)
    rows = []
    for l in lines[start + 1:]:
        f = l.split()
        if not f:
            if rows:
                break
            continue
        if len(f) != 2 or f[1] not in ("0s", "1s", "Us"):
            break
        rows.append((float(f[0]), f[1][0]))
    return rows


def expected(edges, decide, out_ic, rise, fall):
    """Output changes: out_ic at 0, then each decision that differs from the
    output, t_rise or t_fall after its edge."""
    rows, state = [(0.0, str(out_ic))], str(out_ic)
    for t in edges:
        new = "1" if decide(t) else "0"
        if new != state:
            rows.append((t + (rise if new == "1" else fall), new))
            state = new
    return rows


def held(t):
    """The input at time t (only where it is flat)."""
    for t0, t1, v in [(0, 1.7e-6, 0.5), (1.8e-6, 2.2e-6, -0.5), (2.3e-6, 3.2e-6, 0.5),
                      (3.3e-6, 4.2e-6, -0.5), (4.3e-6, 5.2e-6, 0.5), (5.3e-6, 7e-6, -0.5)]:
        if t0 <= t <= t1:
            return v
    raise ValueError(t)


def test():
    r = run(NETLIST, "quant2lsh", files={"clk.txt": CLOCK})
    for node, edges, th, out_ic, rise, fall in [
            ("qf", [n * 1e-6 for n in range(1, 7)], 0.0, 0, 20e-9, 50e-9),
            ("qr", [(n + 0.5) * 1e-6 for n in range(1, 6)], 0.1, 1, 30e-9, 70e-9)]:
        got = changes(r.log, node)
        want = expected(edges, lambda t: held(t) > th, out_ic, rise, fall)
        check(len(got) == len(want), "%s: changes %r, expected %r" % (node, got, want))
        for (tg, sg), (tw, sw) in zip(got, want):
            check(sg == sw and abs(tg - tw) <= 1e-15 + 1e-9 * tw, "%s: changes %r, expected %r" % (node, got, want))
        print("%s: %s" % (node, ", ".join("%s at %.4g s" % (s, t) for t, s in got)))

    r = run(AC_NETLIST, "quant2lsh_ac", files={"clk.txt": CLOCK})
    said = r.log.count("*** quant2lsh error: analysis not supported !")
    check(said == 3, "%d analysis-not-supported messages for 3 frequencies" % said)
    print("AC analysis: %d analysis-not-supported messages, one per frequency" % said)

    rejecting()


main(test)
