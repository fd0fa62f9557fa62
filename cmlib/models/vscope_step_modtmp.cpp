// vscope_step: records the voltage at `inp` every `tstep` seconds into a raw
// waveform file, `nsamp` points in all, from the first call on.
//
//   time  ──0────────tstep──────2·tstep─────3·tstep──▶
//   calls  ▲first     ▲ ▲ ▲       ▲           ▲
//          │          │ └─┴─ iterations at the breakpoint see iterates
//          │          └── breakpoint: point taken, next one scheduled
//   line   point 0 written at the first call after 0, point 1 at the first
//          call after tstep, with the converged value at 0 and at tstep.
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
    if (c.analysis() != host::analysis_tran) return;
    step_scope_cell& s = step_scope(c);
    const double t = c.time();

    // The first call after a point's time sees the solution accepted there.
    if (s.pending && t > s.pending_at) {
        if (raw_file::append_voltage(c.text<"fname">(), s.ncount - 1, s.pending_time, c.voltage<"inp">()))
            s.pending = false;
        else {
            s.ncount -= 1;
            step_scope_stop(c, s, s.pending_time);
        }
    }
    if (at_sample_time(t, s.tnext, c.real<"tstep">()) && c.integer<"nsamp">() > s.ncount) {
        s.pending = true;
        s.pending_time = s.tnext;
        s.pending_at = t;
        s.ncount += 1;
        s.tnext = s.tnext + c.real<"tstep">();
        cm_analog_set_perm_bkpt(s.tnext);
    }
}
