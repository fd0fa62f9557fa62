// vscope_step: records the voltage at `inp` every `tstep` seconds into a raw
// waveform file, `nsamp` points in all, from the first call on.
//
//   time   ──0────────tstep──────2·tstep──▶
//   calls   ▲first     ▲ ▲ ▲       ▲ ▲          (some points rejected, retried)
//           │          │ └─┴─ iterations see iterates; the breakpoint for
//           │          │      2·tstep is asked for here, before the host
//           │          │      chooses its next step
//           │          └── the host reaches tstep: a breakpoint
//   line    point 0 written at the first transient call, point 1 at the first
//           call whose last accepted time is tstep: the converged solution
//           at 0 and at tstep, for accepted times only.
//
// ngspice hands the first call of a time point the solution of the last
// accepted one, and its t[1] is that point's time: a point is written once
// the host has accepted its time, with the value the host accepted there.
// Rejected time points never reach the file, so there is nothing to take
// back. Consequence: a point at the last time point of a run is not written.
// The file is created at the analysis's first transient call (step_scope.h).
#include "../model.h"
#include "step_scope.h"
#include "vscope_step_ifstmp.h"

VOSTRANE_MODEL(vscope_step)
{
    using namespace vostrane;
    call<vostrane::vscope_step> c{*rec};
    if (c.first()) {
        step_scope_first_call(c, cm_analog_set_perm_bkpt);
        return;
    }
    step_scope_cell& s = step_scope(c);
    if (c.analysis() == host::analysis_dc) s.dc_calls += 1;
    if (c.analysis() != host::analysis_tran) return;
    step_scope_open(c, s);
    const double t = c.time(), tstep = c.real<"tstep">();
    const int nsamp = c.integer<"nsamp">();

    // The host has reached the last time asked for: ask for the next.
    while (!s.stopped && s.requested < nsamp && reached(t, sample_time(s.requested, tstep), tstep)) {
        s.requested += 1;
        cm_analog_set_perm_bkpt(sample_time(s.requested, tstep));
    }
    const double accepted = c.last_accepted_time();
    if (!step_scope_point0_due(s, accepted, tstep) || step_scope_point0(c, s, c.voltage<"inp">()))
        while (step_scope_take(c, s, s.ncount, accepted, c.voltage<"inp">())) {
        }
    step_scope_show(c, s);
}
