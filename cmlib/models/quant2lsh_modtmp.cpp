// SPDX-License-Identifier: BSD-3-Clause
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
// ngspice that is an event call with the converged solution of the last time
// point before the edge. Every decision is driven anew, even when it repeats
// the last one. The clock lives in event state memory: when ngspice takes an
// edge back, it also drops the output change the edge queued, and the edge,
// handled anew, queues its decision again.
//
// out_ic, t_rise and t_fall are held to their declared limits (the frame
// says so): a state code the host doesn't know, or a delay below 1 ps or
// beyond any run, never reaches the host's digital nodes.
#include "../model.h"
#include "quant2lsh_ifstmp.h"
#include "sampling_edge.h"

VOSTRANE_MODEL(quant2lsh)
{
    using namespace vostrane;
    call<vostrane::quant2lsh> c{*rec};
    if (c.first()) {
        event_alloc<clock_memory>(clocked_tag);
        forget_notes(c.instance_id());
    }
    const int analysis = c.analysis();
    if (analysis != host::analysis_dc && analysis != host::analysis_tran) {
        c.warn("analysis not supported");
        return;
    }
    clock_memory& clock = *event_state<clock_memory>(clocked_tag);
    if (c.transient_start()) {
        c.output_state<"out">(c.integer<"out_ic">());
        clock_start(clock, c.state<"clk">());
    } else if (sampling_edge_call(c, clock)) {
        if (c.voltage<"inp">() > c.real<"inp_th">())
            c.output_state<"out">(host::state_high, c.real<"t_rise">());
        else
            c.output_state<"out">(host::state_low, c.real<"t_fall">());
    } else {
        c.output_unchanged<"out">();
    }
}
