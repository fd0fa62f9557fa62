#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Draws doc/noise.png: the density of v(n1) that ngspice 47's .noise gives
for inoise_thn and inoise_flk into 1 kOhm || 796 pF, over korvel's density of
a transient run of the same netlist (the end-to-end tests' circuit,
tests/e2e/noise_e2e.py), with gnuplot.

  VOSTRANE_CM=build/vostrane.cm KORVEL=build/tool/korvel \\
  VOSTRANE_NGSPICE=.../ngspice-47/usr/bin/ngspice.host SPICE_LIB_DIR=... \\
  doc/noise_figure.py [OUT.png]

(the variables of the host cache's host.env for 47, as scripts/e2e-hosts.sh
sets them)."""
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
os.environ.setdefault("E2E_WORK", tempfile.mkdtemp(prefix="noise-figure-"))
import noise_e2e as ne  # noqa: E402
from e2e import read_raw, read_wrdata, run  # noqa: E402

STEPS = 131072


def densities(model, scale):
    r = run(ne.noise_netlist(model, scale, STEPS, 1, "noise"), model + "_noise")
    noise = [(row[0], row[1] ** 2) for row in read_wrdata(r.path(ne.NOISE_FILE))]
    if not noise or all(d < 1e-16 for _, d in noise):
        sys.exit("noise_figure.py: this ngspice shows no noise of the sources in .noise (it needs 47)")
    t = run(ne.noise_netlist(model, scale, STEPS, 1, "tran"), model + "_tran")
    read_raw(t.path(ne.FILE))
    measured = ne.measured_density(t.path(ne.FILE))
    return noise, [(k * ne.BIN_HZ, measured[k]) for k in range(1, len(noise) + 1)]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "noise.png")
    work = os.environ["E2E_WORK"]
    files = []
    for model, scale in (("inoise_thn", "i_sigma=1e-3"), ("inoise_flk", "i_peak=1e-3")):
        noise, tran = densities(model, scale)
        for kind, rows in (("noise", noise), ("tran", tran)):
            path = os.path.join(work, "%s_%s.dat" % (model, kind))
            with open(path, "w") as f:
                f.writelines("%.9g %.9g\n" % row for row in rows)
            files.append(path)
    script = """set terminal pngcairo size 1000,420 font ",10" enhanced
set output "%s"
set multiplot layout 1,2
set logscale xy
set grid
set xlabel "frequency (Hz)"
set ylabel "density of v(n1) (V^2/Hz)"
set key top right
set format y "10^{%%L}"
set title "inoise\\\\_thn, i\\\\_sigma 1 mA, t\\\\_generation\\\\_step 1 us"
plot "%s" with points pt 7 ps 0.5 title "transient run of %d steps, korvel", \\
     "%s" with lines lw 2 title "ngspice 47 .noise"
set title "inoise\\\\_flk, i\\\\_peak 1 mA, t\\\\_generation\\\\_step 1 us"
plot "%s" with points pt 7 ps 0.5 title "transient run of %d steps, korvel", \\
     "%s" with lines lw 2 title "ngspice 47 .noise"
unset multiplot
""" % (out, files[1], STEPS, files[0], files[3], STEPS, files[2])
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    print("wrote %s" % out)


main()
