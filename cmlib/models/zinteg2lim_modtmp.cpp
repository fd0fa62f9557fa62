// SPDX-License-Identifier: BSD-3-Clause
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
// ngspice that is an event call with the converged solution of the last time
// point before the edge. The integrator state lives with the clock in event
// state memory: when ngspice takes an edge back (it rejects the time point
// after it and retries before it), the output is the one from before the edge
// again, and the edge, handled anew, integrates once.
#include "../model.h"
#include "sampling_edge.h"
#include "zinteg2lim_ifstmp.h"

VOSTRANE_MODEL(zinteg2lim)
{
    using namespace vostrane;
    call<vostrane::zinteg2lim> c{*rec};
    if (c.first()) {
        event_alloc<integrator_memory>(clocked_tag);
        forget_notes(c.instance_id());
    }
    if (!integrator_call(c)) return;
    integrator_memory& m = *event_state<integrator_memory>(clocked_tag);
    if (c.transient_start()) {
        m.y = c.real<"out_ic">();
        m.t0 = 0.0;
        clock_start(m.clock, c.state<"clk">());
    } else if (sampling_edge_call(c, m.clock)) {
        m.y = limit_output(c.voltage<"inp">() + m.y, c.real<"out_min">(), c.real<"out_max">());
        m.t0 = c.time();
    }
    c.output<"out">(m.y);
}
