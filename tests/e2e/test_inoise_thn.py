# SPDX-License-Identifier: BSD-3-Clause
"""inoise_thn in ngspice: normal noise of standard deviation i_sigma, one value
per generation step, white; under a TMAX of 0.3 us, beside rejected time
points, one value per generation step still, changing right after each step;
a generation step of 0 refused with a message."""
from e2e import check, main
from noise_e2e import analyses_of_their_own, noise_against_transient, LOAD, db, grid_timing, moments, octave_bands, record

I_SIGMA = 1e-3  # amperes
DRAWN = 65536   # points after the first draw
CHUNK = 1024


def test():
    # Points 0 (operating point) and 1 (the first step, not yet accepted when
    # its value was made) come before the first draw.
    path, v = record("inoise_thn", "i_sigma=%g" % I_SIGMA, DRAWN + 2)
    check(v[0] == 0.0 and v[1] == 0.0, "noise before the first generation step was accepted: %r" % v[:2])
    check(v[2] != 0.0, "no draw once the first generation step was accepted")
    noise = v[2:]
    mean, sd, se = moments(noise)
    target = I_SIGMA * LOAD
    print("inoise_thn: %d values, mean %.5f V (standard error %.5f V, %.2f of them), "
          "standard deviation %.5f V (target %.5f V, %+.2f %%), peak %.4f V"
          % (len(noise), mean, se, mean / se, sd, target, 100 * (sd / target - 1), max(abs(x) for x in noise)))
    check(abs(mean) <= 3 * se, "mean more than 3 standard errors from 0")
    check(abs(sd / target - 1) <= 0.03, "standard deviation more than 3 % from i_sigma * 1 kOhm")
    check(max(abs(x) for x in noise) <= 4.5601 * target, "a value beyond sqrt(30 ln 2) i_sigma")

    bands = octave_bands(path, CHUNK, 2)
    level = sum(n * p for _, n, p in bands) / sum(n for _, n, _ in bands)
    offsets = [db(p / level) for _, _, p in bands]
    print("inoise_thn: octave bands from bin %s of %d, dB from the mean level: %s"
          % ([k for k, _, _ in bands], CHUNK, " ".join("%+.2f" % o for o in offsets)))
    check(len(bands) >= 8, "too few octave bands")
    check(all(abs(o) <= 1.0 for o in offsets), "an octave band more than 1 dB from the mean level")

    grid_timing("inoise_thn", "i_sigma=1e-3")

    # .noise: on ngspice 47 the source's density and total against the transient
    # run's; elsewhere nothing of it.
    noise_against_transient("inoise_thn", "i_sigma=1e-3")
    analyses_of_their_own()


main(test)
