// SPDX-License-Identifier: BSD-3-Clause
// vscope_trig: records the voltage at `inp` into a raw waveform file at each
// selected edge of the strobe `strb` (rising for pos_edge 1, falling for 0),
// `nsamp` points at most per transient analysis.
#include "../model.h"
#include "trig_scope.h"
#include "vscope_trig_ifstmp.h"

VOSTRANE_MODEL(vscope_trig)
{
    vostrane::call<vostrane::vscope_trig> c{*rec};
    vostrane::trig_scope(c, c.voltage<"inp">());
}
