// What the two time-step scopes share: their per-instance cell, the sample
// times, the first call (which creates the file and schedules the first
// sample time) and the catching up of points the host passed.
//
// Point 0 lies at the first call's time, point k >= 1 at k * tstep: each time
// from its index, with one rounding, not a running sum that drifts from the
// times other sources ask for (ngspice merges breakpoints a few ulps apart,
// and a scope that waited for its own drifted sum would wait for ever). A
// time of the host counts as a sample time within same_time() of it.
//
// A point the host's time points passed without one at its time (its
// breakpoint merged into another source's, its event lost) is written late,
// with the first value the scope sees after it, and the scope says so once;
// it goes on with the next point.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../model.h"
#include "raw_file.h"
#include "time_grid.h"

namespace vostrane {

// The cell behind the static variables: `ncount` points at .ncount, `tnext`
// at .tnext, so each slot holds the double its description names.
struct step_scope_cell {
    double ncount;     // values lines in the file = index of the next line
    double tnext;      // time of the next point to take, seconds
    double requested;  // index of the last point whose time was scheduled
    bool pending;         // point 0 waits for its value
    double pending_time;  // its time: the first call's, seconds
    int pending_state;    // digital scope: point 0's state, as the last call at its time saw it
    bool stopped;      // a line could not be appended: no further point
    bool warned_create, warned_append, warned_drop, noted_late;
};

// Time of point k >= 1, seconds.
inline double sample_time(double k, double tstep) { return grid_time(k, tstep); }

template <const model_interface& M>
step_scope_cell& step_scope(const call<M>& c)
{
    return *static_cast<step_scope_cell*>(c.template slot<"ncount">());
}

// First call: create the file with its header, hold point 0 for its value
// and schedule point 1 at tstep with `schedule`.
template <const model_interface& M>
step_scope_cell& step_scope_first_call(const call<M>& c, int (*schedule)(double))
{
    auto* s = static_cast<step_scope_cell*>(std::calloc(1, sizeof(step_scope_cell)));
    c.template slot<"ncount">() = &s->ncount;
    c.template slot<"tnext">() = &s->tnext;
    const char* fname = c.template text<"fname">();
    if (raw_file::create(fname, c.template integer<"nsamp">())) {
        s->pending = true;
        s->pending_time = c.time();
    } else {
        // As with a header that can't be written, point 0 is lost.
        s->warned_create = true;
        c.warn(std::string("can't open ") + fname);
    }
    s->ncount = 1;
    s->requested = 1;
    s->tnext = sample_time(1, c.template real<"tstep">());
    schedule(s->tnext);
    return *s;
}

// A point whose line can't be appended is lost, and the scope takes no
// further point.
template <const model_interface& M>
void step_scope_stop(const call<M>& c, step_scope_cell& s)
{
    s.stopped = true;
    s.tnext = std::nan("");
    s.requested = c.template integer<"nsamp">();
    if (!s.warned_append) {
        s.warned_append = true;
        c.warn(std::string("can't open ") + c.template text<"fname">());
    }
}

// Writes point 0, held since the first call, at its time (the first call's,
// 0 in ngspice). False when its line can't be appended: the scope stops.
template <const model_interface& M, typename Value>
bool step_scope_point0(const call<M>& c, step_scope_cell& s, Value value)
{
    s.pending = false;
    if (raw_file::append(c.template text<"fname">(), 0.0, s.pending_time, value)) return true;
    step_scope_stop(c, s);
    return false;
}

// Writes point k with `value` if the host's time t has reached its time; a
// point t has passed is written late and noted once. True when written.
template <const model_interface& M, typename Value>
bool step_scope_take(const call<M>& c, step_scope_cell& s, double k, double t, Value value)
{
    const double tstep = c.template real<"tstep">();
    const double tk = sample_time(k, tstep);
    if (s.stopped || !(c.template integer<"nsamp">() > k) || !reached(t, tk, tstep)) return false;
    if (t > tk + same_time(tk, tstep) && !s.noted_late) {
        s.noted_late = true;
        char note[160];
        std::snprintf(note, sizeof note,
                      "point %.0f (%.9g s) written late, with the value at %.9g s: the host took no time point at "
                      "its time",
                      k, tk, t);
        c.warn(note);
    }
    if (!raw_file::append(c.template text<"fname">(), k, tk, value)) {
        step_scope_stop(c, s);
        return false;
    }
    s.ncount = k + 1;
    s.tnext = sample_time(k + 1, tstep);
    return true;
}

}  // namespace vostrane
