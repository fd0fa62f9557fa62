# SPDX-License-Identifier: BSD-3-Clause
"""Bad parameters and bad files in ngspice, in every host alike.

Parameters beyond their declared limits (inf from 1e400, negative gains, a
state code out_ic=7 that no host knows) are held to the limits: by ngspice
itself from 45.2 on ("Value 7 exceeds limit 1 for parameter 'out_ic' of
model 'q7'."), by the library before, with one message per value either way
and never both; every held instance gives what its twin with the limit's
value gives. vsource_file on /dev/zero, on lines longer than any values
line, on nan, inf and words among the values, on 300,000 points at one time
and a million lines passed over: a message naming the file and line, 0 V or
the last point held, and ngspice goes on. Under valgrind, where it can start
the host, neither run gives any error, in ngspice's code or the library's,
beyond those the host gives for a netlist without the models."""
import os
import re
import time

from e2e import WORK, check, main, raw_header, read_raw, read_wrdata, run, valgrind_can_run

# Each held instance beside its twin with the limit's value; the clock's
# falling edges at 1, 2, 3 us. ngspice lower-cases the netlist.
PARAMS = """vck ck 0 pulse(1 0 1u 1n 1n 0.5u 1u)
abr [ck] [clk] adc
.model adc adc_bridge(in_low=0.5 in_high=0.5)
vin in 0 0.3
a1 in clk lim inf_lim
.model inf_lim zinteg2lim(out_ic=1e400 out_max=1e400)
a2 in clk limt twin_lim
.model twin_lim zinteg2lim(out_ic=1e30 out_max=1e30)
a3 in clk sc inf_sc
.model inf_sc zinteg2sc(gbw=1e400 sr=1e400 kgain=-1 g=-5)
a4 in clk sct twin_sc
.model twin_sc zinteg2sc(gbw=1e30 sr=1e30 kgain=0 g=0)
a5 in clk sc2 inf_gbw
.model inf_gbw zinteg2sc(gbw=1e400)
a6 in clk sc2t twin_gbw
.model twin_gbw zinteg2sc(gbw=1e30)
a7 in clk q q7
.model q7 quant2lsh(out_ic=7 t_rise=0 t_fall=1e400)
a8 in clk qt twin_q
.model twin_q quant2lsh(out_ic=1 t_rise=1e-12 t_fall=1e30)
adac [q qt] [qa qat] dac
.model dac dac_bridge
rqa qa 0 1k
rqat qat 0 1k
a9 %vd(in 0) huge_step
.model huge_step vscope_step(tstep=1e400 nsamp=0 fname="huge.raw")
a10 n1 0 loud
.model loud inoise_thn(i_sigma=2 t_generation_step=1e400 seed=70000)
rn n1 0 1k
r1 lim 0 1k
r2 limt 0 1k
r3 sc 0 1k
r4 sct 0 1k
r5 sc2 0 1k
r6 sc2t 0 1k
"""
HELD_DATA = "wrdata held.dat v(lim) v(limt) v(sc) v(sct) v(sc2) v(sc2t) v(qa) v(qat) v(n1)"

# (instance, model, parameter, value as ngspice parses it, limit, above)
HELD = [
    ("a1", "zinteg2lim", "inf_lim", "out_ic", "inf", "1e+30", True),
    ("a1", "zinteg2lim", "inf_lim", "out_max", "inf", "1e+30", True),
    ("a3", "zinteg2sc", "inf_sc", "kgain", "-1", "0", False),
    ("a3", "zinteg2sc", "inf_sc", "g", "-5", "0", False),
    ("a3", "zinteg2sc", "inf_sc", "gbw", "inf", "1e+30", True),
    ("a3", "zinteg2sc", "inf_sc", "sr", "inf", "1e+30", True),
    ("a5", "zinteg2sc", "inf_gbw", "gbw", "inf", "1e+30", True),
    ("a7", "quant2lsh", "q7", "out_ic", "7", "1", True),
    ("a7", "quant2lsh", "q7", "t_rise", "0", "1e-12", False),
    ("a7", "quant2lsh", "q7", "t_fall", "inf", "1e+30", True),
    ("a9", "vscope_step", "huge_step", "tstep", "inf", "1e+30", True),
    ("a9", "vscope_step", "huge_step", "nsamp", "0", "1", False),
    ("a10", "inoise_thn", "loud", "i_sigma", "2", "1", True),
    ("a10", "inoise_thn", "loud", "t_generation_step", "inf", "1e+30", True),
    ("a10", "inoise_thn", "loud", "seed", "70000", "65535", True),
]


def check_held(r):
    host_holds = "for parameter 'out_ic' of model 'q7'" in r.log
    ours, theirs = [], []
    for inst, model, mname, param, given, limit, above in HELD:
        ours.append((inst, "*** %s error: %s=%s is %s its limit %s: %s is used !"
                     % (model, param, given, "above" if above else "below", limit, limit)))
        theirs.append("Value %s %s limit %s for parameter '%s' of model '%s'."
                      % (given, "exceeds" if above else "below", limit, param, mname))
    said = sorted(m for m in r.messages() if not m[0].startswith("af"))
    if host_holds:
        check(said == [], "the host holds the values; the models said: %r" % said)
        for line in theirs:
            check(r.log.count(line) == 1, "the host's %r, once: %d" % (line, r.log.count(line)))
    else:
        check(said == sorted(ours), "messages:\n%s\nwanted:\n%s" % ("\n".join(map(str, said)), "\n".join(map(str, ours))))
        check("for parameter" not in r.log, "the host says something of the limits too:\n" + r.log)
    rows = read_wrdata(r.path("held.dat"))
    values = [row[1:] for row in rows]
    for name, a, b in (("zinteg2lim", 0, 1), ("zinteg2sc", 2, 3), ("zinteg2sc gbw", 4, 5), ("quant2lsh", 6, 7)):
        for t, v in zip((row[0] for row in rows), values):
            check(v[a] == v[b], "%s at %.9g s: %r, its twin %r" % (name, t, v[a], v[b]))
    check(all(abs(v[i]) < 1e31 for v in values for i in range(8)), "a value beyond the limits: %r" % values[-1])
    check(values[-1][0] == 1e30, "zinteg2lim held at 1e30: %r" % values[-1][0])
    check(values[-1][6] == 1.0 and values[0][6] == 1.0, "quant2lsh out_ic 7 drives high: %r" % [values[0][6], values[-1][6]])
    check(all(v[8] == 0.0 for v in values), "the noise source never redraws within the run")
    check(len(read_raw(r.path("huge.raw"))[1]) == 1, "the scope with tstep 1e30 records point 0 only")
    print("held parameters (%s): %d values held, one message each; every instance equals its twin over %d "
          "time points" % ("by the host" if host_holds else "by the library", len(HELD), len(rows)))


def values_file(lines):
    return "\n".join(raw_header("x.raw", "vscope_step", 0) + lines) + "\n"


FILES = {
    "nan.raw": values_file(["\t0\t0\t0.25", "\t1\t1e-6\t0.5", "\t2\t2e-6\tnan", "\t3\t2.5e-6\t-inf",
                            "\t4\t3e-6\t0.75"]),
    "word.raw": values_file(["\t0\t0\t0.25", "\t1\t1e-6\t0.5", "\t2\t1e400\t1", "\t3\t3e-6\t0.75"]),
    "long.raw": values_file(["\t0\t0\t0.25", "\t1\t1e-6\t0.5", "7" * 100000, "\t3\t3e-6\t0.75"]),
    "first.raw": values_file(["\t0\tinf\t0.25", "\t1\t1e-6\t0.5"]),
}


def bad_files(big):
    """The netlist's sources, the files they read and what they write."""
    files = dict(FILES)
    netlist = []
    names = list(NAMES)
    if big:
        names += ["same.raw", "skip.raw"]
        files["same.raw"] = values_file(["\t0\t0\t0.25"] + ["\t%d\t1e-6\t%d" % (k, k) for k in range(1, 300001)] +
                                        ["\t300001\t3e-6\t0.75"])
        files["skip.raw"] = values_file(["\t0\t0\t0.25"] + ["" if k % 2 else "\t%d\t1e-6" % k for k in range(1000000)] +
                                        ["\t2\t3e-6\t0.75"])
    for k, name in enumerate(names):
        netlist += ["af%d %%vd(f%d 0) src%d" % (k, k, k), ".model src%d vsource_file(fname=\"%s\")" % (k, name),
                    "rf%d f%d 0 1k" % (k, k)]
    return "\n".join(netlist) + "\n", files, "wrdata v.dat " + " ".join("v(f%d)" % k for k in range(len(names)))


NAMES = ["/dev/zero", "nan.raw", "word.raw", "long.raw", "first.raw"]


def check_files(r, big):
    said = {i[1:]: m for i, m in r.messages() if i.startswith("af")}
    want = {
        "f0": "*** vsource_file error: /dev/zero line 1 is longer than 8192 characters: the source drives 0 V !",
        "f1": "*** vsource_file error: nan.raw line 14: value 'nan' is not a finite number: such lines are skipped !",
        "f2": "*** vsource_file error: word.raw line 14: time '1e400' is not a finite number: such lines are skipped !",
        "f3": "*** vsource_file error: long.raw line 14 is longer than 8192 characters: the playback ends there "
              "and the last point holds !",
        "f4": "*** vsource_file error: first.raw line 12: time 'inf' is not a finite number: the source drives 0 V !",
    }
    if big:
        want["f6"] = ("*** vsource_file error: skip.raw line 13 has 2 fields, not index, time and value: "
                      "such lines are passed over !")
    check(said == want and len([m for m in r.messages() if m[0].startswith("af")]) == len(want),
          "messages: %r" % r.messages())
    rows = read_wrdata(r.path("v.dat"))
    n = len(NAMES) + (2 if big else 0)

    def at(t):
        return [row[1:] for row in rows if row[0] <= t * (1 + 1e-12)][-1]

    wanted = [
        (0.5e-6, [0.0, 0.25, 0.25, 0.25, 0.0, 0.25, 0.25]),
        (1.5e-6, [0.0, 0.5, 0.5, 0.5, 0.0, 300000.0, 0.25]),
        (2.7e-6, [0.0, 0.5, 0.5, 0.5, 0.0, 300000.0, 0.25]),
        (3.4e-6, [0.0, 0.75, 0.75, 0.5, 0.0, 0.75, 0.75]),
    ]
    for t, v in wanted:
        check(at(t) == v[:n], "at %.3g s: %r, wanted %r" % (t, at(t), v[:n]))
    print("bad files: one message each, 0 V or the last point held%s"
          % (", 300,000 points at one time and a million lines passed over" if big else ""))


def run_both(valgrind, big):
    """One ngspice run of the held parameters and the bad files."""
    sources, files, data = bad_files(big)
    netlist = ("bad inputs\n" + PARAMS + sources + ".tran 0.1u 3.5u\n.control\noption numdgt=15\n"
               "set wr_singlescale\nrun\n" + HELD_DATA + "\n" + data + "\nquit\n.endc\n.end\n")
    start = time.monotonic()
    r = run(netlist, "bad", valgrind=valgrind, files=files,
            folder=os.path.join(WORK, "bad-valgrind" if valgrind else "bad"))
    print("%s: %.2f s" % ("under valgrind" if valgrind else "the run", time.monotonic() - start))
    check_held(r)
    check_files(r, big)
    return r


BASELINE = """no model
v1 a 0 1
r1 a 0 1k
.tran 0.1u 1u
.control
run
quit
.endc
.end
"""


def valgrind_errors(r):
    log = open(r.path("memcheck.log")).read()
    summary = re.search(r"ERROR SUMMARY: (\d+) errors", log)
    check(summary is not None, "valgrind did not finish:\n" + log[-2000:])
    return int(summary.group(1)), log


def test():
    run_both(False, big=True)
    if not valgrind_can_run():
        print("valgrind can't start this host: no memory check")
        return
    errors, log = valgrind_errors(run_both(True, big=False))
    if errors:
        # What the host's own start and end give, with the library loaded
        # and no model (34: one read past a block in its start-up).
        base, _ = valgrind_errors(run(BASELINE, "baseline", valgrind=True, folder=os.path.join(WORK, "baseline")))
        check(errors == base, "valgrind: %d errors, %d without the models\n%s" % (errors, base, log[-3000:]))
    print("valgrind: %d errors, as many as a netlist without the models gives" % errors)


main(test)
