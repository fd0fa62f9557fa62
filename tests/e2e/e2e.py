# SPDX-License-Identifier: BSD-3-Clause
"""Helpers of the end-to-end tests: run a netlist in ngspice with vostrane.cm
loaded, read what the scopes and ngspice wrote, run korvel.

Each test is a script test_<name>.py, run by CTest with the environment
VOSTRANE_CM (the built library), KORVEL (the built program, if any),
NGSHARED_DRIVER (the shared-library driver) and E2E_WORK (a folder of its
own). A test fails by raising; check() says what was expected; it is skipped
(status 77) where it can't run in the host at hand. Measured figures are
printed, so a run shows them.

The host: `ngspice` on the PATH, or the one the environment names (the
host.env that scripts/hosts.sh writes beside each release it unpacks):
VOSTRANE_RELEASE its release, VOSTRANE_NGSPICE the program, SPICE_LIB_DIR
its own spinit and code models;
with VOSTRANE_E2E_VIA=library the netlists run through VOSTRANE_LIBNGSPICE
instead, by the driver, under VOSTRANE_LOADER (that release's own dynamic
loader, for releases that bring their C library) with VOSTRANE_LOADER_PATH;
VOSTRANE_VALGRIND=0 where valgrind can't start the host.

ngspice for Windows (the host.env of scripts/hosts-win.sh, VOSTRANE_WINDOWS=1):
the program and the driver (a Windows build of ngshared_driver.c, loading
VOSTRANE_LIBNGSPICE, a path with backslashes) run under wine, the
.spiceinit names the library by its Windows path (Z:\\...), and ngspice's
CRLF line ends are read as LF. What has no Windows meaning (FIFOs,
/dev/full, resource limits, valgrind) is skipped with a line that says so."""
import os
import resource
import shutil
import subprocess
import sys

CM = os.environ.get("VOSTRANE_CM", "")
KORVEL = os.environ.get("KORVEL", "")
WORK = os.environ.get("E2E_WORK", "e2e-work")
NGSPICE = os.environ.get("VOSTRANE_NGSPICE", "ngspice")
RELEASE = os.environ.get("VOSTRANE_RELEASE", "")  # empty: the system's ngspice
VIA_LIBRARY = os.environ.get("VOSTRANE_E2E_VIA", "program") == "library"
WINDOWS = os.environ.get("VOSTRANE_WINDOWS", "") == "1"
SKIPPED = 77

if WINDOWS:
    # One wineserver for every run, started here if none runs, and wine's
    # services with it, by a program whose output goes nowhere: they would
    # inherit a run's pipes and hold them open.
    for warm_up in (["wineserver", "-p"], ["wine", "cmd.exe", "/c", "exit"]):
        subprocess.run(warm_up, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_to_file(cmd, out_path, **kwargs):
    """subprocess.run of `cmd` with its output (standard output, then error,
    interleaved) in the file `out_path`: under wine a wineserver or a wine
    service that a run starts keeps a pipe given to it open for as long as
    it lives, so a pipe's end never comes; a file's does. (stdout, "")."""
    with open(out_path, "w") as out:
        p = subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, **kwargs)
    with open(out_path, errors="replace") as f:
        p.stdout, p.stderr = f.read(), ""
    return p


def host_name():
    """What the runs go through, for the figures a test prints."""
    if VIA_LIBRARY:
        return "libngspice %s" % os.environ.get("VOSTRANE_LIBNGSPICE", "?")
    return NGSPICE


def ngspice_command(circuit, commands=None):
    """The command that runs `circuit` in batch mode in the host at hand;
    through the library, then the lines of the file `commands` one by one."""
    wine = ["wine"] if WINDOWS else []
    if not VIA_LIBRARY:
        return wine + [NGSPICE, "-b", circuit]
    cmd = wine + [os.environ["NGSHARED_DRIVER"], os.environ["VOSTRANE_LIBNGSPICE"], circuit] + ([commands] if commands else [])
    loader = os.environ.get("VOSTRANE_LOADER", "")
    if loader:
        cmd = [loader, "--library-path", os.environ.get("VOSTRANE_LOADER_PATH", "")] + cmd
    return cmd


def valgrind_can_run():
    return not VIA_LIBRARY and not WINDOWS and os.environ.get("VOSTRANE_VALGRIND", "1") != "0"


def host_path(path):
    """`path` (absolute) as the host opens it: on Windows through wine's drive
    Z:, with backslashes."""
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


def host_equal(a, b, rel=4 * 2.0 ** -52):
    """a == b for a value the host computed. ngspice for Windows reads a
    netlist's numbers with another C run-time's pow() (1e-6 becomes
    1.0000000000000006e-06, -0.25 -0.2500000000000001), and what it computes
    from them differs from Linux's in the last bits: within `rel` (4 ulp)
    there."""
    if a == b or not WINDOWS:
        return a == b
    return abs(a - b) <= rel * max(abs(a), abs(b))


def no_windows_meaning(what):
    """True, with a line saying so, where `what` means nothing on Windows."""
    if WINDOWS:
        print("skipped on Windows: %s" % what)
    return WINDOWS


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


class Run:
    def __init__(self, folder, log, status=0):
        self.dir = folder
        self.log = log
        self.status = status

    def path(self, name):
        return os.path.join(self.dir, name)

    def messages(self):
        """The texts the models sent through cm_message_send, as
        [(instance, text)]. ngspice prints "Instance: a1   Message: " and the
        text, which for the library's warnings begins with a newline and ends
        with " !" and one, so the text is all up to the next blank line, or
        up to the " !" where the shared library drops blank lines."""
        out = []
        for part in self.log.split("Instance: ")[1:]:
            name, _, rest = part.partition("Message:")
            text = rest.split("\n\n", 1)[0].strip()
            end = text.find(" !\n")
            if text.startswith("*** ") and end >= 0:
                text = text[:end + 2]
            out.append((name.strip(), text))
        return out


def run(netlist, name="circuit", folder=None, valgrind=False, timeout=600, files=None, cm=None, may_fail=False,
        limits=None, valgrind_options=(), commands=None, spiceinit=(), env=None):
    """Runs `netlist` (the text of a .cir file) with ngspice -b in a fresh folder
    whose .spiceinit loads vostrane.cm (or the library `cm`) and then has the
    lines `spiceinit`, after writing `files` ({name: text}) there, under the
    resource `limits` ({RLIMIT_...: soft value or (soft, hard)}), with the
    environment `env` added; through the library, the driver then sends the
    `commands` (a list of texts) one by one. Returns the Run; raises if ngspice
    fails, unless `may_fail`."""
    folder = folder or os.path.join(WORK, name)
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    for fname, text in (files or {}).items():
        with open(os.path.join(folder, fname), "w") as f:
            f.write(text)
    with open(os.path.join(folder, ".spiceinit"), "w") as f:
        f.write("codemodel %s\n" % host_path(os.path.abspath(cm or CM)))
        f.write("".join(line + "\n" for line in spiceinit))
    with open(os.path.join(folder, name + ".cir"), "w") as f:
        f.write(netlist)
    if commands is not None:
        with open(os.path.join(folder, name + ".commands"), "w") as f:
            f.write("".join(c + "\n" for c in commands))
    cmd = ngspice_command(name + ".cir", name + ".commands" if commands is not None else None)
    if valgrind:
        cmd = ["valgrind", "--error-exitcode=0", "--log-file=memcheck.log"] + list(valgrind_options) + cmd

    def lower_limits():
        for what, value in (limits or {}).items():
            # A number lowers the soft limit; (soft, hard) both, as `ulimit -n` does.
            resource.setrlimit(what, value if isinstance(value, tuple) else (value, resource.getrlimit(what)[1]))

    options = dict(cwd=folder, timeout=timeout, preexec_fn=lower_limits if limits else None,
                   env=dict(os.environ, **env) if env else None)
    if WINDOWS:
        p = run_to_file(cmd, os.path.join(folder, name + ".out"), **options)
    else:
        p = subprocess.run(cmd, capture_output=True, text=True, **options)
    log = p.stdout + p.stderr
    if WINDOWS:
        log = log.replace("\r\n", "\n")
    with open(os.path.join(folder, name + ".log"), "w") as f:
        f.write(log)
    if p.returncode != 0 and not may_fail:
        raise Failure("ngspice exited %d:\n%s" % (p.returncode, log[-3000:]))
    return Run(folder, log, p.returncode)


def read_raw(path):
    """A raw waveform file: (the eleven header lines, [(index, time, value)])."""
    with open(path) as f:
        lines = f.read().split("\n")
    check(lines[-1] == "", "%s does not end with a newline" % path)
    header, body = lines[:11], [l for l in lines[11:] if l]
    rows = []
    for l in body:
        fields = l.split("\t")
        check(len(fields) == 4 and fields[0] == "", "bad values line %r in %s" % (l, path))
        rows.append((int(fields[1]), float(fields[2]), float(fields[3])))
    return header, rows


def raw_header(fname, model, points):
    """The eleven header lines a scope of `model` writes, without their
    newlines, for a file of `points` values lines."""
    return ["Title: %s" % fname, "Date: unknown", "Plotname: Transient Analysis", "Flags: real",
            "Command: ngspice vostrane.cm %s" % model, "No. Variables: 2", "No. Points: %-10d" % points, "Variables:",
            "\t0\ttime\ttime", "\t1\tvout\tvoltage", "Values:"]


def read_wrdata(path):
    """ngspice's wrdata file: a list of rows of floats (time, value, time, value, ...)."""
    rows = []
    with open(path) as f:
        for l in f:
            if l.strip():
                rows.append([float(x) for x in l.split()])
    return rows


def korvel(args, cwd=None):
    """Runs korvel with `args`; returns its standard output, raises on failure."""
    check(KORVEL and os.path.exists(KORVEL), "korvel is not built")
    p = subprocess.run([KORVEL] + args, cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        raise Failure("korvel %s exited %d: %s" % (" ".join(args), p.returncode, p.stderr))
    return p.stdout


def read_spectrum(text):
    """korvel's output: [(row, frequency, value[, phase])] after the header."""
    lines = text.splitlines()
    check(lines[0] == "Title: korvel", "not a spectrum file")
    return [tuple(float(x) for x in l.split("\t")) for l in lines[11:]]


def main(test):
    """Runs test() and reports like a test runner: exit status 0 when it
    passed, 77 when it can't run in this host."""
    print("host: %s" % host_name())
    try:
        test()
    except Skip as e:
        print("skipped: %s" % e)
        sys.exit(SKIPPED)
    except Failure as e:
        print("FAILED: %s" % e)
        sys.exit(1)
    print("passed")
