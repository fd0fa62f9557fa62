"""The converter figures of a spectrum computed with numpy in double precision,
apart from sdfig, for its end-to-end tests. The field's definitions: the tone
is the bins of its window's main lobe, harmonics fold about multiples of fs/2,
the band's noise leaves out DC's lobe, 0 dBFS is a full-scale sine,
ENOB = (SNDR - 1.76) / 6.02, SFDR against the largest other bin taken as a tone,
the slope fitted to the mean power of ten log-spaced groups a decade."""
import math

import numpy as np


def window(name, n):
    """The window's values over n points: korvel's (symmetric, over n - 1) or periodic (over n)."""
    i = np.arange(n)
    if name == "periodic-Hann":
        return 0.5 - 0.5 * np.cos(2 * np.pi * i / n), 2
    t = 2 * np.pi * i / (n - 1)
    if name == "Blackman-Harris":
        return 0.35875 - 0.48829 * np.cos(t) + 0.14128 * np.cos(2 * t) - 0.01168 * np.cos(3 * t), 4
    if name == "Hann":
        return 0.5 - 0.5 * np.cos(t), 2
    raise ValueError(name)


def spectrum_of_series(x, name):
    """(one-sided powers scaled so that a tone's lobe adds up to its mean square,
    the noise bandwidth in bins, the lobe's half-width)."""
    x = np.asarray(x, float)
    w, lobe = window(name, len(x))
    n = len(x)
    p = np.abs(np.fft.rfft((x - x.mean()) * w)) ** 2 * 2 / (n * np.sum(w ** 2))
    p[0] /= 2
    p[-1] /= 2
    return p, n * np.sum(w ** 2) / np.sum(w) ** 2, lobe


def spectrum_of_korvel(rows, name):
    """The same from korvel -P's rows, |F|^2 * 2 / (n * sum(w))."""
    rows = np.asarray(rows, float)
    n = 2 * (len(rows) - 1)
    w, lobe = window(name, n)
    p = rows * np.sum(w) / np.sum(w ** 2)
    p[0] /= 2
    p[-1] /= 2
    return p, n * np.sum(w ** 2) / np.sum(w) ** 2, lobe


def figures(p, enbw, lobe, fs, osr, full_scale, signal_bin=None, harmonics=5):
    """The figures of powers p (bins 0 .. n/2), a dict with sdfig's keys."""
    half = len(p) - 1
    n = 2 * half
    band = int(n // (2 * osr))
    bins = np.arange(half + 1)
    free = np.ones(half + 1, bool)
    free[:lobe] = False                               # DC's lobe
    k0 = signal_bin if signal_bin is not None else lobe + int(np.argmax(p[lobe:band + 1]))
    sig = free & (np.abs(bins - k0) < lobe)
    free &= ~sig
    ps = p[sig].sum()
    in_band = (bins >= lobe) & (bins <= band)
    hd = {}
    harm_total = 0.0
    for h in range(2, harmonics + 1):
        f = (h * k0) % n
        f = n - f if f > half else f
        near = free & (np.abs(bins - f) < lobe)
        near &= (bins <= band) if f <= band else (bins > band)
        free &= ~near
        if f <= band and near.any():
            hd[h] = 10 * math.log10(p[near].sum() / ps)
            harm_total += p[near].sum()
    noise = free & in_band
    pn = p[noise].sum()
    spur = p[in_band & ~sig].max()   # a noise bin or a harmonic's
    fsp = full_scale ** 2 / 2
    sndr = 10 * math.log10(ps / (pn + harm_total))
    out = {
        "signal_dbfs": 10 * math.log10(ps / fsp),
        "noise_dbfs": 10 * math.log10(pn / fsp),
        "snr_db": 10 * math.log10(ps / pn),
        "sndr_db": sndr,
        "enob_bits": (sndr - 1.76) / 6.02,
        "sfdr_db": 10 * math.log10(ps / (spur * enbw)),
        "thd_db": 10 * math.log10(harm_total / ps) if hd else None,
        "hd2_dbc": hd.get(2),
        "hd3_dbc": hd.get(3),
        "nbw_hz": enbw * fs / n,
        "signal_hz": k0 * fs / n,
    }
    # Slope: from the band edge to ten times it (at most fs/4), ten groups a decade.
    lo, hi = band, min(10 * band, n / 4)
    groups = max(2, math.ceil(10 * math.log10(hi / lo) - 1e-9))
    ks = bins[(bins >= lo) & (bins <= hi) & free]
    g = np.clip((groups * np.log10(ks / lo) / math.log10(hi / lo)).astype(int), 0, groups - 1)
    xs = [np.log10(ks[g == j]).mean() for j in range(groups) if (g == j).any()]
    ys = [10 * math.log10(p[ks[g == j]].mean()) for j in range(groups) if (g == j).any()]
    out["slope_db_per_decade"] = float(np.polyfit(xs, ys, 1)[0])
    return out
