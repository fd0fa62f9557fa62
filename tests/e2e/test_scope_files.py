# SPDX-License-Identifier: BSD-3-Clause
"""The scopes' files and the file source in an ngspice session: a transient's
files survive the op, ac and dc analyses after it, and ngspice's own `load`
reads them; 100 transients under a limit of 64 open files; a full device and
a file-size limit give one message each and only whole lines; `show` reads the
static variables; parameters outside their limits, bad source files and a
second scope on a file of its run (which writes nothing) are said once; a digital scope whose first sample time
lies beyond the run still writes point 0. Valgrind, where it can start the
host, finds no leak of the library's over 20 transients."""
import os
import re
import resource

import e2e
from e2e import Skip, check, host_equal, no_windows_meaning, main, raw_header, read_raw, run, valgrind_can_run
from every_model import PLAYBACK

SCOPES = """vin in 0 sin(0 1 100k) ac 1
r1 in out 1k
c1 out 0 1n
vck ck 0 pulse(0 1 0.25u 1n 1n 0.5u 1u)
abr [ck] [clk] adc
.model adc adc_bridge(in_low=0.5 in_high=0.5)
a1 %vd(out 0) vs
.model vs vscope_step(tstep=0.1u nsamp=100 fname="vs.raw")
a2 clk ds
.model ds dscope_step(tstep=0.1u nsamp=100 fname="ds.raw")
a3 %vd(out 0) clk vt
.model vt vscope_trig(pos_edge=1 nsamp=100 fname="vt.raw")
a4 clk clk dt
.model dt dscope_trig(nsamp=100 fname="dt.raw")
a5 %vd(src 0) vf
.model vf vsource_file(fname="play.raw")
rsrc src 0 1k
"""
FILES = ["vs.raw", "ds.raw", "vt.raw", "dt.raw"]
MODELS = {"vs.raw": "vscope_step", "ds.raw": "dscope_step", "vt.raw": "vscope_trig", "dt.raw": "dscope_trig"}


def contents(r):
    return {f: open(r.path(f)).read() for f in FILES}


def session():
    alone = run("tran alone\n" + SCOPES + ".control\ntran 0.05u 5u\nquit\n.endc\n.end\n", "tran_alone",
                files={"play.raw": PLAYBACK})
    r = run("a session\n" + SCOPES + """.control
tran 0.05u 5u
show a5
print @a5[tnext] @a5[vprev] @a1[ncount] @a3[ncount]
op
ac dec 2 1k 10k
dc vin 0 1 0.5
load vs.raw
print length(vout)
load dt.raw
print length(vout)
quit
.endc
.end
""", "session", files={"play.raw": PLAYBACK})
    check(contents(r) == contents(alone), "files after tran, op, ac and dc differ from those of tran alone")
    for f in FILES:
        head, rows = read_raw(r.path(f))
        check(head == raw_header(f, MODELS[f], len(rows)), "%s header: %r" % (f, head))
    lengths = [float(v) for v in re.findall(r"length\(vout\) = (\S+)", r.log)]
    want = [len(read_raw(r.path(f))[1]) for f in ("vs.raw", "dt.raw")]
    check(lengths == want, "ngspice's load read %r points, the files hold %r" % (lengths, want))
    check("strange line" not in r.log and "unable to read" not in r.log, "load complained:\n" + r.log[-2000:])
    shown = dict(re.findall(r"@(a\d\[\w+\]) = (\S+)", r.log))
    check(shown == {"a5[tnext]": "1.000000e-06", "a5[vprev]": "3.000000e-01", "a1[ncount]": "5.000000e+01",
                    "a3[ncount]": "5.000000e+00"}, "static variables: %r" % shown)
    check(re.search(r"tnext\s+1e-06", r.log) and re.search(r"vprev\s+0\.3", r.log), "show a5:\n" + r.log[-2000:])
    print("tran, op, ac, dc: the transient's files stay; ngspice loads them (%r points); show a5 and @a1[ncount] "
          "read %r" % (lengths, shown))


def many_runs():
    if no_windows_meaning("100 transients under a limit of 64 open files (no such limit)"):
        return
    # 100 transients in one session under a limit of 64 open files.
    r = run("100 runs\n" + SCOPES + """.control
let i = 0
while i < 100
  tran 0.05u 2u
  let i = i + 1
end
quit
.endc
.end
""", "hundred", files={"play.raw": PLAYBACK}, limits={resource.RLIMIT_NOFILE: 64})
    check(not r.messages(), "messages over 100 runs: %r" % r.messages()[:3])
    head, rows = read_raw(r.path("vs.raw"))
    check(len(rows) == 20, "after 100 runs vs.raw holds %d lines" % len(rows))
    print("100 transients under 64 open files: no message, the last run's files whole")


def write_failures():
    if no_windows_meaning("/dev/full and a file-size limit"):
        return
    r = run("""full
vin in 0 0.5
a1 %vd(in 0) full
.model full vscope_step(tstep=0.1u nsamp=10 fname="/dev/full")
r1 in 0 1k
.tran 0.1u 1u
.control
run
quit
.endc
.end
""", "dev_full")
    check(r.messages() == [("a1", "*** vscope_step error: can't open /dev/full: No space left on device !")],
          "/dev/full: %r" % r.messages())
    # 4 KiB: the header and some 40 lines.
    r = run("""limit
vin in 0 sin(0 1 100k)
a1 %vd(in 0) big
.model big vscope_step(tstep=10n nsamp=1000 fname="big.raw")
r1 in 0 1k
.tran 10n 10u
.control
run
quit
.endc
.end
""", "size_limit", limits={resource.RLIMIT_FSIZE: 4096})
    size = os.path.getsize(r.path("big.raw"))
    head, rows = read_raw(r.path("big.raw"))
    msgs = r.messages()
    check(len(msgs) == 1 and re.match(r"\*\*\* vscope_step error: can't write big\.raw: File too large: no point "
                                      r"from %d on !$" % len(rows), msgs[0][1]), "size limit: %r" % msgs)
    check(size <= 4096 and head[6] == "No. Points: %-10d" % len(rows), "%d bytes, %s" % (size, head[6]))
    print("/dev/full and a 4 KiB limit: one message each, %d whole lines, %d bytes" % (len(rows), size))


def limits_and_bad_files():
    two_columns = PLAYBACK.split("Values:\n")[0] + "Values:\n0\t0.1\n1\t0.2\n"
    going_back = PLAYBACK.split("Values:\n")[0] + "Values:\n" + "".join(
        "\t%d\t%.15e\t%.15e\n" % (k, t * 1e-6, k / 10) for k, t in enumerate([0, 1, 3, 2, 4]))
    r = run("""limits
vin in 0 0.5
a1 %vd(in 0) zero
.model zero vscope_step(tstep=0 nsamp=5 fname="zero.raw")
a2 %vd(in 0) neg
.model neg vscope_step(tstep=-1u nsamp=5 fname="neg.raw")
a3 %vd(in 0) none
.model none vscope_step(tstep=1u nsamp=0 fname="none.raw")
a4 %vd(p 0) two
.model two vsource_file(fname="two.raw")
rp p 0 1k
a5 %vd(q 0) back
.model back vsource_file(fname="back.raw")
rq q 0 1k
a6 %vd(in 0) same1
.model same1 vscope_step(tstep=1u nsamp=5 fname="same.raw")
a7 %vd(in 0) same2
.model same2 vscope_step(tstep=1u nsamp=5 fname="same.raw")
vck ck 0 0
abr [ck] [clk] adc
.model adc adc_bridge
a8 clk late
.model late dscope_step(tstep=1 nsamp=1 fname="late.raw")
r1 in 0 1k
.tran 0.1u 9.5u
.control
run
quit
.endc
.end
""", "limits", files={"two.raw": two_columns, "back.raw": going_back})
    got = dict(r.messages())
    # ngspice 45 and later hold the values to the declared limits and say so
    # themselves; the scopes do the same where the host doesn't.
    host_holds = "Value 0 below limit 1e-12 for parameter 'tstep' of model 'zero'" in r.log
    want = {} if host_holds else {
        "a1": "*** vscope_step error: tstep=0 is below its limit 1e-12: 1e-12 is used !",
        "a2": "*** vscope_step error: tstep=-1e-06 is below its limit 1e-12: 1e-12 is used !",
        "a3": "*** vscope_step error: nsamp=0 is below its limit 1: 1 is used !",
    }
    want.update({
        "a4": "*** vsource_file error: two.raw line 12 has 2 fields, not index, time and value: the source drives 0 V !",
        "a5": "*** vsource_file error: back.raw line 15: time 2e-06 s goes back from 3e-06 s; such lines are skipped !",
    })
    # The second of the two scopes to open same.raw (ngspice's order) says so
    # and writes nothing; the first's points are all there.
    same = ("*** vscope_step error: can't open same.raw: another scope of this run writes it: this scope writes "
            "nothing (give it a file name of its own) !")
    second = "a6" if "a6" in got else "a7"
    want[second] = same
    if e2e.WINDOWS and "a2" in got:
        # ngspice 42 for Windows reads -1u as -1.0000000000000006e-06, and the
        # message names the value as read.
        m = re.match(r"\*\*\* vscope_step error: tstep=(\S+) is below", got["a2"])
        if m and host_equal(float(m.group(1)), -1e-6):
            got["a2"] = got["a2"].replace(m.group(1), "-1e-06", 1)
    check(got == want and len(r.messages()) == len(want), "messages: %r" % r.messages())
    counts = {f: len(read_raw(r.path(f))[1]) for f in ("zero.raw", "neg.raw", "none.raw", "late.raw", "same.raw")}
    check(counts == {"zero.raw": 5, "neg.raw": 5, "none.raw": 1, "late.raw": 1, "same.raw": 5}, "points: %r" % counts)
    head, rows = read_raw(r.path("same.raw"))
    check(head == raw_header("same.raw", "vscope_step", 5) and [k for k, _, _ in rows] == list(range(5)),
          "same.raw: %r %r" % (head, rows))
    print("limits (%s), bad files, one file for two scopes: one message each; points %r"
          % ("held by the host" if host_holds else "held by the scopes", counts))


def leaks():
    if not valgrind_can_run():
        print("valgrind can't start this host: no leak check")
        return
    r = run("20 runs under valgrind\n" + SCOPES + """.control
let i = 0
while i < 20
  tran 0.05u 1u
  let i = i + 1
end
quit
.endc
.end
""", "leaks", valgrind=True, files={"play.raw": PLAYBACK},
        valgrind_options=["--leak-check=full", "--show-leak-kinds=definite,indirect"])
    log = open(r.path("memcheck.log")).read()
    blocks = re.split(r"\n==\d+== \n", log)
    ours = [b for b in blocks if "vostrane.cm" in b and "lost in loss record" in b]
    check(not ours, "leaks of the library's:\n" + "\n\n".join(ours[:2]))
    print("valgrind over 20 transients: no block lost from the library")


def test():
    session()
    many_runs()
    write_failures()
    limits_and_bad_files()
    leaks()


main(test)
