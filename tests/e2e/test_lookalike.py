# SPDX-License-Identifier: BSD-3-Clause
"""A spinit that loads none of ngspice's own code models, with them loaded
after vostrane.cm by .spiceinit: at load the library sees only the record
sizes and texts, which 34, 35-39.3 and 41 built without OSDI share, and its
binding is settled by ngspice's core table at the first call of a model. The
library that knows every release gives quant2lsh's decisions in every host.
The build that knows 34 only runs in the releases that are 34's host, is
refused at load where the sizes differ, and elsewhere (38, 39.3, 41 without
OSDI) is refused at the first call with one line, after which its models do
nothing: quant2lsh drives no change, no wrong decision."""
import os
import re

import e2e
from e2e import RELEASE, check, main, run
from rejecting import changes_of
from test_refusal import SAME_AS_34

# falling edges at 1 .. 4 us; the input is +0.5 at 1 and 3 us, -0.5 at 2 and 4 us
CLOCK = "0 1s\n" + "".join("%de-6 0s\n%d.5e-6 1s\n" % (n, n) for n in range(1, 5))
NETLIST = """quant2lsh with ngspice's code models loaded after vostrane.cm
vin in 0 pwl(0 0.5 1.7u 0.5 1.8u -0.5 2.7u -0.5 2.8u 0.5 3.7u 0.5 3.8u -0.5)
aclk [clk] clksrc
.model clksrc d_source(input_file="clk.txt")
a1 in clk q quant
.model quant quant2lsh(t_rise=20n t_fall=50n)
.tran 10n 4.5u
.control
run
eprint q > q.events
quit
.endc
.end
"""
DECISIONS = [(1e-6 + 20e-9, 1), (2e-6 + 50e-9, 0), (3e-6 + 20e-9, 1), (4e-6 + 50e-9, 0)]
# The releases whose sizes and texts at load are 34's.
LIKE_34_AT_LOAD = SAME_AS_34 | {"38", "39.3", "", "41-noosdi"}


def without_code_models(work):
    """A copy of the host's spinit without its codemodel lines, in a folder
    of ngspice's files of its own; the lines, to load them after ours."""
    lib_dir = os.environ.get("SPICE_LIB_DIR", "/usr/share/ngspice")
    with open(os.path.join(lib_dir, "scripts", "spinit")) as f:
        spinit = f.read().splitlines()
    models = [l.strip() for l in spinit if re.match(r"\s*codemodel\s", l)]
    check(models, "the host's spinit loads no code models")
    share = os.path.join(os.path.abspath(work), "share")
    os.makedirs(os.path.join(share, "scripts"), exist_ok=True)
    with open(os.path.join(share, "scripts", "spinit"), "w") as f:
        f.write("\n".join(l for l in spinit if not re.match(r"\s*codemodel\s", l)) + "\n")
    return share, models


def decisions(r):
    with open(r.path("q.events")) as f:
        return [c for c in changes_of(f) if c[0] > 0]


def test():
    if e2e.WINDOWS:
        raise e2e.Skip("the look-alike (41 without OSDI) is a Linux build; no Windows release known looks alike")
    from e2e import WORK
    share, models = without_code_models(os.path.join(WORK, "lib"))
    options = dict(files={"clk.txt": CLOCK}, spiceinit=models, env={"SPICE_LIB_DIR": share})
    full = run(NETLIST, "known", **options)
    got = decisions(full)
    check("vostrane.cm:" not in full.log, "the full library said: %s" % full.log[-2000:])
    check(len(got) == len(DECISIONS) and all(abs(a[0] - b[0]) < 1e-12 and a[1] == b[1] for a, b in zip(got, DECISIONS)),
          "quant2lsh's decisions %s, expected %s" % (got, DECISIONS))
    print("the full library: quant2lsh decides at every edge %s" % got)

    one = run(NETLIST, "one_host", cm=os.environ["VOSTRANE_CM_34"], may_fail=True, **options)
    lines = [l for l in one.log.splitlines() if l.startswith("vostrane.cm:")]
    if RELEASE in SAME_AS_34:
        check(one.status == 0 and not lines and decisions(one) == got, "ngspice %s: %s" % (RELEASE, one.log[-2000:]))
        print("ngspice %s: the build that knows 34 only decides alike" % RELEASE)
        return
    check(len(lines) == 1, "refusal lines: %r\n%s" % (lines, one.log[-2000:]))
    if RELEASE in LIKE_34_AT_LOAD:
        check(lines[0].endswith("is not a host this library knows (it knows ngspice 34); its models do nothing")
              and "a core table with its streams at slot" in lines[0], "refusal: %r" % lines)
        check(decisions(one) == [], "quant2lsh drove %s after the refusal" % decisions(one))
        # the same line through ngspice's own output, for a front end that
        # shows none of the process's standard error (KiCad's console)
        said = [t for _, t in one.messages() if t.startswith("*** ")]
        check(said == ["*** %s !" % lines[0]], "through the host: %r" % said)
        print("refused at the first call (status %d), no decision driven: %s" % (one.status, lines[0]))
    else:
        check(one.status == 1 and lines[0].endswith("its models are not defined"), "refusal: %r" % lines)
        print("refused at load: %s" % lines[0])


main(test)
