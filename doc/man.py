"""Makes a man page's scdoc source from its template (doc/*.scd.in):

    man.py TEMPLATE OUTPUT [--version V] [--readme README.md] [--interface JSON] [--sweep sweep.py]

Lines of the template that are one of these directives become text drawn from
the one place that holds it, so that the pages can't drift from it:

    @README-OPTIONS NAME@   the option table of README.md's section "## NAME"
    @SWEEP-USAGE@           the sweep's usage block (the comment at the top of sweep.py)
    @MODEL NAME@            a model's ports, parameters (defaults and limits) and
                            static variables, from vostrane-interface's JSON

and @VERSION@ anywhere becomes the release.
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


def inline(markdown):
    """A README table cell: `code` in bold, the rest plain."""
    parts = markdown.replace("\\|", "|").split("`")
    if len(parts) % 2 == 0:
        fail("unbalanced ` in: " + markdown)
    return "".join("*" + escape(p) + "*" if i % 2 else escape(p) for i, p in enumerate(parts))


def option_head(cell):
    """`-f FREQ`, `-z` -> *-f* _FREQ_, *-z*: the flag in bold, its argument underlined."""
    heads = []
    for code in re.findall(r"`([^`]+)`", cell):
        flag, _, arg = code.partition(" ")
        heads.append("*" + escape(flag) + "*" + (" _" + escape(arg) + "_" if arg else ""))
    if not heads:
        fail("no option in the cell " + cell)
    return ", ".join(heads)


def readme_table(readme, section):
    """The rows (cells) of the first table after the heading "## SECTION"."""
    lines = readme.splitlines()
    try:
        start = lines.index("## " + section)
    except ValueError:
        fail("README.md has no section '## %s'" % section)
    rows = []
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if line.startswith("|"):
            cells = [c.strip() for c in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
            rows.append(cells)
        elif rows:
            break
    if len(rows) < 3 or not set(rows[1][0]) <= set("-: "):
        fail("no table in README.md's section '## %s'" % section)
    return rows[2:]


def readme_options(readme, section):
    out = []
    for cells in readme_table(readme, section):
        out += [option_head(cells[0]), "\t" + inline(cells[1]), ""]
    return out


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
    out += ["Parameters:", ""]
    for p in model["params"]:
        default = p["default"]
        shown = '"%s"' % default if p["type"] == "string" else number(default)
        facts = [p["type"], "default " + shown]
        if limits(p):
            facts.append(limits(p))
        out += ["*%s* (%s)" % (escape(p["name"]), escape(", ".join(facts))), "\t" + escape(p["description"]), ""]
    if model["statics"]:
        out += ["Static variables (*show*, *print @a1[name]*):", ""]
        for s in model["statics"]:
            out += ["*%s* (%s)" % (escape(s["name"]), s["type"]), "\t" + escape(s["description"]), ""]
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("template")
    ap.add_argument("output")
    ap.add_argument("--version", required=True)
    ap.add_argument("--readme")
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
            if m and m.group(1) == "README-OPTIONS":
                out += readme_options(source("readme"), m.group(2))
            elif m and m.group(1) == "SWEEP-USAGE":
                out += sweep_usage(source("sweep"))
            elif m and m.group(1) == "MODEL":
                out += model_section(source("interface"), m.group(2))
            elif m and m.group(1) != "VERSION":
                fail("unknown directive " + line)
            else:
                out.append(line.replace("@VERSION@", a.version))
    with open(a.output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


main()
