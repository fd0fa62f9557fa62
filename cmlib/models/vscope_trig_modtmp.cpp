// vscope_trig: records the voltage at `inp` into a raw waveform file at each
// selected edge of the strobe `strb` (rising for pos_edge 1, falling for 0),
// `nsamp` points at most per transient analysis.
#include "../model.h"
#include "trig_scope.h"
#include "vscope_trig_ifstmp.h"

namespace {

bool append_voltage(const char* fname, double index, double t, const void* input)
{
    return vostrane::raw_file::append_voltage(fname, index, t, *static_cast<const double*>(input));
}

}  // namespace

VOSTRANE_MODEL(vscope_trig)
{
    vostrane::call<vostrane::vscope_trig> c{*rec};
    const double volts = c.voltage<"inp">();
    vostrane::trig_scope(c, &volts, append_voltage);
}
