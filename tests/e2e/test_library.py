# SPDX-License-Identifier: BSD-3-Clause
"""ngspice loads vostrane.cm, lists its eleven models with their descriptions,
and reads every parameter's default from the descriptor records."""
from e2e import check, main, run

MODELS = [
    ("dscope_step", "digital scope by time step to spice3 raw file"),
    ("dscope_trig", "digital scope by digital trigger to spice3 raw file"),
    ("inoise_flk", "flicker-noise transient current source"),
    ("inoise_thn", "thermal-noise (normal distribution) transient current source"),
    ("inoise_thu", "thermal-noise (uniform distribution) transient current source"),
    ("quant2lsh", "2-level quantizer with s/h"),
    ("vsource_file", "voltage source from spice3 raw file"),
    ("vscope_step", "voltage scope by time step to spice3 raw file"),
    ("vscope_trig", "voltage scope by digital trigger to spice3 raw file"),
    ("zinteg2lim", "z-domain integrator with limited output"),
    ("zinteg2sc", "z-domain sc integrator"),
]

NETLIST = """library
vin in 0 0.1
vck ck 0 0
abr [ck] [clk] adc
.model adc adc_bridge
a1 in clk out zs
.model zs zinteg2sc
r1 out 0 1k
.control
devhelp
op
showmod a1
quit
.endc
.end
"""


def test():
    r = run(NETLIST, "library")
    listed = [l.split(":", 1) for l in r.log.splitlines() if l.split(":")[0].strip() in dict(MODELS)]
    listed = [(n.strip(), d.strip()) for n, d in listed]
    check(listed == MODELS, "devhelp lists %r" % listed)
    defaults = {"kgain": 1, "pos_edge": 0, "out_ic": 0, "out_min": -1, "out_max": 1, "g": 1000,
                "gbw": 1e6, "sr": 1e6}
    shown = {}
    for l in r.log.splitlines():
        f = l.split()
        if len(f) == 2 and f[0] in defaults:
            shown[f[0]] = float(f[1])
    check(shown == defaults, "zinteg2sc defaults as ngspice reads them: %r" % shown)
    print("ngspice lists the eleven models; zinteg2sc's eight defaults read back: %r" % shown)


main(test)
