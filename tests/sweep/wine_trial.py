# SPDX-License-Identifier: BSD-3-Clause
"""By hand (not in CI: some 10 s of wine's start a point, and a prefix of
700 MB): the sweep on this machine driving ngspice built for 64-bit Windows
under wine, as the sweep's local back end drives it on Windows: every point
one ngspice.exe, all cores at a time, its .spiceinit in the ANSI code page; the CSV, the summary and the plot; a
netlist with CRLF line ends in a folder whose name has a blank and a letter
beyond ASCII; and a sweep killed outright while its ngspice.exe runs, which
-c names, then resumes. The netlist uses ngspice's own models only (the
library for Windows is built apart), so the Linux build's vostrane.cm that
-b gives is refused by ngspice.exe, which goes on without it.

    python3 tests/sweep/wine_trial.py [RELEASE]     (default 45.2)

Unpacks ../shared/hosts/windows/ngspice-RELEASE-win64.tar.xz into
VOSTRANE_SWEEP_WINE (default ~/.cache/vostrane/sweep-wine) once, with a
WINEPREFIX of its own there; BUILD names the Linux build (default build/)."""
import os
import re
import signal
import subprocess
import sys
import time

from helpers import BUILD, ROOT, check, folder, main, process_in, read_csv, run, wait_for_end

RELEASE = sys.argv[1] if len(sys.argv) > 1 else "45.2"
CACHE = os.environ.get("VOSTRANE_SWEEP_WINE", os.path.expanduser("~/.cache/vostrane/sweep-wine"))
TARBALL = os.path.join(ROOT, "..", "shared", "hosts", "windows", "ngspice-%s-win64.tar.xz" % RELEASE)
SWEEP = [sys.executable, os.path.join(ROOT, "scripts", "sweep.py")]
NETLIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tone_native.cir")


def ngspice_exe():
    tree = os.path.join(CACHE, "opt", "ngspice-win64-%s" % RELEASE)
    if not os.path.isdir(tree):
        os.makedirs(CACHE, exist_ok=True)
        run(["tar", "-C", CACHE, "-xJf", TARBALL])
        spinit = os.path.join(tree, "share", "ngspice", "scripts", "spinit")
        with open(spinit) as f:
            text = f.read()
        with open(spinit, "w") as f:
            f.write(text.replace("Z:/opt/ngspice-win64-%s" % RELEASE, "Z:" + tree))
    return os.path.join(tree, "bin", "ngspice.exe")


def test():
    exe = ngspice_exe()
    env = dict(os.environ, WINEPREFIX=os.path.join(CACHE, "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    run(["wine", "cmd", "/c", "exit"], env=env)     # the prefix, at its first use
    subprocess.run(["wineserver", "-p"], env=env)   # one wineserver for the whole trial
    try:
        where = folder("wine")
        # a Windows user's netlist: CRLF line ends, in a folder with a blank and a non-ASCII letter
        home = os.path.join(where, "Zo\u00eb sweeps")
        os.makedirs(home)
        crlf = os.path.join(home, "tone native.cir")
        with open(NETLIST) as f, open(crlf, "w", newline="\r\n") as g:
            g.write(f.read())
        out = os.path.join(home, "level and noise")
        args = ["-e", "wine '%s'" % exe, "-p", "level=-40:-10:4", "-p", "noise=1,2", "-r", "out.raw", "-a", "-r 4 -F 1",
                "-b", BUILD, crlf, out]
        t0 = time.monotonic()
        p = run(SWEEP + args, env=env)
        print(p.stdout, "%.1f s" % (time.monotonic() - t0))
        rows = read_csv(os.path.join(out, "figures.csv"))
        check([(r["level"], r["noise"]) for r in rows] == [(l, n) for l in ("-40", "-30", "-20", "-10") for n in "12"],
              "points %r" % rows)
        for r in rows:
            check(abs(float(r["signal_dbfs"]) - float(r["level"])) < 0.3, "point %s: signal %s dBFS at level %s" % (
                r["point"], r["signal_dbfs"], r["level"]))
            # 1 or 2 mV rms of white noise, a quarter of it in the band: about -63 and -57 dBFS
            want = -63.0 + 20 * (int(r["noise"]) == 2) * 0.30103
            check(abs(float(r["noise_dbfs"]) - want) < 1.5, "point %s: noise %s dBFS" % (r["point"], r["noise_dbfs"]))
        with open(os.path.join(out, "points", "001", "ngspice.log"), "rb") as f:
            log = f.read()
        check(b"\r\n" in log, "ngspice.log has no CRLF: was it ngspice.exe?")
        # the Linux library, refused as no Windows DLL: its path (blank, non-ASCII letter) read right
        check(b"Bad EXE format" in log and b"Module not found" not in log, "ngspice.exe found no library: %r"
              % log[:300])
        with open(os.path.join(out, "sweep.png"), "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "sweep.png is no PNG")

        # Killed outright while point 2's ngspice.exe runs, held: -c names it.
        killed = os.path.join(home, "killed")
        sweep = subprocess.Popen(SWEEP + ["-j", "1"] + args[:-1] + [killed], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        pid = process_in("ngspice.exe", os.path.join(killed, "points", "002"), seconds=120)
        check(pid is not None, "point 2's ngspice.exe never ran")
        os.kill(pid, signal.SIGSTOP)
        sweep.kill()
        sweep.wait()
        try:
            p = run(SWEEP + ["-c", "-j", "1"] + args[:-1] + [killed], may_fail=True, env=env)
            print(p.stderr)
            check(p.returncode == 2 and re.search(r"left running: point 2's ngspice \(pid %d\)" % pid, p.stderr),
                  "-c while ngspice.exe of the killed sweep runs: %d, %r" % (p.returncode, p.stderr))
        finally:
            os.kill(pid, signal.SIGKILL)
        wait_for_end(pid)
        p = run(SWEEP + ["-c"] + args[:-1] + [killed], env=env)
        print(p.stdout)
        check([(r["level"], r["noise"]) for r in read_csv(os.path.join(killed, "figures.csv"))] ==
              [(r["level"], r["noise"]) for r in rows], "the resumed sweep's points")
    finally:
        subprocess.run(["wineserver", "-k"], env=env)


main(test)
