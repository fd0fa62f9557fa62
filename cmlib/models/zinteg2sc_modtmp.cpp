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
// ngspice that is an event call with the converged solution just before the
// edge. The integrator state and the time of the last edge live in analog
// state memory, so a rejected time point is retried from what the edge stored
// and never integrates twice.
#include "../model.h"
#include "sampling_edge.h"
#include "zinteg2sc_ifstmp.h"
#include "zinteg2sc_law.h"

VOSTRANE_MODEL(zinteg2sc)
{
    using namespace vostrane;
    call<vostrane::zinteg2sc> c{*rec};
    if (c.first()) {
        analog_alloc<double>(clocked_tag::integrator_state);
        analog_alloc<double>(clocked_tag::last_update);
        event_alloc<int>(clocked_tag::previous_clock);
    }
    if (!integrator_call(c)) return;
    double& y = *analog_state<double>(clocked_tag::integrator_state);
    double& t0 = *analog_state<double>(clocked_tag::last_update);
    int& previous = *event_state<int>(clocked_tag::previous_clock);
    const int clock = c.state<"clk">();
    if (c.transient_start()) {
        y = c.real<"out_ic">();
        t0 = 0.0;
    } else if (sampling_edge(previous, clock, c.integer<"pos_edge">())) {
        const zinteg2sc_stage stage{.kgain = c.real<"kgain">(),
                                    .g = c.real<"g">(),
                                    .gbw = c.real<"gbw">(),
                                    .sr = c.real<"sr">(),
                                    .out_min = c.real<"out_min">(),
                                    .out_max = c.real<"out_max">()};
        y = zinteg2sc_update(stage, c.voltage<"inp">(), y, t0, c.time());
        t0 = c.time();
    }
    c.output<"out">(y);
    previous = clock;
}
