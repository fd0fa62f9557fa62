"""What the end-to-end tests on circuits that make ngspice reject time points
share: a network that does it, the clocks and strobes they play from files,
and the number of rejected time points from ngspice's own statistics.

A diode with an LC tank, driven by a fast sine, beside the circuit under test
makes ngspice reject hundreds of time points in 20 us; so does a small RC on a
block's output. Each rejection makes ngspice retry earlier and, where an event
was handled in between, take it back and handle it again."""
import re

from e2e import RELEASE, VIA_LIBRARY, check

# ngspice's shared library before 42 (that of 34 and 39.3) mishandles a
# rejected time point: it backs its events up to a time after the rejected
# point rather than to the retry, so the edges it handled there stay handled
# while it retries before them, and it can lose the next events of a
# d_source (the example's clock stops). The program does it right, and so
# does the library from 42 on. No block can be exact in such a host, so the
# checks that rely on events taken back are not made there.
EVENTS_TAKEN_BACK = not (VIA_LIBRARY and RELEASE in ("34", "39.3"))


def events_taken_back(what):
    """Whether the host takes events back when it rejects a time point;
    says so where it does not."""
    if not EVENTS_TAKEN_BACK:
        print("%s beside rejected time points: not checked in libngspice %s, which does not take events back "
              "when it rejects a time point" % (what, RELEASE))
    return EVENTS_TAKEN_BACK

# Add to a netlist; its nodes and devices end in "rj". "rusage all" in the
# control section prints the statistics read by rejected().
DIODE_LC = """* ngspice rejects time points here: a diode and an LC tank, driven by a fast sine
vrj rj0 0 sin(0 2 3.3meg)
rrj rj0 rj1 50
lrj rj1 rj2 10u
drj rj2 0 drj
.model drj d
crj rj2 0 100p
"""


def rejected(log):
    """The rejected time points that ngspice counted ("rusage all")."""
    m = re.search(r"Rejected timepoints\s*=\s*(\d+)", log)
    check(m, "no statistics in ngspice's output (rusage all)")
    return int(m.group(1))


def check_rejects(log, at_least, what):
    n = rejected(log)
    check(n >= at_least, "%s: ngspice rejected %d time points, the test needs at least %d" % (what, n, at_least))
    print("%s: ngspice rejected %d time points" % (what, n))
    return n


def clock_file(changes, first, spacing, high_first=True):
    """A d_source file: a state from time 0 (high or low), then `changes`
    changes, the first at `first` seconds and one every `spacing` after it."""
    state = 1 if high_first else 0
    lines = ["0 %ds" % state]
    for k in range(changes):
        state = 1 - state
        lines.append("%.12g %ds" % (first + k * spacing, state))
    return "\n".join(lines) + "\n"


def before(rows, t):
    """The last row of ngspice's solution before time t."""
    earlier = [row for row in rows if row[0] < t]
    check(earlier, "no time point before %g" % t)
    return earlier[-1]


# The strobe toggles every 137 ns from low (rising at odd multiples, falling
# at even ones), a slower digital signal every 1.31 us from low; both from
# files, so their changes are events at odd times.
STROBE = clock_file(145, 137e-9, 137e-9, high_first=False)
SLOW = clock_file(15, 1.31e-6, 1.31e-6, high_first=False)


def slow_state(t):
    """The slower signal's state at time t (after its change at t)."""
    return int(t / 1.31e-6 + 1e-9) % 2


def strobe_circuit(title, scopes, stop="20u"):
    """A netlist with the strobe `strb`, the slower signal `slow`, the
    rejecting network and the scope lines `scopes` (a text), which writes
    ngspice's solution of v(rj1) into rj1.dat."""
    return """%s
astrb [strb] strbsrc
.model strbsrc d_source(input_file="strb.txt")
aslow [slow] slowsrc
.model slowsrc d_source(input_file="slow.txt")
%s%s.tran 10n %s
.control
option numdgt=15
set wr_singlescale
run
wrdata rj1.dat v(rj1)
rusage all
quit
.endc
.end
""" % (title, DIODE_LC, scopes, stop)


STROBE_FILES = {"strb.txt": STROBE, "slow.txt": SLOW}
