// What the clocked models share: the test for their sampling edge (the
// triggered scopes test their strobe the same way), and the output limit of
// the two integrators.
//
//   pos_edge 1:      ┌─────┐         pos_edge 0:  ────┐     ┌────
//   clk        ─────┘     └────                    └─────┘
//                   ▲ sample                            ▲ sample
//
// A call is a sampling edge when the clock state stored at the previous
// transient call and the state now are exactly low then high (pos_edge 1) or
// high then low (pos_edge 0). A change from or to any other state code (the
// host's unknown state) never is, so low -> unknown -> high samples nothing.
#pragma once

#include "../model.h"

namespace vostrane {

constexpr bool sampling_edge(int previous, int now, int pos_edge)
{
    return (pos_edge == 1 && previous == host::state_low && now == host::state_high) ||
           (pos_edge == 0 && previous == host::state_high && now == host::state_low);
}

// The lower limit first, then the upper one, so with out_min > out_max every
// limited value is out_max. A NaN is neither below nor above a limit and passes.
constexpr double limit_output(double w, double out_min, double out_max)
{
    const double v = w < out_min ? out_min : w;
    return v > out_max ? out_max : v;
}

// What both integrators do before their own work: the first call's checks of
// the limits (warnings only), and the analyses they support. False, after the
// message, for any analysis but the DC operating point and the transient.
template <const model_interface& M>
bool integrator_call(const call<M>& c)
{
    if (c.first()) {
        const double out_ic = c.template real<"out_ic">(), out_min = c.template real<"out_min">(),
                     out_max = c.template real<"out_max">();
        if (out_min > out_max) c.warn("out_min>out_max");
        if (out_ic > out_max || out_ic < out_min) c.warn("out_ic exceeds [out_min,out_max]");
    }
    if (c.analysis() != host::analysis_dc && c.analysis() != host::analysis_tran) {
        c.warn("analysis not supported");
        return false;
    }
    return true;
}

// Tags of the clocked models' cells in host state memory.
namespace clocked_tag {
inline constexpr int integrator_state = 1;  // analog, double: output after the last edge, volts
inline constexpr int last_update = 2;       // analog, double: time of the last edge, seconds
inline constexpr int previous_clock = 1;    // event, int: clk's state code at the previous call
}  // namespace clocked_tag

}  // namespace vostrane
