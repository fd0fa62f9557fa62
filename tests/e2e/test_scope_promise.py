# SPDX-License-Identifier: BSD-3-Clause
"""What a scope's file promises while ngspice runs and however it ends: a
reader polling the file during a run sees it grow at least every 100 ms
(plus a time step), in whole lines, the header never counting more lines
than there are; `kill -9` at random moments leaves files of whole lines that
korvel and sdfig read; SIGINT, SIGTERM and SIGHUP, a pause (`stop` in the
program, `bg_halt` through the library), the end of the analysis, a reload,
`remcirc` and the end of the process leave complete files (the header's
count equal to the lines).

VOSTRANE_E2E_LONG=1 runs the by-hand variant: 100 kills over runs five times
as long."""
import os
import random
import re
import shutil
import signal
import subprocess
import time

import e2e
from e2e import VIA_LIBRARY, check, main

LONG = os.environ.get("VOSTRANE_E2E_LONG", "") == "1"
SCALE = 5 if LONG else 1
# The whole count of kills in the system's ngspice; a few in the other hosts,
# to keep the suite short.
KILLS = 100 if LONG else 20 if e2e.RELEASE == "" else 3

# A dense scope (a line every time step of about 3 us) and a triggered one.
CIRCUIT = """scopes on a long run
vin in 0 sin(0 1 1meg)
r1 in out 1k
c1 out 0 1n
vck ck 0 pulse(0 1 0.25u 1n 1n 0.5u 1u)
abr [ck] [clk] adc
.model adc adc_bridge(in_low=0.5 in_high=0.5)
a1 %vd(out 0) vs
.model vs vscope_step(tstep=1n nsamp={n} fname="long.raw")
a2 %vd(out 0) clk vt
.model vt vscope_trig(pos_edge=1 nsamp=100000 fname="trig.raw")
.tran 1n {tstop}u
"""
# 0.3 ms (about 1 s in 39.3) in the system's ngspice, half that in the others
# (46 and 47 take four times as long).
RUN_US = (300 if e2e.RELEASE == "" else 150) * SCALE
STEPS = RUN_US * 1000


def circuit(tstop_us=RUN_US, n=STEPS):
    return CIRCUIT.format(n=n, tstop=tstop_us)


# The state of a file as a reader sees it, printed by ngspice's `shell`.
CHECK = """import sys
text = open(sys.argv[2]).read()
lines = text.split("\\n")
rows = [l for l in lines[11:] if l]
print("CHECK %s: count %s lines %d whole %s last %s" % (sys.argv[1], lines[6].split()[2], len(rows),
      text.endswith("\\n"), rows[-1].split("\\t")[2] if rows else "-"))
"""


def folder(name):
    d = os.path.join(e2e.WORK, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    with open(os.path.join(d, ".spiceinit"), "w") as f:
        f.write("codemodel %s\n" % os.path.abspath(e2e.CM))
    with open(os.path.join(d, "check.py"), "w") as f:
        f.write(CHECK)
    return d


def start(d, netlist, commands=None):
    with open(os.path.join(d, "c.cir"), "w") as f:
        f.write(netlist)
    if commands is not None:
        with open(os.path.join(d, "c.commands"), "w") as f:
            f.write("".join(c + "\n" for c in commands))
    return subprocess.Popen(e2e.ngspice_command("c.cir", "c.commands" if commands is not None else None), cwd=d,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def batch(d, netlist):
    """A run to its end (or its kill): the netlist with `run` and `quit`."""
    return start(d, netlist + (".control\nrun\nquit\n.endc\n" if not VIA_LIBRARY else "") + ".end\n",
                 ["run"] if VIA_LIBRARY else None)


def state(path):
    """(count in the header, values lines, whole) of a scope's file; None
    while its header is not all there."""
    with open(path) as f:
        text = f.read()
    lines = text.split("\n")
    if len(lines) < 12:
        return None
    rows = [l for l in lines[11:-1]]
    return int(lines[6].split()[2]), rows, text.endswith("\n")


def valid(path, what):
    """A file of whole lines, indices 0, 1, ..., the count at most the lines."""
    s = state(path)
    check(s is not None, "%s: %s has no whole header" % (what, path))
    count, rows, whole = s
    check(whole, "%s: %s ends inside a line: %r" % (what, path, rows[-1:] if rows else None))
    check(count <= len(rows), "%s: %s counts %d points and holds %d lines" % (what, path, count, len(rows)))
    for k, l in enumerate(rows):
        f = l.split("\t")
        check(len(f) == 4 and f[0] == "" and f[1] == str(k), "%s: line %d of %s: %r" % (what, k, path, l))
    return count, len(rows)


def complete(path, what, points=None):
    count, lines = valid(path, what)
    check(count == lines, "%s: %s counts %d points and holds %d lines" % (what, path, count, lines))
    check(points is None or lines == points, "%s: %s holds %d lines, not %s" % (what, path, lines, points))
    return lines


def lag():
    d = folder("lag")
    # The dense scope fills its buffer every few ms; the triggered one, a
    # line every 3 us of simulated time, only on the clock.
    files = {f: os.path.join(d, f) for f in ("long.raw", "trig.raw")}
    p = batch(d, circuit())
    seen = {f: {"size": 0, "grew": [], "half": None, "halves": 0} for f in files}
    polls = 0
    while p.poll() is None:
        polls += 1
        for f, path in files.items():
            s = seen[f]
            try:
                now = os.path.getsize(path)
            except OSError:
                continue
            if now != s["size"]:
                s["grew"].append((time.monotonic(), now))
                s["size"] = now
                s["half"] = None
                with open(path, "rb") as h:
                    h.seek(max(now - 1, 0))
                    if h.read(1) != b"\n":
                        s["half"] = now
                        s["halves"] += 1
            elif s["half"] is not None:
                # A write in progress shows a part of its last page for a
                # moment; a half line that stays is a fault.
                check(False, "%s ended inside a line for 1 ms at %d bytes" % (f, now))
        time.sleep(0.001)
    out = p.communicate()[0]
    check(p.returncode == 0, out[-2000:])
    complete(files["long.raw"], "after the run", STEPS)
    complete(files["trig.raw"], "after the run")
    for f in files:
        s = seen[f]
        # Growth after the header: the longest stretch without it, while
        # the host writes lines, bounds how late a line reaches the file.
        body = [t for t, size in s["grew"] if size > 600]
        gaps = [b - a for a, b in zip(body, body[1:])]
        most = max(gaps) if gaps else 0
        span = body[-1] - body[0] if len(body) > 1 else 0
        print("%s, polled every 1 ms (%d polls): grew %d times in %.2f s, every %.1f ms on average, %.0f bytes each; "
              "the longest stretch without growth %.1f ms; %d polls saw a write in progress"
              % (f, polls, len(body), span, 1000 * span / max(len(body) - 1, 1), s["size"] / max(len(body), 1),
                 1000 * most, s["halves"]))
        check(len(body) >= 3 and most < 0.3, "%s went %.0f ms without a line (%d flushes)" % (f, 1000 * most, len(body)))


def kills():
    rng = random.Random(31)
    d = folder("kills")
    lengths = []
    for i in range(KILLS):
        p = batch(d, circuit())
        time.sleep(rng.uniform(0.02, 0.35 * SCALE))
        p.kill()
        p.communicate()
        for f in ("long.raw", "trig.raw"):
            if os.path.exists(os.path.join(d, f)) and state(os.path.join(d, f)) is not None:
                count, lines = valid(os.path.join(d, f), "kill -9 #%d" % i)
        count, lines = valid(os.path.join(d, "long.raw"), "kill -9 #%d" % i)
        lengths.append(lines)
        if lines >= 4096:
            spectrum = e2e.read_spectrum(e2e.korvel(["-f", "1e9", os.path.join(d, "long.raw")]))
            check(len(spectrum) > 2, "korvel read %d rows" % len(spectrum))
            sdfig = os.environ.get("SDFIG", "")
            if sdfig:
                r = subprocess.run([sdfig, "-j", "-B", "5e7", os.path.join(d, "long.raw")], capture_output=True,
                                   text=True)
                check(r.returncode == 0 and '"snr_db"' in r.stdout and '"points"' in r.stdout,
                      "sdfig on a killed run's file: %d %s %s" % (r.returncode, r.stdout[:300], r.stderr[:300]))
    print("kill -9 at %d random moments: every file whole lines, the count never above them; %d to %d lines; "
          "korvel%s read each of 4096 lines or more" % (KILLS, min(lengths), max(lengths),
                                                        " and sdfig" if os.environ.get("SDFIG") else ""))


def signals():
    d = folder("signals")
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        p = batch(d, circuit())
        time.sleep(0.3)
        p.send_signal(sig)
        out = p.communicate()[0]
        lines = complete(os.path.join(d, "long.raw"), sig.name)
        complete(os.path.join(d, "trig.raw"), sig.name)
        print("%s: status %d, long.raw complete with %d lines" % (sig.name, p.returncode, lines))


def checks(log):
    return {name: (int(count), int(lines), whole == "True", last)
            for name, count, lines, whole, last in re.findall(r"CHECK (\S+): count (\d+) lines (\d+) whole (\S+) last (\S+)", log)}


def pauses_and_ends():
    """A pause, the end, a reload, a pause of the reloaded circuit and
    remcirc: after each, the file as `shell` reads it is complete."""
    d = folder("session")
    with open(os.path.join(d, "a.cir"), "w") as f:
        f.write(circuit(100, 100000) + ".end\n")
    check_cmd = "shell python3 check.py %s %s"
    if VIA_LIBRARY:
        commands = ["source a.cir", "bg_run", "#sleep 100", "bg_halt", check_cmd % ("pause", "long.raw"),
                    "bg_resume", "#sleep 20", "#wait", check_cmd % ("end", "long.raw"),
                    "source a.cir", "bg_run", "#sleep 50", "bg_halt", check_cmd % ("reload-pause", "long.raw"),
                    "remcirc", check_cmd % ("remcirc", "trig.raw")]
        p = start(d, "nothing\nr1 a 0 1\n.end\n", commands)
    else:
        control = ("session\n.control\nsource a.cir\nstop when time > 60u\nrun\n" + check_cmd % ("pause", "long.raw") +
                   "\ndelete all\nresume\n" + check_cmd % ("end", "long.raw") +
                   "\nsource a.cir\nstop when time > 30u\nrun\n" + check_cmd % ("reload-pause", "long.raw") +
                   "\nremcirc\n" + check_cmd % ("remcirc", "trig.raw") + "\nquit\n.endc\n.end\n")
        p = start(d, control)
    out = p.communicate(timeout=300)[0]
    got = checks(out)
    check(set(got) == {"pause", "end", "reload-pause", "remcirc"}, "checks made: %r\n%s" % (got, out[-3000:]))
    for name, (count, lines, whole, last) in got.items():
        check(whole and count == lines, "%s: the file counts %d points and holds %d lines (whole: %s)"
              % (name, count, lines, whole))
    check(0 < got["pause"][1] < 100000 and got["end"][1] == 100000 and 0 < got["reload-pause"][1] < 100000,
          "lines at the pause, the end and the reload's pause: %r" % got)
    complete(os.path.join(d, "long.raw"), "at the end of the process")
    print("%s: the file complete at the pause (%d lines, last at %s s), the end (%d), a reload's pause (%d), "
          "remcirc (trig.raw %d lines) and the process's end"
          % ("bg_halt" if VIA_LIBRARY else "stop", got["pause"][1], got["pause"][3], got["end"][1],
             got["reload-pause"][1], got["remcirc"][1]))


def test():
    for part in (lag, signals, pauses_and_ends, kills):
        t0 = time.time()
        part()
        print("  (%s: %.1f s)" % (part.__name__, time.time() - t0))


main(test)
