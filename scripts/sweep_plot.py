# SPDX-License-Identifier: BSD-3-Clause
"""A level sweep's summary and plot (scripts/sweep.py calls plot(); as a program):

    sweep_plot.py FIGURES.CSV LEVEL OUTDIR [--reference CSV [--reference-name NAME]] [--title TEXT]

FIGURES.CSV is the sweep's CSV, LEVEL the name of its input-level column
(dBFS). Prints and writes OUTDIR/summary.txt, draws OUTDIR/sweep.png
(scripts/sweep.gp, with gnuplot: the one on the PATH, or on Windows the one
of gnuplot's installer; without one, the summary alone and a word why). Points of one level (a sweep over seeds too) count by the
mean of their dB figures. The figures of the curve:

- peak SNR, peak SNDR: the largest over the levels, and where;
- overload: above the peak, the level at which the SNDR has fallen 6 dB below
  its peak (between the two points that straddle it); none within the sweep
  when it doesn't fall that far;
- dynamic range: from the level at which the SNR would be 0 dB, on the line of
  slope 1 dB/dB through the small-signal points (10 dB or more below the peak's
  level, SNR from 6 dB to 10 dB below the peak), to the peak's level.
"""
import argparse
import csv
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "SNR and SNDR against the input level"
OVERLOAD_DROP = 6.0   # dB below the peak SNDR
SMALL_SIGNAL = 10.0   # dB below the peak's level and the peak SNR
SNR_FLOOR = 6.0       # dB: below it the signal's bins are mostly noise


def curve(path, level):
    """[(level, SNR, SNDR)] in order of level, the mean over the rows of a level."""
    by_level = {}
    with open(path) as f:
        for row in csv.DictReader(f):
            try:
                key, snr, sndr = float(row[level]), float(row["snr_db"]), float(row["sndr_db"])
            except (KeyError, ValueError):
                continue
            by_level.setdefault(key, []).append((snr, sndr))
    return [(l, sum(s for s, _ in v) / len(v), sum(d for _, d in v) / len(v)) for l, v in sorted(by_level.items())]


def figures(points):
    """The peak, the overload level and the dynamic range of a curve (None where not found)."""
    levels = [p[0] for p in points]
    i = max(range(len(points)), key=lambda k: points[k][2])
    j = max(range(len(points)), key=lambda k: points[k][1])
    peak_level, peak_sndr = levels[i], points[i][2]
    out = {"peak_sndr_db": peak_sndr, "peak_sndr_level": peak_level,
           "peak_snr_db": points[j][1], "peak_snr_level": levels[j],
           "overload_level": None, "zero_snr_level": None, "dynamic_range_db": None}
    limit = peak_sndr - OVERLOAD_DROP
    for k in range(i + 1, len(points)):
        if points[k][2] <= limit:
            (l0, s0), (l1, s1) = (levels[k - 1], points[k - 1][2]), (levels[k], points[k][2])
            out["overload_level"] = l0 + (limit - s0) * (l1 - l0) / (s1 - s0)
            break
    small = [p for p in points
             if p[0] <= peak_level - SMALL_SIGNAL and SNR_FLOOR <= p[1] <= points[j][1] - SMALL_SIGNAL]
    if small:
        zero = sum(l - s for l, s, _ in small) / len(small)
        out["zero_snr_level"] = zero
        out["dynamic_range_db"] = peak_level - zero
    return out


def describe(name, f):
    text = "%s: peak SNR %.1f dB at %.4g dBFS, peak SNDR %.1f dB at %.4g dBFS" % (
        name, f["peak_snr_db"], f["peak_snr_level"], f["peak_sndr_db"], f["peak_sndr_level"])
    if f["dynamic_range_db"] is not None:
        text += ", dynamic range %.1f dB (SNR 0 dB at %.1f dBFS)" % (f["dynamic_range_db"], f["zero_snr_level"])
    else:
        text += ", dynamic range not measured (no small-signal point)"
    if f["overload_level"] is not None:
        text += ", overload at %.1f dBFS (SNDR %g dB below its peak)" % (f["overload_level"], OVERLOAD_DROP)
    else:
        text += ", no overload within the sweep"
    return text


class Trouble(Exception):
    pass


def gnuplot():
    """The gnuplot program, or None."""
    found = shutil.which("gnuplot")
    if found or os.name != "nt":
        return found
    for folder in (os.environ.get("ProgramFiles"), os.environ.get("ProgramFiles(x86)")):
        path = os.path.join(folder or "", "gnuplot", "bin", "gnuplot.exe")
        if folder and os.path.isfile(path):
            return path
    return None


def write_curve(path, points):
    with open(path, "w") as f:
        f.writelines("%.10g %.10g %.10g\n" % p for p in points)


def plot(figures_csv, level, outdir, reference_csv=None, reference_name="reference", title=None):
    """Prints and writes the summary of a level sweep, and draws its plot."""
    points = curve(figures_csv, level)
    if not points:
        raise Trouble("%s holds no %s, snr_db and sndr_db" % (figures_csv, level))
    f = figures(points)
    lines = [describe("sweep", f)]
    reference = curve(reference_csv, "level") if reference_csv else []
    if reference:
        lines.append(describe(reference_name, figures(reference)))
    with open(os.path.join(outdir, "summary.txt"), "w", encoding="utf-8", newline="\n") as out:
        out.write("\n".join(lines) + "\n")
    print("\n".join(lines), flush=True)
    if len(points) < 2:
        return
    program = gnuplot()
    if not program:
        print("plot: none (no gnuplot here: Debian: apt-get install gnuplot-nox; Windows: gnuplot's installer, "
              "or gnuplot.exe on the PATH)", file=sys.stderr, flush=True)
        return
    data = os.path.join(outdir, "sweep.dat")
    ref = os.path.join(outdir, "reference.dat")
    write_curve(data, points)
    if reference:
        write_curve(ref, reference)
    nan = "NaN"
    num = lambda v: nan if v is None else "%.10g" % v
    # gnuplot's single-quoted strings: a quote doubled, nothing else taken apart (backslashes neither)
    quote = lambda t: t.replace("'", "''")
    gp = ("data='%s'; ref='%s'; refname='%s'; png='%s'; heading='%s'; peak_level=%s; peak_sndr=%s; peak_snr=%s; "
          "zero=%s; dr=%s; overload=%s; drop=%g" % (
              quote(data), quote(ref) if reference else "", quote(reference_name),
              quote(os.path.join(outdir, "sweep.png")), quote(title or TITLE),
              num(f["peak_sndr_level"]), num(f["peak_sndr_db"]), num(f["peak_snr_db"]), num(f["zero_snr_level"]),
              num(f["dynamic_range_db"]), num(f["overload_level"]), OVERLOAD_DROP))
    p = subprocess.run([program, "-e", gp, os.path.join(HERE, "sweep.gp")])
    if p.returncode != 0:
        raise Trouble("gnuplot failed (status %d) to draw %s" % (p.returncode, os.path.join(outdir, "sweep.png")))
    print("plot: %s" % os.path.join(outdir, "sweep.png"), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("figures")
    ap.add_argument("level")
    ap.add_argument("outdir")
    ap.add_argument("--reference")
    ap.add_argument("--reference-name", default="reference")
    ap.add_argument("--title", default=TITLE)
    a = ap.parse_args()
    try:
        plot(a.figures, a.level, a.outdir, a.reference, a.reference_name, a.title)
    except Trouble as e:
        raise SystemExit("sweep_plot.py: %s" % e)


if __name__ == "__main__":
    sys.exit(main())
