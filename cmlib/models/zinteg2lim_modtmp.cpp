// zinteg2lim: an ideal clocked integrator with a limited output,
// y[n] = limit(y[n-1] + x[n]), x taken at the sampling edge itself, unscaled.
//
//   clk  ──┐     ┌─────┐     ┌─────┐     ┌─────┐     (pos_edge 0: falling edges)
//          └─────┘     └─────┘     └─────┘     └──
//                                              ┌──── 1.0 = out_max
//                                  ┌───────────┘ 0.9
//                      ┌───────────┘ 0.6
//          ┌───────────┘ 0.3
//   out  ──┘ 0 (out_ic)                x = 0.3 at every edge
//
// The sample is the input at the first call that sees the new clock state; in
// ngspice that is an event call with the converged solution just before the
// edge. The integrator state lives in analog state memory, so a rejected time
// point is retried from what the edge stored and never integrates twice.
#include "../model.h"
#include "sampling_edge.h"
#include "zinteg2lim_ifstmp.h"

VOSTRANE_MODEL(zinteg2lim)
{
    using namespace vostrane;
    call<vostrane::zinteg2lim> c{*rec};
    if (c.first()) {
        analog_alloc<double>(clocked_tag::integrator_state);
        event_alloc<int>(clocked_tag::previous_clock);
    }
    if (!integrator_call(c)) return;
    double& y = *analog_state<double>(clocked_tag::integrator_state);
    int& previous = *event_state<int>(clocked_tag::previous_clock);
    const int clock = c.state<"clk">();
    if (c.transient_start())
        y = c.real<"out_ic">();
    else if (sampling_edge(previous, clock, c.integer<"pos_edge">()))
        y = limit_output(c.voltage<"inp">() + y, c.real<"out_min">(), c.real<"out_max">());
    c.output<"out">(y);
    previous = clock;
}
