"""Draws the example's KiCad schematic, sigma_delta.kicad_sch, with copies of
the library's symbols (symbols/kicad, as KiCad keeps them in a schematic):
  draw.py INTERFACE.json      (what build/vostrane-interface prints)
Run it again after the symbols change; tests/symbols checks the copies."""
import json
import os
import re
import sys
import uuid

here = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing beside the symbols
sys.path.insert(0, os.path.join(here, "..", "..", "..", "symbols"))
import generate as g  # noqa: E402

models = {m["name"]: m for m in json.load(open(sys.argv[1]))["models"]}
ns = uuid.UUID("6f1d6c52-8a9e-4f4e-9d59-2f3b1c0de018")
count = [0]


def U():
    count[0] += 1
    return str(uuid.uuid5(ns, str(count[0])))


root = U()


def prop(k, v, at, hide=True, justify=None):
    j = f" (justify {justify})" if justify else ""
    h = " hide" if hide else ""
    return f"    (property {g.kq(k)} {g.kq(v)} (at {at[0]:g} {at[1]:g} 0) (effects (font (size 1.27 1.27)){j}{h}))"


# bench symbols: name -> (pins [(number, name, x, y, kind)], fields, box half-size)
def box_symbol(libid, pins, fields, hw=5.08, hh=2.54, at=None):
    at = at or {"Reference": (-hw, hh + 1.27), "Value": (-hw, -hh - 1.27)}
    out = [
        f"  (symbol {g.kq(libid)} (pin_names (offset 1.016)) (in_bom yes) (on_board yes)",
        prop("Reference", fields["Reference"], at["Reference"], hide=False, justify="left"),
        prop("Value", fields["Value"], at["Value"], hide=False, justify="left"),
        prop("Footprint", "", (0, 0)),
        prop("Datasheet", "", (0, 0)),
    ]
    out += [prop(k, v, (0, 0)) for k, v in fields.items() if k not in ("Reference", "Value")]
    short = libid.split(":")[1]
    out.append(
        f'    (symbol {g.kq(short + "_0_1")} (rectangle (start {-hw:g} {hh:g}) (end {hw:g} {-hh:g})'
        " (stroke (width 0.254) (type default)) (fill (type background))))"
    )
    out.append(f'    (symbol {g.kq(short + "_1_1")}')
    for num, name, x, y, kind, angle in pins:
        out.append(
            f"      (pin {kind} line (at {x:g} {y:g} {angle}) (length 2.54)"
            f" (name {g.kq(name)} (effects (font (size 1.27 1.27))))"
            f" (number {g.kq(num)} (effects (font (size 1.27 1.27)))))"
        )
    out.append("    )\n  )")
    return "\n".join(out)


libsyms = {}
pinpos = {}
# our models, as the library has them
for name in ("zinteg2sc", "quant2lsh", "dscope_trig"):
    text = g.kicad_symbol(models[name]).replace(f"(symbol {g.kq(name)}", f'(symbol {g.kq("vostrane:" + name)}', 1)
    libsyms["vostrane:" + name] = text
    m = models[name]
    pins = g.pins_of(m)
    left = [p for p in pins if p[2] == "left"]
    right = [p for p in pins if p[2] == "right"]
    pos = {}
    for group, sign in ((left, -1), (right, 1)):
        y0 = (len(group) - 1) * 2.54 / 2
        for i, p in enumerate(group):
            pos[p[0]] = (sign * (4 * 2.54 + 2.54), round(y0 - i * 2.54, 3))
    pinpos["vostrane:" + name] = pos
bench = "sigma_delta.lib"


def two(libid, fields, a="in", b="out"):
    libsyms[libid] = box_symbol(libid, [("1", a, -7.62, 0, "input", 0), ("2", b, 7.62, 0, "output", 180)], fields)
    pinpos[libid] = {a: (-7.62, 0), b: (7.62, 0)}


libsyms["bench:clock"] = box_symbol(
    "bench:clock",
    [("1", "out", 7.62, 0, "output", 180)],
    {
        "Reference": "A",
        "Value": "d_source clk.txt",
        "Sim.Device": "SUBCKT",
        "Sim.Library": bench,
        "Sim.Name": "clock",
        "Sim.Pins": "1=out",
    },
)
pinpos["bench:clock"] = {"out": (7.62, 0)}
two(
    "bench:bit_to_real",
    {
        "Reference": "A",
        "Value": "d_to_real",
        "Sim.Device": "SUBCKT",
        "Sim.Library": bench,
        "Sim.Name": "bit_to_real",
        "Sim.Pins": "1=in 2=out",
        "Sim.Params": "zero=0 one=1 delay=1e-9",
    },
)
two(
    "bench:real_to_v",
    {
        "Reference": "A",
        "Value": "real_to_v",
        "Sim.Device": "SUBCKT",
        "Sim.Library": bench,
        "Sim.Name": "real_to_v",
        "Sim.Pins": "1=in 2=out",
        "Sim.Params": "transition_time=1e-9",
    },
)
# raw SPICE elements: the sine source and the VCVSs, written as ngspice reads them
libsyms["bench:vsin"] = box_symbol(
    "bench:vsin",
    [("1", "+", 0, 5.08, "passive", 270), ("2", "-", 0, -5.08, "passive", 90)],
    {
        "Reference": "V",
        "Value": "sine",
        "Sim.Device": "SPICE",
        "Sim.Pins": "1=1 2=2",
        "Sim.Params": 'type="V" model="dc 0"',
    },
    hw=2.54,
    hh=2.54,
    at={"Reference": (3.81, 1.27), "Value": (3.81, -1.27)},
)
pinpos["bench:vsin"] = {"+": (0, 5.08), "-": (0, -5.08)}
libsyms["bench:vcvs"] = box_symbol(
    "bench:vcvs",
    [
        ("1", "+", 7.62, 1.27, "passive", 180),
        ("2", "-", 7.62, -1.27, "passive", 180),
        ("3", "c+", -7.62, 1.27, "input", 0),
        ("4", "c-", -7.62, -1.27, "input", 0),
    ],
    {
        "Reference": "E",
        "Value": "vcvs",
        "Sim.Device": "SPICE",
        "Sim.Pins": "1=1 2=2 3=3 4=4",
        "Sim.Params": 'type="E" model="1"',
    },
)
pinpos["bench:vcvs"] = {"+": (7.62, 1.27), "-": (7.62, -1.27), "c+": (-7.62, 1.27), "c-": (-7.62, -1.27)}

items = []


def place(libid, ref, x, y, fields, nets, value=None):
    lib = libsyms[libid]
    pins = pinpos[libid]
    numbers = {}
    for m in re.finditer(r'\(name "([^"]*)".*?\n?.*?\(number "([^"]*)"', lib):
        numbers[m.group(1)] = m.group(2)
    # Reference and Value where the symbol has them
    at = dict(
        (k, (float(a), float(b)))
        for k, a, b in re.findall(r'\(property "(Reference|Value)" "[^"]*" \(at (\S+) (\S+)', lib)
    )
    f = [
        prop("Reference", ref, (x + at["Reference"][0], y - at["Reference"][1]), hide=False, justify="left"),
        prop(
            "Value", value or libid.split(":")[1], (x + at["Value"][0], y - at["Value"][1]), hide=False, justify="left"
        ),
        prop("Footprint", "", (x, y)),
        prop("Datasheet", "", (x, y)),
    ]
    # an instance carries its own copy of the symbol's fields, as KiCad
    # places it, with this instance's values over them
    own = dict(re.findall(r'\(property "(File|Sim\.[^"]*|ki_description)" "((?:[^"\\]|\\.)*)"', lib))
    own = {k: v.replace('\\"', '"') for k, v in own.items()}
    own.update(fields)
    f += [
        prop(k, v, (x + at["Value"][0], y - at["Value"][1] + 2.54), hide=False, justify="left")
        if k == "File"
        else prop(k, v, (x, y))
        for k, v in own.items()
    ]
    pinlines = "\n".join(f'    (pin {g.kq(numbers[p])} (uuid "{U()}"))' for p in pins)
    items.append(
        f"  (symbol (lib_id {g.kq(libid)}) (at {x:g} {y:g} 0) (unit 1) (in_bom yes) (on_board yes) (dnp no)"
        f' (uuid "{U()}")\n'
        + "\n".join(f)
        + "\n"
        + pinlines
        + f'\n    (instances (project "sigma_delta" (path "/{root}" (reference {g.kq(ref)}) (unit 1)))))'
    )
    for pin, net in nets.items():
        px, py = pins[pin]
        ax, ay = x + px, y - py
        # a short wire away from the body and the net's label at its end
        if abs(px) >= abs(py):
            dx = 2.54 if px > 0 else -2.54
            bx, by = ax + dx, ay
            just = "left" if px > 0 else "right"
            angle = 0 if px > 0 else 180
        else:
            dy = -2.54 if py > 0 else 2.54
            bx, by = ax, ay + dy
            just = "left"
            angle = 90 if py > 0 else 270
        items.append(
            f'  (wire (pts (xy {ax:g} {ay:g}) (xy {bx:g} {by:g})) (stroke (width 0) (type default)) (uuid "{U()}"))'
        )
        if net == "0":
            items.append(
                f'  (global_label "0" (shape passive) (at {bx:g} {by:g} {angle})'
                f' (effects (font (size 1.27 1.27)) (justify {just})) (uuid "{U()}"))'
            )
        else:
            items.append(
                f"  (label {g.kq(net)} (at {bx:g} {by:g} {angle})"
                f' (effects (font (size 1.27 1.27)) (justify {just} bottom)) (uuid "{U()}"))'
            )


place(
    "bench:vsin",
    "V1",
    30.48,
    60.96,
    {"Sim.Params": 'type="V" model="dc 0 sin(0 {pow(10, level/20)} 671.38671875)"'},
    {"+": "vin", "-": "0"},
    value="sin 671.4 Hz",
)
place("bench:clock", "A1", 30.48, 91.44, {}, {"out": "clk"}, value="d_source clk.txt")
place("bench:vcvs", "E1", 60.96, 60.96, {}, {"+": "d1", "-": "0", "c+": "vin", "c-": "v"}, value="1")
place("bench:vcvs", "E2", 60.96, 91.44, {}, {"+": "d2", "-": "0", "c+": "y1", "c-": "v"}, value="1")
stage = "kgain=0.5 pos_edge=0 out_ic=0 out_min=-5 out_max=5 g=1e4 gbw=2e7 sr=5e7"
place(
    "vostrane:zinteg2sc",
    "A2",
    99.06,
    60.96,
    {
        "Sim.Device": "SUBCKT",
        "Sim.Library": "${VOSTRANE_KICAD}/vostrane.lib",
        "Sim.Name": "zinteg2sc",
        "Sim.Pins": "1=inp 2=clk 3=out",
        "Sim.Params": stage,
    },
    {"inp": "d1", "clk": "clk", "out": "y1"},
)
place(
    "vostrane:zinteg2sc",
    "A3",
    99.06,
    91.44,
    {
        "Sim.Device": "SUBCKT",
        "Sim.Library": "${VOSTRANE_KICAD}/vostrane.lib",
        "Sim.Name": "zinteg2sc",
        "Sim.Pins": "1=inp 2=clk 3=out",
        "Sim.Params": stage,
    },
    {"inp": "d2", "clk": "clk", "out": "y2"},
)
place(
    "bench:vcvs",
    "E3",
    137.16,
    60.96,
    {"Sim.Params": 'type="E" model="0.5"'},
    {"+": "u", "-": "y2", "c+": "d2", "c-": "0"},
    value="0.5",
)
place(
    "vostrane:quant2lsh",
    "A4",
    172.72,
    60.96,
    {
        "Sim.Device": "SUBCKT",
        "Sim.Library": "${VOSTRANE_KICAD}/vostrane.lib",
        "Sim.Name": "quant2lsh",
        "Sim.Pins": "1=inp 2=clk 3=out",
        "Sim.Params": "inp_th=0 out_ic=0 pos_edge=0 t_rise=1e-12 t_fall=1e-12",
    },
    {"inp": "u", "clk": "clk", "out": "q"},
)
place(
    "bench:bit_to_real",
    "A5",
    137.16,
    91.44,
    {"Sim.Params": "zero=-1 one=1 delay=1e-12"},
    {"in": "q", "out": "r"},
    value="d_to_real",
)
place(
    "bench:real_to_v",
    "A6",
    172.72,
    91.44,
    {"Sim.Params": "transition_time=1e-12"},
    {"in": "r", "out": "v"},
    value="real_to_v",
)
place(
    "vostrane:dscope_trig",
    "A7",
    210.82,
    60.96,
    {
        "File": "bits.raw",
        "Sim.Params": "m_${REFERENCE}\n.model m_${REFERENCE} dscope_trig(pos_edge=0 nsamp=16384 fname=\"${File}\")",
    },
    {"inp": "q", "strb": "clk"},
)


def text(t, x, y, size=1.27):
    items.append(
        f"  (text {g.kq(t)} (at {x:g} {y:g} 0)"
        f' (effects (font (size {size} {size})) (justify left bottom)) (uuid "{U()}"))'
    )


text(".param level={20*log10(0.5)}\n.options convabsstep=10\n.save v(/y2)", 25.4, 119.38)
# the analysis in an item of its own, which KiCad's simulator takes for its tab
text(".tran 1u 16.3845m 0 950n", 25.4, 129.54)
text("Second-order one-bit sigma-delta modulator (Boser-Wooley, a1 = a2 = 0.5), fs = 1 MHz, Vref = 1 V", 25.4, 33.02, 2)
text(
    "y1[n] = y1[n-1] + 0.5 (x[n] - v[n]),  y2[n] = y2[n-1] + 0.5 (y1[n-1] - v[n]),  v[n+1] = sign(y2[n]);"
    "  u = y2 + 0.5 (y1 - v)",
    25.4,
    38.1,
)
text(
    "clk.txt: examples/sigma_delta/clock.sh 16384 > clk.txt (falling edges at k us sample);"
    " vostrane.cm loaded by .spiceinit",
    25.4,
    41.91,
)
body = "\n".join(libsyms.values())
sch = (
    f'(kicad_sch (version 20230121) (generator "eeschema")\n  (uuid "{root}")\n  (paper "A4")\n'
    f"  (lib_symbols\n{body}\n  )\n" + "\n".join(items) + '\n  (sheet_instances (path "/" (page "1")))\n)\n'
)
open(os.path.join(here, "sigma_delta.kicad_sch"), "w").write(sch)
# the bench's symbols as a library of the project (sym-lib-table names it)
bench_syms = "\n".join(
    t.replace(f'(symbol "{k}"', f'(symbol "{k.split(":")[1]}"', 1) for k, t in libsyms.items() if k.startswith("bench:")
)
open(os.path.join(here, "bench.kicad_sym"), "w").write(
    f'(kicad_symbol_lib (version 20220914) (generator "vostrane_symbols")\n{bench_syms}\n)\n'
)
