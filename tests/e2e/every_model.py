# SPDX-License-Identifier: BSD-3-Clause
"""A netlist with an instance of every model of the library, and the file
its vsource_file plays. netlist(options): with a line of options before the
analysis; a run leaves the scopes' files and nodes.dat (wrdata of the
blocks' outputs)."""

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

_NETLIST = """every model of the library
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
OPTIONS
.tran 0.05u 2u
.control
option numdgt=15
set wr_singlescale
run
wrdata nodes.dat v(z1) v(z2) v(qa) v(src) v(n1) v(n2) v(n3)
quit
.endc
.end
"""


def netlist(options=""):
    return _NETLIST.replace("OPTIONS", options)
