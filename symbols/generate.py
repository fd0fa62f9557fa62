#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Makes the schematic editors' symbols of vostrane.cm's models from the
library's own interface (the JSON that build/vostrane-interface prints):

  symbols/generate.py INTERFACE.json OUTDIR     (or - for standard input)

writes OUTDIR/xschem/<model>.sym, one per model, the bench's clock.sym,
clock_pulse.sym and dac1.sym, and OUTDIR/kicad/
vostrane.kicad_sym with its ngspice library OUTDIR/kicad/vostrane.lib.

xschem: every parameter is an attribute whose default is the model's; the
symbol's format writes the instance line and a .model card of the instance's
own (m_<instance name>), so two instances never share a card.

KiCad reaches a model through a subcircuit of the same name in vostrane.lib
(KiCad's SUBCKT device): its parameters are the model's numbers with their
defaults, KiCad writes the instance's values on its X line, and ngspice's
subcircuit expansion gives every instance its own card. KiCad takes a code
model's .model card from a model file for a device of the card's first letter
(a dscope_trig card is netlisted as a diode), so the cards are never reached
directly.

A file name can't pass through subcircuit parameters before ngspice 44, so a
model with one (the scopes, vsource_file) is a raw SPICE element instead,
whose Sim.Params is its instance's model name and, on the next line, its own
card: "m_${REFERENCE}\n.model m_${REFERENCE} dscope_trig(pos_edge=${pos_edge}
nsamp=${nsamp} fname="${File}")". KiCad can't read that as name=value pairs
and writes it as it stands, with the text variables resolved from the
symbol's fields: the instance line, then the card. Each value is a field of
the symbol (pos_edge, nsamp ... at the model's defaults); File names the
file, a scope's ${REFERENCE}.raw (A7 writes a7.raw, as ngspice lower-cases
it), so every scope placed keeps a file of its own."""
import json
import sys
from pathlib import Path

# ---------------------------------------------------------------- values


def value_text(param, v):
    """A parameter value as ngspice reads it back to the same number."""
    if param["type"] == "string":
        return v
    if param["type"] == "int":
        return str(int(v))
    short = f"{v:g}"
    return short if float(short) == v else repr(float(v))


def pins_of(model):
    """The symbol's pins: (pin name, port, side), inputs on the left. A
    differential port has two pins, <port>_p and <port>_n."""
    pins = []
    for port in model["ports"]:
        if port["type"] == "vd":
            names = [port["name"] + "_p", port["name"] + "_n"]
        else:
            names = [port["name"]]
        side = "left" if port["direction"] == "in" else "right"
        for n in names:
            pins.append((n, port, side))
    return pins


def card(model, values, name):
    """.model NAME model(p=v ...) with every parameter."""
    items = []
    for p in model["params"]:
        v = values[p["name"]]
        items.append(f'{p["name"]}="{v}"' if p["type"] == "string" else f'{p["name"]}={v}')
    return f'.model {name} {model["name"]}({" ".join(items)})'


def ports_text(model, node, plain=False):
    """The instance line's connections: node(pin) gives a pin's net."""
    out = []
    for port in model["ports"]:
        if port["type"] == "vd" and plain:
            out.append(f'{node(port["name"] + "_p")} {node(port["name"] + "_n")}')
        elif port["type"] == "vd":
            out.append(f'%vd({node(port["name"] + "_p")} {node(port["name"] + "_n")})')
        else:
            out.append(node(port["name"]))
    return " ".join(out)


# ---------------------------------------------------------------- xschem

GRID = 20


def xschem_quote(s):
    return s.replace("\\", "\\\\").replace('"', '\\"')


def xschem_symbol(model):
    name = model["name"]
    params = model["params"]
    # Written into the symbol file as xschem reads it back: a token that a
    # character other than a blank ends is closed with an escaped backslash,
    # a quote that must reach the netlist is an escaped one. A differential
    # port is its two nodes, which ngspice reads as the port's default type.
    ports = ports_text(model, lambda pin: "@@" + pin, plain=True)
    items = []
    for i, p in enumerate(params):
        last = i == len(params) - 1
        if p["type"] == "string":
            items.append(f'{p["name"]}=' + r"\\\"@" + p["name"] + r"\\\\\\\"" + (")" if last else ""))
        else:
            items.append(f'{p["name"]}=@{p["name"]}' + (r"\\\\)" if last else ""))
    fmt = f"@name {ports} m_@name\n.model m_@name {name}({' '.join(items)}" + ("" if items else ")")
    template = " ".join(["name=A1"] + [f'{p["name"]}={xschem_value(p, value_text(p, p["default"]))}' for p in params])
    pins = pins_of(model)
    left = [p for p in pins if p[2] == "left"]
    right = [p for p in pins if p[2] == "right"]
    rows = max(len(left), len(right), 1)
    half_w = 60
    top = -GRID * rows // 2 - 10
    bottom = top + GRID * rows + 20
    lines = [
        "v {xschem version=3.4.4 file_version=1.2}",
        "G {}",
        "K {type=primitive",
        f'format="{fmt}"',
        f'template="{template}"',
        f'description="{xschem_quote(model["description"])}"',
        'statics="' + " ".join(s["name"] for s in model["statics"]) + '"',
        "}",
        "V {}",
        "S {}",
        "E {}",
        f"P 4 5 {-half_w} {top} {half_w} {top} {half_w} {bottom} {-half_w} {bottom} {-half_w} {top} {{}}",
    ]

    def pin_rows(group):
        y0 = top + 10 + GRID // 2 + (rows - len(group)) * GRID // 2
        return [(p, y0 + i * GRID) for i, p in enumerate(group)]

    for group, sign in ((left, -1), (right, 1)):
        for (pin, port, _), y in pin_rows(group):
            x = sign * (half_w + GRID)
            direction = port["direction"] if port["type"] != "i" else "inout"
            lines.append(f"L 4 {sign * half_w} {y} {x} {y} {{}}")
            lines.append(
                f"B 5 {x - 2.5} {y - 2.5} {x + 2.5} {y + 2.5} "
                f"{{name={pin} dir={direction} port_type={port['type']}}}"
            )
            tx = sign * (half_w - 4)
            lines.append(f"T {{{pin}}} {tx} {y - 6} 0 {1 if sign > 0 else 0} 0.2 0.2 {{}}")
    lines.append(f"T {{@name}} {-half_w} {top - 24} 0 0 0.25 0.25 {{}}")
    lines.append(f"T {{{name}}} 0 {top + 2} 0 0 0.25 0.25 {{hcenter=true}}")
    for i, p in enumerate(params):
        lines.append(f'T {{{p["name"]}=@{p["name"]}}} {-half_w} {bottom + 4 + 12 * i} 0 0 0.15 0.15 {{}}')
    return "\n".join(lines) + "\n"


def xschem_value(param, text):
    if param["type"] == "string" or any(c in text for c in ' "'):
        return '\\"' + xschem_quote(text) + '\\"'
    return text


# The bench around a modulator, beside the models: a digital clock from a
# file (d_source) or from a pulse (ngspice's pulse source through an
# adc_bridge), and the one-bit DAC back to a voltage (d_to_real and real_to_v,
# ngspice's node bridges, which place no breakpoints: xschem's own dac_bridge
# does). Written as they are.
XSCHEM_BENCH = {
    'clock': r'''v {xschem version=3.4.4 file_version=1.2}
G {}
K {type=primitive
format="@name [ @@out ] m_@name
.model m_@name d_source(input_file=\\\"@input_file\\\\\\\")"
template="name=Aclk input_file=\"clk.txt\""
description="digital clock from a file: d_source's rows, a time and a state each (examples/sigma_delta/clock.sh writes one)"
}
V {}
S {}
E {}
P 4 5 -40 -20 40 -20 40 20 -40 20 -40 -20 {}
L 4 40 0 60 0 {}
B 5 57.5 -2.5 62.5 2.5 {name=out dir=out port_type=d}
T {@name} -40 -44 0 0 0.25 0.25 {}
T {clock} 0 -18 0 0 0.22 0.22 {hcenter=true}
T {out} 36 -6 0 1 0.2 0.2 {}
T {input_file=@input_file} -40 24 0 0 0.15 0.15 {}
''',
    'clock_pulse': r'''v {xschem version=3.4.4 file_version=1.2}
G {}
K {type=primitive
format="V@name c_@name 0 pulse(0 1 @delay @edge @edge @width @period\\\\)
@name [ c_@name ] [ @@out ] m_@name
.model m_@name adc_bridge(in_low=0.5 in_high=0.5 rise_delay=@edge fall_delay=@edge\\\\)"
template="name=Aclk period=1u width=0.5u delay=0 edge=1p"
description="digital clock from a pulse: low, then high from delay on for width of every period; edges of edge seconds (ngspice's pulse source through an adc_bridge)"
}
V {}
S {}
E {}
P 4 5 -40 -20 40 -20 40 20 -40 20 -40 -20 {}
L 4 -24 8 -16 8 {}
L 4 -16 8 -16 -8 {}
L 4 -16 -8 0 -8 {}
L 4 0 -8 0 8 {}
L 4 0 8 16 8 {}
L 4 16 8 16 -8 {}
L 4 16 -8 24 -8 {}
L 4 40 0 60 0 {}
B 5 57.5 -2.5 62.5 2.5 {name=out dir=out port_type=d}
T {out} 36 -6 0 1 0.2 0.2 {}
T {@name} -40 -44 0 0 0.25 0.25 {}
T {period=@period width=@width} -40 24 0 0 0.15 0.15 {}
T {delay=@delay edge=@edge} -40 36 0 0 0.15 0.15 {}
''',
    'dac1': r'''v {xschem version=3.4.4 file_version=1.2}
G {}
K {type=primitive
format="@name @@in NULL r_@name m_@name
.model m_@name d_to_real(zero=@out_low one=@out_high delay=@delay\\\\)
av_@name r_@name @@out mv_@name
.model mv_@name real_to_v(transition_time=@transition_time\\\\)"
template="name=Adac out_low=-1 out_high=1 delay=1e-12 transition_time=1e-12"
description="one-bit DAC: a bit to out_low (0) or out_high (1) volts, through ngspice's d_to_real and real_to_v bridges, which place no breakpoints"
}
V {}
S {}
E {}
P 4 5 -40 -20 40 -20 40 20 -40 20 -40 -20 {}
L 4 -40 0 -60 0 {}
B 5 -62.5 -2.5 -57.5 2.5 {name=in dir=in port_type=d}
T {in} -36 -6 0 0 0.2 0.2 {}
L 4 40 0 60 0 {}
B 5 57.5 -2.5 62.5 2.5 {name=out dir=out port_type=v}
T {out} 36 -6 0 1 0.2 0.2 {}
T {@name} -40 -44 0 0 0.25 0.25 {}
T {1-bit DAC} 0 -18 0 0 0.22 0.22 {hcenter=true}
T {out_low=@out_low out_high=@out_high} -40 24 0 0 0.15 0.15 {}
T {delay=@delay transition_time=@transition_time} -40 36 0 0 0.15 0.15 {}
''',
}


# ---------------------------------------------------------------- KiCad

MM = 2.54


def kq(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def kicad_property(key, value, at, hide=True, size=1.27):
    hidden = " hide" if hide else ""
    return (
        f"    (property {kq(key)} {kq(value)} (at {at[0]:g} {at[1]:g} 0)\n"
        f"      (effects (font (size {size} {size})){hidden}))"
    )


def kicad_params(model):
    return " ".join(f'{p["name"]}={value_text(p, p["default"])}' for p in model["params"] if p["type"] != "string")


def kicad_file(model):
    """The File field of a model with a file name: a scope's own file after
    its reference, the file source's the model's default; None without one."""
    if not any(p["type"] == "string" for p in model["params"]):
        return None
    return "${REFERENCE}.raw" if any(port["direction"] == "in" for port in model["ports"]) and not any(
        port["direction"] == "out" for port in model["ports"]
    ) else next(p["default"] for p in model["params"] if p["type"] == "string")


def kicad_card(model):
    """The raw element's text: its model's name, then its card, each value
    from a field of the symbol: the file name from File, every number from
    the field of its parameter's name (KiCad's Simulation Model dialog can't
    edit a raw element's card, its symbol properties edit fields)."""
    values = {p["name"]: "${" + p["name"] + "}" for p in model["params"]}
    values.update({p["name"]: "${File}" for p in model["params"] if p["type"] == "string"})
    return "m_${REFERENCE}\n" + card(model, values, "m_${REFERENCE}")


def kicad_number_fields(model):
    """The fields of a raw element's numbers, at the model's defaults."""
    return [(p["name"], value_text(p, p["default"])) for p in model["params"] if p["type"] != "string"]


def kicad_symbol(model):
    name = model["name"]
    pins = pins_of(model)
    left = [p for p in pins if p[2] == "left"]
    right = [p for p in pins if p[2] == "right"]
    rows = max(len(left), len(right), 1)
    half_w = 4 * MM
    half_h = (rows + 1) * MM / 2 + MM / 2
    number = {p[0]: str(i + 1) for i, p in enumerate(pins)}
    if kicad_file(model) is None:
        sim = [
            ("Sim.Device", "SUBCKT"),
            ("Sim.Library", "${VOSTRANE_KICAD}/vostrane.lib"),
            ("Sim.Name", name),
            ("Sim.Params", kicad_params(model)),
        ]
        sim.append(("Sim.Pins", " ".join(f"{number[p[0]]}={p[0]}" for p in pins)))
    else:
        sim = [("File", kicad_file(model))] + kicad_number_fields(model)
        sim += [("Sim.Device", "SPICE"), ("Sim.Params", kicad_card(model))]
        # the raw element's nodes in the order of the pins
        sim.append(("Sim.Pins", " ".join(f"{number[p[0]]}={number[p[0]]}" for p in pins)))
    out = [
        f"  (symbol {kq(name)} (pin_names (offset 1.016)) (in_bom yes) (on_board yes)",
        kicad_property("Reference", "A", (-half_w, half_h + 1.27), hide=False),
        kicad_property("Value", name, (-half_w, -half_h - 1.27), hide=False),
        kicad_property("Footprint", "", (0, 0)),
        kicad_property("Datasheet", "", (0, 0)),
        kicad_property("ki_description", model["description"], (0, 0)),
    ]
    # the file shown under the value, where the user names it
    out += [
        kicad_property(k, v, (-half_w, -half_h - 3.81), hide=False) if k == "File" else kicad_property(k, v, (0, 0))
        for k, v in sim
    ]
    if model["statics"]:
        out.append(kicad_property("Vostrane.Statics", " ".join(s["name"] for s in model["statics"]), (0, 0)))
    out.append(
        f"    (symbol {kq(name + '_0_1')}\n"
        f"      (rectangle (start {-half_w:g} {half_h:g}) (end {half_w:g} {-half_h:g})\n"
        f"        (stroke (width 0.254) (type default)) (fill (type background))))"
    )
    out.append(f"    (symbol {kq(name + '_1_1')}")
    for group, sign in ((left, -1), (right, 1)):
        y0 = (len(group) - 1) * MM / 2
        for i, (pin, port, _) in enumerate(group):
            y = round(y0 - i * MM, 3)
            kind = {"in": "input", "out": "output"}.get(port["direction"], "bidirectional")
            if port["type"] == "i":
                kind = "passive"
            x = sign * (half_w + MM)
            angle = 0 if sign < 0 else 180
            out.append(
                f"      (pin {kind} line (at {x:g} {y:g} {angle}) (length {MM:g})\n"
                f"        (name {kq(pin)} (effects (font (size 1.27 1.27))))\n"
                f"        (number {kq(number[pin])} (effects (font (size 1.27 1.27)))))"
            )
    out.append("    )\n  )")
    return "\n".join(out)


# What a modulator needs beside the models, which KiCad's own libraries lack
# (Simulation_SPICE has analog sources only): the clock, from a file of
# ngspice's digital source or from a pulse, and the one-bit DAC back to a
# voltage. name: (description, reference, fields, left pins, right pins)
BENCH = {
    "clock_file": (
        "digital clock from a file of ngspice's d_source (time and state per line)",
        "X",
        # a subcircuit of the instance's own, as the file name can't be a
        # subcircuit parameter: the reference must stay an X
        [
            ("File", "clk.txt"),
            ("Sim.Device", "SPICE"),
            (
                "Sim.Params",
                "clock_${REFERENCE}\n.subckt clock_${REFERENCE} out\na1 [out] m\n"
                '.model m d_source(input_file="${File}")\n.ends',
            ),
            ("Sim.Pins", "1=1"),
        ],
        [],
        [("out", "output")],
    ),
    "clock_pulse": (
        "digital clock from a pulse: high at 0, falling at every period, rising half a period later",
        "A",
        [
            ("Sim.Device", "SUBCKT"),
            ("Sim.Library", "${VOSTRANE_KICAD}/vostrane.lib"),
            ("Sim.Name", "clock_pulse"),
            ("Sim.Params", "period=1e-06 edge=1e-12"),
            ("Sim.Pins", "1=out"),
        ],
        [],
        [("out", "output")],
    ),
    "dac1": (
        "one-bit DAC: a digital input to vlow or vhigh volts (ngspice's d_to_real and real_to_v)",
        "A",
        [
            ("Sim.Device", "SUBCKT"),
            ("Sim.Library", "${VOSTRANE_KICAD}/vostrane.lib"),
            ("Sim.Name", "dac1"),
            ("Sim.Params", "vlow=-1 vhigh=1 delay=1e-12 transition_time=1e-12"),
            ("Sim.Pins", "1=in 2=out"),
        ],
        [("in", "input")],
        [("out", "output")],
    ),
}

BENCH_SPICE = """\
* clock_pulse: digital clock from a pulse, falling at every period
.subckt clock_pulse out params: period=1e-06 edge=1e-12
v1 a 0 pulse(1 0 {period} {edge} {edge} {period/2-edge} {period})
a1 [a] [out] m
.model m adc_bridge(in_low=0.5 in_high=0.5 rise_delay=1e-12 fall_delay=1e-12)
.ends

* dac1: one-bit DAC, a digital input to vlow or vhigh volts
.subckt dac1 in out params: vlow=-1 vhigh=1 delay=1e-12 transition_time=1e-12
a1 in NULL r m1
.model m1 d_to_real(zero={vlow} one={vhigh} delay={delay})
a2 r out m2
.model m2 real_to_v(transition_time={transition_time})
.ends
"""


def kicad_bench_symbol(name):
    description, ref, fields, left, right = BENCH[name]
    rows = max(len(left), len(right), 1)
    half_w = 4 * MM
    half_h = (rows + 1) * MM / 2 + MM / 2
    out = [
        f"  (symbol {kq(name)} (pin_names (offset 1.016)) (in_bom yes) (on_board yes)",
        kicad_property("Reference", ref, (-half_w, half_h + 1.27), hide=False),
        kicad_property("Value", name, (-half_w, -half_h - 1.27), hide=False),
        kicad_property("Footprint", "", (0, 0)),
        kicad_property("Datasheet", "", (0, 0)),
        kicad_property("ki_description", description, (0, 0)),
    ]
    out += [
        kicad_property(k, v, (-half_w, -half_h - 3.81), hide=False) if k == "File" else kicad_property(k, v, (0, 0))
        for k, v in fields
    ]
    out.append(
        f"    (symbol {kq(name + '_0_1')}\n"
        f"      (rectangle (start {-half_w:g} {half_h:g}) (end {half_w:g} {-half_h:g})\n"
        f"        (stroke (width 0.254) (type default)) (fill (type background))))"
    )
    out.append(f"    (symbol {kq(name + '_1_1')}")
    number = 0
    for group, sign in ((left, -1), (right, 1)):
        y0 = (len(group) - 1) * MM / 2
        for i, (pin, kind) in enumerate(group):
            number += 1
            out.append(
                f"      (pin {kind} line (at {sign * (half_w + MM):g} {round(y0 - i * MM, 3):g} {0 if sign < 0 else 180})"
                f" (length {MM:g})\n"
                f"        (name {kq(pin)} (effects (font (size 1.27 1.27))))\n"
                f"        (number {kq(str(number))} (effects (font (size 1.27 1.27)))))"
            )
    out.append("    )\n  )")
    return "\n".join(out)


def kicad_library(models):
    body = "\n".join([kicad_symbol(m) for m in models] + [kicad_bench_symbol(n) for n in BENCH])
    return f'(kicad_symbol_lib (version 20220914) (generator "vostrane_symbols")\n{body}\n)\n'


def spice_library(models):
    """vostrane.lib: the subcircuits KiCad's symbols instantiate."""
    out = [
        "* vostrane.cm's models for KiCad's simulator (made by symbols/generate.py from the",
        "* library's interface); vostrane.cm must be loaded: codemodel PATH/vostrane.cm",
        "* in .spiceinit. The symbols of the models with a file name write their own",
        "* card instead (a file name can't be a subcircuit parameter before ngspice 44);",
        "* their subcircuits here use the model's default file.",
        "",
    ]
    for m in models:
        defaults = {p["name"]: value_text(p, p["default"]) for p in m["params"]}
        numbers = {p["name"]: defaults[p["name"]] for p in m["params"] if p["type"] != "string"}
        pins = [p[0] for p in pins_of(m)]
        params = " ".join(f"{k}={v}" for k, v in numbers.items())
        out.append(f'* {m["name"]}: {m["description"]}')
        out.append(f'.subckt {m["name"]} {" ".join(pins)}' + (f" params: {params}" if params else ""))
        out.append(f"a1 {ports_text(m, lambda pin: pin)} m")
        out.append(card(m, {k: ("{" + k + "}" if k in numbers else v) for k, v in defaults.items()}, "m"))
        out.append(".ends")
        out.append("")
    return "\n".join(out) + BENCH_SPICE


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: generate.py INTERFACE.json|- OUTDIR")
    src = sys.stdin if sys.argv[1] == "-" else open(sys.argv[1])
    models = json.load(src)["models"]
    out = Path(sys.argv[2])
    (out / "xschem").mkdir(parents=True, exist_ok=True)
    (out / "kicad").mkdir(parents=True, exist_ok=True)
    for m in models:
        (out / "xschem" / (m["name"] + ".sym")).write_text(xschem_symbol(m))
    for name, text in XSCHEM_BENCH.items():
        (out / "xschem" / (name + ".sym")).write_text(text)
    (out / "kicad" / "vostrane.kicad_sym").write_text(kicad_library(models))
    (out / "kicad" / "vostrane.lib").write_text(spice_library(models))


if __name__ == "__main__":
    main()
