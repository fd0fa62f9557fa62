# SPDX-License-Identifier: BSD-3-Clause
"""KiCad's own simulator on the example, through its window: eeschema 9 from
the cache of scripts/editors.sh, under Xvfb, with a settings folder of its
own (no first-run dialogs), on a copy of examples/sigma_delta/kicad with the
codemodel line in the project's .spiceinit. The test opens Inspect >
Simulator, clicks Run once (the workbook holds the analysis and its probe
options), waits for the scope's file, reads KiCad's console through the
clipboard, and compares the bits with the hand-written netlist's in the same
host. Then the example with a second bit scope and no file named in either:
each must write its own file after its reference (a7.raw, a8.raw), both the
same bits.

KiCad loads libngspice.so.0: in the system's run Debian 12's, from the host
cache; in a host's run of the library (scripts/e2e-hosts.sh), that host's,
through kicad_driver, which makes the calls of KiCad's simulator in its order
on kicad-cli's netlist (the program's run skips: KiCad has no use for it).
VOSTRANE_KICAD_GUI=1 takes the window there too. Needs Xvfb, xdotool, xclip
and import (ImageMagick)."""
import os
import re
import shutil
import subprocess
import time
import uuid

import e2e

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLE = os.path.join(ROOT, "examples", "sigma_delta")
EDITORS = os.environ.get("VOSTRANE_EDITORS", os.path.expanduser("~/.cache/vostrane/editors"))
KICAD = os.path.join(EDITORS, "kicad-9", "usr")
HOSTS = os.environ.get("VOSTRANE_HOSTS", os.path.expanduser("~/.cache/vostrane/hosts"))
CYCLES = 16384
LINES = 11 + CYCLES
# where eeschema's window, alone on a screen without a window manager, has
# its Inspect menu, and the simulator's window its Run button
INSPECT_MENU = (210, 12)
RUN_BUTTON = (165, 41)
CONSOLE = (345, 750)


def libngspice():
    """The libngspice KiCad is to load and its SPICE_LIB_DIR."""
    lib = os.environ.get("VOSTRANE_LIBNGSPICE")
    if lib:
        return lib, os.environ.get("SPICE_LIB_DIR", "")
    root = os.path.join(HOSTS, "ngspice-39.3", "usr")
    return os.path.join(root, "lib", "x86_64-linux-gnu", "libngspice.so.0"), os.path.join(root, "share", "ngspice")


class Screen:
    """An Xvfb of its own and what runs on it."""

    def __init__(self, folder):
        self.folder = folder
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=[w],
            stderr=subprocess.DEVNULL,
        )
        os.close(w)
        # the number and its newline, which the server writes once it is up
        # (the digits may come first, before it is)
        line = b""
        while not line.endswith(b"\n"):
            part = os.read(r, 16)
            if not part:
                break
            line += part
        os.close(r)
        self.display = ":" + line.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.apps = []
        self.boxes = []
        for _ in range(40):
            if subprocess.run(["xdotool", "getdisplaygeometry"], env=self.env, capture_output=True).returncode == 0:
                break
            time.sleep(0.25)
        else:
            raise e2e.Failure("Xvfb on %s does not answer" % self.display)

    def x(self, *args):
        return subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env, capture_output=True, text=True).stdout

    def windows(self):
        ids = self.x("search", "--onlyvisible", "--name", ".").split()
        return {i: self.x("getwindowname", i).strip() for i in ids}

    def dismiss(self):
        """Return on every message box KiCad has open (any window but its
        frames); their names, each box's picture kept."""
        said = []
        for i, name in self.windows().items():
            if name in ("eeschema", "") or re.search(r"(Schematic Editor|SPICE Simulator)$", name):
                continue
            self.shot("box-%d" % len(self.boxes))
            self.boxes.append(name)
            said.append(name)
            self.x("windowfocus", "--sync", i, "key", "Return")
        return said

    def wait_window(self, pattern, timeout=60):
        """The window whose name matches, pressing Return on the message
        boxes KiCad opens meanwhile."""
        end = time.time() + timeout
        while time.time() < end:
            for p in self.apps:
                if p.poll() is not None:
                    log = open(p.args_log).read() if os.path.exists(p.args_log) else ""
                    kind = Unopened if "Unable to initialize GTK" in log else e2e.Failure
                    raise kind("eeschema exited %d (its log: %s)" % (p.returncode, p.args_log))
            for i, name in self.windows().items():
                if re.search(pattern, name):
                    return i
            self.dismiss()
            time.sleep(0.5)
        self.shot("timeout")
        raise e2e.Failure("no window %r after %d s; there are %s" % (pattern, timeout, self.windows()))

    def click(self, at):
        self.x("mousemove", at[0], at[1], "click", "1")

    def shot(self, name):
        path = os.path.join(self.folder, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.env, capture_output=True)
        return path

    def close(self):
        for p in self.apps:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        self.xvfb.terminate()
        self.xvfb.wait()


def settings(home):
    """KiCad's settings folder as a finished first run leaves it: no
    welcome dialog, no library tables to configure, no prompts."""
    cfg = os.path.join(home, "kicad", "9.0")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "kicad_common.json"), "w") as f:
        f.write(
            '{"do_not_show_again": {"data_collection_prompt": true, "env_var_overwrite_warning": true,'
            ' "scaled_3d_models_warning": true, "update_check_prompt": true, "zone_fill_warning": true}}\n'
        )
    for table in ("sym", "fp"):
        with open(os.path.join(cfg, table + "-lib-table"), "w") as f:
            f.write("(%s_lib_table (version 7))\n" % table)
    return os.path.join(home, "kicad")


def project(folder, clk, second_scope=False):
    """A copy of the example, with the library loaded by its .spiceinit."""
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(os.path.join(EXAMPLE, "kicad"), folder, ignore=shutil.ignore_patterns("*.py", "*.sh"))
    with open(os.path.join(folder, "clk.txt"), "w") as f:
        f.write(clk)
    with open(os.path.join(folder, ".spiceinit"), "w") as f:
        f.write("codemodel %s\n" % e2e.CM)
    if second_scope:
        sch = os.path.join(folder, "sigma_delta.kicad_sch")
        text = open(sch).read()
        start = text.index('  (symbol (lib_id "vostrane:dscope_trig")')
        depth, end = 0, start
        for end in range(start, len(text)):
            depth += {"(": 1, ")": -1}.get(text[end], 0)
            if depth == 0 and text[end] == ")":
                break
        end += 1
        scope = text[start:end]
        # both without a file of their own; the second on the same pins
        plain = scope.replace('(property "File" "bits.raw"', '(property "File" "${REFERENCE}.raw"')
        second = re.sub(r'uuid "[^"]+"', lambda m: 'uuid "%s"' % uuid.uuid4(), plain).replace('"A7"', '"A8"')
        with open(sch, "w") as f:
            f.write(text[:start] + plain + "\n" + second + text[end:])
    return folder


def only(lib, folder):
    """A folder with nothing but libngspice.so.0, the host's: a host's tree
    may hold other libraries (its own C library) that eeschema must not see."""
    os.makedirs(folder, exist_ok=True)
    link = os.path.join(folder, "libngspice.so.0")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.path.realpath(lib), link)
    return folder


def simulate(work, folder, name):
    """eeschema on the project, Inspect > Simulator, Run; the console's text.
    Once more on a new screen when eeschema can't open the display, which
    happens now and then on a server just started."""
    for attempt in range(3):
        try:
            return simulate_once(work, folder, name)
        except Unopened as e:
            print("%s: %s; again" % (name, e))
    raise e2e.Failure("%s: eeschema could not open its display three times" % name)


class Unopened(e2e.Failure):
    pass


def simulate_once(work, folder, name):
    lib, spice_lib_dir = libngspice()
    screen = Screen(work)
    env = dict(
        screen.env,
        HOME=os.path.join(work, "home"),
        KICAD_CONFIG_HOME=settings(os.path.join(work, "home", ".config")),
        KICAD_STOCK_DATA_HOME=os.path.join(KICAD, "share", "kicad"),
        LD_LIBRARY_PATH=os.path.join(KICAD, "lib", "x86_64-linux-gnu") + ":" + only(lib, os.path.join(work, "lib")),
        SPICE_LIB_DIR=spice_lib_dir,
        VOSTRANE_KICAD=os.path.join(ROOT, "symbols", "kicad"),
    )
    try:
        logname = os.path.join(work, name + "-eeschema.log")
        with open(logname, "w") as log:
            app = subprocess.Popen(
                [os.path.join(KICAD, "bin", "eeschema"), "sigma_delta.kicad_sch"],
                cwd=folder,
                env=env,
                stdout=log,
                stderr=subprocess.STDOUT,
            )
        app.args_log = logname
        screen.apps.append(app)
        screen.wait_window(r"Schematic Editor$")
        # Inspect > Simulator (its last item), again while a message box
        # that came up late took the click
        for attempt in range(5):
            screen.wait_window(r"Schematic Editor$")
            screen.click(INSPECT_MENU)
            time.sleep(1)
            screen.x("key", "Up", "Return")
            try:
                sim = screen.wait_window(r"SPICE Simulator$", timeout=10)
                break
            except e2e.Failure:
                screen.x("key", "Escape")
        else:
            raise e2e.Failure("the simulator's window did not open")
        screen.x("windowmove", sim, 0, 0, "windowsize", sim, 1500, 950)
        time.sleep(1)
        start = time.time()
        screen.click(RUN_BUTTON)
        files = [os.path.join(folder, f) for f in (("a7.raw", "a8.raw") if name == "two" else ("bits.raw",))]
        while time.time() - start < 120:
            if all(os.path.exists(f) and len(open(f).read().splitlines()) == LINES for f in files):
                break
            if screen.dismiss():
                # a box that came up with Run may have taken the click
                time.sleep(0.5)
                screen.click(RUN_BUTTON)
            time.sleep(0.5)
        took = time.time() - start
        time.sleep(2)  # the console's last lines
        screen.shot(name + "-simulator")
        screen.click(CONSOLE)
        screen.x("key", "ctrl+a", "ctrl+c")
        time.sleep(0.5)
        console = subprocess.run(
            ["xclip", "-o", "-selection", "clipboard"], env=screen.env, capture_output=True, text=True
        ).stdout
        with open(os.path.join(work, name + "-console.txt"), "w") as f:
            f.write(console)
        print("%s: Run to the last point in %.1f s" % (name, took))
        if screen.boxes:
            print("%s: KiCad's message boxes, each answered with Return: %s" % (name, screen.boxes))
        return console
    finally:
        screen.close()


def defaults(netlist):
    """The netlist as a new analysis tab of KiCad 9 sends it, with its
    default options: every voltage saved, every current probed, and the
    power of every item but the code models' (A) with two pins or more."""
    lines = open(netlist).read().splitlines()
    power = [
        ".probe p(%s)" % l.split()[0]
        for l in lines
        if re.match(r"[^.*A\s]", l) and sum(1 for t in l.split()[1:] if t.startswith("/") or t == "0") >= 2
    ]
    end = lines.index(".end")
    # the first 100 cycles: a host that can't take the probes fails at once
    lines = [".tran 1u 100u 0 950n" if l.startswith(".tran ") else l for l in lines]
    with open(netlist, "w") as f:
        f.write("\n".join(lines[:end] + [".save all", ".probe alli"] + power + lines[end:]) + "\n")


def drive(work, folder, name, options=None):
    """kicad-cli's netlist of the project through kicad_driver; its output
    (with options, what that changes in the netlist first)."""
    netlist = os.path.join(folder, "netlist.cir")
    p = subprocess.run(
        [os.path.join(EDITORS, "kicad-9", "run"), "sch", "export", "netlist", "--format", "spice", "-o", netlist,
         "sigma_delta.kicad_sch"],
        cwd=folder,
        env=dict(os.environ, VOSTRANE_KICAD=os.path.join(ROOT, "symbols", "kicad")),
        capture_output=True,
        text=True,
    )
    e2e.check(p.returncode == 0, "%s: kicad-cli wrote no netlist:\n%s" % (name, p.stdout + p.stderr))
    if options:
        options(netlist)
    cmd = [os.environ["KICAD_DRIVER"], libngspice()[0], netlist]
    if os.environ.get("VOSTRANE_LOADER"):
        cmd = [os.environ["VOSTRANE_LOADER"], "--library-path", os.environ.get("VOSTRANE_LOADER_PATH", "")] + cmd
    start = time.time()
    p = subprocess.run(cmd, cwd=folder, capture_output=True, text=True, timeout=300)
    if options:
        return p
    e2e.check(p.returncode == 0, "%s: kicad_driver exited %d:\n%s" % (name, p.returncode, (p.stdout + p.stderr)[-3000:]))
    with open(os.path.join(work, name + "-console.txt"), "w") as f:
        f.write(p.stdout)
    print("%s: run by kicad_driver in %.1f s" % (name, time.time() - start))
    return p.stdout


def test():
    tools = [shutil.which(t) for t in ("Xvfb", "xdotool", "xclip", "import")]
    if not all(tools) or not os.path.exists(os.path.join(KICAD, "bin", "eeschema")):
        raise e2e.Skip("needs Xvfb, xdotool, xclip, import and KiCad 9 in %s (scripts/editors.sh)" % EDITORS)
    # a host that needs a loader of its own can't be loaded into eeschema
    gui = not e2e.RELEASE or (os.environ.get("VOSTRANE_KICAD_GUI") == "1" and not os.environ.get("VOSTRANE_LOADER"))
    if e2e.RELEASE and not e2e.VIA_LIBRARY:
        raise e2e.Skip("KiCad runs libngspice: this host's library run covers it")
    lib, _ = libngspice()
    if not os.path.exists(lib):
        raise e2e.Skip("no libngspice for KiCad at %s" % lib)
    clk = subprocess.run(
        ["bash", os.path.join(EXAMPLE, "clock.sh"), str(CYCLES)], capture_output=True, text=True, check=True
    ).stdout
    ref = open(e2e.run(open(os.path.join(EXAMPLE, "sigma_delta.cir")).read(), "hand", files={"clk.txt": clk}).path("bits.raw")).read()
    e2e.check(len(ref.splitlines()) == LINES, "the hand-written netlist recorded %d lines" % len(ref.splitlines()))
    work = os.path.join(e2e.WORK, "gui")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    print("KiCad 9 on %s, %s" % (lib, "in its window" if gui else "by kicad_driver"))

    for name, second, files in (("example", False, ["bits.raw"]), ("two", True, ["a7.raw", "a8.raw"])):
        folder = project(os.path.join(work, name), clk, second)
        console = (simulate if gui else drive)(work, folder, name)
        e2e.check("Circuit: KiCad schematic" in console, "%s: KiCad's console shows no run:\n%s" % (name, console[-2000:]))
        errors = [l for l in console.splitlines() if re.search(r"(?i)\berror\b|cannot|unable|undefined", l)]
        e2e.check(not errors, "%s: KiCad's console says:\n%s" % (name, "\n".join(errors)))
        for f in files:
            path = os.path.join(folder, f)
            got = open(path).read() if os.path.exists(path) else ""
            diff = sum(a != b for a, b in zip(got.splitlines()[11:], ref.splitlines()[11:]))
            # the same file but for the title, which is the file's name
            e2e.check(
                got.split("\n", 1)[-1] == ref.split("\n", 1)[1] and got.startswith("Title: %s\n" % f),
                "%s: %s from KiCad's simulator differs from the hand-written netlist's bits (%d lines, %d differ)"
                % (name, f, len(got.splitlines()), diff),
            )
        print("%s: %s, each the hand-written netlist's %d bits" % (name, " and ".join(files), CYCLES))
        e2e.check(
            not os.path.exists(os.path.join(folder, "tran.raw")), "%s: a scope wrote the model's default tran.raw" % name
        )


    # A new tab's defaults probe every current and power, which ngspice can't
    # do on event nodes: the example keeps its real node inside the DAC, so
    # ngspice runs (39.3 crashed on a real node between two items) or, from
    # 41 on, refuses the circuit for its digital nodes; never a crash.
    folder = project(os.path.join(work, "defaults"), clk)
    p = drive(work, folder, "defaults", options=defaults)
    refused = "Dot command '.probe alli' and digital nodes are not compatible" in p.stdout + p.stderr
    e2e.check(
        p.returncode == 0 or (p.returncode == 1 and refused),
        "KiCad's default options: kicad_driver exited %d:\n%s" % (p.returncode, (p.stdout + p.stderr)[-2000:]),
    )
    print("KiCad's default options: %s" % ("refused by ngspice (digital nodes)" if refused else "the run ends"))


if __name__ == "__main__":
    e2e.main(test)
