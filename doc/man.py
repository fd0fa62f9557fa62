# SPDX-License-Identifier: BSD-3-Clause
"""Makes a man page's scdoc source from its template (doc/*.scd.in):

    man.py TEMPLATE OUTPUT [--version V] [--interface JSON] [--sweep sweep.py]

The templates are the reference: each page's text, options and examples are
written there and nowhere else. Lines of a template that are one of these
directives become text drawn from the one place that holds it, so that the
pages can't drift from it:

    @SWEEP-USAGE@           the sweep's usage block (the comment at the top of sweep.py)
    @MODEL NAME@            a model's ports, parameters (defaults and limits) and
                            static variables, from vostrane-interface's JSON

and @VERSION@ anywhere becomes the release.

Netlists and command lines go in ``` blocks, which render line by line as
written: man.py doubles their backslashes (scdoc would take one as an escape)
and scdoc puts \& before a line's leading dot or quote there. Anywhere else a
line that begins with a dot or a quote is refused: scdoc drops such a dot, and
the lines of an indented paragraph run together, as a netlist must not.
"""
import argparse
import json
import re
import sys


def fail(text):
    sys.exit("man.py: " + text)


def escape(text):
    """Plain text for scdoc: its markup characters taken literally."""
    return text.replace("\\", "\\\\").replace("*", "\\*").replace("_", "\\_")


def sweep_usage(script):
    """The usage block of sweep.py: the synopsis, the options, then the paragraphs."""
    block = []
    for line in script.splitlines():
        if not line.startswith("#"):
            if block:
                break
            continue
        text = line[2:] if line.startswith("# ") else line[1:]
        if text.startswith("  sweep.py") or block:
            block.append(text)
    if not block:
        fail("sweep.py has no usage line ('#   sweep.py ...')")
    out = ["# OPTIONS", ""]
    option = None
    rest = []
    for text in block[1:]:
        m = re.match(r"^  (-\S+(?: [A-Z][A-Za-z0-9_=.]*)?)\s{2,}(.*)$", text)
        if not text.strip() and not rest:
            continue
        if m and not rest:
            if option:
                out += [option[0], "\t" + escape(" ".join(option[1])), ""]
            flag, _, arg = m.group(1).partition(" ")
            option = ("*" + escape(flag) + "*" + (" _" + escape(arg) + "_" if arg else ""), [m.group(2)])
        elif option and not rest and re.match(r"^\s{6,}\S", text):
            option[1].append(text.strip())
        else:
            rest.append(text)
    if option:
        out += [option[0], "\t" + escape(" ".join(option[1])), ""]
    paragraphs = [[]]
    for text in rest:
        if text.strip():
            paragraphs[-1].append(text.strip())
        elif paragraphs[-1]:
            paragraphs.append([])
    # a paragraph's first word may not read as scdoc's list mark
    described = [re.sub(r"^-", r"\\-", " ".join(p)) for p in paragraphs if p]
    if described:
        out += ["# FILES AND STATUS", ""]
        for p in described:
            out += [escape(p), ""]
    return out


def number(value):
    return "%g" % value if isinstance(value, (int, float)) else str(value)


def limits(p):
    lo, hi = p.get("min"), p.get("max")
    if lo is not None and hi is not None:
        return "from %s to %s" % (number(lo), number(hi))
    if lo is not None:
        return "at least %s" % number(lo)
    if hi is not None:
        return "at most %s" % number(hi)
    return ""


PORT_TYPES = {"v": "voltage", "vd": "differential voltage", "i": "current", "d": "digital"}


def model_section(models, name):
    model = next((m for m in models if m["name"] == name), None)
    if model is None:
        fail("vostrane-interface has no model " + name)
    out = ["_" + escape(model["description"]) + "_", "", "Ports:", ""]
    for p in model["ports"]:
        kind = PORT_TYPES.get(p["type"], p["type"])
        out += ["*%s* (%s, %s, %s)" % (escape(p["name"]), p["direction"], escape(p["type"]), kind),
                "\t" + escape(p["description"]), ""]
    def params(ps):
        lines = []
        for p in ps:
            default = p["default"]
            if p["type"] == "string":
                shown = '"%s"' % default
            elif p["type"] == "boolean":
                shown = "true" if default else "false"
            else:
                shown = number(default)
            facts = [p["type"], "default " + shown]
            if limits(p):
                facts.append(limits(p))
            lines += ["*%s* (%s)" % (escape(p["name"]), escape(", ".join(facts))), "\t" + escape(p["description"]), ""]
        return lines

    out += ["Parameters:", ""] + params(model["params"])
    if model.get("noise_params"):
        out += ["In ngspice 47 only, whose *.noise* asks the model for its noise sources:", ""]
        out += params(model["noise_params"])
    if model["statics"]:
        out += ["Static variables (*show*, *print @a1[name]*):", ""]
        for s in model["statics"]:
            out += ["*%s* (%s)" % (escape(s["name"]), s["type"]), "\t" + escape(s["description"]), ""]
    return out


def literal_blocks(lines, name):
    """The scdoc text with its ``` blocks taken literally, and no line outside
    them that roff would read as a request."""
    out = []
    literal = False
    for number, line in enumerate(lines, 1):
        if line.strip() == "```":
            literal = not literal
            out.append(line)
        elif literal:
            out.append(line.replace("\\", "\\\\"))
        elif line.lstrip("\t").startswith((".", "'")):
            fail("%s: the page's line %d begins with %r outside a ``` block, where it would not render as written: %s"
                 % (name, number, line.lstrip("\t")[0], line.strip()))
        else:
            out.append(line)
    if literal:
        fail("%s: a ``` block is not closed" % name)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("template")
    ap.add_argument("output")
    ap.add_argument("--version", required=True)
    ap.add_argument("--interface")
    ap.add_argument("--sweep")
    a = ap.parse_args()
    sources = {}

    def source(kind):
        path = getattr(a, kind)
        if not path:
            fail("%s needs --%s" % (a.template, kind))
        if kind not in sources:
            with open(path, encoding="utf-8") as f:
                sources[kind] = json.load(f)["models"] if kind == "interface" else f.read()
        return sources[kind]

    out = []
    with open(a.template, encoding="utf-8") as f:
        for line in f.read().splitlines():
            m = re.fullmatch(r"@([A-Z-]+)(?: (\S+))?@", line.strip())
            if m and m.group(1) == "SWEEP-USAGE":
                out += sweep_usage(source("sweep"))
            elif m and m.group(1) == "MODEL":
                out += model_section(source("interface"), m.group(2))
            elif m and m.group(1) != "VERSION":
                fail("unknown directive " + line)
            else:
                out.append(line.replace("@VERSION@", a.version))
    with open(a.output, "w", encoding="utf-8") as f:
        f.write("\n".join(literal_blocks(out, a.template)) + "\n")


main()
