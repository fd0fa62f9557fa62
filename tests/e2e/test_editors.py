"""The example drawn in each schematic editor, netlisted by the editor's own
netlister and run in ngspice: xschem 3.4.4 in batch (-n -s -q -x) and KiCad 9's
kicad-cli sch export netlist --format spice, from the cache of
scripts/editors.sh ($VOSTRANE_EDITORS). Each bit stream must equal the
hand-written netlist's, bit for bit, in the same host. KiCad's netlist has no
control section (KiCad sends its run command itself), so the test adds the
one KiCad would. Then a value out of a model's limits, set in a symbol of
each editor, must get the model's message (or, in ngspice 45 and later,
which hold such a value before the model sees it, ngspice's own)."""
import os
import re
import shutil
import subprocess

import e2e

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLE = os.path.join(ROOT, "examples", "sigma_delta")
EDITORS = os.environ.get("VOSTRANE_EDITORS", os.path.expanduser("~/.cache/vostrane/editors"))
XSCHEM = os.path.join(EDITORS, "xschem-3.4.4", "run")
KICAD = os.path.join(EDITORS, "kicad-9", "run")
CYCLES = 16384


def clock():
    return subprocess.run(["bash", os.path.join(EXAMPLE, "clock.sh"), str(CYCLES)], capture_output=True,
                          text=True, check=True).stdout


def xschem_netlist(schematic, folder):
    os.makedirs(folder, exist_ok=True)
    rc = os.path.join(folder, "xschemrc")
    with open(rc, "w") as f:
        f.write("append XSCHEM_LIBRARY_PATH :%s/symbols/xschem\n" % ROOT)
        f.write("append XSCHEM_LIBRARY_PATH :%s/xschem\n" % EXAMPLE)
    p = subprocess.run([XSCHEM, "--rcfile", rc, "-n", "-s", "-q", "-x", "-o", folder, schematic],
                       capture_output=True, text=True, timeout=120)
    out = os.path.join(folder, os.path.basename(schematic).replace(".sch", ".spice"))
    e2e.check(p.returncode == 0 and os.path.exists(out), "xschem wrote no netlist:\n%s" % (p.stdout + p.stderr))
    return open(out).read()


def kicad_netlist(schematic, folder):
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, "netlist.cir")
    env = dict(os.environ, VOSTRANE_KICAD=os.path.join(ROOT, "symbols", "kicad"))
    p = subprocess.run([KICAD, "sch", "export", "netlist", "--format", "spice", "-o", out, schematic],
                       capture_output=True, text=True, timeout=120, env=env, cwd=os.path.dirname(schematic))
    e2e.check(p.returncode == 0 and os.path.exists(out), "kicad-cli failed (%d):\n%s" % (p.returncode, p.stdout + p.stderr))
    text = open(out).read()
    # what KiCad does when it runs the circuit: load it, then run
    return re.sub(r"^\.end\s*$", ".control\nrun\nquit\n.endc\n.end\n", text, flags=re.M)


def bits(run):
    return open(run.path("bits.raw")).read()


def model_lines(netlist):
    return [l for l in netlist.splitlines() if re.match(r"(?i)^(a|x|\.model|\.include)", l)]


def test():
    if not (os.path.exists(XSCHEM) and os.path.exists(KICAD)):
        raise e2e.Skip("no xschem 3.4.4 or KiCad 9 in %s (scripts/editors.sh)" % EDITORS)
    files = {"clk.txt": clock()}
    ref = e2e.run(open(os.path.join(EXAMPLE, "sigma_delta.cir")).read(), "hand", files=files)
    ref_bits = bits(ref)
    e2e.check(len(ref_bits.splitlines()) == 11 + CYCLES, "the hand-written netlist recorded %d lines"
              % len(ref_bits.splitlines()))
    work = os.path.join(e2e.WORK, "netlists")
    shutil.rmtree(work, ignore_errors=True)

    netlists = {
        "xschem": xschem_netlist(os.path.join(EXAMPLE, "xschem", "sigma_delta.sch"), os.path.join(work, "xschem")),
        "kicad": kicad_netlist(os.path.join(EXAMPLE, "kicad", "sigma_delta.kicad_sch"), os.path.join(work, "kicad")),
    }
    for editor, netlist in netlists.items():
        print("%s wrote:\n  %s" % (editor, "\n  ".join(model_lines(netlist))))
        run = e2e.run(netlist, editor, files=files)
        got = bits(run)
        diff = sum(a != b for a, b in zip(got.splitlines()[11:], ref_bits.splitlines()[11:]))
        e2e.check(got == ref_bits, "%s's bit stream differs from the hand-written netlist's (%d points, %d lines)"
                  % (editor, diff, len(got.splitlines())))
        print("%s: %d bits, equal to the hand-written netlist's" % (editor, CYCLES))

    # a scope's tstep below its limit, set in each editor's symbol
    sch = os.path.join(work, "limit.sch")
    with open(sch, "w") as f:
        f.write("v {xschem version=3.4.4 file_version=1.2}\nG {}\nK {}\nV {}\nS {}\nE {}\n"
                "C {vscope_step.sym} 0 0 0 0 {name=A1 tstep=1e-13 nsamp=3}\n"
                "C {lab_pin.sym} -80 -10 0 0 {name=l1 lab=a}\nC {lab_pin.sym} -80 10 0 0 {name=l2 lab=0}\n"
                "C {vsource.sym} -200 0 0 0 {name=V1 value=0.3}\n"
                "C {lab_pin.sym} -200 -30 0 0 {name=l3 lab=a}\nC {lab_pin.sym} -200 30 0 0 {name=l4 lab=0}\n"
                "C {code_shown.sym} 0 100 0 0 {name=s1 value=\".tran 1u 3u\n.control\nrun\n.endc\"}\n")
    kicad_sch = open(os.path.join(EXAMPLE, "kicad", "sigma_delta.kicad_sch")).read()
    # the bit scope's nsamp below its limit of 1, in KiCad's Sim.Params
    e2e.check('"pos_edge=0 nsamp=16384"' in kicad_sch, "the KiCad example has no bit scope of 16384 points")
    kicad_sch = kicad_sch.replace('"pos_edge=0 nsamp=16384"', '"pos_edge=0 nsamp=0"')
    ksch = os.path.join(work, "kicad", "limit.kicad_sch")
    with open(ksch, "w") as f:
        f.write(kicad_sch)
    shutil.copy(os.path.join(EXAMPLE, "kicad", "sigma_delta.lib"), os.path.join(work, "kicad"))
    cases = [("xschem", xschem_netlist(sch, os.path.join(work, "xschem")), "vscope_step", "tstep"),
             ("kicad", kicad_netlist(ksch, os.path.join(work, "kicad")), "dscope_trig", "nsamp")]
    for editor, netlist, model, param in cases:
        run = e2e.run(netlist, editor + "_limit", files=files, may_fail=True)
        # the model's own message; ngspice 45 and later hold the value
        # themselves first and say so in their own words
        said = [t for _, t in run.messages() if t.startswith("*** %s error: %s" % (model, param))]
        said += re.findall(r"Value \S+ (?:below|above) limit \S+ for parameter '%s' of model '\S+'\." % param, run.log)
        e2e.check(said, "%s: no message of %s on %s out of its limits:\n%s" % (editor, model, param, run.log[-2000:]))
        print("%s: %s" % (editor, said[0].strip()))


if __name__ == "__main__":
    e2e.main(test)
