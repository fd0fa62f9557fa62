# SPDX-License-Identifier: BSD-3-Clause
"""`.options klu` in ngspice: the library's matrix-binding entry points reach
the host's, so every model gives the results of the default solver (without
them ngspice 42 and later stop with "singular matrix"). Releases without KLU
ignore the option; both runs then use the default solver."""
from e2e import RELEASE, check, main, read_raw, read_wrdata, run
from every_model import PLAYBACK, netlist

KLU_RELEASES = {"42", "44.2", "45.2", "46", "47"}
SCOPES = ["vs.raw", "ds.raw", "vt.raw", "dt.raw"]


def close(a, b):
    return abs(a - b) <= 1e-9 * max(abs(a), abs(b)) + 1e-12


def test():
    sparse = run(netlist(), "sparse", files={"play.raw": PLAYBACK})
    klu = run(netlist(".options klu"), "klu", files={"play.raw": PLAYBACK})
    used = "Using KLU as Direct Linear Solver" in klu.log
    if RELEASE in KLU_RELEASES:
        check(used, "ngspice %s did not use KLU:\n%s" % (RELEASE, klu.log[-2000:]))
    worst = 0.0
    for name in SCOPES:
        a, b = read_raw(sparse.path(name))[1], read_raw(klu.path(name))[1]
        check(len(a) == len(b) and len(a) > 0, "%s: %d lines with the default solver, %d with KLU" % (name, len(a), len(b)))
        for ra, rb in zip(a, b):
            check(ra[0] == rb[0] and close(ra[1], rb[1]) and close(ra[2], rb[2]), "%s: %r against %r" % (name, ra, rb))
            worst = max(worst, abs(ra[2] - rb[2]))
    na, nb = read_wrdata(sparse.path("nodes.dat")), read_wrdata(klu.path("nodes.dat"))
    check(len(na) == len(nb), "%d time points with the default solver, %d with KLU" % (len(na), len(nb)))
    for ra, rb in zip(na, nb):
        check(all(close(x, y) for x, y in zip(ra, rb)), "nodes at %g s: %r against %r" % (ra[0], ra, rb))
        worst = max([worst] + [abs(x - y) for x, y in zip(ra, rb)])
    print("%s: %d time points, every model's output as with the default solver (largest difference %.2g)"
          % ("KLU" if used else "no KLU in this release, the default solver twice", len(na), worst))


main(test)
