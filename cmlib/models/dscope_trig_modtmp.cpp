// dscope_trig: records the state code of the digital input `inp` into a raw
// waveform file at each selected edge of the strobe `strb` (rising for
// pos_edge 1, falling for 0), `nsamp` points at most per transient analysis.
#include "../model.h"
#include "dscope_trig_ifstmp.h"
#include "trig_scope.h"

namespace {

bool append_state(const char* fname, double index, double t, const void* input)
{
    return vostrane::raw_file::append_state(fname, index, t, *static_cast<const int*>(input));
}

}  // namespace

VOSTRANE_MODEL(dscope_trig)
{
    vostrane::call<vostrane::dscope_trig> c{*rec};
    const int state = c.state<"inp">();
    vostrane::trig_scope(c, &state, append_state);
}
