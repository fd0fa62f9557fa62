# SPDX-License-Identifier: BSD-3-Clause
"""What the noise sources' end-to-end tests share: a source driving 1 kOhm in
ngspice, recorded by vscope_step at the generation step, run twice, and the
spectrum of the recording in korvel's averaged chunk mode, cut into octave
bands."""
import math
import os
import re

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


# ---- .noise against the transient run ----
#
# ngspice 47 asks the sources for their noise in .noise: one noise current
# across the output port whose density is that of the transient current. The
# same netlist runs both: the source into 1 kOhm || 796 pF (a corner at a
# fifth of the generation rate), recorded by vscope_step 5.93 times a
# generation step, so that the hold's sinc^2 fall shows and its aliases from
# beyond the sampling rate stay below 0.1 % up to 0.75 / step (the corner
# takes them down); korvel measures its density in averaged chunks; .noise
# runs at korvel's bins. The samples keep no fixed place within the steps:
# the current changes at the steps, so the variance of the filtered voltage
# depends on where in a step it is seen (by a factor of 1.5 here), and a
# whole number of samples a step would weigh a few places only (1 % off in
# the variance with 6). Nor does a chunk hold a power of two of steps:
# inoise_flk's slower generators change their values every 2^i steps, which
# would stand at the same places of every chunk (its middle, where the window
# weighs most, or its ends), and their share would read a third too high. The
# totals end at 0.9 / step, where the hold's null at the generation rate is
# not yet reached: ngspice integrates a density between its points as a power
# of the frequency, which overflows to NaN on a slope as steep as a null's.
# Beyond 0.9 / step the corner leaves 0.2 % of the total.

OVERSAMPLE = 5.93      # scope samples per generation step
SAMPLE = STEP / OVERSAMPLE  # seconds
CHUNK = 512            # korvel's chunk: bins 5.93 / (512 steps) apart
RESOLVED = 0.75        # the densities compared end at this many times 1 / step
TOTAL_END = 0.9        # the totals end here, times 1 / step
CAP = 1 / (2 * math.pi * LOAD * 0.2 / STEP)  # farads
NOISE_FILE = "noise_dens.dat"
TOTAL_FILE = "noise_total.dat"
BIN_HZ = OVERSAMPLE / STEP / CHUNK


def source_name(model):
    """The source's name in ngspice's noise summary."""
    return "a1_" + ("flicker" if model == "inoise_flk" else "thermal")


def noise_netlist(model, scale, steps, seed, analysis, total_from=10.0, total_to=TOTAL_END / STEP):
    """`model` into 1 kOhm || CAP, with the input .noise needs (vin, into
    1 kOhm of its own); `analysis` "tran": a scope at SAMPLE for
    `steps` generation steps; "noise": .noise of v(n1) at korvel's bins up to
    RESOLVED, and once more from `total_from` to `total_to` Hz for the total."""
    bins = int(RESOLVED / STEP / BIN_HZ)
    samples = samples_for(steps)
    if analysis == "tran":
        control = "tran %.9g %.9g\n" % (SAMPLE, (samples + 1) * SAMPLE)
    else:
        control = ("noise v(n1) vin lin %d %.9g %.9g 1\n"
                   "setplot noise1\nwrdata %s onoise_spectrum\n"
                   "noise v(n1) vin dec 200 %.9g %.9g 1\n"
                   "setplot noise4\nwrdata %s onoise_total onoise_total_%s\n"
                   "display\n"
                   % (bins, BIN_HZ, bins * BIN_HZ, NOISE_FILE, total_from, total_to, TOTAL_FILE,
                      source_name(model)))
    return """%s into 1 kOhm || %.4g pF, .noise beside a transient run
vin nin 0 dc 0 ac 1
rin nin 0 1k
a1 n1 0 src
.model src %s(%s t_generation_step=%.9g seed=%d)
r1 n1 0 1k
c1 n1 0 %.9g
a2 %%vd(n1 0) scope
.model scope vscope_step(tstep=%.9g nsamp=%d fname="%s")
.control
%squit
.endc
.end
""" % (model, CAP * 1e12, model, scale, STEP, seed, CAP, SAMPLE, samples + 1, FILE, control)


def samples_for(steps):
    """Scope samples after point 0 over `steps` generation steps."""
    return int(steps * OVERSAMPLE)


def hann_gain():
    """n sum(w) / sum(w^2) of korvel's Hann window over a chunk: korvel -P's
    power of a bin times this over the sampling rate is a one-sided density."""
    w = [0.5 - 0.5 * math.cos(i * 2 * math.pi / (CHUNK - 1)) for i in range(CHUNK)]
    return CHUNK * sum(w) / sum(x * x for x in w)


def measured_density(path):
    """korvel's averaged chunks of the recording (mean removed per chunk), as
    one-sided densities in V^2/Hz by bin."""
    fs = 1 / SAMPLE
    spectrum = read_spectrum(korvel(["-f", "%.9g" % fs, "-w", "Hanning", "-z", "-P", "-n", str(CHUNK), path]))
    return [row[2] * hann_gain() / fs for row in spectrum]


# Generation steps of the transient run: 16384 in the suite (about a second
# each in ngspice 47); VOSTRANE_NOISE_STEPS=131072 for a longer run by hand.
NOISE_STEPS = int(os.environ.get("VOSTRANE_NOISE_STEPS", "16384"))


def noise_against_transient(model, scale, steps=NOISE_STEPS, first_bin=2, tolerance_db=0.5, total_tolerance=0.04,
                            band_total=False):
    """Runs `model` with the scale parameter `scale` in .noise and in a
    transient run of `steps` generation steps. On a host with noise sources
    in .noise: the density of v(n1) from .noise against korvel's from the
    transient run, per octave band of bins from `first_bin` up to RESOLVED,
    within `tolerance_db`; the total output noise of .noise against the
    variance of the transient run's v(n1), within `total_tolerance`
    (relative): the whole record's, or with `band_total` (a source whose
    slowest values outlast the run) that of the bins from `first_bin` to
    TOTAL_END, and .noise's total from there. On every other host: nothing
    of the source in .noise, and no message. Returns [(first bin, bins,
    .noise, transient)] per band, densities in V^2/Hz, and the totals
    (.noise, transient) in V^2, or None."""
    last_bin = int(TOTAL_END / STEP / BIN_HZ)
    if band_total:  # from the lower edge of the first bin to the upper edge of the last
        total_band = ((first_bin - 0.5) * BIN_HZ, (last_bin + 0.5) * BIN_HZ)
    else:
        total_band = (10.0, TOTAL_END / STEP)
    r = run(noise_netlist(model, scale, steps, 1, "noise", *total_band), model + "_noise")
    said = [m for m in r.messages() if m[0] == "a1"]
    check(said == [], "messages in .noise: %r" % said)
    # ngspice's noise vectors are roots: V/sqrt(Hz), and V for the totals.
    dens = [row[1] ** 2 for row in read_wrdata(r.path(NOISE_FILE))]  # bins 1, 2, ...
    listed = re.search(r"^\s*onoise_total_%s\s*:" % source_name(model), r.log, re.M)  # by display
    if not listed:
        # A host whose .noise knows nothing of code models' noise: the output
        # noise is the resistors' alone, 4kT R at most.
        check(all(d < 1e-16 for d in dens), "%s: output noise beyond the resistors': %r" % (model, dens[:3]))
        print("%s: .noise shows the resistors' noise alone (at most %.3g V^2/Hz), no source of a1, no message"
              % (model, max(dens)))
        return None
    t = run(noise_netlist(model, scale, steps, 1, "tran"), model + "_tran")
    _, rows = read_raw(t.path(FILE))
    check(len(rows) == samples_for(steps) + 1, "%d points recorded" % len(rows))
    measured = measured_density(t.path(FILE))
    bands = []
    k = first_bin
    while 2 * k <= len(dens) + 1:
        hi = 2 * k
        noise = sum(dens[k - 1:hi - 1]) / (hi - k)
        tran = sum(measured[k:hi]) / (hi - k)
        bands.append((k, hi - k, noise, tran))
        k *= 2
    print("%s: octave bands from bin %s (%.4g Hz a bin), the transient run against .noise, dB: %s"
          % (model, [b[0] for b in bands], BIN_HZ, " ".join("%+.2f" % db(b[3] / b[2]) for b in bands)))
    for k, n, noise, tran in bands:
        check(abs(db(tran / noise)) <= tolerance_db, "%s: bins %d-%d: .noise %.4g V^2/Hz, transient %.4g V^2/Hz"
              % (model, k, k + n - 1, noise, tran))
    total = [x ** 2 for x in read_wrdata(r.path(TOTAL_FILE))[0]]
    check(total[1] == total[1] and abs(total[1] - total[3]) <= 1e-6 * total[1],
          "the total is not the source's: %r" % total)
    if band_total:
        shown = sum(measured[first_bin:last_bin + 1]) * BIN_HZ
        what = "bins %d to %d" % (first_bin, last_bin)
    else:
        _, shown, _ = moments([v for _, _, v in rows])
        shown *= shown
        what = "whole record"
    print("%s: total output noise of .noise %.5g V^2, the transient run's variance (%s) %.5g V^2 (%+.2f %%)"
          % (model, total[1], what, shown, 100 * (shown / total[1] - 1)))
    check(abs(shown / total[1] - 1) <= total_tolerance, "%s: the totals differ" % model)
    return bands, (total[1], shown)


def noise_placement():
    """Where inoise_thu's .noise source goes, in two .noise runs of one
    session: with t_minus on ground across t_plus (a1), with t_plus on ground
    across t_minus (a2, whose node n2 the first run's output is), with
    neither on ground across t_plus and said once per run (a3, the second
    run's output v(n3,n4)), and not at all with noise_programmatic=false
    (a4). On every other host: no source, no message."""
    netlist = """noise sources placed on their ports
vin nin 0 dc 0 ac 1
rin nin 0 1k
a1 n1 0 src
a2 0 n2 src
a3 n3 n4 src
a4 n5 0 off
.model src inoise_thu(i_peak=1e-3 t_generation_step=1u)
.model off inoise_thu(i_peak=1e-3 t_generation_step=1u noise_programmatic=false)
r1 n1 0 1k
r2 n2 0 1k
r3 n3 0 1k
r4 n4 0 1k
r5 n5 0 1k
.control
noise v(n2) vin dec 10 1k 100k 1
setplot noise1
display
wrdata n2.dat onoise_spectrum
noise v(n3,n4) vin dec 10 1k 100k 1
setplot noise3
wrdata n34.dat onoise_spectrum
quit
.endc
.end
"""
    r = run(netlist, "noise_placement")
    listed = sorted(re.findall(r"^\s*onoise_(a\d)_thermal\s*:", r.log, re.M))
    said = r.messages()
    low = 2 * (32769.0 / (3 * 32767)) * 1e-6 * 1e-6 * 1e6  # V^2/Hz into 1 kOhm, well below 1 MHz
    if not listed:
        check(said == [], "messages: %r" % said)
        print("noise placement: no source of the instances in .noise, no message")
        return
    check(listed == ["a1", "a2", "a3"], "sources listed: %r" % listed)
    message = "*** inoise_thu error: t_plus and t_minus are both off ground: .noise shows the source across t_plus alone !"
    check(said == [("a3", message)] * 2, "messages: %r" % said)
    for name, what in (("n2.dat", "v(n2), a2 across t_minus"), ("n34.dat", "v(n3,n4), a3 across t_plus")):
        f, d = read_wrdata(r.path(name))[0][:2]
        expected = low * (math.sin(math.pi * f * 1e-6) / (math.pi * f * 1e-6)) ** 2
        check(abs(d * d / expected - 1) <= 1e-3, "%s at %g Hz: %.6g V^2/Hz, %.6g expected" % (what, f, d * d, expected))
    print("noise placement: a1, a2 and a3 listed, a4 (noise_programmatic=false) not; the density of v(n2) and "
          "v(n3,n4) that of one source across t_minus and t_plus into 1 kOhm; a3's message once in each run")


def analyses_of_their_own():
    """The three sources in an operating point, a DC sweep, an AC analysis
    and .noise of their own, one after the other in one session (ngspice 34
    to 38 crashed at a source's first breakpoint request outside a transient
    analysis): each runs, the sources drive nothing there, and say nothing."""
    netlist = """noise sources outside a transient analysis
vin nin 0 dc 0 ac 1
rin nin 0 1k
a1 n1 0 thn
a2 n2 0 thu
a3 n3 0 flk
.model thn inoise_thn(i_sigma=1e-3 t_generation_step=1u)
.model thu inoise_thu(i_peak=1e-3 t_generation_step=1u)
.model flk inoise_flk(i_peak=1e-3 t_generation_step=1u)
r1 n1 0 1k
r2 n2 0 1k
r3 n3 0 1k
.control
op
print v(n1) v(n2) v(n3)
dc vin 0 1 0.5
ac dec 2 1k 1meg
noise v(n1) vin dec 2 1k 1meg
tran 1u 20u
wrdata after.dat v(n1) v(n2) v(n3)
quit
.endc
.end
"""
    r = run(netlist, "analyses_of_their_own")
    check("v(n1) = 0.000000e+00" in r.log and "v(n3) = 0.000000e+00" in r.log, "the operating point:\n" + r.log[-2000:])
    check(r.messages() == [], "messages: %r" % r.messages())
    # The transient run after them still plays the noise: a value each
    # microsecond from 1 us on (inoise_flk's first, its cleared bank's mean, 0).
    rows = read_wrdata(r.path("after.dat"))
    for column, name, first in ((1, "inoise_thn", 1), (3, "inoise_thu", 1), (5, "inoise_flk", 2)):
        values = {row[column] for row in rows if row[0] > first * 1e-6 + 1e-9}
        check(len(values) >= 15 and 0.0 not in values, "%s after the other analyses: %r" % (name, sorted(values)[:5]))
    print("noise sources: op, dc, ac and .noise of their own run, 0 V in the operating point, no message; "
          "a transient run after them plays the noise")
