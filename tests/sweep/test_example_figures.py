# SPDX-License-Identifier: BSD-3-Clause
"""The example's main job (examples/sigma_delta/run.sh): what it prints, and
sdfig's figures of its files against a computation of their own in numpy
(double precision): of bits.raw with the periodic Hann window and with the
Kaiser window, of korvel's Blackman-Harris power spectrum of it read back, and
of the same window applied here to bits.raw. Then the dBFS spectrum and the
plot."""
import math
import os
import re

import numpy as np

import numpy_figures
from helpers import EXAMPLE, KORVEL, check, folder, main, near, run, sdfig_json, BUILD

OPTIONS = ["-r", "64", "-F", "0.5"]
KEYS = ("signal_dbfs", "noise_dbfs", "snr_db", "sndr_db", "enob_bits", "sfdr_db", "thd_db", "slope_db_per_decade",
        "nbw_hz", "signal_hz", "spur_hz")


def compare(what, got, want):
    """sdfig's figures against numpy's, every key: dB within 0.02 (korvel's
    transform is single precision: HD2, 113 dB below full scale, moves by 0.008),
    ENOB within 0.003 bits, the noise bandwidth and the signal's frequency to
    1e-6 Hz, the spur's, interpolated between bins of noise, to 0.01 Hz (1/6000
    bin; single precision moves it by 0.004). Each harmonic: the same order in
    the band, the same verdict below the noise or not, its dBc within 0.02."""
    for key in KEYS:
        tol = 0.003 if key == "enob_bits" else 0.01 if key == "spur_hz" else 1e-6 if key.endswith("_hz") else 0.02
        if key == "thd_db" and got[key] is None and want[key] is None:
            continue
        near("%s: %s" % (what, key), got[key], want[key], tol)
    orders = sorted(h["order"] for h in got["harmonics"])
    check(orders == sorted(want["harmonics"]), "%s: harmonics %s, numpy's %s" % (what, orders, sorted(want["harmonics"])))
    for h in got["harmonics"]:
        dbc, below = want["harmonics"][h["order"]]
        check(h["below_noise"] == below, "%s: HD%d below the noise: %s, numpy's %s" % (
            what, h["order"], h["below_noise"], below))
        if h["dbc"] is None and dbc is None:
            continue
        near("%s: HD%d" % (what, h["order"]), h["dbc"], dbc, 0.02)
        if h["order"] in (2, 3):
            near("%s: hd%d_dbc" % (what, h["order"]), got["hd%d_dbc" % h["order"]], dbc, 0.02)


def test():
    out = folder("example")
    job = run(["bash", os.path.join(EXAMPLE, "run.sh"), BUILD, out]).stdout
    print(job)
    for line in ("SNR ", "SNDR ", "ENOB ", "SFDR ", "THD ", "HD2 ", "HD3 ", "in-band noise ", "dBFS", "noise slope ",
                 "noise bandwidth ", "the ideal loop (its difference equations) at -6.02 dBFS: SNR "):
        check(line in job, "the main job prints no %r" % line)
    check("same as" not in job, "the main job still compares bits with the ideal loop's")

    bits = np.loadtxt(os.path.join(out, "bits.raw"), skiprows=11)[:, 2]
    check(len(bits) == 16384, "bits.raw holds %d bits" % len(bits))
    raw = os.path.join(out, "bits.raw")

    got = sdfig_json(OPTIONS + [raw])
    want = numpy_figures.figures(*numpy_figures.spectrum_of_series(bits, "periodic-Hann"), 1e6, 64, 0.5)
    compare("bits.raw, periodic Hann", got, want)
    # Through Kaiser every harmonic of this loop lies below the noise: no THD.
    compare("bits.raw, Kaiser", sdfig_json(OPTIONS + ["-w", "Kaiser", raw]),
            numpy_figures.figures(*numpy_figures.spectrum_of_series(bits, "Kaiser"), 1e6, 64, 0.5))
    print("bits.raw: SNR %.2f dB, SNDR %.2f dB, ENOB %.2f, SFDR %.1f dB, slope %.1f dB/decade; "
          "numpy agrees" % (got["snr_db"], got["sndr_db"], got["enob_bits"], got["sfdr_db"],
             got["slope_db_per_decade"]))
    # What the main job printed is this.
    check("SNDR %.2f dB" % got["sndr_db"] in job and "SFDR %.2f dB" % got["sfdr_db"] in job,
          "the main job's figures are not sdfig's")

    spectrum = os.path.join(out, "bits.spectrum")
    with open(spectrum, "w") as f:
        f.write(run([KORVEL, "-f", "1e6", "-w", "Blackman-Harris", "-P", "-z", raw]).stdout)
    from_file = sdfig_json(OPTIONS + ["-w", "Blackman-Harris", spectrum])
    rows = np.loadtxt(spectrum, skiprows=11)[:, 2]
    compare("korvel's spectrum, read back by numpy",
            from_file, numpy_figures.figures(*numpy_figures.spectrum_of_korvel(rows, "Blackman-Harris"), 1e6, 64, 0.5))
    compare("korvel's spectrum, against numpy's of bits.raw",
            from_file, numpy_figures.figures(*numpy_figures.spectrum_of_series(bits, "Blackman-Harris"), 1e6, 64, 0.5))
    # Two windows, one modulator: the SNDR they read differs by little.
    near("SNDR, Blackman-Harris against periodic Hann", from_file["sndr_db"], got["sndr_db"], 1.5)

    # The circuit against its difference equations, and second-order shaping.
    ideal = float(re.search(r"difference equations\) at -6.02 dBFS: SNR [-0-9.]+ dB, SNDR ([-0-9.]+) dB", job).group(1))
    near("SNDR against the ideal loop's", got["sndr_db"], ideal, 3)
    near("noise slope", got["slope_db_per_decade"], 40, 5)

    # The plot's spectrum: the signal's largest bin reads its level, the noise
    # floor its power in one noise bandwidth.
    dbfs = np.loadtxt(os.path.join(out, "bits.dbfs"))
    check(dbfs.shape == (8193, 2), "bits.dbfs: %s rows" % (dbfs.shape,))
    near("the signal's bin in dBFS", dbfs[11, 1], got["signal_dbfs"], 0.01)
    # Each bin reads its power times the noise bandwidth in bins (1.5) over a
    # full-scale sine's: the band's bins beside DC's and the signal's add up to
    # its noise and harmonics, the signal over its SNDR.
    rest = [10 ** (dbfs[k, 1] / 10) for k in range(2, 129) if abs(k - 11) >= 2]
    near("the band's noise and harmonics in dBFS", 10 * math.log10(sum(rest) / 1.5),
         got["signal_dbfs"] - got["sndr_db"], 0.01)
    with open(os.path.join(out, "sigma_delta.png"), "rb") as f:
        png = f.read()
    check(png[:8] == b"\x89PNG\r\n\x1a\n" and len(png) > 20000, "sigma_delta.png is no plot (%d bytes)" % len(png))


main(test)
