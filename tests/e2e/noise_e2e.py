"""What the noise sources' end-to-end tests share: a source driving 1 kOhm in
ngspice, recorded by vscope_step at the generation step, run twice, and the
spectrum of the recording in korvel's averaged chunk mode, cut into octave
bands."""
import math

from e2e import check, korvel, read_raw, read_spectrum, read_wrdata, run
from rejecting import DIODE_LC, check_rejects

STEP = 1e-6  # generation step and sample step, seconds
LOAD = 1e3   # ohms
FILE = "noise.raw"


def netlist(model, scale, samples, seed):
    """`model` with its scale parameter `scale` (e.g. "i_sigma=1e-3") into
    1 kOhm, and a scope that takes `samples` points one step apart from 0 on.
    The run ends one step after the last point, so that it is written."""
    return """%s into 1 kOhm
a1 n1 0 src
.model src %s(%s t_generation_step=%.9g seed=%d)
r1 n1 0 1k
a2 %%vd(n1 0) scope
.model scope vscope_step(tstep=%.9g nsamp=%d fname="%s")
.control
tran %.9g %.9g
quit
.endc
.end
""" % (model, model, scale, STEP, seed, STEP, samples, FILE, STEP, samples * STEP)


def record(model, scale, samples, seed=1):
    """Runs the netlist twice; checks that both runs wrote the same file and
    that it holds `samples` points at the sample times. Returns (path of the
    file, its values in volts)."""
    text = netlist(model, scale, samples, seed)
    first = run(text, model)
    again = run(text, model + "_again")
    with open(first.path(FILE), "rb") as a, open(again.path(FILE), "rb") as b:
        same = a.read() == b.read()
    check(same, "two runs of the same netlist wrote different files")
    print("%s: two runs wrote identical files" % model)
    _, rows = read_raw(first.path(FILE))
    check(len(rows) == samples, "%d points recorded, %d expected" % (len(rows), samples))
    check(all(abs(t - i * STEP) <= 1e-9 * STEP * (i + 1) for i, t, _ in rows), "points off the sample times")
    return first.path(FILE), [v for _, _, v in rows]


def moments(values):
    """(mean, sample standard deviation, standard error of the mean)."""
    n = len(values)
    mean = sum(values) / n
    var = sum((v - mean) ** 2 for v in values) / (n - 1)
    return mean, math.sqrt(var), math.sqrt(var / n)


def octave_bands(path, chunk, first_bin):
    """Averaged power spectrum of the recording (Hann window, mean removed per
    chunk of `chunk` samples), as mean power per octave band: bins first_bin
    to 2 first_bin - 1, and so on up to the bin below Nyquist. Returns
    [(first bin of the band, number of bins, mean power)]."""
    spectrum = read_spectrum(korvel(["-f", "%g" % (1 / STEP), "-w", "Hanning", "-z", "-P", "-n", str(chunk), path]))
    check(len(spectrum) == chunk // 2 + 1, "korvel wrote %d rows for chunks of %d" % (len(spectrum), chunk))
    power = [row[2] for row in spectrum]
    bands = []
    k = first_bin
    while k < chunk // 2:
        band = power[k:min(2 * k, chunk // 2)]
        bands.append((k, len(band), sum(band) / len(band)))
        k *= 2
    return bands


def db(x):
    return 10 * math.log10(x)


def grid_timing(model, scale):
    """`model` under a TMAX of 0.3 us, beside a network that makes ngspice
    reject time points, with a generation step of 1 us: a time point at every
    k us, and value k made at the first call once k us is accepted, so the
    value changes right after each k us and nowhere else. Returns ngspice's
    solution: rows of time, the source's voltage into 1 kOhm, and that of a
    second source whose generation step of 0 is refused."""
    netlist = """%s under a TMAX of 0.3 us
a1 n1 0 src
.model src %s(%s t_generation_step=1u seed=1)
r1 n1 0 1k
a2 n2 0 off
.model off %s(%s t_generation_step=0 seed=1)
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
""" % (model, model, scale, model, scale, DIODE_LC)
    r = run(netlist, model + "_grid")
    check_rejects(r.log, 50, model)
    rows = read_wrdata(r.path("grid.dat"))
    for k in range(1, 100):
        check(any(abs(t - k * 1e-6) <= 1e-15 for t, _, _ in rows), "no time point at %d us" % k)
    made = [0]  # values made by each row: one per k us accepted before it
    for (t, _, _), _ in zip(rows, rows[1:]):
        made.append(int(t / 1e-6 + 1e-9))
    for i in range(1, len(rows)):
        new = made[i] != made[i - 1]
        changed = rows[i][1] != rows[i - 1][1]
        # inoise_flk's first value, the mean of its cleared bank, is 0 again
        check(changed == new or (new and made[i] == 1 and model == "inoise_flk"),
              "%s at %.9g s: value %d %s" % (model, rows[i][0], made[i], "changed without a step" if changed
                                              else "held over its step"))
    check(all(off == 0.0 for _, _, off in rows), "the refused source drives a current")
    said = [m for m in r.messages() if "t_generation_step" in m[1]]
    check(said == [("a2", "*** %s error: t_generation_step<=0: the source drives 0 !" % model)],
          "messages: %r" % r.messages())
    print("%s: under TMAX 0.3 us, values change right after each k us and nowhere else; t_generation_step=0 "
          "refused, 0 V" % model)
    return rows
