"""inoise_thu in ngspice: uniform noise within plus or minus i_peak, one value
per generation step, drawn from the C standard's example generator. Under a
TMAX of 0.3 us, beside a network that makes ngspice reject time points, the
values still change exactly every generation step of 1 us, from 1 us on; a
generation step of 0 is refused with a message, and the run completes."""
from e2e import check, main, read_raw, read_wrdata, run
from noise_e2e import LOAD, STEP, moments, record
from rejecting import DIODE_LC, check_rejects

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
    grid_timing(sign / peak * 1e-3 * LOAD)


GRID = """inoise_thu under a TMAX of 0.3 us
a1 n1 0 src
.model src inoise_thu(i_peak=1e-3 t_generation_step=1u seed=1)
r1 n1 0 1k
a2 n2 0 off
.model off inoise_thu(i_peak=1e-3 t_generation_step=0 seed=1)
r2 n2 0 1k
%s.tran 0.1u 100u 0 0.3u
.control
option numdgt=15
set wr_singlescale
run
wrdata grid.dat v(n1) v(n2)
rusage all
quit
.endc
.end
""" % DIODE_LC


def grid_timing(sign):
    """Value k is made at the first call once k us is accepted, so each time
    point after k us and up to (k + 1) us drives value k."""
    r = run(GRID, "inoise_thu_grid")
    check_rejects(r.log, 50, "inoise_thu")
    rows = read_wrdata(r.path("grid.dat"))
    values = [sign * ((2.0 * n) / 32767 - 1.0) for n, _ in zip(c_standard_draws(SEED), range(100))]
    previous = 0.0  # the accepted time point before each row
    for t, v, off in rows:
        made = int(previous / 1e-6 + 1e-9)  # values made by then
        want = values[made - 1] if made else 0.0
        check(abs(v - want) <= 1e-12, "at %.9g s: %r V, value %d is %r V" % (t, v, made, want))
        check(off == 0.0, "the refused source drives %r V at %.9g s" % (off, t))
        previous = t
    for k in range(1, 100):
        check(any(abs(t - k * 1e-6) <= 1e-15 for t, _, _ in rows), "no time point at %d us" % k)
    changes = sum(1 for a, b in zip(rows, rows[1:]) if a[1] != b[1])
    check(changes == 99, "%d changes of the value in 100 us, expected 99" % changes)
    said = [m for m in r.messages() if "t_generation_step" in m[1]]
    check(said == [("a2", "*** inoise_thu error: t_generation_step<=0: the source drives 0 !")],
          "messages: %r" % r.messages())
    print("inoise_thu: under TMAX 0.3 us, %d changes in 100 us, each right after k us; t_generation_step=0 "
          "refused, 0 V" % changes)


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


main(test)
