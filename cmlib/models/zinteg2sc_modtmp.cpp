// SPDX-License-Identifier: BSD-3-Clause
// zinteg2sc: a switched-capacitor integrator seen at its clock edges. At every
// sampling edge the output moves by the step of zinteg2sc_update (finite gain,
// bandwidth and slew rate, then the output limits) and holds until the next.
//
//   clk  ──┐     ┌─────┐     ┌─────┐          (pos_edge 0: falling edges)
//          └─────┘     └─────┘     └──
//          ▲ sample    ▲ sample    ▲ sample
//   out  ──┐___________┌‾‾‾‾‾‾‾‾‾‾‾┐_____
//         y[1]         y[2]        y[3]      held between the edges
//
// The sample is the input at the first call that sees the new clock state; in
// ngspice that is an event call with the converged solution of the last time
// point before the edge. The integrator state and the time of the last edge
// live with the clock in event state memory: when ngspice takes an edge back
// (it rejects the time point after it and retries before it), the output is
// the one from before the edge again, and the edge, handled anew, steps once.
#include "../model.h"
#include "sampling_edge.h"
#include "zinteg2sc_ifstmp.h"
#include "zinteg2sc_law.h"

VOSTRANE_MODEL(zinteg2sc)
{
    using namespace vostrane;
    call<vostrane::zinteg2sc> c{*rec};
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
        const zinteg2sc_stage stage{.kgain = c.real<"kgain">(),
                                    .g = c.real<"g">(),
                                    .gbw = c.real<"gbw">(),
                                    .sr = c.real<"sr">(),
                                    .out_min = c.real<"out_min">(),
                                    .out_max = c.real<"out_max">()};
        m.y = zinteg2sc_update(stage, c.voltage<"inp">(), m.y, m.t0, c.time());
        m.t0 = c.time();
    }
    c.output<"out">(m.y);
}
