# SPDX-License-Identifier: BSD-3-Clause
"""The converter figures of a spectrum computed with numpy in double precision,
apart from sdfig, for its end-to-end tests. The conventions are sdfig's, as the
design notes (doc/design.md) document them:

- the powers are scaled so that a tone's main lobe adds up to its mean square;
  0 dBFS is a full-scale sine; the window's response g(d) = |W(d)|^2/(n sum w^2)
  is what a tone puts into a bin d bins away from it;
- a tone takes the free bins closer than the main-lobe half-width L to its
  frequency, then widens a bin at a time, on the side where it leaks more, while
  what it leaks beyond its bins exceeds a thousandth of the band's rough noise
  (at most 48 bins a side, never onto a bin holding a thousand times the leak);
- its power is what its bins hold above their noise, over the share of the tone
  they catch; DC's halves meet in bin 0; harmonics fold about multiples of fs/2;
- the noise is that of bins 1 .. the band edge, every taken run of bins filled
  with a power law c k^a: c so that the law adds up to the 8 nearest noise bins
  on each side, a the least-squares slope of ln(mean of groups of 4 noise bins)
  against their mean ln k, over the noise bins from half the run's first bin to
  twice its last;
- a harmonic holding no more than twice its noise is below the noise, reads its
  lobe and counts in neither THD nor SNDR; ENOB = (SNDR - 1.76) / 6.02;
- SFDR: the signal over the largest run of 2L bins of the band's noise and
  harmonics, taken as the tone it would be at its interpolated frequency; the
  runs end at the band edge and the frequency comes from the band's bins, so
  nothing beyond the edge counts, as for a harmonic near it;
- the signal's frequency: the offset from its largest bin at which g gives the
  ratio of its two largest bins (on the bin within 1/100 bin);
- the slope: the least-squares line through the mean power of ten log-spaced
  groups of free bins a decade from the band edge to ten times it (at most fs/4).

The code is numpy's own: a double-precision FFT, the window's response by a
direct sum, the frequency by bisection, the fits by polyfit."""
import math

import numpy as np

LEAK_SHARE = 1e-3     # a tone's leakage left beyond its bins, against the band's rough noise
MAX_WIDENING = 48     # bins a lobe may widen by on each side
SIDE_BINS = 8         # noise bins on each side that set a fill's level
GROUP = 4             # noise bins a group in the fill's exponent fit


def window(name, n):
    """The window's values over n points and its main-lobe half-width:
    korvel's (symmetric, over n - 1) or periodic (over n)."""
    i = np.arange(n)
    if name == "periodic-Hann":
        return 0.5 - 0.5 * np.cos(2 * np.pi * i / n), 2
    if name == "periodic-Blackman-Harris":
        t = 2 * np.pi * i / n
        return 0.35875 - 0.48829 * np.cos(t) + 0.14128 * np.cos(2 * t) - 0.01168 * np.cos(3 * t), 4
    if name == "Kaiser":
        return np.kaiser(n + 1, 20.0)[:n], 7     # periodic: the symmetric window over n + 1, its last point dropped
    t = 2 * np.pi * i / (n - 1)
    if name == "Blackman-Harris":
        return 0.35875 - 0.48829 * np.cos(t) + 0.14128 * np.cos(2 * t) - 0.01168 * np.cos(3 * t), 4
    if name in ("Hann", "Hanning"):
        return 0.5 - 0.5 * np.cos(t), 2
    raise ValueError(name)


def spectrum_of_series(x, name):
    """(one-sided powers scaled so that a tone's lobe adds up to its mean square,
    the window's values, its main-lobe half-width)."""
    x = np.asarray(x, float)
    n = len(x)
    w, lobe = window(name, n)
    p = np.abs(np.fft.rfft((x - x.mean()) * w)) ** 2 * 2 / (n * np.sum(w ** 2))
    p[0] /= 2
    p[-1] /= 2
    return p, w, lobe


def spectrum_of_korvel(rows, name):
    """The same from korvel -P's rows, |F|^2 * 2 / (n * sum(w))."""
    rows = np.asarray(rows, float)
    n = 2 * (len(rows) - 1)
    w, lobe = window(name, n)
    p = rows * np.sum(w) / np.sum(w ** 2)
    p[0] /= 2
    p[-1] /= 2
    return p, w, lobe


class Response:
    """g(d) of a window: at whole offsets from its FFT, elsewhere by a direct sum."""

    def __init__(self, w):
        self.w = w
        self.n = len(w)
        self.norm = self.n * np.sum(w ** 2)
        self.whole = np.abs(np.fft.fft(w)) ** 2 / self.norm
        self.phase = -2j * np.pi * np.arange(self.n) / self.n

    def __call__(self, d):
        d = np.atleast_1d(np.asarray(d, float))
        out = np.empty(len(d))
        for j, x in enumerate(d):
            if x == round(x):
                out[j] = self.whole[int(round(x)) % self.n]
            else:
                out[j] = abs(np.dot(self.w, np.exp(self.phase * x))) ** 2 / self.norm
        return out


def offset(g, ratio):
    """The offset 0 .. 0.5 from a bin toward its neighbour at which a tone puts
    ratio = neighbour / bin into the two: g(1 - d) / g(d) = ratio, by bisection."""
    if not ratio > g(1)[0] / g(0)[0]:
        return 0.0
    if ratio >= 1:
        return 0.5
    lo, hi = 0.0, 0.5
    while hi - lo > 1e-12:
        mid = (lo + hi) / 2
        r = g([1 - mid])[0] / g([mid])[0]
        lo, hi = (mid, hi) if r < ratio else (lo, mid)
    return (lo + hi) / 2


def peak_frequency(g, p, k, last=None):
    """The frequency in bins of a tone whose largest bin is k, from bins up to
    last (all of them by default)."""
    last = len(p) - 1 if last is None else last
    left = p[k - 1] if k > 0 else 0.0
    right = p[k + 1] if k + 1 <= last else 0.0
    if not p[k] > 0:
        return float(k)
    return k + offset(g, right / p[k]) if right >= left else k - offset(g, left / p[k])


def take(p, g, free, f, lo, hi, lobe, rough, dc=False):
    """The bins of a tone at bin f within lo .. hi: (first, last, held, caught,
    caught by the bins within the half-width, widening ran out); marks them taken."""
    bins = np.arange(lo, hi + 1)
    near = bins[(np.abs(bins - f) < lobe) & free[lo:hi + 1]]
    if not len(near):
        return None

    def share(k):
        if dc:
            return g(0)[0] if k == 0 else 2 * g(k)[0]
        return g(k - f)[0]

    first, last = int(near[0]), int(near[-1])
    held = float(np.sum(p[near]))
    caught = float(sum(share(k) for k in near))
    base, tone, out = caught, held / caught, False
    grown = [0, 0]
    while tone * (1 - caught) > LEAK_SHARE * rough:
        options = []
        for side, k in ((0, first - 1), (1, last + 1)):
            if lo <= k <= hi and free[k]:
                s = share(k)
                if not p[k] * LEAK_SHARE > tone * s:
                    options.append((s, -side, side, k))
        if not options:
            break
        _, _, side, k = max(options)        # the larger share; the lower side on a tie
        if grown[side] == MAX_WIDENING:
            out = True
            break
        grown[side] += 1
        held += p[k]
        caught += share(k)
        first, last = min(first, k), max(last, k)
    free[first:last + 1] = False
    return first, last, held, caught, base, out


def fill(p, free, band):
    """The noise density of every taken bin of the runs that start in 1 .. band."""
    top = len(p) - 1
    out = np.zeros(len(p))
    noise = np.flatnonzero(free)
    noise = noise[noise >= 1]
    a = 1
    while a <= band:
        if free[a]:
            a += 1
            continue
        b = a
        while b < top and not free[b + 1]:
            b += 1
        left = noise[(noise < a) & (noise >= a - 4 * SIDE_BINS)][-SIDE_BINS:]
        right = noise[(noise > b) & (noise <= b + 4 * SIDE_BINS)][:SIDE_BINS]
        sides = np.concatenate([left, right])
        fit = noise[(noise >= max(1, a // 2)) & (noise <= min(top, 2 * b))]
        if len(fit) < 4 * GROUP:
            fit = np.concatenate([fit, noise[noise > min(top, 2 * b)][:4 * GROUP - len(fit)]])
        groups = len(fit) // GROUP
        exponent = 0.0
        if groups >= 2:
            kk = fit[:groups * GROUP].reshape(groups, GROUP)
            x = np.log(kk).mean(axis=1)
            y = np.log(np.maximum(p[kk].mean(axis=1), 1e-300))
            if np.ptp(x) > 0:
                exponent = float(np.clip(np.polyfit(x, y, 1)[0], -12, 12))
        law = lambda k: (np.asarray(k, float) / a) ** exponent
        level = np.sum(p[sides]) / np.sum(law(sides)) if len(sides) else 0.0
        out[a:b + 1] = level * law(np.arange(a, b + 1))
        a = b + 1
    return out


def figures(p, w, lobe, fs, osr, full_scale, signal_bin=None, harmonics=5):
    """The figures of powers p (bins 0 .. n/2) through window w, a dict with
    sdfig's keys; the harmonics as {order: (dbc or None, below the noise)}."""
    half = len(p) - 1
    n = 2 * half
    L = lobe
    band = min(half, int(math.floor(n / (2 * osr) + 1e-9)))
    g = Response(w)

    # The band's rough noise: the mean of its bins from 2L on, away from the
    # largest bin's lobe, times the band's bins.
    k = np.arange(half + 1)
    peak = min(L, band) + int(np.argmax(p[min(L, band):band + 1]))
    away = (k >= min(2 * L, band)) & (k <= band) & (np.abs(k - peak) > 3 * L)
    rough = p[away].mean() * band if away.any() else p[:band + 1].sum()

    free = np.ones(half + 1, bool)
    dc = take(p, g, free, 0.0, 0, half, L, rough, dc=True)
    beyond_dc = dc[1] + 1
    if signal_bin is None:
        k0 = beyond_dc + int(np.argmax(p[beyond_dc:band + 1]))
        f0 = peak_frequency(g, p, k0)
        if abs(f0 - k0) <= 0.01:
            f0 = float(k0)
    else:
        f0 = float(signal_bin)
    sig = take(p, g, free, f0, 1, half, L, rough)
    lobes = []
    for h in range(2, harmonics + 1):
        x = (h * f0) % n
        x = n - x if x > half else x
        inside = x <= band
        lobes.append((h, inside, take(p, g, free, x, 1 if inside else band + 1, band if inside else half, L, rough)))

    density = fill(p, free, band)
    lobe_noise = lambda t: density[t[0]:t[1] + 1].sum()
    signal = (sig[2] - lobe_noise(sig)) / sig[3]
    if not signal > 0:
        signal = sig[2] / sig[3]
    hd, distortion = {}, 0.0
    for h, inside, t in lobes:
        if not inside or t is None:
            hd[h] = (None, False)
        elif t[2] > 2 * lobe_noise(t):
            power = (t[2] - lobe_noise(t)) / t[3]
            hd[h] = (10 * math.log10(power / signal), False)
            distortion += power
        else:
            hd[h] = (10 * math.log10(t[2] / t[3] / signal), True)
    noise = np.where(free, p, density)[1:band + 1].sum()

    # SFDR: every run of 2L bins within 1 .. band of noise and harmonic bins
    # (never DC's nor the signal's); its tone's frequency from bins <= band.
    spurs_may = free.copy()
    for h, inside, t in lobes:
        if t is not None:
            spurs_may[t[0]:t[1] + 1] = True
    width = 2 * L
    starts = [j for j in range(1, band - width + 2) if spurs_may[j:j + width].all()]
    held = [p[j:j + width].sum() for j in starts]
    j = starts[int(np.argmax(held))]
    top = j + int(np.argmax(p[j:j + width]))
    at = peak_frequency(g, p, top, band)
    spur = max(held) / g(np.arange(j, j + width) - at).sum()

    fsp = full_scale ** 2 / 2
    sndr = 10 * math.log10(signal / (noise + distortion))
    out = {
        "signal_dbfs": 10 * math.log10(signal / fsp),
        "noise_dbfs": 10 * math.log10(noise / fsp),
        "snr_db": 10 * math.log10(signal / noise),
        "sndr_db": sndr,
        "enob_bits": (sndr - 1.76) / 6.02,
        "sfdr_db": 10 * math.log10(signal / spur),
        "spur_hz": at * fs / n,
        "thd_db": 10 * math.log10(distortion / signal) if distortion > 0 else None,
        "harmonics": hd,
        "nbw_hz": n * np.sum(w ** 2) / np.sum(w) ** 2 * fs / n,
        "signal_hz": f0 * fs / n,
    }
    # Slope: from the band edge to ten times it (at most fs/4), ten groups a decade.
    lo, hi = n / (2 * osr), min(10 * n / (2 * osr), n / 4)
    groups = max(2, math.ceil(10 * math.log10(hi / lo) - 1e-9))
    ks = k[(k >= lo) & (k <= hi) & free]
    grp = np.clip((groups * np.log10(ks / lo) / math.log10(hi / lo)).astype(int), 0, groups - 1)
    xs = [np.log10(ks[grp == j]).mean() for j in range(groups) if (grp == j).any()]
    ys = [10 * math.log10(p[ks[grp == j]].mean()) for j in range(groups) if (grp == j).any()]
    out["slope_db_per_decade"] = float(np.polyfit(xs, ys, 1)[0])
    return out
