# SPDX-License-Identifier: BSD-3-Clause
"""The check for the shared library's fault with rejected time points
(rejecting.host_fault()): ngspice's own clock from a file, through its node
bridges into 10 ohm + 10 pF. The program of every release lists each change of
the file, and so does the library from 42 on; libngspice 34 to 41 loses some
or stops. The checks that rely on events taken back follow what this shows in
the host at hand, so the check itself must tell the hosts apart as measured."""
from e2e import RELEASE, VIA_LIBRARY, check, host_name, main
from rejecting import measure_host_fault

# libngspice releases measured with the fault; every other host takes events back
FAULTY_LIBRARIES = {"34", "35", "36", "37", "38", "39.3", "40", "41", "41-noosdi"}


def test():
    shown, seen, expected, rejects = measure_host_fault()
    print("%s: ngspice's own clock gave %d of the file's %d changes, %d time points rejected: the fault is %s"
          % (host_name(), seen, expected, rejects, "shown" if shown else "not shown"))
    check(rejects >= 100, "the load made ngspice reject only %d time points" % rejects)
    if not VIA_LIBRARY:
        check(not shown, "the program of ngspice %s lost events of its own clock" % (RELEASE or "on the PATH"))
    elif RELEASE:
        check(shown == (RELEASE in FAULTY_LIBRARIES),
              "libngspice %s: the fault is %s, measured %s" % (RELEASE, "shown" if shown else "not shown",
                                                               "with it" if RELEASE in FAULTY_LIBRARIES else "without"))


main(test)
