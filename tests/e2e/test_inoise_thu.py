# SPDX-License-Identifier: BSD-3-Clause
"""inoise_thu in ngspice: uniform noise within plus or minus i_peak, one value
per generation step, drawn from the C standard's example generator. Under a
TMAX of 0.3 us, beside a network that makes ngspice reject time points, the
values still change exactly every generation step of 1 us, from 1 us on; a
generation step of 0 is refused with a message, and the run completes."""
from e2e import check, main, read_raw, run
from noise_e2e import noise_against_transient, noise_placement, LOAD, STEP, grid_timing, moments, record

I_PEAK = 1e-3  # amperes
DRAWN = 65536  # points after the first draw
SEED = 1
SHARED = 4096  # points of the two-instance run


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
    check(held_over == 0, "a step lost")

    mean, sd, se = moments(noise)
    lo, hi = min(noise), max(noise)
    print("inoise_thu: %d values in [%.6f, %.6f] V (bound %.6f V), mean %.5f V, variance %.5f V^2 "
          "(target %.5f V^2, %+.2f %%)" % (len(noise), lo, hi, peak, mean, sd ** 2, peak ** 2 / 3,
                                           100 * (sd ** 2 / (peak ** 2 / 3) - 1)))
    check(-peak * (1 + 1e-9) <= lo and hi <= peak * (1 + 1e-9), "a value beyond i_peak * 1 kOhm")
    check(abs(sd ** 2 / (peak ** 2 / 3) - 1) <= 0.03, "variance more than 3 % from (i_peak kOhm)^2 / 3")

    two_instances(peak, sign)
    grid_values(sign)


def grid_values(sign):
    """Under a TMAX of 0.3 us, beside rejected time points, the values made
    after each k us are the next numbers of the sequence, one each."""
    rows = grid_timing("inoise_thu", "i_peak=1e-3")
    values = [sign * ((2.0 * n) / 32767 - 1.0) for n, _ in zip(c_standard_draws(SEED), range(100))]
    previous = 0.0  # the accepted time point before each row
    for t, v, _ in rows:
        made = int(previous / 1e-6 + 1e-9)  # values made by then
        want = values[made - 1] if made else 0.0
        check(abs(v - want) <= 1e-12, "at %.9g s: %r V, value %d is %r V" % (t, v, made, want))
        previous = t
    print("inoise_thu: the 99 values of 100 us are the sequence's first 99 numbers")


def two_instances(peak, sign):
    """Two instances with the same seed: the second first call restarts the
    one sequence, and from then on both take its numbers in call order, so at
    every step the two hold the next two numbers, in either order: their
    noise differs."""
    scopes = "".join('a%d %%vd(n%d 0) s%d\n.model s%d vscope_step(tstep=%.9g nsamp=%d fname="n%d.raw")\n'
                     % (10 + k, k, k, k, STEP, SHARED, k) for k in (1, 2))
    two = run("two inoise_thu, seed %d each\n"
              "a1 n1 0 src\na2 n2 0 src\n"
              ".model src inoise_thu(i_peak=%g t_generation_step=%.9g seed=%d)\n"
              "r1 n1 0 1k\nr2 n2 0 1k\n%s"
              ".control\ntran %.9g %.9g\nquit\n.endc\n.end\n"
              % (SEED, I_PEAK, STEP, SEED, scopes, STEP, SHARED * STEP), "inoise_thu_two")
    a = [x for _, _, x in read_raw(two.path("n1.raw"))[1]][2:]
    b = [x for _, _, x in read_raw(two.path("n2.raw"))[1]][2:]
    check(len(a) == len(b) == SHARED - 2, "points missing in the two-instance run")
    values = (((2.0 * n) / 32767 - 1.0) * peak for n in c_standard_draws(SEED))
    pair = sorted(sign * next(values) for _ in range(2))
    held_over = 0
    for i in range(len(a)):
        if i and (a[i], b[i]) == (a[i - 1], b[i - 1]):
            held_over += 1
            continue
        got = sorted((a[i], b[i]))
        check(abs(got[0] - pair[0]) < 1e-9 and abs(got[1] - pair[1]) < 1e-9,
              "step %d of the two instances is not the next two numbers of the one sequence" % i)
        pair = sorted(sign * next(values) for _ in range(2))
    print("inoise_thu: two instances with seed %d: %d steps take the next two numbers of the one sequence, "
          "%d held over" % (SEED, len(a), held_over))
    check(held_over == 0, "a step lost")

    # .noise: on ngspice 47 the source's density and total against the transient
    # run's; elsewhere nothing of it.
    noise_against_transient("inoise_thu", "i_peak=1e-3")
    noise_placement()


main(test)
