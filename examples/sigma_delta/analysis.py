"""What the sigma-delta example's bit stream says: the in-band signal-to-
quantization-noise ratio (SQNR) of korvel's spectrum, the slope of the shaped
noise, and the same SQNR for the ideal loop computed from its difference
equations. Also the update law of zinteg2sc, to check the stages edge by edge.

    analysis.py SPECTRUM BITS     prints the figures, writes fit.dat for the plot
"""
import math
import sys

import numpy as np

FS = 1e6             # clock, Hz
N = 16384            # clock cycles, transform size
K0 = 11              # signal bin: f0 = K0*FS/N = 671.38671875 Hz
A = 0.5              # input amplitude, V (Vref = 1 V: -6 dBFS)
OSR = 64             # signal band 0 .. FS/(2*OSR) = 7812.5 Hz: bins 1 .. 128
BAND = N // (2 * OSR)
SIGNAL = range(K0 - 3, K0 + 4)   # the Blackman-Harris main lobe around K0
SLOPE_BANDS = (20e3, 60e3, 180e3)  # noise power, 20-60 kHz against 60-180 kHz


def read_spectrum(path):
    """korvel's spectrum file: (frequencies in Hz, powers) after the 11 header lines."""
    rows = np.loadtxt(path, skiprows=11, ndmin=2)
    return rows[:, 1], rows[:, 2]


def read_raw(path):
    """A scope's raw file: (times in s, values) after the 11 header lines."""
    rows = np.loadtxt(path, skiprows=11, ndmin=2)
    return rows[:, 1], rows[:, 2]


def sqnr(power):
    """In-band signal power (bins K0-3 .. K0+3) over the rest of bins 1 .. BAND, dB."""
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


def ideal_bits(n=N):
    """The loop's difference equations with ideal integrators; x sampled at the
    falling edges k us, k = 1 .. n. Returns v[1 .. n] as 0/1 bits."""
    y1 = y2 = 0.0
    v = -1.0                     # the quantizer starts at 0: the DAC at -Vref
    bits = np.empty(n)
    for k in range(1, n + 1):
        x = A * math.sin(2 * math.pi * K0 * FS / N * k / FS)
        bits[k - 1] = v > 0
        y1, y2 = y1 + 0.5 * (x - v), y2 + 0.5 * (y1 - v)
        v = 1.0 if y2 > 0 else -1.0
    return bits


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


def main(spectrum_path, bits_path):
    freq, power = read_spectrum(spectrum_path)
    if len(power) != N // 2 + 1:
        raise SystemExit("%s: %d rows, expected %d" % (spectrum_path, len(power), N // 2 + 1))
    _, bits = read_raw(bits_path)
    if len(bits) != N:
        raise SystemExit("%s: %d bits, expected %d" % (bits_path, len(bits), N))
    ideal = ideal_bits()
    s_sim, s_ideal, k = sqnr(power), sqnr(power_spectrum(ideal)), slope(power)
    # A 40 dB/decade line through the noise of 20 .. 180 kHz (mean of the dB values), for the plot.
    b = lambda f: int(round(f * N / FS))
    shaped = slice(b(SLOPE_BANDS[0]), b(SLOPE_BANDS[2]))
    offset = np.mean(10 * np.log10(power[shaped]) - 40 * np.log10(freq[shaped]))
    with open("fit.dat", "w") as f:
        for fr in (2e3, 5e5):
            f.write("%g %g\n" % (fr, offset + 40 * math.log10(fr)))
    print("bits: %d, ones %.1f%%, same as the ideal loop's: %.1f%%"
          % (len(bits), 100 * bits.mean(), 100 * np.mean(bits == ideal)))
    print("SQNR %.2f dB in 0 .. %.1f kHz (OSR %d); ideal loop's difference equations %.2f dB"
          % (s_sim, FS / (2 * OSR) / 1e3, OSR, s_ideal))
    print("shaped noise slope %.1f dB/decade (20-60 kHz against 60-180 kHz; a second-order loop: 40)" % k)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2])
