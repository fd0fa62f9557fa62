# SPDX-License-Identifier: BSD-3-Clause
"""vsource_file in ngspice: files written by vscope_step and dscope_step play
back as a staircase stepping at the files' times; recorded again with the same
step, a played vscope_step file comes out as it went in; a file that can't be
opened is reported and drives 0 V. A 0/1 staircase at odd times into an RC and
into a diode, which make ngspice reject time points, shows at every time point
the value of the file's last point at or before it."""
from e2e import check, main, raw_header, read_raw, read_wrdata, run
from rejecting import DIODE_LC, check_rejects

# A file name past 120 characters: the title line of its header is longer
# than a reader that takes lines in pieces of 127 characters can take whole.
LONG = "recorded_" + "x" * 120 + ".raw"

# The sample times k * 1e-6 are printed with 16 digits: some read back an ulp
# later or earlier than the scope's own, and ngspice merges the source's
# breakpoint and the scope's into one of them. Both models take their point
# all the same, over the whole 20 us.
RECORD = """record
v1 in 0 sin(0.3 1 130k)
r1 in mid 1k
c1 mid 0 1n
vck ck 0 pulse(1 0 1.5u 1n 1n 2u 4u)
abr [ck] [clk] adc
.model adc adc_bridge(in_low=0.4 in_high=0.6)
a1 %%vd(mid 0) vs
.model vs vscope_step(tstep=1e-6 nsamp=20 fname="%s")
a2 clk ds
.model ds dscope_step(tstep=1e-6 nsamp=20 fname="clk.raw")
.tran 1e-7 19.5u
.control
run
quit
.endc
.end
""" % LONG

PLAY = """play
a1 %%vd(n 0) src
.model src vsource_file(fname="%s")
rl n 0 1k
a2 %%vd(n 0) vs
.model vs vscope_step(tstep=1e-6 nsamp=20 fname="again.raw")
a3 %%vd(d 0) dsrc
.model dsrc vsource_file(fname="clk.raw")
rd d 0 1k
a4 %%vd(z 0) none
.model none vsource_file(fname="nosuch.raw")
rz z 0 1k
.tran 1e-7 19.5u
.control
option numdgt=15
set wr_singlescale
run
wrdata n.dat v(n) v(d) v(z)
quit
.endc
.end
""" % LONG


# 0, 1, 0, ... every 0.137 us, 145 points
STAIRS = "".join("%s\n" % l for l in raw_header("stairs.raw", "vscope_step", 146)) + "".join(
    "\t%d\t%.15e\t%.15e\n" % (k, k * 137e-9, k % 2) for k in range(146))

STAIRS_NETLIST = """vsource_file into an RC and a diode
a1 %%vd(s1 0) src
a2 %%vd(s2 0) src
.model src vsource_file(fname="stairs.raw")
r1 s1 n1 100
c1 n1 0 1n
r2 s2 n2 100
d2 n2 0 drj
%s.tran 10n 20u
.control
option numdgt=15
set wr_singlescale
run
wrdata stairs.dat v(s1) v(s2)
rusage all
quit
.endc
.end
""" % DIODE_LC


def stairs():
    r = run(STAIRS_NETLIST, "vsource_file_stairs", files={"stairs.raw": STAIRS})
    check_rejects(r.log, 100, "vsource_file")
    _, points = read_raw(r.path("stairs.raw"))
    rows = read_wrdata(r.path("stairs.dat"))
    for column, name in ((1, "RC load"), (2, "diode load")):
        early = [row[0] for row in rows if row[column] != staircase(points, row[0])]
        check(not early, "%s: %d of %d time points off the staircase, the first at %r"
              % (name, len(early), len(rows), early[:1]))
    for _, t, _ in points[1:]:
        check(any(same_time(u, t) for u, _, _ in rows), "no time point at %r" % t)
    print("vsource_file: %d time points on the staircase, into an RC and into a diode" % len(rows))


def same_time(a, b):
    return abs(a - b) <= 1e-15 * abs(b)


def staircase(rows, t):
    """The value of the last point of `rows` at or before t (the first point's before it)."""
    value = rows[0][2]
    for _, time, v in rows:
        if time <= t or same_time(t, time):
            value = v
    return value


def test():
    first = run(RECORD, "record")
    with open(first.path(LONG)) as f:
        recorded = f.read()
    with open(first.path("clk.raw")) as f:
        clock = f.read()
    head, rows = read_raw(first.path(LONG))
    check(len(rows) == 20 and head[0] == "Title: " + LONG, "vscope_step wrote %d lines" % len(rows))
    _, clk_rows = read_raw(first.path("clk.raw"))
    check(len(clk_rows) == 20, "dscope_step wrote %d lines" % len(clk_rows))

    second = run(PLAY, "play", files={LONG: recorded, "clk.raw": clock})
    solution = read_wrdata(second.path("n.dat"))  # one time column: t, v(n), v(d), v(z)
    times = [row[0] for row in solution]

    # Round trip: the same times, the same values.
    _, again = read_raw(second.path("again.raw"))
    check(len(again) == len(rows), "recorded again: %d lines of %d" % (len(again), len(rows)))
    for (i, t, v), (j, u, w) in zip(rows, again):
        check((i, t, v) == (j, u, w), "line %d: recorded %r at %r, again %r at %r" % (i, v, t, w, u))
    print("round trip: %d points at the same times with the same values" % len(again))

    # ngspice's solution is the staircase, with a time point at every point's time.
    for name, column, points in (("vscope_step", 1, rows), ("dscope_step", 2, clk_rows)):
        for _, t, _ in points[1:]:
            check(any(same_time(u, t) for u in times), "%s file: no time point at %r" % (name, t))
        worst = 0.0
        for row in solution:
            want = staircase(points, row[0])
            worst = max(worst, abs(row[column] - want))
            check(abs(row[column] - want) <= 1e-12 * max(1.0, abs(want)),
                  "%s file at %r: %r V, the file says %r" % (name, row[0], row[column], want))
        print("%s file played: %d time points, largest difference to the staircase %.2g V"
              % (name, len(solution), worst))
    levels = sorted({row[2] for row in solution})
    check(levels == [0.0, 1.0], "dscope_step file played as %r V" % levels)

    check(all(row[3] == 0.0 for row in solution), "a source without a file drives %r V"
          % sorted({row[3] for row in solution}))
    seen = [l for l in second.log.splitlines() if "nosuch.raw" in l]
    check(seen == ["*** vsource_file error: can't open nosuch.raw: No such file or directory: the source drives 0 V !"],
          "warnings: %r" % seen)
    print("missing file: one warning, 0 V")

    stairs()


main(test)
