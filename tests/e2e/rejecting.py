# SPDX-License-Identifier: BSD-3-Clause
"""What the end-to-end tests on circuits that make ngspice reject time points
share: a network that does it, the clocks and strobes they play from files,
and the number of rejected time points from ngspice's own statistics.

A diode with an LC tank, driven by a fast sine, beside the circuit under test
makes ngspice reject hundreds of time points in 20 us; so does a small RC on a
block's output. Each rejection makes ngspice retry earlier and, where an event
was handled in between, take it back and handle it again."""
import hashlib
import os
import re

from e2e import NGSPICE, RELEASE, VIA_LIBRARY, WORK, check, host_name, run

# ngspice's shared library before 42 (that of 34 to 41) mishandles a rejected
# time point: it backs its events up to a time after the rejected point rather
# than to the retry, so the edges it handled there stay handled while it
# retries before them, and it can lose the next events of a d_source (a clock
# skips cycles or stops). The program does it right, and so does the library
# from 42 on. No block can be exact in such a host, so the checks that rely on
# events taken back are not made where ngspice's own clock shows the fault
# (host_fault()), whatever the release.

# ngspice's own models only: a clock from a file through its node bridges
# into 10 ohm + 10 pF, which makes it reject time points at the clock's
# edges, and the clock's events as ngspice lists them.
FAULT_CLOCK = "0 1s\n" + "".join("%.12g %ds\n" % (k * 0.5e-6, k % 2 == 0) for k in range(1, 801))
FAULT_STOP = 0.4e-3
FAULT_NETLIST = """ngspice's own clock beside a load that makes it reject time points
aclk [clk] clksrc
.model clksrc d_source(input_file="clk.txt")
adr clk NULL r bit_to_real
.model bit_to_real d_to_real(zero=0 one=1 delay=1e-12)
adac r out real_to_dac
.model real_to_dac real_to_v(transition_time=1e-12)
rl out cl 10
cl cl 0 10p
.tran 1u %g 0 0.95u
.control
run
eprint clk > clk.events
rusage all
quit
.endc
.end
""" % FAULT_STOP


def changes_of(lines):
    """[(time, state)] of the state changes in "time state" lines (a d_source
    file or eprint's listing): repeats of a state, and the entries that 35 to
    39.3 list again for events they handed over again (at or before the time
    of the last entry), dropped."""
    out = []
    for line in lines:
        m = re.match(r"\s*([-+0-9.eE]+)\s+([01])s\s*$", line)
        if not m:
            continue
        t, state = float(m.group(1)), int(m.group(2))
        if not out or (t > out[-1][0] and state != out[-1][1]):
            out.append((t, state))
    return out


def measure_host_fault():
    """Runs ngspice's own clock under rejected time points in the host at
    hand: (whether it lost or added changes, changes seen, changes in the
    file up to the stop)."""
    r = run(FAULT_NETLIST, "host_fault", folder=os.path.join(WORK, "host_fault"), files={"clk.txt": FAULT_CLOCK})
    expected = [c for c in changes_of(FAULT_CLOCK.splitlines()) if c[0] <= FAULT_STOP * (1 + 1e-9)]
    with open(r.path("clk.events")) as f:
        seen = changes_of(f)
    check(len(seen) >= 2, "ngspice listed no events of its own clock:\n%s" % r.log[-2000:])
    same = len(seen) == len(expected) and all(abs(a[0] - b[0]) <= 1e-12 and a[1] == b[1]
                                              for a, b in zip(seen, expected))
    return not same, len(seen), len(expected), rejected(r.log)


_fault = None


def host_fault():
    """Whether the host at hand shows the fault, measured once per host and
    kept beside the tests' folders, so that every test asks the host itself."""
    global _fault
    if _fault is not None:
        return _fault
    key = "%s %s %s %s" % (RELEASE, VIA_LIBRARY, host_name(), NGSPICE)
    lib = os.environ.get("VOSTRANE_LIBNGSPICE", "")
    if VIA_LIBRARY and os.path.exists(lib):
        key += " %d" % os.stat(lib).st_mtime_ns
    cache = os.path.join(os.path.dirname(os.path.abspath(WORK)),
                         "host_fault-%s.txt" % hashlib.sha1(key.encode()).hexdigest()[:16])
    try:
        with open(cache) as f:
            shown, seen, expected, rejects = f.read().split()
            _fault = (shown == "1", int(seen), int(expected), int(rejects))
    except (OSError, ValueError):
        _fault = measure_host_fault()
        tmp = "%s.%d" % (cache, os.getpid())
        with open(tmp, "w") as f:
            f.write("%d %d %d %d\n" % (int(_fault[0]), _fault[1], _fault[2], _fault[3]))
        os.replace(tmp, cache)
    return _fault


def events_taken_back(what):
    """Whether the host takes events back when it rejects a time point;
    says so where it does not."""
    shown, seen, expected, _ = host_fault()
    if shown:
        print("%s beside rejected time points: not checked in %s, which does not take events back when it "
              "rejects a time point (ngspice's own clock there: %d changes of %d)" % (what, host_name(), seen, expected))
    return not shown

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
