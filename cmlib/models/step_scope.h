// What the two time-step scopes share: their per-instance cell and the first
// call, which creates the file and schedules the first sample time.
//
// Sample times are running sums: point 0 at the first call's time, point k+1
// at the time of point k plus tstep (not k * tstep). A point is due when the
// host calls at its time: exactly, as a breakpoint asks, or a hair off it,
// where ngspice has merged the scope's breakpoint with another source's a few
// ulps away (a file played back whose times were printed with 16 digits).
//
// The value of a point is the converged solution at its time. ngspice hands
// the first call of a time point the previous point's solution, so the value
// can't be taken at the sample time itself: the point is held pending and
// written at the first call after its time. The DC operating point's value
// (point 0) likewise arrives only after the first calls of the analysis.
#pragma once

#include <cmath>
#include <cstdlib>

#include "../model.h"
#include "raw_file.h"

namespace vostrane {

// The cell behind the static variables: `ncount` points at .ncount, `tnext`
// at .tnext, so each slot holds the double its description names.
struct step_scope_cell {
    double ncount;  // index of the next values line = points taken so far
    double tnext;   // absolute time of the next point to take, seconds
    bool pending;   // a point has been taken and waits for its value
    double pending_time;  // its sample time, as written
    double pending_at;    // the host's time of the call that took it
    int pending_state;    // digital scope: the state seen at that time
    bool warned_create, warned_append;
};

// Whether the host's time t is the sample time tnext: within a billionth of
// a step, far below any time step the host takes, far above its rounding.
inline bool at_sample_time(double t, double tnext, double tstep)
{
    return std::fabs(t - tnext) <= 1e-9 * tstep;
}

template <const model_interface& M>
step_scope_cell& step_scope(const call<M>& c)
{
    return *static_cast<step_scope_cell*>(c.template slot<"ncount">());
}

// First call: create the file with its header, take point 0 (pending) at this
// call's time and schedule point 1 at tstep with `schedule`.
template <const model_interface& M>
step_scope_cell& step_scope_first_call(const call<M>& c, int (*schedule)(double))
{
    auto* s = static_cast<step_scope_cell*>(std::calloc(1, sizeof(step_scope_cell)));
    c.template slot<"ncount">() = &s->ncount;
    c.template slot<"tnext">() = &s->tnext;
    const char* fname = c.template text<"fname">();
    if (raw_file::create(fname, c.template integer<"nsamp">())) {
        s->pending = true;
        s->pending_time = s->pending_at = c.time();
    } else {
        // As with a header that can't be written, point 0 is lost.
        s->warned_create = true;
        c.warn(std::string("can't open ") + fname);
    }
    s->ncount = 1;
    s->tnext = c.template real<"tstep">();
    schedule(s->tnext);
    return *s;
}

// A point whose line can't be appended is lost, and the scope takes no further
// point: its next time is set back to the lost point's, which the host does not
// call again.
template <const model_interface& M>
void step_scope_stop(const call<M>& c, step_scope_cell& s, double lost_time)
{
    s.tnext = lost_time;
    s.pending = false;
    if (!s.warned_append) {
        s.warned_append = true;
        c.warn(std::string("can't open ") + c.template text<"fname">());
    }
}

}  // namespace vostrane
