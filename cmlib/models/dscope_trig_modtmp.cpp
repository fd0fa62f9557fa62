// SPDX-License-Identifier: BSD-3-Clause
// dscope_trig: records the state code of the digital input `inp` into a raw
// waveform file at each selected edge of the strobe `strb` (rising for
// pos_edge 1, falling for 0), `nsamp` points at most per transient analysis.
#include "../model.h"
#include "dscope_trig_ifstmp.h"
#include "trig_scope.h"

VOSTRANE_MODEL(dscope_trig)
{
    vostrane::call<vostrane::dscope_trig> c{*rec};
    vostrane::trig_scope(c, c.state<"inp">());
}
