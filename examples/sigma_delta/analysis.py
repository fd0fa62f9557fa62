# SPDX-License-Identifier: BSD-3-Clause
"""The sigma-delta example's loop in numpy: its difference equations with ideal
integrators (the reference the circuit is held against), zinteg2sc's update
law to check the stages edge by edge, and the in-band SNDR and noise slope of
korvel's Blackman-Harris spectrum that tests/e2e/test_sigma_delta.py compares.

    analysis.py ideal SDFIG LEVELS
        the ideal loop at each input level (dBFS; numbers and FROM:TO:COUNT
        ranges, comma-separated, as scripts/sweep.py takes them): sdfig's figures of its bits, a CSV on
        standard output (level, then sdfig -c's columns)
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

FS = 1e6             # clock, Hz
N = 16384            # clock cycles, transform size
K0 = 11              # signal bin: f0 = K0*FS/N = 671.38671875 Hz
A = 0.5              # the netlist's input amplitude, V (full scale: Vref = 1 V)
LEVEL = 20 * math.log10(A)   # its level, -6.02 dBFS
OSR = 64             # signal band 0 .. FS/(2*OSR) = 7812.5 Hz: bins 1 .. 128
BAND = N // (2 * OSR)
SIGNAL = range(K0 - 3, K0 + 4)   # the Blackman-Harris main lobe around K0
SLOPE_BANDS = (20e3, 60e3, 180e3)  # noise power, 20-60 kHz against 60-180 kHz
# sdfig's options for a bit stream of this loop: bits 0/1 stand for -1/+1 V, so
# a full-scale sine swings them by 0.5; the signal's bin is given, since at
# levels below the noise the largest bin is noise
SDFIG_OPTIONS = ["-r", str(OSR), "-F", "0.5", "-s", repr(K0 * FS / N)]


def read_spectrum(path):
    """korvel's spectrum file: (frequencies in Hz, powers) after the 11 header lines."""
    rows = np.loadtxt(path, skiprows=11, ndmin=2)
    return rows[:, 1], rows[:, 2]


def read_raw(path):
    """A scope's raw file: (times in s, values) after the 11 header lines."""
    rows = np.loadtxt(path, skiprows=11, ndmin=2)
    return rows[:, 1], rows[:, 2]


def sqnr(power):
    """In-band signal power (bins K0-3 .. K0+3) over everything else in bins
    1 .. BAND, harmonics included (an SNDR), dB."""
    band = np.arange(1, BAND + 1)
    signal = np.array(SIGNAL)
    noise = np.setdiff1d(band, signal)
    return 10 * math.log10(power[signal].sum() / power[noise].sum())


def slope(power, bands=SLOPE_BANDS):
    """Growth of the mean noise power from the lower band to the upper one, dB per decade."""
    f1, f2, f3 = bands
    b = lambda f: int(round(f * N / FS))
    lower, upper = power[b(f1):b(f2)].mean(), power[b(f2):b(f3)].mean()
    return 10 * math.log10(upper / lower) / math.log10(math.sqrt(f2 * f3) / math.sqrt(f1 * f2))


def blackman_harris(n):
    """The window as korvel applies it (symmetric, over n - 1)."""
    t = 2 * np.pi * np.arange(n) / (n - 1)
    return 0.35875 - 0.48829 * np.cos(t) + 0.14128 * np.cos(2 * t) - 0.01168 * np.cos(3 * t)


def power_spectrum(series):
    """Powers of bins 0 .. N/2 of the windowed series, mean removed, as korvel -P -z."""
    x = np.asarray(series, float)
    return np.abs(np.fft.rfft((x - x.mean()) * blackman_harris(len(x)))) ** 2


def ideal_bits(n=N, amplitude=A):
    """The loop's difference equations with ideal integrators; x sampled at the
    falling edges k us, k = 1 .. n. Returns v[1 .. n] as 0/1 bits."""
    y1 = y2 = 0.0
    v = -1.0                     # the quantizer starts at 0: the DAC at -Vref
    bits = np.empty(n)
    for k in range(1, n + 1):
        x = amplitude * math.sin(2 * math.pi * K0 * FS / N * k / FS)
        bits[k - 1] = v > 0
        y1, y2 = y1 + 0.5 * (x - v), y2 + 0.5 * (y1 - v)
        v = 1.0 if y2 > 0 else -1.0
    return bits


def write_raw(path, bits):
    """The bits as dscope_trig records them: one point per falling edge, k us."""
    with open(path, "w") as f:
        f.write("Title: %s\nDate: unknown\nPlotname: Transient Analysis\nFlags: real\n"
                "Sckt. naming: from bottom to top\nNo. Variables: 2\nNo. Points: %d\nVariables:\n"
                "\t0\ttime\ttime\n\t1\tvout\tvoltage\nValues:\n" % (os.path.basename(path), len(bits)))
        f.writelines("\t%d\t%.15e\t%d\n" % (k, (k + 1) / FS, b) for k, b in enumerate(bits))


def ideal_figures(sdfig, levels):
    """sdfig's CSV (header, rows) of the ideal loop's bits at each level (dBFS)."""
    header, rows = None, []
    with tempfile.TemporaryDirectory() as work:
        for level in levels:
            raw = os.path.join(work, "ideal.raw")
            # to 12 digits, so that the netlist's own level gives A itself
            write_raw(raw, ideal_bits(amplitude=round(10 ** (level / 20), 12)))
            out = subprocess.run([sdfig, "-c"] + SDFIG_OPTIONS + [raw], capture_output=True, text=True, check=True)
            head, row = out.stdout.splitlines()
            header = "level," + head
            rows.append("%g,%s" % (level, row))
    return header, rows


def zinteg2sc_update(x, y0, t0, t, kgain=1.0, g=1000.0, gbw=1e6, sr=1e6, out_min=-1.0, out_max=1.0):
    """zinteg2sc's output after a sampling edge at t (s) with input x (V), from
    the state y0 (V) held since the edge at t0 (s)."""
    d = (t - t0) * 0.5
    delta = 0.0 if kgain == 0 else \
        x * (kgain / ((1 + 1 / g) + kgain / g)) + y0 * (1 / (kgain / (g + 1) + 1)) - y0
    s = (delta > 0) - (delta < 0)
    if delta == 0:
        w = y0
    elif abs(delta) / d > sr:
        w = y0 + s * sr * d
    else:
        tau = 1 / (gbw * 6.283185307179586)
        if sr > abs(delta) / tau:
            w = y0 + delta * (1 - math.exp(-d / tau))
        else:
            w = (y0 + delta) - s * sr * tau * math.exp(-(d / tau - (abs(delta) / tau) / sr + 1))
    v = out_min if w < out_min else w
    return out_max if v > out_max else v


def levels_of(text):
    """The values of a comma-separated list of numbers and FROM:TO:COUNT ranges."""
    levels = []
    for item in filter(None, text.split(",")):
        parts = item.split(":")
        if len(parts) == 3:
            a, b, n = float(parts[0]), float(parts[1]), int(parts[2])
            levels += [a if n == 1 else a + (b - a) * i / (n - 1) for i in range(n)]
        else:
            levels.append(float(item))
    return levels


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] != "ideal":
        raise SystemExit(__doc__)
    head, body = ideal_figures(sys.argv[2], levels_of(sys.argv[3]))
    print(head)
    print("\n".join(body))
