# SPDX-License-Identifier: BSD-3-Clause
"""The scopes' files under every way front ends drive ngspice: 1,000 reloads
without remcirc (`destroy all` and a new `source` through the library, as
Python front ends do; `source` again in the program) of a netlist with a
file source that doesn't reach its file's end leave the descriptors flat,
every file whole and no message; 5,000 scopes under a limit of 1,024
descriptors all write whole files; point 0 under `uic` is ngspice's first
row, the clocked blocks and the file source start as after an operating
point, and a TSTART changes nothing the scopes write; a file that another
ngspice writes is left alone and said; a file source reading a file a scope
of its run writes is said; a pipe is written as a stream, and a reader that
goes away ends the writing with a message, never a hang."""
import os
import re
import resource
import shutil
import subprocess
import threading
import time

import e2e
from e2e import VIA_LIBRARY, check, main, raw_header, read_raw, read_wrdata, run

FOUR = """vin in 0 sin(0 1 1meg)
r1 in out 1k
c1 out 0 1n
vck ck 0 pulse(0 1 0.25u 1n 1n 0.5u 1u)
abr [ck] [clk] adc
.model adc adc_bridge(in_low=0.5 in_high=0.5)
"""
KINDS = [
    ("vscope_step", "a{i} %vd(out 0) m{i}\n.model m{i} vscope_step(tstep=0.1u nsamp=20 fname=\"{f}\")\n"),
    ("dscope_step", "a{i} clk m{i}\n.model m{i} dscope_step(tstep=0.1u nsamp=20 fname=\"{f}\")\n"),
    ("vscope_trig", "a{i} %vd(out 0) clk m{i}\n.model m{i} vscope_trig(pos_edge=1 nsamp=20 fname=\"{f}\")\n"),
    ("dscope_trig", "a{i} clk clk m{i}\n.model m{i} dscope_trig(pos_edge=0 nsamp=20 fname=\"{f}\")\n"),
]
RUN = ".control\nrun\nquit\n.endc\n"
# The full counts (1,000 reloads, 5,000 scopes) in the system's ngspice, in
# 46, and in 39.3's library; a tenth of the reloads and 1,100 scopes (still
# beyond the descriptor limit) in the other hosts, to keep the suite short.
FULL = e2e.RELEASE in ("", "46") or (e2e.RELEASE == "39.3" and VIA_LIBRARY)


def scopes(n, name=lambda i: "f%d.raw" % i):
    return "".join(KINDS[i % 4][1].format(i=i, f=name(i)) for i in range(n))


def whole(path, model):
    """Whether a scope's file is complete: its header counts its lines."""
    head, rows = read_raw(path)
    return head == raw_header(os.path.basename(path), model, len(rows)), rows


FD_COUNT = """p=$PPID
while [ "$p" -gt 1 ] && [ "$(cat /proc/$p/comm)" != ngspice ]; do p=$(awk '/^PPid/{print $2}' /proc/$p/status); done
echo "descriptors: $(ls /proc/$p/fd | wc -l)"
"""


# A file source whose file goes on past the run (point 0 at 0, point k at
# (k + 0.5) 0.1 us after it, 0.3 + k/10 V): its stream is open when the next
# load comes. The scope on its output samples at k 0.1 us, between two of its
# points.
PLAYED = 100
SOURCE = ("a9 %vd(src 0) vf\n.model vf vsource_file(fname=\"play.raw\")\nrs src 0 1k\n"
          "a10 %vd(src 0) msrc\n.model msrc vscope_step(tstep=0.1u nsamp=20 fname=\"src.raw\")\n")


def play_file():
    return "\n".join(raw_header("play.raw", "vscope_step", PLAYED) +
                     ["\t%d\t%.15e\t%.15e" % (k, (k + 0.5) * 1e-7 if k else 0, 0.3 + k / 10) for k in range(PLAYED)]) + "\n"


def reloads():
    circuit = "reloaded\n" + FOUR + scopes(4) + SOURCE + ".tran 0.05u 2u\n.end\n"
    loads = 1000 if FULL else 100
    counted = (1, 10, 100) if loads == 100 else (1, 100, 1000)
    if VIA_LIBRARY:
        # As a Python front end: `destroy all`, a new `source`, `run`; never remcirc.
        commands = []
        for k in range(1, loads + 1):
            commands += ([] if k == 1 else ["destroy all", "source a.cir"]) + ["run"]
            if k in counted:
                commands.append("#descriptors")
        # No quit: libngspice 44.2 to 47 abort in it after such reloads, code models or not.
        r = run(circuit, "a", commands=commands, timeout=900, files={"play.raw": play_file()})
    else:
        # `source` again in the program: twice without anything between,
        # then with `destroy all` before it (the plots would pile up).
        control = "reloads\n.control\nlet i = 1\nwhile i <= %d\n  if i > 2\n    destroy all\n  end\n" % loads
        control += "  source a.cir\n  run\n"
        if not e2e.WINDOWS:  # (no shell there that counts ngspice.exe's descriptors)
            control += "".join("  if i = %d\n    shell sh fds.sh\n  end\n" % k for k in counted)
        control += "  let i = i + 1\nend\nquit\n.endc\n.end\n"
        r = run(control, "reloads", files={"a.cir": circuit, "fds.sh": FD_COUNT, "play.raw": play_file()}, timeout=900)
    fds = [int(n) for n in re.findall(r"descriptors: (\d+)", r.log)]
    if e2e.WINDOWS and not VIA_LIBRARY:
        print("skipped on Windows: the descriptor count of ngspice.exe (no shell counts them; the DLL's run does)")
    else:
        check(len(fds) == 3 and fds[0] == fds[1] == fds[2], "descriptors after %r loads: %r" % (counted, fds))
    check(not r.messages(), "messages over %d loads: %r" % (loads, r.messages()[:4]))
    for i, (model, _) in enumerate(KINDS):
        ok, rows = whole(r.path("f%d.raw" % i), model)
        check(ok and rows, "f%d.raw after %d loads is not whole" % (i, loads))
    # The newest load's source plays its file from the start: the point before each sample.
    ok, rows = whole(r.path("src.raw"), "vscope_step")
    want = [0.3 + max(j - 1, 0) / 10 for j in range(20)]
    check(ok and len(rows) == 20 and all(abs(v - w) <= 1e-12 for (_, _, v), w in zip(rows, want)),
          "src.raw after %d loads: %r" % (loads, rows[:6]))
    print("%d loads without remcirc (%s), a vsource_file short of its end in each: descriptors after %r: %r; "
          "no message; every file whole, the source's played as in one load"
          % (loads, "destroy all + source" if VIA_LIBRARY else "source again", counted, fds))


def many_scopes():
    if e2e.no_windows_meaning("scopes beyond a descriptor limit (none to lower)"):
        return
    # One scope of each kind alone, as the reference of every file.
    alone = run("four alone\n" + FOUR + scopes(4) + ".tran 0.05u 2u\n" + RUN + ".end\n", "alone")
    want = {}
    for i in range(4):
        with open(alone.path("f%d.raw" % i)) as f:
            want[i] = f.read().split("\n", 1)[1]
    # `ulimit -n 1024` (soft and hard): a bounded set of open streams; a soft
    # limit of 1024 under a higher hard one: raised, every stream open.
    for n, limit, what in ((5000 if FULL else 1100, (1024, 1024), "ulimit -n 1024"),
                           (1100, 1024, "a soft limit of 1024 under a hard one of %d"
                            % resource.getrlimit(resource.RLIMIT_NOFILE)[1])):
        t0 = time.time()
        r = run("many\n" + FOUR + scopes(n) + ".tran 0.05u 2u\n" + RUN + ".end\n", "many",
                limits={resource.RLIMIT_NOFILE: limit}, timeout=900)
        seconds = time.time() - t0
        check(not r.messages(), "messages of %d scopes: %r" % (n, r.messages()[:3]))
        written = 0
        for i in range(n):
            with open(r.path("f%d.raw" % i)) as f:
                written += f.read() == "Title: f%d.raw\n" % i + want[i % 4]
        check(written == n, "%d of %d files whole" % (written, n))
        print("%d scopes under %s: %d files whole, each as one scope alone writes it (%.1f s)"
              % (n, what, written, seconds))


UIC = """uic and tstart
r1 out 0 1k
c1 out 0 1n ic=0.25
r2 n2 0 1k
c2 n2 0 1n
.ic v(n2)=1.5
vhi hi 0 1
abh [hi] [dhi] adc
.model adc adc_bridge(in_low=0.5 in_high=0.5)
a1 %vd(out 0) vs
.model vs vscope_step(tstep=0.1u nsamp=20 fname="vs.raw" interp=0)
a2 %vd(n2 0) vs2
.model vs2 vscope_step(tstep=0.1u nsamp=20 fname="vs2.raw")
a3 dhi ds
.model ds dscope_step(tstep=0.1u nsamp=20 fname="ds.raw")
a4 %vd(out 0) dhi vt
.model vt vscope_trig(pos_edge=1 nsamp=20 fname="vt.raw")
a5 dhi dhi dt
.model dt dscope_trig(pos_edge=1 nsamp=20 fname="dt.raw")
.control
option numdgt=15
set wr_singlescale
tran 0.05u 3u {tran}
wrdata w.txt v(out) v(n2)
eprint dhi
quit
.endc
.end
"""
UIC_FILES = ["vs.raw", "vs2.raw", "ds.raw", "vt.raw", "dt.raw"]
CLOCKED = """clocked blocks and a file source, uic or not
vin in 0 0.2
vck ck 0 pulse(0 1 0.5u 1n 1n 0.5u 1u)
abr [ck] [clk] adc
.model adc adc_bridge(in_low=0.5 in_high=0.5)
a1 in clk zo zi
.model zi zinteg2lim(pos_edge=1 out_ic=0.3 out_min=-1 out_max=1)
rz zo 0 1k
a2 in clk qd q
.model q quant2lsh(out_ic=1 pos_edge=1)
a3 %vd(s 0) vf
.model vf vsource_file(fname="play.raw")
rs s 0 1k
a4 %vd(zo 0) vs
.model vs vscope_step(tstep=0.25u nsamp=12 fname="zo.raw")
a5 qd ds
.model ds dscope_step(tstep=0.25u nsamp=12 fname="qd.raw")
a6 %vd(s 0) vs2
.model vs2 vscope_step(tstep=0.25u nsamp=12 fname="s.raw")
.control
tran 0.05u 3u {tran}
quit
.endc
.end
"""


def events(log, node):
    """(time, state) of a digital node as eprint shows it."""
    return [(float(t), int(s)) for t, s in re.findall(r"^(\S+e[-+]\d+)\s+([01])s\s*$", log, re.M)]


def uic_and_tstart():
    r = run(UIC.replace("{tran}", "uic"), "uic")
    rows = read_wrdata(r.path("w.txt"))
    first = rows[0]
    vs, vs2 = read_raw(r.path("vs.raw"))[1], read_raw(r.path("vs2.raw"))[1]
    # ngspice computes no solution at 0 under uic: its first row is its first step.
    check(first[0] > 0 and vs[0][:2] == (0, 0.0) and vs2[0][:2] == (0, 0.0), "first row %r" % first)
    check(abs(vs[0][2] - first[1]) <= 1e-12 * abs(first[1]) and abs(vs2[0][2] - first[2]) <= 1e-12 * abs(first[2]),
          "point 0 under uic: %r %r, ngspice's first row %r" % (vs[0], vs2[0], first))
    dhi = events(r.log, "dhi")
    ds = read_raw(r.path("ds.raw"))[1]
    edges = [t for (t, s), (_, before) in zip(dhi[1:], dhi) if s == 1 and before == 0]
    check(dhi and dhi[0][0] == 0 and ds[0] == (0, 0.0, dhi[0][1]), "ds point 0 %r, ngspice's dhi %r" % (ds[0], dhi))
    for f in ("vt.raw", "dt.raw"):
        got = [t for _, t, _ in read_raw(r.path(f))[1]]
        check(got == edges, "%s under uic: points at %r, ngspice's rising edges of dhi at %r" % (f, got, edges))
    print("uic: point 0 = ngspice's first row (%.10g V at ic=0.25, %.10g V at .ic 1.5, at %.3g s); ds point 0 %d; "
          "trig scopes at dhi's edges %r" % (vs[0][2], vs2[0][2], first[0], ds[0][2], edges))

    # The clocked blocks and the file source start from their initial state
    # with uic as after an operating point: the scopes on them write the same.
    play = raw_header("play.raw", "vscope_step", 3) + ["\t%d\t%.15e\t%.15e" % (k, k * 1e-6, 0.7 + k / 10)
                                                     for k in range(3)]
    files = {"play.raw": "\n".join(play) + "\n"}
    blocks = {mode: run(CLOCKED.replace("{tran}", mode), "clocked_" + (mode or "op"), files=files) for mode in ("", "uic")}
    for f in ("zo.raw", "qd.raw", "s.raw"):
        a, b = (read_raw(blocks[m].path(f))[1] for m in ("", "uic"))
        check(a == b and len(a) == 12, "%s with uic %r, after an operating point %r" % (f, b[:5], a[:5]))
    check(not blocks["uic"].messages(), "messages with uic: %r" % blocks["uic"].messages())
    print("uic: zinteg2lim, quant2lsh and vsource_file start as after an operating point (their scopes' files equal)")

    # TSTART: ngspice keeps no row before it; the scopes write from 0 all the same.
    whole_run = run(UIC.replace("{tran}", ""), "no_tstart")
    late = run(UIC.replace("{tran}", "1.5u"), "tstart")
    rows = {round(row[0], 15): row[1] for row in read_wrdata(late.path("w.txt"))}
    for f in UIC_FILES:
        a, b = read_raw(whole_run.path(f))[1], read_raw(late.path(f))[1]
        check([p[:2] for p in a] == [p[:2] for p in b] and all(abs(x[2] - y[2]) < 1e-3 for x, y in zip(a, b)),
              "%s with TSTART 1.5u differs from the run without:\n%r\n%r" % (f, a[:4], b[:4]))
    vs = read_raw(late.path("vs.raw"))[1]
    after = [(t, v) for _, t, v in vs if t >= 1.5e-6]  # at breakpoints: ngspice has rows there
    check(after and all(abs(v - rows[round(t, 15)]) <= 1e-12 * abs(v) for t, v in after),
          "vs.raw after TSTART differs from ngspice's rows")
    print("TSTART 1.5u: every scope writes from 0 (vs.raw %d points, %d of them before TSTART), the points after "
          "TSTART are ngspice's rows" % (len(vs), len(vs) - len(after)))


def start(netlist, name, folder):
    """Starts ngspice on `netlist` in `folder` (left as it is); the Popen."""
    with open(os.path.join(folder, name + ".cir"), "w") as f:
        f.write(netlist)
    if e2e.WINDOWS:
        # Into a file: under wine a pipe's end never comes (e2e.run_to_file).
        out = open(os.path.join(folder, name + ".out"), "w")
        p = subprocess.Popen(e2e.ngspice_command(name + ".cir"), cwd=folder, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        p.out_path = out.name
        return p
    return subprocess.Popen(e2e.ngspice_command(name + ".cir"), cwd=folder, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)


def finish(p, timeout):
    """What a run start() started printed, once it has ended."""
    out = p.communicate(timeout=timeout)[0]
    if e2e.WINDOWS:
        with open(p.out_path, errors="replace") as f:
            out = f.read().replace("\r\n", "\n")
    return out


def shared_files():
    # Two ngspice runs at once on one file: the first holds it, the second says so and leaves it alone.
    folder = os.path.join(e2e.WORK, "two_runs")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, ".spiceinit"), "w") as f:
        f.write("codemodel %s\n" % os.path.abspath(e2e.CM))
    # It stays a while after its run: cmd.exe has no sleep, so on Windows a
    # loop of ngspice's own (about 3 s under wine).
    stay = "let i = 0\nwhile i < 100000\nlet i = i + 1\nend\n" if e2e.WINDOWS else "shell sleep 3\n"
    first = start("first\n" + FOUR + scopes(1, lambda i: "shared.raw") +
                  ".tran 0.05u 2u\n.control\nrun\n" + stay + "quit\n.endc\n.end\n", "first", folder)
    path = os.path.join(folder, "shared.raw")
    for _ in range(200):
        if os.path.exists(path) and "No. Points: 20 " in open(path).read():
            break
        time.sleep(0.05)
    written = open(path).read()
    second = start("second\n" + FOUR + scopes(4, lambda i: "shared.raw") + ".tran 0.05u 2u\n" + RUN + ".end\n",
                   "second", folder)
    log2 = finish(second, 120)
    log1 = finish(first, 120)
    msgs = e2e.Run(folder, log2).messages()
    want = "can't open shared.raw: another process writes it (it holds the file locked): this scope leaves it alone"
    check(len(msgs) == 4 and all(t.endswith(want + " !") for _, t in msgs), "the second run said %r" % msgs)
    check(open(path).read() == written and "No. Points: 20 " in written, "the first run's file changed")
    check(second.returncode == 0 and first.returncode == 0 and not e2e.Run(folder, log1).messages(), log1[-2000:])
    print("two ngspice runs on one file: the second says so for each of its 4 scopes, the first's file unchanged")

    # A file source playing the file a scope of its own run writes.
    play = raw_header("loop.raw", "vscope_step", 5) + ["\t%d\t%.15e\t%.15e" % (k, k * 1e-7, 0.1 * k) for k in range(5)]
    r = run("loop\n" + FOUR + "a9 %vd(src 0) vf\n.model vf vsource_file(fname=\"loop.raw\")\nrs src 0 1k\n" +
            scopes(1, lambda i: "loop.raw") + ".tran 0.05u 2u\n" + RUN + ".end\n", "loop",
            files={"loop.raw": "\n".join(play) + "\n"})
    check([t for _, t in r.messages()] ==
          ["*** vscope_step error: loop.raw is read by a vsource_file of this run too, which plays it as this scope "
           "empties and rewrites it !"], "a source on a scope's file: %r" % r.messages())
    print("a vsource_file reading the file a scope of its run writes: said once")


def special_files():
    if e2e.no_windows_meaning("FIFOs and /dev/null"):
        return
    alone = run("alone\n" + FOUR + scopes(2, lambda i: "f%d.raw" % i) + ".tran 0.05u 2u\n" + RUN + ".end\n", "fifo_ref")
    folder = os.path.join(e2e.WORK, "fifo")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, ".spiceinit"), "w") as f:
        f.write("codemodel %s\n" % os.path.abspath(e2e.CM))
    fifo = os.path.join(folder, "out.fifo")
    netlist = "fifo\n" + FOUR + scopes(2, lambda i: "out.fifo" if i == 0 else "f1.raw") + ".tran 0.05u 2u\n" + RUN
    # The reader that leaves does so after one line, and the scope has 1.2 MB
    # to write, far more than a pipe holds.
    big = "fifo\n" + FOUR + scopes(2, lambda i: "out.fifo" if i == 0 else "f1.raw").replace(
        "tstep=0.1u nsamp=20", "tstep=1n nsamp=20000", 1) + ".tran 0.05u 20u\n" + RUN
    for leaves in (False, True):
        if os.path.exists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        got = []

        def read():
            with open(fifo) as f:
                got.append(f.readline() if leaves else f.read())

        reader = threading.Thread(target=read)
        reader.start()
        p = start((big if leaves else netlist) + ".end\n", "fifo", folder)
        try:
            log = p.communicate(timeout=60)[0]
        except subprocess.TimeoutExpired:
            p.kill()
            raise e2e.Failure("ngspice hangs on a pipe whose reader %s" % ("left" if leaves else "reads"))
        reader.join(10)
        msgs = [t for _, t in e2e.Run(folder, log).messages()]
        note = ("*** vscope_step error: out.fifo is a pipe or a device: written as a stream, its header counts no "
                "points and points ngspice takes back stay in it !")
        check(p.returncode == 0, "ngspice exited %d:\n%s" % (p.returncode, log[-2000:]))
        if leaves:
            check(len(msgs) == 2 and msgs[0] == note and re.match(
                r"\*\*\* vscope_step error: can't write out\.fifo: Broken pipe: no point from \d+ on !$", msgs[1]),
                "a reader that leaves: %r" % msgs)
        else:
            ref = open(alone.path("f0.raw")).read().split("\n", 1)[1]
            check(msgs == [note], "messages: %r" % msgs)
            check(got[0] == "Title: out.fifo\n" + ref.replace("No. Points: 20        ", "No. Points: 0         "),
                  "what the pipe carried:\n%s" % got[0][:800])
        print("a pipe whose reader %s: %s, ngspice exits 0" % ("leaves after a line" if leaves else "reads it all",
                                                             "the writing ends with a message" if leaves else
                                                             "the lines of a file, one note"))


def test():
    for part in (special_files, shared_files, uic_and_tstart, reloads, many_scopes):
        t0 = time.time()
        part()
        print("  (%s: %.1f s)" % (part.__name__, time.time() - t0))


main(test)
