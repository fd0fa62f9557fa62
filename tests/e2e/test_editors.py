# SPDX-License-Identifier: BSD-3-Clause
"""The example drawn in each schematic editor, netlisted by the editor's own
netlister and run in ngspice: xschem 3.4.4 in batch (-n -s -q -x) and KiCad 9's
kicad-cli sch export netlist --format spice, from the cache of
scripts/editors.sh ($VOSTRANE_EDITORS). Each bit stream must equal the
hand-written netlist's, bit for bit, in the same host. KiCad's netlist has no
control section (KiCad sends its run command itself), so the test adds the
one KiCad would. Then a value out of a model's limits, set in a symbol of
each editor, must get the model's message (or, in ngspice 45 and later,
which hold such a value before the model sees it, ngspice's own)."""
import json
import os
import re
import shutil
import subprocess
import tempfile

import e2e

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLE = os.path.join(ROOT, "examples", "sigma_delta")
EDITORS = os.environ.get("VOSTRANE_EDITORS", os.path.expanduser("~/.cache/vostrane/editors"))
XSCHEM = os.path.join(EDITORS, "xschem-3.4.4", "run")
KICAD = os.path.join(EDITORS, "kicad-9", "run")
CYCLES = 16384


def clock():
    return subprocess.run(
        ["bash", os.path.join(EXAMPLE, "clock.sh"), str(CYCLES)], capture_output=True, text=True, check=True
    ).stdout


def xschem_netlist(schematic, folder):
    os.makedirs(folder, exist_ok=True)
    rc = os.path.join(folder, "xschemrc")
    with open(rc, "w") as f:
        f.write("append XSCHEM_LIBRARY_PATH :%s/symbols/xschem\n" % ROOT)
    # each run in a new, empty HOME, as on a new account: xschem's first run
    # there is the one that makes ~/.xschem
    home = tempfile.mkdtemp(prefix="home.", dir=folder)
    p = subprocess.run(
        [XSCHEM, "--rcfile", rc, "-n", "-s", "-q", "-x", "-o", folder, schematic],
        capture_output=True,
        text=True,
        timeout=120,
        env=dict(os.environ, HOME=home),
    )
    out = os.path.join(folder, os.path.basename(schematic).replace(".sch", ".spice"))
    e2e.check(
        p.returncode == 0 and os.path.exists(out),
        "xschem wrote no netlist (status %d) in a new HOME:\n%s" % (p.returncode, p.stdout + p.stderr),
    )
    return open(out).read()


def kicad_netlist(schematic, folder):
    os.makedirs(folder, exist_ok=True)
    out = os.path.join(folder, "netlist.cir")
    env = dict(os.environ, VOSTRANE_KICAD=os.path.join(ROOT, "symbols", "kicad"))
    p = subprocess.run(
        [KICAD, "sch", "export", "netlist", "--format", "spice", "-o", out, schematic],
        capture_output=True,
        text=True,
        timeout=120,
        env=env,
        cwd=os.path.dirname(schematic),
    )
    e2e.check(
        p.returncode == 0 and os.path.exists(out), "kicad-cli failed (%d):\n%s" % (p.returncode, p.stdout + p.stderr)
    )
    text = open(out).read()
    # what KiCad does when it runs the circuit: load it, then run
    return re.sub(r"^\.end\s*$", ".control\nrun\nquit\n.endc\n.end\n", text, flags=re.M)


def bits(run):
    return open(run.path("bits.raw")).read()


def model_lines(netlist):
    return [l for l in netlist.splitlines() if re.match(r"(?i)^(a|x|\.model|\.include)", l)]


def test():
    if e2e.WINDOWS:
        raise e2e.Skip("the editors' netlisters run on Linux; their netlists in ngspice for Windows are not tried here")
    if not (os.path.exists(XSCHEM) and os.path.exists(KICAD)):
        raise e2e.Skip("no xschem 3.4.4 or KiCad 9 in %s (scripts/editors.sh)" % EDITORS)
    files = {"clk.txt": clock()}
    ref = e2e.run(open(os.path.join(EXAMPLE, "sigma_delta.cir")).read(), "hand", files=files)
    ref_bits = bits(ref)
    e2e.check(
        len(ref_bits.splitlines()) == 11 + CYCLES,
        "the hand-written netlist recorded %d lines" % len(ref_bits.splitlines()),
    )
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
        e2e.check(
            got == ref_bits,
            "%s's bit stream differs from the hand-written netlist's (%d points, %d lines)"
            % (editor, diff, len(got.splitlines())),
        )
        print("%s: %d bits, equal to the hand-written netlist's" % (editor, CYCLES))

    # a scope's tstep below its limit, set in each editor's symbol
    sch = os.path.join(work, "limit.sch")
    with open(sch, "w") as f:
        f.write(
            "v {xschem version=3.4.4 file_version=1.2}\nG {}\nK {}\nV {}\nS {}\nE {}\n"
            "C {vscope_step.sym} 0 0 0 0 {name=A1 tstep=1e-13 nsamp=3}\n"
            "C {lab_pin.sym} -80 -10 0 0 {name=l1 lab=a}\nC {lab_pin.sym} -80 10 0 0 {name=l2 lab=0}\n"
            "C {vsource.sym} -200 0 0 0 {name=V1 value=0.3}\n"
            "C {lab_pin.sym} -200 -30 0 0 {name=l3 lab=a}\nC {lab_pin.sym} -200 30 0 0 {name=l4 lab=0}\n"
            'C {code_shown.sym} 0 100 0 0 {name=s1 value=".tran 1u 3u\n.control\nrun\n.endc"}\n'
        )
    kicad_sch = open(os.path.join(EXAMPLE, "kicad", "sigma_delta.kicad_sch")).read()
    # the bit scope's nsamp below its limit of 1, in its field
    e2e.check('(property "nsamp" "16384"' in kicad_sch, "the KiCad example has no bit scope of 16384 points")
    kicad_sch = kicad_sch.replace('(property "nsamp" "16384"', '(property "nsamp" "0"')
    ksch = os.path.join(work, "kicad", "limit.kicad_sch")
    with open(ksch, "w") as f:
        f.write(kicad_sch)
    cases = [
        ("xschem", xschem_netlist(sch, os.path.join(work, "xschem")), "vscope_step", "tstep"),
        ("kicad", kicad_netlist(ksch, os.path.join(work, "kicad")), "dscope_trig", "nsamp"),
    ]
    for editor, netlist, model, param in cases:
        run = e2e.run(netlist, editor + "_limit", files=files, may_fail=True)
        # the model's own message; ngspice 45 and later hold the value
        # themselves first and say so in their own words
        said = [t for _, t in run.messages() if t.startswith("*** %s error: %s" % (model, param))]
        said += re.findall(r"Value \S+ (?:below|above) limit \S+ for parameter '%s' of model '\S+'\." % param, run.log)
        e2e.check(said, "%s: no message of %s on %s out of its limits:\n%s" % (editor, model, param, run.log[-2000:]))
        print("%s: %s" % (editor, said[0].strip()))

    files["play.raw"] = ref_bits
    every_model(files)

    # KiCad reads the library itself: every symbol plots
    plots = os.path.join(work, "kicad_symbols")
    p = subprocess.run(
        [KICAD, "sym", "export", "svg", "-o", plots, os.path.join(ROOT, "symbols", "kicad", "vostrane.kicad_sym")],
        capture_output=True,
        text=True,
        timeout=120,
    )
    made = sorted(f for f in os.listdir(plots)) if os.path.isdir(plots) else []
    # the models' symbols, and the clocks and the DAC a modulator needs beside them
    want = sorted(n + "_unit1.svg" for n in [m["name"] for m in interface()] + ["clock_file", "clock_pulse", "dac1"])
    e2e.check(
        p.returncode == 0 and made == want,
        "kicad-cli plotted %s of vostrane.kicad_sym:\n%s" % (made, p.stdout + p.stderr),
    )
    print("kicad: vostrane.kicad_sym loads, its %d symbols plot" % len(made))


# ---- every model in each editor: one instance each, wired by labels


def interface():
    out = subprocess.run([os.environ["VOSTRANE_INTERFACE"]], capture_output=True, text=True, check=True).stdout
    return json.loads(out)["models"]


def nets_of(model):
    """Each pin's net: analog inputs on a (and b for a pin's minus), digital
    inputs on the clock, noise currents into a (held by V1), outputs on nets
    of their own."""
    nets = {}
    for port in model["ports"]:
        n, t, d = port["name"], port["type"], port["direction"]
        if t == "vd":
            nets[n + "_p"], nets[n + "_n"] = ("a", "b") if d == "in" else ("c_" + model["name"], "0")
        elif t == "i":
            nets[n] = "a" if n == "t_plus" else "0"
        elif d == "in":
            nets[n] = "clk" if t == "d" else "a"
        else:
            nets[n] = ("q_" if t == "d" else "y_") + model["name"]
    return nets


def xschem_pins(sym):
    text = open(os.path.join(ROOT, "symbols", "xschem", sym + ".sym")).read()
    return {
        m.group(5): ((float(m.group(1)) + float(m.group(3))) / 2, (float(m.group(2)) + float(m.group(4))) / 2)
        for m in re.finditer(r"^B 5 (\S+) (\S+) (\S+) (\S+) \{name=(\w+)", text, re.M)
    }


def xschem_every_model(models, folder):
    lines = ["v {xschem version=3.4.4 file_version=1.2}", "G {}", "K {}", "V {}", "S {}", "E {}"]
    n = 0

    def label(x, y, net):
        nonlocal n
        n += 1
        lines.append("C {lab_pin.sym} %g %g 0 0 {name=l%d lab=%s}" % (x, y, n, net))

    def place(sym, x, y, attrs, nets):
        lines.append("C {%s.sym} %d %d 0 0 {%s}" % (sym, x, y, attrs))
        for pin, (px, py) in xschem_pins(sym).items():
            label(x + px, y + py, nets[pin])

    for i, m in enumerate(models):
        attrs = ["name=A%d" % (i + 1)]
        if any(p["name"] == "fname" for p in m["params"]):
            # quoted as xschem writes a quoted value: the other form than the
            # example's plain one
            attrs.append('fname="\\"%s\\""' % ("play.raw" if m["name"] == "vsource_file" else m["name"] + ".raw"))
        if any(p["name"] == "nsamp" for p in m["params"]):
            attrs.append("nsamp=4")
        if any(p["name"] == "tstep" for p in m["params"]):
            attrs.append("tstep=1e-6")
        if m["name"] == "zinteg2sc":
            attrs.append("kgain=0.5")
        place(m["name"], 300 * (i % 4), 300 * (i // 4), " ".join(attrs), nets_of(m))
    # a second integrator of another gain beside the first
    nets = dict(nets_of({"name": "zinteg2sc", "ports": next(m for m in models if m["name"] == "zinteg2sc")["ports"]}))
    nets["out"] = "y_second"
    place("zinteg2sc", 900, 900, "name=A99 kgain=0.25", nets)
    lines.append("C {vsource.sym} -300 0 0 0 {name=V1 value=0.3}")
    label(-300, -30, "a")
    label(-300, 30, "0")
    lines.append("C {vsource.sym} -300 300 0 0 {name=V2 value=0.1}")
    label(-300, 270, "b")
    label(-300, 330, "0")
    lines.append("C {clock.sym} -300 600 0 0 {name=Aclk}")
    label(-240, 600, "clk")
    # the bench's pulse clock into its DAC: high for the first half of each
    # microsecond, so the DAC's +1 V then and -1 V in the other half
    place("clock_pulse", -300, 1200, "name=Apclk period=1u width=0.5u", {"out": "pclk"})
    place("dac1", 0, 1200, "name=Apdac", {"in": "pclk", "out": "pv"})
    lines.append(
        'C {code_shown.sym} -300 900 0 0 {name=s1 value="%s"}' % CONTROL.replace("{", "\\{").replace("}", "\\}")
    )
    path = os.path.join(folder, "every_model.sch")
    os.makedirs(folder, exist_ok=True)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return xschem_netlist(path, folder)


def kicad_every_model(models, folder):
    lib = open(os.path.join(ROOT, "symbols", "kicad", "vostrane.kicad_sym")).read()
    bench = open(os.path.join(EXAMPLE, "kicad", "sigma_delta.kicad_sch")).read()
    symbols, items, count = [], [], [0]

    def uid():
        count[0] += 1
        return "00000000-0000-4000-8000-%012d" % count[0]

    def lib_symbol(text, name):
        start = text.index('(symbol "%s" ' % name)
        depth, i = 0, start
        while True:
            c = text[i]
            if c == '"':
                i = text.index('"', i + 1)
                while text[i - 1] == "\\":
                    i = text.index('"', i + 1)
            elif c == "(":
                depth += 1
            elif c == ")":
                depth -= 1
                if depth == 0:
                    return text[start : i + 1]
            i += 1

    def place(libid, text, ref, x, y, params, nets, own=None):
        fields = dict(re.findall(r'\(property "([^"]+)" "((?:[^"\\]|\\.)*)"', text))
        if own:
            # a file of the instance's own, in the symbol's File field, and
            # these values in the fields of their names
            fields["File"] = own
            fields.update((k, str(v)) for k, v in params.items())
        elif params is not None:
            fields["Sim.Params"] = params.replace('"', '\\"')
        fields["Reference"] = ref
        props = "".join(
            '\n  (property "%s" "%s" (at %g %g 0) (effects (font (size 1.27 1.27)) hide))' % (k, v, x, y)
            for k, v in fields.items()
        )
        pins = re.findall(r'\(pin \w+ line \(at (\S+) (\S+) \S+\).*?\(name "([^"]+)".*?\(number "(\d+)"', text, re.S)
        items.append(
            '(symbol (lib_id "%s") (at %g %g 0) (unit 1) (in_bom yes) (on_board yes)'
            ' (dnp no) (uuid "%s")%s\n%s\n  (instances (project "every_model" (path "/%s" (reference "%s")'
            " (unit 1)))))"
            % (
                libid,
                x,
                y,
                uid(),
                props,
                "\n".join('  (pin "%s" (uuid "%s"))' % (p[3], uid()) for p in pins),
                ROOT_UUID,
                ref,
            )
        )
        for px, py, name, _ in pins:
            kind = "global_label" if nets[name] == "0" else "label"
            shape = " (shape passive)" if kind == "global_label" else ""
            items.append(
                '(%s "%s"%s (at %g %g 0) (effects (font (size 1.27 1.27))) (uuid "%s"))'
                % (kind, nets[name], shape, x + float(px), y - float(py), uid())
            )

    for libid, text, name in [("vostrane:" + m["name"], lib, m["name"]) for m in models] + [
        ("vostrane:clock_pulse", lib, "clock_pulse"),
        ("bench:vsin", bench, "bench:vsin"),
    ]:
        sym = lib_symbol(text, name)
        symbols.append(sym.replace('(symbol "%s" ' % name, '(symbol "%s" ' % libid, 1))
    # a file name of each instance's own, in the symbol's File field
    for i, m in enumerate(models):
        params, own = None, None
        if m["name"] == "zinteg2sc":
            params = "kgain=0.5"
        if any(p["name"] == "fname" for p in m["params"]):
            own = "play.raw" if m["name"] == "vsource_file" else m["name"] + ".raw"
            params = {k: v for k, v in (("nsamp", 4), ("tstep", "1e-6")) if any(p["name"] == k for p in m["params"])}
        place(
            "vostrane:" + m["name"], symbols[i], "A%d" % (i + 1), 40 * (i % 4), 30 * (i // 4), params, nets_of(m), own
        )
    nets = nets_of(next(m for m in models if m["name"] == "zinteg2sc"))
    nets["out"] = "y_second"
    place(
        "vostrane:zinteg2sc",
        symbols[[m["name"] for m in models].index("zinteg2sc")],
        "A99",
        160,
        120,
        "kgain=0.25",
        nets,
    )
    # the library's pulse clock: falling at 1, 2, ... us, as clk.txt does
    place("vostrane:clock_pulse", symbols[-2], "A98", -40, 60, None, {"out": "clk"})
    place("bench:vsin", symbols[-1], "V1", -40, 0, 'type="V" model="dc 0.3"', {"+": "a", "-": "0"})
    place("bench:vsin", symbols[-1], "V2", -40, 30, 'type="V" model="dc 0.1"', {"+": "b", "-": "0"})
    items.append(
        '(text "%s" (at 0 150 0) (effects (font (size 1.27 1.27))) (uuid "%s"))'
        % (KICAD_DIRECTIVES.replace("\n", "\\n"), uid())
    )
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "every_model.kicad_sch")
    with open(path, "w") as f:
        f.write(
            '(kicad_sch (version 20230121) (generator "eeschema") (uuid "%s") (paper "A3")'
            '\n(lib_symbols\n%s)\n%s\n(sheet_instances (path "/" (page "1"))))\n'
            % (ROOT_UUID, "\n".join(symbols), "\n".join(items))
        )
    return kicad_netlist(path, folder)


ROOT_UUID = "00000000-0000-4000-8000-999999999999"
# five falling clock edges: the integrators take five steps of 0.3 V * kgain
CONTROL = (
    ".tran 1u 5.5u\n.meas tran first find v(y_zinteg2sc) at=5.4u\n.meas tran second find v(y_second) at=5.4u"
    "\n.meas tran high find v(pv) at=4.25u\n.meas tran low find v(pv) at=4.75u\n.control\nrun\n.endc"
)
KICAD_DIRECTIVES = (
    ".tran 1u 5.5u\n.meas tran first find v(/y_zinteg2sc) at=5.4u\n.meas tran second find v(/y_second) at=5.4u"
)


def every_model(files):
    models = interface()
    work = os.path.join(e2e.WORK, "every")
    for editor, netlist in (
        ("xschem", xschem_every_model(models, os.path.join(work, "xschem"))),
        ("kicad", kicad_every_model(models, os.path.join(work, "kicad"))),
    ):
        run = e2e.run(netlist, editor + "_every", files=files)
        errors = [l for l in run.log.splitlines() if re.search(r"(?i)\berror\b", l)]
        e2e.check(not errors, "%s: ngspice said:\n%s" % (editor, "\n".join(errors)))
        for m in models:
            e2e.check(
                re.search(r"(?im)^(\.model m_\S+ %s\(|x\S+ .* %s( |$))" % (m["name"], m["name"]), netlist),
                "%s: no instance of %s" % (editor, m["name"]),
            )
        got = dict((k, float(v)) for k, v in re.findall(r"(?m)^(first|second|high|low)\s*=\s*(\S+)", run.log))
        if editor == "xschem":
            e2e.check(
                abs(got.pop("high", 0) - 1) < 1e-6 and abs(got.pop("low", 0) + 1) < 1e-6,
                "xschem: the bench's pulse clock through its DAC: %s" % run.log[-2000:],
            )
        e2e.check(set(got) == {"first", "second"}, "%s: no measures:\n%s" % (editor, run.log[-2000:]))
        # five steps of 0.3 V at gains 0.5 and 0.25: 0.75 V and 0.375 V but for
        # the default stage's finite gain, bandwidth and slew rate (both alike:
        # the ratio stays 2 within their small nonlinearity)
        e2e.check(
            0.6 < got["first"] < 0.76 and abs(got["first"] / got["second"] - 2) < 0.01,
            "%s: two integrators of gains 0.5 and 0.25 ended at %s" % (editor, got),
        )
        for m in models:
            if m["name"] in ("vscope_step", "dscope_step", "vscope_trig", "dscope_trig"):
                lines = open(run.path(m["name"] + ".raw")).read().splitlines()
                e2e.check(len(lines) == 11 + 4, "%s: %s wrote %d lines" % (editor, m["name"], len(lines)))
        vs = [float(l.split()[2]) for l in open(run.path("vscope_step.raw")).read().splitlines()[11:]]
        e2e.check(all(abs(v - 0.2) < 1e-9 for v in vs), "%s: vscope_step on a - b recorded %s" % (editor, vs))
        print(
            "%s: %d models in one schematic ran; the integrators of gains 0.5 and 0.25 ended at %.4f and %.4f V"
            % (editor, len(models), got["first"], got["second"])
        )


if __name__ == "__main__":
    e2e.main(test)
