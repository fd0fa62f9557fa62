// quant2lsh: a one-bit quantizer with sample-and-hold. At every sampling edge
// of clk it compares inp with inp_th and drives out high (after t_rise) when
// inp is above it, low (after t_fall) otherwise; between edges out holds.
//
//   clk  ──┐     ┌─────┐     ┌─────┐          (pos_edge 0: falling edges)
//          └─────┘     └─────┘     └──
//          ▲ inp > inp_th          ▲ inp <= inp_th
//   out  ___┌‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾‾┐_____
//          │└ t_rise               │└ t_fall after the edge
//
// The sample is the input at the first call that sees the new clock state; in
// ngspice that is an event call with the converged solution just before the
// edge. Every decision is driven anew, even when it repeats the last one.
#include "../model.h"
#include "quant2lsh_ifstmp.h"
#include "sampling_edge.h"

VOSTRANE_MODEL(quant2lsh)
{
    using namespace vostrane;
    call<vostrane::quant2lsh> c{*rec};
    if (c.first()) {
        event_alloc<int>(clocked_tag::previous_clock);
        if (c.real<"t_rise">() < 1e-12) c.warn("t_rise<1ps");
        if (c.real<"t_fall">() < 1e-12) c.warn("t_fall<1ps");
    }
    const int analysis = c.analysis();
    if (analysis != host::analysis_dc && analysis != host::analysis_tran) {
        c.warn("analysis not supported");
        return;
    }
    int& previous = *event_state<int>(clocked_tag::previous_clock);
    const int clock = c.state<"clk">();
    if (c.transient_start()) {
        c.output_state<"out">(c.integer<"out_ic">());
    } else if (sampling_edge(previous, clock, c.integer<"pos_edge">())) {
        if (c.voltage<"inp">() > c.real<"inp_th">())
            c.output_state<"out">(host::state_high, c.real<"t_rise">());
        else
            c.output_state<"out">(host::state_low, c.real<"t_fall">());
    } else {
        c.output_unchanged<"out">();
    }
    previous = clock;
}
