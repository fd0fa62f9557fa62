# SPDX-License-Identifier: BSD-3-Clause
"""Draws the example's KiCad schematic, sigma_delta.kicad_sch, with copies of
the library's symbols (symbols/kicad, as KiCad keeps them in a schematic):
  draw.py INTERFACE.json      (what build/vostrane-interface prints)
Run it again after the symbols change; tests/symbols checks the copies.

The loop is drawn as a designer draws it: the signal from left to right
(input, difference, first integrator, second integrator, quantizer, scope),
the DAC's feedback a wire back to both differences, the clock a wire along
the bottom. Each net's name is a label on its wire (the netlist's /y2 ...);
ground is the global net 0."""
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
# the library's symbols, as it has them
for name in ("zinteg2sc", "quant2lsh", "dscope_trig", "clock_file", "dac1"):
    if name in models:
        text = g.kicad_symbol(models[name])
    else:
        text = g.kicad_bench_symbol(name)
    libsyms["vostrane:" + name] = text.replace(f"(symbol {g.kq(name)}", f'(symbol {g.kq("vostrane:" + name)}', 1)
    pins = re.findall(r"\(pin \w+ line \(at (\S+) (\S+) \S+\).*?\(name \"([^\"]+)\"", text, re.S)
    pinpos["vostrane:" + name] = {n: (float(x), float(y)) for x, y, n in pins}

# raw SPICE elements of the example's own: the sine source and the VCVSs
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
at_pin = {}


def place(libid, ref, x, y, fields, grounded=(), value=None, mirror=False):
    """An instance at (x, y); mirror puts its inputs on the right. Its pins'
    places are kept as REF.PIN for the wires; grounded pins get a short
    wire down to the global net 0."""
    lib = libsyms[libid]
    numbers = dict(re.findall(r'\(name "([^"]*)".*?\(number "([^"]*)"', lib, re.S))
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
    own = dict(re.findall(r'\(property "((?!Reference|Value|Footprint|Datasheet)[^"]*)" "((?:[^"\\]|\\.)*)"', lib))
    own = {k: v.replace('\\"', '"').replace("\\n", "\n") for k, v in own.items()}
    own.update(fields)
    f += [
        prop(k, v, (x + at["Value"][0], y - at["Value"][1] + 2.54), hide=False, justify="left")
        if k == "File"
        else prop(k, v, (x, y))
        for k, v in own.items()
    ]
    pinlines = "\n".join(f'    (pin {g.kq(numbers[p])} (uuid "{U()}"))' for p in pinpos[libid])
    m = " (mirror y)" if mirror else ""
    items.append(
        f"  (symbol (lib_id {g.kq(libid)}) (at {x:g} {y:g} 0){m} (unit 1) (in_bom yes) (on_board yes) (dnp no)"
        f' (uuid "{U()}")\n'
        + "\n".join(f)
        + "\n"
        + pinlines
        + f'\n    (instances (project "sigma_delta" (path "/{root}" (reference {g.kq(ref)}) (unit 1)))))'
    )
    for pin, (px, py) in pinpos[libid].items():
        at_pin[ref + "." + pin] = (round(x + (-px if mirror else px), 3), round(y - py, 3))
    for pin in grounded:
        ax, ay = at_pin[ref + "." + pin]
        wire((ax, ay), (ax, ay + 2.54))
        items.append(
            f'  (global_label "0" (shape passive) (at {ax:g} {ay + 2.54:g} 270)'
            f' (effects (font (size 1.27 1.27)) (justify right)) (uuid "{U()}"))'
        )


def P(name):
    return at_pin[name]


segments = []
junctions = []


def wire(*points):
    """A wire through the points, one segment each, across or down only."""
    pts = [P(p) if isinstance(p, str) else p for p in points]
    for a, b in zip(pts, pts[1:]):
        assert a[0] == b[0] or a[1] == b[1], (points, pts)
        segments.append((a, b))


def junction(x, y):
    junctions.append((x, y))
    items.append(f'  (junction (at {x:g} {y:g}) (diameter 0) (color 0 0 0 0) (uuid "{U()}"))')


def wires():
    """The segments, each ending at every junction on it, as KiCad keeps them
    (it connects a pin only to a segment that ends there)."""
    for a, b in segments:
        inside = [
            j
            for j in junctions
            if j not in (a, b) and min(a[0], b[0]) <= j[0] <= max(a[0], b[0]) and min(a[1], b[1]) <= j[1] <= max(a[1], b[1])
        ]
        pts = [a] + sorted(inside, key=lambda j: abs(j[0] - a[0]) + abs(j[1] - a[1])) + [b]
        for (ax, ay), (bx, by) in zip(pts, pts[1:]):
            items.append(
                f"  (wire (pts (xy {ax:g} {ay:g}) (xy {bx:g} {by:g})) (stroke (width 0) (type default))"
                f' (uuid "{U()}"))'
            )


def label(net, x, y):
    """The net's name on its wire."""
    items.append(
        f"  (label {g.kq(net)} (at {x:g} {y:g} 0)"
        f' (effects (font (size 1.27 1.27)) (justify left bottom)) (uuid "{U()}"))'
    )


stage = "kgain=0.5 pos_edge=0 out_ic=0 out_min=-5 out_max=5 g=1e4 gbw=2e7 sr=5e7"
# the signal row: input, difference, integrator, difference, integrator, summing node, quantizer, scope
place(
    "bench:vsin",
    "V1",
    25.4,
    66.04,
    {"Sim.Params": 'type="V" model="dc 0 sin(0 {pow(10, level/20)} 671.38671875)"'},
    grounded=["-"],
    value="sin 671.4 Hz",
)
place("bench:vcvs", "E1", 45.72, 62.23, {}, grounded=["-"], value="1")
place("vostrane:zinteg2sc", "A2", 76.2, 62.23, {"Sim.Params": stage})
place("bench:vcvs", "E2", 106.68, 63.5, {}, grounded=["-"], value="1")
place("vostrane:zinteg2sc", "A3", 134.62, 63.5, {"Sim.Params": stage})
place("bench:vcvs", "E3", 152.4, 45.72, {"Sim.Params": 'type="E" model="0.5"'}, grounded=["c-"], value="0.5")
place(
    "vostrane:quant2lsh",
    "A4",
    182.88,
    62.23,
    {"Sim.Params": "inp_th=0 out_ic=0 pos_edge=0 t_rise=1e-12 t_fall=1e-12"},
)
place(
    "vostrane:dscope_trig",
    "A7",
    220.98,
    63.5,
    {"File": "bits.raw", "nsamp": "16384"},
)
# the feedback below it, the clock along the bottom
place("vostrane:dac1", "A5", 180.34, 83.82, {}, mirror=True)
place("vostrane:clock_file", "X1", 30.48, 96.52, {"File": "clk.txt"})

wire("V1.+", "E1.c+")
label("vin", 27.94, 60.96)
wire("E1.+", "A2.inp")
label("d1", 55.88, 60.96)
wire("A2.out", "E2.c+")
label("y1", 90.17, 62.23)
wire("E2.+", "A3.inp")
label("d2", 115.57, 62.23)
# d2 up to the summing node, y2 round to its other side
junction(116.84, 62.23)
wire((116.84, 62.23), (116.84, 44.45), "E3.c+")
wire("A3.out", (162.56, 63.5), (162.56, 46.99), "E3.-")
label("y2", 148.59, 63.5)
wire("E3.+", (166.37, 44.45), (166.37, 60.96), "A4.inp")
label("u", 161.29, 44.45)
wire("A4.out", "A7.inp")
label("q", 196.85, 62.23)
# the bit to the DAC, and its voltage back to both differences
junction(200.66, 62.23)
wire((200.66, 62.23), (200.66, 83.82), "A5.in")
wire("A5.out", (35.56, 83.82), (35.56, 63.5), "E1.c-")
junction(96.52, 83.82)
wire((96.52, 83.82), (96.52, 64.77), "E2.c-")
label("v", 139.7, 83.82)
# the clock to every clocked block and the scope's strobe
wire("X1.out", (205.74, 96.52), (205.74, 64.77), "A7.strb")
label("clk", 45.72, 96.52)
for x, pin in ((60.96, "A2.clk"), (119.38, "A3.clk"), (168.91, "A4.clk")):
    junction(x, 96.52)
    wire((x, 96.52), (x, P(pin)[1]), pin)


def text(t, x, y, size=1.27):
    items.append(
        f"  (text {g.kq(t)} (at {x:g} {y:g} 0)"
        f' (effects (font (size {size} {size})) (justify left bottom)) (uuid "{U()}"))'
    )


text(".param level={20*log10(0.5)}\n.options convabsstep=10\n.save v(/y2)", 25.4, 119.38)
# the analysis in an item of its own, which KiCad's simulator takes for its tab
text(".tran 1u 16.3845m 0 950n", 25.4, 129.54)
text("Second-order one-bit sigma-delta modulator (Boser-Wooley, a1 = a2 = 0.5), fs = 1 MHz, Vref = 1 V", 25.4, 25.4, 2)
text(
    "y1[n] = y1[n-1] + 0.5 (x[n] - v[n]),  y2[n] = y2[n-1] + 0.5 (y1[n-1] - v[n]),  v[n+1] = sign(y2[n]);"
    "  u = y2 + 0.5 (y1 - v)",
    25.4,
    30.48,
)
text(
    "clk.txt: examples/sigma_delta/clock.sh 16384 > clk.txt (falling edges at k us sample);"
    " vostrane.cm loaded by .spiceinit",
    25.4,
    34.29,
)
wires()
body = "\n".join(libsyms.values())
sch = (
    f'(kicad_sch (version 20230121) (generator "eeschema")\n  (uuid "{root}")\n  (paper "A4")\n'
    f"  (lib_symbols\n{body}\n  )\n" + "\n".join(items) + '\n  (sheet_instances (path "/" (page "1")))\n)\n'
)
open(os.path.join(here, "sigma_delta.kicad_sch"), "w").write(sch)
# the example's own symbols as a library of the project (sym-lib-table names it)
bench_syms = "\n".join(
    t.replace(f'(symbol "{k}"', f'(symbol "{k.split(":")[1]}"', 1) for k, t in libsyms.items() if k.startswith("bench:")
)
open(os.path.join(here, "bench.kicad_sym"), "w").write(
    f'(kicad_symbol_lib (version 20220914) (generator "vostrane_symbols")\n{bench_syms}\n)\n'
)
