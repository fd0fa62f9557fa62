#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""korvel.exe and sdfig.exe under wine against the Linux build of the same
sources: on the same inputs and options they must write the same bytes to
standard output and standard error, the same dBFS file, and end with the same
status. The inputs hold what printf-like text differs on between C libraries
(exponent digits, %g, inf and nan, tiny and huge values) and CRLF line ends.

    same_output.py LINUX_TOOL_DIR WINDOWS_TOOL_DIR [WINE]
"""
import math
import os
import random
import subprocess
import sys
import tempfile

HEADER = ("Title: t.raw\nDate: unknown\nPlotname: Transient Analysis\nFlags: real\n"
          "Sckt. naming: from bottom to top\nNo. Variables: 2\nNo. Points: 0\nVariables:\n"
          "\t0\ttime\ttime\n\t1\tvout\tvoltage\nValues:\n")


def raw(values, step=1e-6):
    return HEADER + "".join("\t%d\t%.15e\t%.15e\n" % (i, i * step, v) for i, v in enumerate(values))


def inputs():
    rng = random.Random(11)
    tone = [0.5 * math.sin(2 * math.pi * 100 * i / 4096) + 5e-4 * math.sin(2 * math.pi * 300 * i / 4096)
            + rng.gauss(0, 3e-5) for i in range(4096)]
    between = [0.5 * math.sin(2 * math.pi * 123.4 * i / 4096) + rng.gauss(0, 1e-6) for i in range(4096)]
    # A second-order one-bit loop's 0/1 stream.
    bits, y1, y2, v = [], 0.0, 0.0, 1.0
    for i in range(8192 + 500):
        x = 0.5 * math.sin(2 * math.pi * 11 * i / 8192)
        y1 += 0.5 * (x - v)
        y2 += 0.5 * (y1 - v)
        v = 1.0 if y2 >= 0 else -1.0
        if i >= 500:
            bits.append((v + 1) / 2)
    # Magnitudes from subnormal to near the float limit, and signs of zero.
    wide = [rng.choice([-1, 1]) * 10 ** rng.uniform(-44, 38) for _ in range(1000)] + [0.0, -0.0]
    odd = HEADER + "0 0 1e39\n1 0 -inf\n2 0 nan\n3 0 0x1.8p3\n4 0 -0\n5 0 1e-45\n6 0 3.4028235e38\n7 0 7\n"
    return {
        "tone.raw": raw(tone),
        "tone_crlf.raw": raw(tone).replace("\n", "\r\n"),
        "between.raw": raw(between),
        "bits.raw": raw(bits),
        "wide.raw": raw(wide),
        "odd.raw": odd,
    }


WINDOWS = ["Bartlett", "Blackman", "Blackman-Harris", "Hamming", "Hann", "Parzen", "Square", "Welch"]

KORVEL = [
    ["tone.raw"], ["tone_crlf.raw"], ["-f", "1e6", "-p", "tone.raw"], ["-z", "-P", "wide.raw"],
    ["-Z", "-p", "wide.raw"], ["-n", "256", "-w", "Hann", "tone.raw"], ["-N", "512", "-p", "-f", "3e3", "bits.raw"],
    ["-s", "4", "-P", "tone.raw"], ["-S", "8", "-f", "1.5", "tone.raw"], ["-l", "1000", "-P", "-w", "Welch", "bits.raw"],
    ["-p", "odd.raw"], ["-P", "odd.raw"], ["-n", "4", "-P", "odd.raw"],
    ["-f", "nan", "tone.raw"], ["-w", "hanning", "tone.raw"], ["missing.raw"], ["-l", "abc", "-"], ["-x", "-"],
] + [["-f", "1e6", "-w", w, "-P", "bits.raw"] for w in WINDOWS]

SDFIG = [
    ["-r", "4", "tone.raw"], ["-r", "4", "-j", "tone_crlf.raw"], ["-r", "4", "-c", "-o", "tone.dbfs", "tone.raw"],
    ["-r", "64", "-F", "0.5", "-j", "bits.raw"], ["-r", "64", "-F", "0.5", "-w", "Kaiser", "bits.raw"],
    ["-r", "4", "-j", "between.raw"], ["-r", "4", "-w", "periodic-Hann", "between.raw"],
    ["-B", "1e4", "-s", "24414.0625", "-H", "7", "-j", "tone.raw"], ["-r", "8", "-n", "1024", "-o", "bits.dbfs", "bits.raw"],
    ["-r", "64", "-F", "0.5", "-w", "Blackman-Harris", "-j", "bits.spectrum"],
    ["-r", "64", "-F", "0.5", "-w", "Blackman-Harris", "bits.spectrum"],
    ["-r", "4", "wide.raw"], ["-r", "4", "odd.raw"], ["-r", "nan", "tone.raw"], ["-r", "4", "missing.raw"],
    ["-r", "4", "-o", "no/such/dir/x.dbfs", "tone.raw"], ["-r", "4", "-o", "folder", "tone.raw"], ["-r", "4", "folder"],
    ["-h"], ["--version"],
]


def run(command, cwd, stdin=b""):
    p = subprocess.run(command, cwd=cwd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout, p.stderr


def main():
    linux, windows = sys.argv[1], sys.argv[2]
    wine = sys.argv[3] if len(sys.argv) > 3 else "wine"
    failures = 0
    compared = 0
    with tempfile.TemporaryDirectory() as d:
        os.mkdir(os.path.join(d, "folder"))
        for name, text in inputs().items():
            with open(os.path.join(d, name), "w", newline="") as f:
                f.write(text)
        status, spectrum, err = run([os.path.join(linux, "korvel"), "-f", "1e6", "-w", "Blackman-Harris", "-P",
                                     "bits.raw"], d)
        assert status == 0, err
        with open(os.path.join(d, "bits.spectrum"), "wb") as f:
            f.write(spectrum)
        before = sorted(os.listdir(d))
        for program, cases in (("korvel", KORVEL), ("sdfig", SDFIG)):
            for args in cases:
                stdin = b""
                if args[-1:] == ["-"]:
                    with open(os.path.join(d, "tone.raw"), "rb") as f:
                        stdin = f.read()
                outputs = []
                for command in ([os.path.join(linux, program)], [wine, os.path.join(windows, program + ".exe")]):
                    result = run(command + args, d, stdin)
                    dbfs = b""
                    if "-o" in args:
                        path = os.path.join(d, args[args.index("-o") + 1])
                        if os.path.isfile(path):
                            with open(path, "rb") as f:
                                dbfs = f.read()
                            os.remove(path)
                    outputs.append(result + (dbfs,))
                compared += 1
                if outputs[0] != outputs[1]:
                    failures += 1
                    print("DIFFERS: %s %s" % (program, " ".join(args)))
                    for label, part in zip(("status", "stdout", "stderr", "-o file"), zip(*outputs)):
                        if part[0] != part[1]:
                            a, b = part
                            print("  %s: linux %r\n  %s: windows %r" % (label, a[:300] if isinstance(a, bytes) else a,
                                                                        label, b[:300] if isinstance(b, bytes) else b))
        left = sorted(set(os.listdir(d)) - set(before))
        if left:  # a temporary file of -o that a failed write left behind
            failures += 1
            print("LEFT BEHIND: %s" % " ".join(left))
    print("%d of %d runs the same on Linux and Windows" % (compared - failures, compared))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
