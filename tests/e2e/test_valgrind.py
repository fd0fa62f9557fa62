"""One ngspice run with every model of the library under valgrind: no error
that valgrind reports may have a frame in vostrane.cm."""
import os
import re

from e2e import WORK, check, main, run

PLAYBACK = """Title: play.raw
Date: unknown
Plotname: Transient Analysis
Flags: real
Sckt. naming: from bottom to top
No. Variables: 2
No. Points: 3
Variables:
\t0\ttime\ttime
\t1\tvout\tvoltage
Values:
\t0\t0.000000000000000e+00\t1.000000000000000e-01
\t1\t5.000000000000000e-07\t2.000000000000000e-01
\t2\t1.000000000000000e-06\t3.000000000000000e-01
"""

NETLIST = """every model under valgrind
vin in 0 sin(0 0.5 100k)
vck ck 0 pulse(0 1 0.25u 1n 1n 0.5u 1u)
abr [ck] [clk] adc
.model adc adc_bridge(in_low=0.4 in_high=0.6)
a1 %vd(in 0) vs
.model vs vscope_step(tstep=0.1u nsamp=10 fname="vs.raw")
a2 clk ds
.model ds dscope_step(tstep=0.1u nsamp=10 fname="ds.raw")
a3 %vd(in 0) clk vt
.model vt vscope_trig(pos_edge=1 nsamp=10 fname="vt.raw")
a4 clk clk dt
.model dt dscope_trig(nsamp=10 fname="dt.raw")
a5 %vd(src 0) vf
.model vf vsource_file(fname="play.raw")
rsrc src 0 1k
a6 n1 0 nthn
.model nthn inoise_thn(i_sigma=1e-3 t_generation_step=0.1u)
r6 n1 0 1k
a7 n2 0 nthu
.model nthu inoise_thu(i_peak=1e-3 t_generation_step=0.1u)
r7 n2 0 1k
a8 n3 0 nflk
.model nflk inoise_flk(i_peak=1e-3 t_generation_step=0.1u)
r8 n3 0 1k
a9 in clk q quant
.model quant quant2lsh
adac [q] [qa] dac
.model dac dac_bridge
rq qa 0 1k
a10 in clk z1 zl
.model zl zinteg2lim
rz1 z1 0 1k
a11 in clk z2 zs
.model zs zinteg2sc
rz2 z2 0 1k
.tran 0.05u 2u
.control
run
quit
.endc
.end
"""


def test():
    folder = os.path.join(WORK, "valgrind")
    r = run(NETLIST, "valgrind", valgrind=True, folder=folder,
            files={"play.raw": PLAYBACK})
    log = open(r.path("memcheck.log")).read()
    # An error record is a block of "==pid==" lines that ends with a blank one.
    blocks = re.split(r"\n==\d+== \n", log)
    ours = [b for b in blocks if "vostrane.cm" in b and re.search(r"Invalid|uninitialised|Mismatched|overlap|free", b)]
    summary = re.search(r"ERROR SUMMARY: (\d+) errors", log)
    print("valgrind: %s errors in all (ngspice's own included), %d with a frame in vostrane.cm"
          % (summary.group(1) if summary else "?", len(ours)))
    check(summary is not None, "valgrind did not finish:\n" + log[-2000:])
    check(not ours, "valgrind errors in vostrane.cm:\n" + "\n\n".join(ours[:3]))


main(test)
