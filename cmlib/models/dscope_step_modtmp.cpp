// dscope_step: records the state code of the digital input `inp` every
// `tstep` seconds into a raw waveform file, `nsamp` points in all, from the
// first call on. The host calls it at the event times it queues.
//
// A digital state is exact at an event time, so points 1, 2, ... are written
// when they are due. Point 0 is not: at the first call the operating point's
// digital states have not settled yet, so it takes the state of the last call
// at its time and is written at the first call after it.
#include "../model.h"
#include "dscope_step_ifstmp.h"
#include "step_scope.h"

VOSTRANE_MODEL(dscope_step)
{
    using namespace vostrane;
    call<vostrane::dscope_step> c{*rec};
    if (c.first()) {
        step_scope_first_call(c, cm_event_queue).pending_state = c.state<"inp">();
        return;
    }
    step_scope_cell& s = step_scope(c);
    const double t = c.time();
    if (s.pending && t == s.pending_at) s.pending_state = c.state<"inp">();
    if (c.analysis() != host::analysis_tran) return;

    if (s.pending && t > s.pending_at) {
        if (raw_file::append_state(c.text<"fname">(), s.ncount - 1, s.pending_time, s.pending_state))
            s.pending = false;
        else {
            s.ncount -= 1;
            step_scope_stop(c, s, s.pending_time);
        }
    }
    if (at_sample_time(t, s.tnext, c.real<"tstep">()) && c.integer<"nsamp">() > s.ncount) {
        if (!raw_file::append_state(c.text<"fname">(), s.ncount, s.tnext, c.state<"inp">())) {
            step_scope_stop(c, s, s.tnext);
            return;
        }
        s.ncount += 1;
        s.tnext = s.tnext + c.real<"tstep">();
        cm_event_queue(s.tnext);
    }
}
