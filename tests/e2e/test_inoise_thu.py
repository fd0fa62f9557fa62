"""inoise_thu in ngspice: uniform noise within plus or minus i_peak, one value
per generation step, drawn from the C standard's example generator."""
from e2e import check, main
from noise_e2e import LOAD, moments, record

I_PEAK = 1e-3  # amperes
DRAWN = 65536  # points after the first draw
SEED = 1


def c_standard_draws(seed):
    """The C standard's example rand() after srand(seed), without end."""
    state = seed
    while True:
        state = (state * 1103515245 + 12345) % 2 ** 32
        yield state // 65536 % 32768


def test():
    _, v = record("inoise_thu", "i_peak=%g" % I_PEAK, DRAWN + 2, SEED)
    peak = I_PEAK * LOAD
    check(v[0] == 0.0 and v[1] == 0.0, "noise before the first generation step was accepted: %r" % v[:2])
    noise = v[2:]

    # Every point is the next number of the sequence, scaled; a point may hold
    # the previous value over when ngspice's time points make a draw fall one
    # point late and so lose a step, but no number is ever skipped.
    values = (((2.0 * r) / 32767 - 1.0) * peak for r in c_standard_draws(SEED))
    first = next(values)
    sign = 1.0 if abs(noise[0] - first) < 1e-9 else -1.0  # the node's sense of the current
    check(abs(noise[0] - sign * first) < 1e-9, "the first value %r is not the first draw" % noise[0])
    held_over = 0
    coming = next(values)
    for i in range(1, len(noise)):
        if abs(noise[i] - sign * coming) < 1e-9:
            coming = next(values)
        elif noise[i] == noise[i - 1]:
            held_over += 1
        else:
            check(False, "point %d (%r) is neither the next draw nor the previous value" % (i + 2, noise[i]))
    print("inoise_thu: %d points follow the C standard's sequence from seed %d; %d held the previous value over"
          % (len(noise), SEED, held_over))
    check(held_over <= len(noise) // 1000, "more than one step in a thousand lost")

    mean, sd, se = moments(noise)
    lo, hi = min(noise), max(noise)
    print("inoise_thu: %d values in [%.6f, %.6f] V (bound %.6f V), mean %.5f V, variance %.5f V^2 "
          "(target %.5f V^2, %+.2f %%)" % (len(noise), lo, hi, peak, mean, sd ** 2, peak ** 2 / 3,
                                           100 * (sd ** 2 / (peak ** 2 / 3) - 1)))
    check(-peak * (1 + 1e-9) <= lo and hi <= peak * (1 + 1e-9), "a value beyond i_peak * 1 kOhm")
    check(abs(sd ** 2 / (peak ** 2 / 3) - 1) <= 0.03, "variance more than 3 % from (i_peak kOhm)^2 / 3")


main(test)
