// SPDX-License-Identifier: BSD-3-Clause
// What the two time-step scopes share: their per-instance cell, the sample
// times, the first call (which checks the parameters and schedules the first
// sample time), the file, and the catching up of points the host passed.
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
//
// The file belongs to the transient analysis: ngspice sets every instance up
// anew for each analysis (a first call again), and the scope creates its
// file at the analysis's first transient call, writing point 0, which the
// operating point gave, then; an operating point, AC or DC analysis of its
// own leaves the file of the last transient alone. The file is the scope's
// until the host lets go of the instance (the destroy callback) or sets it up
// for the next analysis, or a newer analysis takes its name (raw_file.h).
//
// A transient with `uic` has no operating point: ngspice makes the first
// call (a DC call) and one more DC call at most (47), where an operating
// point iterates (3 calls at the very least), and computes no solution at 0;
// the voltages it hands over there are not the initial conditions (a
// capacitor's ic= lives in the capacitor). Its own first row is its first
// time point, a small step after 0, and point 0 of vscope_step holds that
// row's value. The digital scopes take the states at time 0 as ngspice's
// event queue has them, with or without uic.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "../model.h"
#include "raw_file.h"
#include "time_grid.h"

namespace vostrane {

// The cell of a time-step scope, with what the static variables show.
struct step_scope_cell {
    raw_file::writer file;
    bool opened = false;    // the file was created for this analysis (or couldn't be)
    double ncount = 0;      // index of the next point to take (point 0 counts from the first call)
    double tnext = 0;       // time of the next point to take, seconds
    double requested = 0;   // index of the last point whose time was scheduled
    bool pending = false;   // point 0 waits for its value
    int dc_calls = 0;       // DC calls after the first: several in an operating point, 1 at most with uic
    double pending_time = 0;  // its time: the first call's, seconds
    int pending_state = 0;    // digital scope: point 0's state, as the last call at its time saw it
    bool stopped = false;   // no further point: a line was lost
    // vscope_step interpolating: the last accepted time point it knows the
    // solution of (its time, seconds, and its value), once it knows one.
    bool known = false;
    double t_known = 0, v_known = 0;
    bool warned_write = false, warned_drop = false, noted_late = false;
};

// Time of point k >= 1, seconds.
inline double sample_time(double k, double tstep) { return grid_time(k, tstep); }

template <const model_interface& M>
step_scope_cell& step_scope(const call<M>& c)
{
    return *c.template cell<step_scope_cell>();
}

// What the host shows of the scope (`show`, `print @a1[ncount]`).
template <const model_interface& M>
void step_scope_show(const call<M>& c, const step_scope_cell& s)
{
    c.template show<"ncount">(s.ncount);
    c.template show<"tnext">(s.tnext);
}

// First call: hold point 0 for its value and schedule point 1 at tstep with
// `schedule`.
template <const model_interface& M>
step_scope_cell& step_scope_first_call(const call<M>& c, int (*schedule)(double))
{
    raw_file::note_first_call();
    raw_file::release<step_scope_cell>(c);
    auto* s = new step_scope_cell;
    c.template set_cell<step_scope_cell>(s);
    c.on_destroy([](host::call_head* rec, int) { raw_file::release<step_scope_cell>(call<M>{*rec}); });
    const double tstep = c.template real<"tstep">();
    s->pending = true;
    s->pending_time = c.time();
    s->ncount = 1;
    s->requested = 1;
    s->tnext = sample_time(1, tstep);
    schedule(s->tnext);
    step_scope_show(c, *s);
    return *s;
}

// Creates the file at the first transient call of the analysis; says once
// why it can't.
template <const model_interface& M>
void step_scope_open(const call<M>& c, step_scope_cell& s)
{
    raw_file::note_time(c.time());
    if (s.opened) return;
    s.opened = true;
    const char* fname = c.template text<"fname">();
    if (!raw_file::open(s.file, fname, M.name)) {
        c.warn(std::string("can't open ") + fname + ": " + raw_file::failure(s.file, errno));
        s.stopped = true;
        s.pending = false;
        return;
    }
    raw_file::say_opened(c, s.file, fname);
}

// Whether point 0 can be written at a call whose last accepted time is
// `accepted`: after the operating point at once, and in a `uic` transient
// once ngspice has accepted its first time point.
inline bool step_scope_after_operating_point(const step_scope_cell& s) { return s.dc_calls >= 2; }

inline bool step_scope_point0_due(const step_scope_cell& s, double accepted, double tstep)
{
    return s.pending && (step_scope_after_operating_point(s) ? reached(accepted, s.pending_time, tstep)
                                                             : accepted > s.pending_time);
}

// A point whose line can't be written is lost, and the scope takes no
// further point; it says why, once.
template <const model_interface& M>
void step_scope_stop(const call<M>& c, step_scope_cell& s)
{
    const int e = errno;
    s.stopped = true;
    s.tnext = std::nan("");
    s.requested = c.template integer<"nsamp">();
    if (!s.warned_write) {
        s.warned_write = true;
        char what[64];
        std::snprintf(what, sizeof what, ": no point from %lld on", s.file.lines);
        c.warn(std::string("can't write ") + c.template text<"fname">() + ": " + raw_file::failure(s.file, e) + what);
    }
}

// The end of a transient call: the scope's lines go to the file when its
// last point is taken, on the clock or at the end of the analysis; a flush
// that failed stops the scope, said once.
template <const model_interface& M>
void step_scope_settle(const call<M>& c, step_scope_cell& s)
{
    const bool full = !(c.template integer<"nsamp">() > s.ncount);
    if (!raw_file::settle(s.file, c.time(), full) && !s.stopped) step_scope_stop(c, s);
}

// Writes point 0, held since the first call, at its time (the first call's,
// 0 in ngspice). False when its line can't be written: the scope stops.
template <const model_interface& M, typename Value>
bool step_scope_point0(const call<M>& c, step_scope_cell& s, Value value)
{
    s.pending = false;
    if (raw_file::append(s.file, 0.0, s.pending_time, value)) return true;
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
    if (!raw_file::append(s.file, k, tk, value)) {
        step_scope_stop(c, s);
        return false;
    }
    s.ncount = k + 1;
    s.tnext = sample_time(k + 1, tstep);
    return true;
}

}  // namespace vostrane
