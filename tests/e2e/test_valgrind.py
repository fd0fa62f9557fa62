# SPDX-License-Identifier: BSD-3-Clause
"""One ngspice run with every model of the library under valgrind: no error
that valgrind reports may have a frame in vostrane.cm."""
import os
import re

from e2e import WORK, Skip, check, main, run, valgrind_can_run
from every_model import PLAYBACK, netlist


def test():
    if not valgrind_can_run():
        raise Skip("valgrind can't start this host")
    folder = os.path.join(WORK, "valgrind")
    r = run(netlist(), "valgrind", valgrind=True, folder=folder, files={"play.raw": PLAYBACK})
    log = open(r.path("memcheck.log")).read()
    # An error record is a block of "==pid==" lines that ends with a blank one.
    blocks = re.split(r"\n==\d+== \n", log)
    ours = [b for b in blocks if "vostrane.cm" in b and re.search(r"Invalid|uninitialised|Mismatched|overlap|free", b)]
    summary = re.search(r"ERROR SUMMARY: (\d+) errors", log)
    print("valgrind: %s errors in all (ngspice's own included), %d with a frame in vostrane.cm"
          % (summary.group(1) if summary else "?", len(ours)))
    check(summary is not None, "valgrind did not finish:\n" + log[-2000:])
    check(not ours, "valgrind errors in vostrane.cm:\n" + "\n\n".join(ours[:3]))


main(test)
