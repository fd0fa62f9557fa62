# SPDX-License-Identifier: BSD-3-Clause
"""inoise_flk in ngspice: flicker noise whose power falls by 10 dB per decade,
one value per generation step; under a TMAX of 0.3 us, beside rejected time
points, one value per generation step still, changing right after each step;
a generation step of 0 refused with a message."""
import math

from e2e import check, main
from noise_e2e import noise_against_transient, LOAD, STEP, db, grid_timing, octave_bands, record

I_PEAK = 1e-3     # amperes
DRAWN = 1 << 18   # points from the first draw on
CHUNK = 8192      # bins 4 .. 4095 of a chunk span three decades in ten octaves


def test():
    # Points 0 and 1 come before the first draw; the first draw (point 2) is
    # the mean of the cleared bank, 0.0.
    path, v = record("inoise_flk", "i_peak=%g" % I_PEAK, DRAWN + 2)
    check(v[:3] == [0.0, 0.0, 0.0], "noise before the bank's second value: %r" % v[:3])
    check(v[3] != 0.0, "no second value")
    bound = 16 * I_PEAK * LOAD
    peak = max(abs(x) for x in v)
    print("inoise_flk: %d values, peak %.4f V (bound %.1f V)" % (len(v) - 2, peak, bound))
    check(peak <= bound, "a value beyond 16 i_peak * 1 kOhm")

    bands = octave_bands(path, CHUNK, 4)
    check(bands[-1][0] / bands[0][0] * 2 >= 1000, "the bands span less than three decades")
    # Each band's level against a line falling by 10 dB per decade, placed at
    # the bands' mean: level + 10 log10(f) is constant on such a line.
    freqs = [k * math.sqrt(2) / (CHUNK * STEP) for k, _, _ in bands]
    levels = [db(p) for _, _, p in bands]
    flat = [lv + 10 * math.log10(f) for lv, f in zip(levels, freqs)]
    offsets = [x - sum(flat) / len(flat) for x in flat]
    xs = [math.log10(f) for f in freqs]
    mx, my = sum(xs) / len(xs), sum(levels) / len(levels)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, levels)) / sum((x - mx) ** 2 for x in xs)
    print("inoise_flk: octave bands %.0f Hz .. %.0f Hz (%.2f decades), least-squares slope %.2f dB/decade"
          % (bands[0][0] / (CHUNK * STEP), 2 * bands[-1][0] / (CHUNK * STEP),
             math.log10(2 * bands[-1][0] / bands[0][0]), slope))
    print("inoise_flk: dB from a line of -10 dB/decade: %s" % " ".join("%+.2f" % o for o in offsets))
    check(all(abs(o) <= 1.5 for o in offsets), "an octave band more than 1.5 dB off -10 dB/decade")

    grid_timing("inoise_flk", "i_peak=1e-3")

    # .noise: on ngspice 47 the source's density and total against the transient
    # run's; elsewhere nothing of it.
    noise_against_transient("inoise_flk", "i_peak=1e-3", first_bin=4, band_total=True)


main(test)
