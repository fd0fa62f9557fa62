# SPDX-License-Identifier: BSD-3-Clause
"""A host the library doesn't know is refused cleanly: a build of vostrane.cm
that knows ngspice 34 only runs in 34 and in the releases that are the same
host in every record and core slot (35, 36, 37), and every other release
refuses it with one line on standard error, after which a netlist that uses
one of its models stops with ngspice's own message and status 1, no crash.
The library that knows every release runs the same netlist in the same host."""
import os

import e2e
from e2e import RELEASE, check, main, run

NETLIST = """refused
vin in 0 0.1
vck ck 0 pulse(0 1 0.5u 1n 1n 0.5u 1u)
abr [ck] [clk] adc
.model adc adc_bridge(in_low=0.5 in_high=0.5)
a1 in clk out zl
.model zl zinteg2lim
r1 out 0 1k
.tran 0.1u 3.2u
.control
run
print v(out)[length(v(out))-1]
quit
.endc
.end
"""

LINE = "vostrane.cm: ngspice with "
TAIL = " is not a host this library knows (it knows ngspice 34); its models are not defined"
SAME_AS_34 = {"34", "35", "36", "37"}


def test():
    if not os.environ.get("VOSTRANE_CM_34"):
        raise e2e.Skip("no build of the library that knows 34 only")
    known = run(NETLIST, "known")
    check("= 3.000000e-01" in known.log, "the full library: %s" % known.log[-1000:])
    r = run(NETLIST, "one_host", cm=os.environ["VOSTRANE_CM_34"], may_fail=True)
    lines = [l for l in r.log.splitlines() if l.startswith("vostrane.cm:")]
    if RELEASE in SAME_AS_34:
        check(r.status == 0 and not lines and "= 3.000000e-01" in r.log,
              "ngspice %s runs it: %s" % (RELEASE, r.log[-1000:]))
        print("ngspice %s: the build that knows 34 only runs the netlist" % RELEASE)
        return
    check(r.status == 1, "ngspice exited %d (1 expected):\n%s" % (r.status, r.log[-2000:]))
    check(len(lines) == 1 and lines[0].startswith(LINE) and lines[0].endswith(TAIL), "refusal: %r" % lines)
    check("unable to find definition of model zl" in r.log, "ngspice's own message:\n%s" % r.log[-2000:])
    print("refused with status %d: %s" % (r.status, lines[0]))


main(test)
