# SPDX-License-Identifier: BSD-3-Clause
"""The editors' symbols against the library's interface:
  test_symbols.py VOSTRANE-INTERFACE SYMBOLS WORK
makes them again from what VOSTRANE-INTERFACE prints (symbols/generate.py)
and fails if any committed file differs; then reads the committed symbols
back as each editor does and checks their pins, their types and their
defaults against the interface, model by model, so that neither a stale file
nor a generator that lost a parameter passes; and the KiCad example's copies
of the symbols against the library's."""
import filecmp
import json
import re
import subprocess
import sys
from pathlib import Path

interface, symbols, work = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


doc = subprocess.run([interface], capture_output=True, text=True, check=True).stdout
models = json.loads(doc)["models"]
check(len(models) == 11, "the interface has %d models, not 11" % len(models))

# 1. the committed files are what the generator makes of this interface
work.mkdir(parents=True, exist_ok=True)
subprocess.run([sys.executable, str(symbols / "generate.py"), "-", str(work)], input=doc, text=True, check=True)
made = sorted(p.relative_to(work) for p in work.rglob("*") if p.is_file())
committed = sorted(p.relative_to(symbols) for d in ("xschem", "kicad") for p in (symbols / d).rglob("*") if p.is_file())
check(made == committed, "files differ: made %s, committed %s" % (made, committed))
for rel in made:
    if (symbols / rel).exists():
        check(
            filecmp.cmp(work / rel, symbols / rel, shallow=False),
            "%s is not what symbols/generate.py makes: run it and commit the result" % rel,
        )


def same(param, text):
    """Does `text`, as ngspice reads it, hold the parameter's default?"""
    if param["type"] == "string":
        return text == param["default"]
    try:
        return float(text) == float(param["default"])
    except ValueError:
        return False


def pin_names(model):
    out = []
    for port in model["ports"]:
        out += [port["name"] + "_p", port["name"] + "_n"] if port["type"] == "vd" else [port["name"]]
    return out


def xschem_attributes(text):
    """name=value pairs of an xschem property string (values may be quoted
    with \\" escapes)."""
    out = {}
    for m in re.finditer(r'(\w+)=("((?:[^"\\]|\\.)*)"|\S+)', text):
        out[m.group(1)] = m.group(3).replace('\\"', '"') if m.group(3) is not None else m.group(2)
    return out


# 2. xschem: pins and their directions, the template's defaults, the format's card
for m in models:
    path = symbols / "xschem" / (m["name"] + ".sym")
    if not path.exists():
        check(False, "no xschem symbol for %s" % m["name"])
        continue
    text = path.read_text()
    k = re.search(r"^K \{(.*?)^\}", text, re.S | re.M).group(1)
    template = re.search(r'template="((?:[^"\\]|\\.)*)"', k).group(1)
    values = xschem_attributes(template.replace("\\\\", "\\").replace('\\"', '"'))
    for p in m["params"]:
        check(p["name"] in values, "xschem %s: no attribute %s" % (m["name"], p["name"]))
        check(
            p["name"] in values and same(p, values[p["name"]].strip('"')),
            "xschem %s: %s=%s, the model's default is %r" % (m["name"], p["name"], values.get(p["name"]), p["default"]),
        )
    check(
        set(values) == {"name"} | {p["name"] for p in m["params"]},
        "xschem %s: attributes %s" % (m["name"], sorted(values)),
    )
    statics = re.search(r'^statics="([^"]*)"', k, re.M)
    check(
        statics and statics.group(1).split() == [v["name"] for v in m["statics"]],
        "xschem %s: static variables %s" % (m["name"], statics and statics.group(1)),
    )
    fmt = re.search(r'format="((?:[^"\\]|\\.)*)"', k, re.S).group(1)
    card = fmt.split("\n")[1]
    check(card.startswith(".model m_@name %s(" % m["name"]), "xschem %s: card %r" % (m["name"], card))
    for p in m["params"]:
        check(
            re.search(r"\b%s=(\\+\")?@%s\b" % (p["name"], p["name"]), card),
            "xschem %s: the card doesn't write %s" % (m["name"], p["name"]),
        )
    pins = re.findall(r"^B 5 .*\{name=(\w+) dir=(\w+) port_type=(\w+)\}", text, re.M)
    check([p[0] for p in pins] == pin_names(m), "xschem %s: pins %s" % (m["name"], pins))
    ports = {port["name"]: port for port in m["ports"]}
    for name, direction, ptype in pins:
        port = ports[re.sub(r"_[pn]$", "", name) if name not in ports else name]
        check(ptype == port["type"], "xschem %s: pin %s of type %s" % (m["name"], name, ptype))
        want = "inout" if port["type"] == "i" else port["direction"]
        check(direction == want, "xschem %s: pin %s dir=%s, not %s" % (m["name"], name, direction, want))
    check(
        fmt.split("\n")[0] == "@name " + " ".join("@@" + n for n in pin_names(m)) + " m_@name",
        "xschem %s: instance line %r" % (m["name"], fmt.split("\n")[0]),
    )

# 3. KiCad: each symbol's fields, and vostrane.lib's subcircuits with the same defaults
lib = (symbols / "kicad" / "vostrane.kicad_sym").read_text()
spice = (symbols / "kicad" / "vostrane.lib").read_text()
for m in models:
    sym = re.search(r'\(symbol "%s" .*?(?=\n  \(symbol "|\n\)\n)' % m["name"], lib, re.S)
    if not sym:
        check(False, "no KiCad symbol for %s" % m["name"])
        continue
    fields = dict(re.findall(r'\(property "([^"]+)" "((?:[^"\\]|\\.)*)"', sym.group(0)))
    numbers = [p for p in m["params"] if p["type"] != "string"]
    check(
        fields.get("Vostrane.Statics", "").split() == [v["name"] for v in m["statics"]],
        "KiCad %s: static variables %s" % (m["name"], fields.get("Vostrane.Statics")),
    )
    pins = re.findall(r'\(pin (\w+) line .*?\(name "([^"]+)".*?\(number "(\d+)"', sym.group(0), re.S)
    check([p[1] for p in pins] == pin_names(m), "KiCad %s: pins %s" % (m["name"], pins))
    if any(p["type"] == "string" for p in m["params"]):
        # a raw element with its own card, its file named by the File field:
        # a scope's after its reference, the file source's the model's default
        scope = all(port["direction"] == "in" for port in m["ports"])
        check(
            fields.get("File") == ("${REFERENCE}.raw" if scope else m["params"][-1]["default"]),
            "KiCad %s: File %r" % (m["name"], fields.get("File")),
        )
        text = fields.get("Sim.Params", "").replace('\\"', '"').split("\\n")
        card = re.fullmatch(r"\.model m_\$\{REFERENCE\} %s\((.*)\)" % m["name"], text[-1])
        check(
            fields.get("Sim.Device") == "SPICE" and text[0] == "m_${REFERENCE}" and len(text) == 2 and card,
            "KiCad %s: fields %s" % (m["name"], fields),
        )
        items = dict(kv.split("=", 1) for kv in card.group(1).split()) if card else {}
        check(list(items) == [p["name"] for p in m["params"]], "KiCad %s: card %s" % (m["name"], list(items)))
        # every number from the field of its name, at the model's default
        for p in m["params"]:
            got = items.get(p["name"], "")
            check(
                got == ('"${File}"' if p["type"] == "string" else "${%s}" % p["name"]),
                "KiCad %s: card's %s=%s" % (m["name"], p["name"], got),
            )
            if p["type"] != "string":
                check(
                    same(p, fields.get(p["name"], "")),
                    "KiCad %s: field %s=%s, the model's default is %r"
                    % (m["name"], p["name"], fields.get(p["name"]), p["default"]),
                )
        check(
            fields.get("Sim.Pins") == " ".join("%s=%s" % (p[2], p[2]) for p in pins),
            "KiCad %s: Sim.Pins %s" % (m["name"], fields.get("Sim.Pins")),
        )
    else:
        check(
            fields.get("Sim.Device") == "SUBCKT"
            and fields.get("Sim.Name") == m["name"]
            and fields.get("Sim.Library", "").endswith("/vostrane.lib"),
            "KiCad %s: fields %s" % (m["name"], fields),
        )
        check(
            fields.get("Sim.Pins") == " ".join("%s=%s" % (p[2], p[1]) for p in pins),
            "KiCad %s: Sim.Pins %s" % (m["name"], fields.get("Sim.Pins")),
        )
        given = dict(kv.split("=", 1) for kv in fields.get("Sim.Params", "").split())
        check(list(given) == [p["name"] for p in numbers], "KiCad %s: Sim.Params %s" % (m["name"], list(given)))
        for p in numbers:
            check(
                same(p, given.get(p["name"], "")),
                "KiCad %s: %s=%s, the model's default is %r" % (m["name"], p["name"], given.get(p["name"]), p["default"]),
            )
    sub = re.search(
        r"^\.subckt %s (.*)\n(a1 .*)\n(\.model m %s\((.*)\))\n\.ends$" % (m["name"], m["name"]), spice, re.M
    )
    if not sub:
        check(False, "vostrane.lib: no subcircuit %s" % m["name"])
        continue
    head = sub.group(1).split(" params: ")
    check(head[0].split() == pin_names(m), "vostrane.lib %s: pins %s" % (m["name"], head[0]))
    sparams = dict(kv.split("=", 1) for kv in (head[1].split() if len(head) > 1 else []))
    for p in numbers:
        check(
            same(p, sparams.get(p["name"], "")),
            "vostrane.lib %s: %s=%s" % (m["name"], p["name"], sparams.get(p["name"])),
        )
    items = dict(kv.split("=", 1) for kv in sub.group(4).split())
    for p in m["params"]:
        want = '"%s"' % p["default"] if p["type"] == "string" else "{%s}" % p["name"]
        check(
            items.get(p["name"]) == want, "vostrane.lib %s: card's %s=%s" % (m["name"], p["name"], items.get(p["name"]))
        )


# 4. the KiCad example keeps copies of the library's symbols (as KiCad does):
# they must be the library's own (examples/sigma_delta/kicad/draw.py redraws it)
def sexpr_at(text, start):
    """The balanced list that begins at text[start]."""
    depth, i, quoted = 0, start, False
    while True:
        c = text[i]
        if quoted:
            if c == "\\":
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return text[start : i + 1]
        i += 1


example = (symbols.parent / "examples" / "sigma_delta" / "kicad" / "sigma_delta.kicad_sch").read_text()
copies = [(m.group(1), sexpr_at(example, m.start())) for m in re.finditer(r'\(symbol "vostrane:(\w+)" ', example)]
check(copies, "the KiCad example has no copy of the library's symbols")
for name, copy in copies:
    own = re.search(r'\(symbol "%s" ' % name, lib)
    check(
        own and sexpr_at(lib, own.start()) == copy.replace('"vostrane:%s"' % name, '"%s"' % name, 1),
        "the KiCad example's copy of %s is not the library's: run examples/sigma_delta/kicad/draw.py" % name,
    )

for f in failures:
    print("FAILED:", f)
print("%d models, %s" % (len(models), "passed" if not failures else "%d failures" % len(failures)))
sys.exit(1 if failures else 0)
