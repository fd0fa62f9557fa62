// SPDX-License-Identifier: BSD-3-Clause
// What the two triggered scopes share: one values line per selected edge of
// the digital strobe `strb`, `nsamp` lines at most, counted from the start of
// each transient analysis.
//
//   strb     ____/‾‾‾‾‾‾\______/‾‾‾‾‾‾\____
//   pos_edge 1   ▲ line          ▲ line
//   pos_edge 0          ▲ line          ▲ line
//
// An edge is a change between the codes 0 (low) and 1 (high) only: a strobe
// that passes through an unknown state gives no line. It is seen by comparing
// the strobe with the state stored at the previous call, in event state
// memory. ngspice makes no transient call at time 0; its DC operating point,
// whose state carries into the first time point, arms the scope instead, so
// a strobe that starts high (or low) gives no line at the start.
//
// In ngspice the first call that sees the strobe's new state is the event
// call at the edge's time, whose analog inputs are the converged solution of
// the last analog time point before the edge: that is the value recorded,
// under the edge's time.
//
// ngspice handles an edge before it computes the time point after it, and
// when it rejects that point it retries before the edge, takes the edge back
// and handles it again later, possibly with another value (the solution of
// the retried point). The file follows the host's history: the points of the
// present history are counted in event state memory, which the host backs up
// with its events; when a call finds fewer points there than the scope has
// written, the host took the later ones back, and their lines go from the
// end of the file before anything else is written. So the file holds one
// line per edge of the final history, in time order, and between two calls
// it is complete up to the last point of the history so far. (A digital-only
// scope never learns which times the host has accepted, and a hybrid one
// learns it only at the next time point, too late for the edges of the last
// step of a run: lines can't wait for that.)
//
// The file belongs to the transient analysis, as a time-step scope's does
// (step_scope.h): created at the analysis's first transient call, the
// scope's until the host lets go of the instance or sets it up for the next
// analysis, or a newer analysis takes its name. With `uic` the DC calls at
// the start (the first call; in 47 one more) arm the scope: a strobe that
// ngspice starts low and drives high at its first time point gives a line
// there.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "../model.h"
#include "raw_file.h"
#include "sampling_edge.h"

namespace vostrane {

// The cell of a triggered scope, with what its static variable shows.
struct trig_scope_cell {
    raw_file::writer file;
    bool opened = false;  // the file was created for this analysis (or couldn't be)
    bool writable = false;
    double ncount = 0;    // lines written into the file since the start = index of the next line
    bool warned_write = false, warned_drop = false, noted_unknown = false;
};

// Event state: the strobe and the points of the present history.
inline constexpr int trig_scope_tag = 1;
struct trig_scope_memory {
    clock_memory strobe;
    int count;  // points since the start, in the host's present history
};

// A digital-only scope is called at events only: one a hair after the start
// gives it the transient call that creates its file even where its strobe
// never moves.
inline constexpr double trig_scope_wake_up = 1e-15;  // seconds

// A line that couldn't be written: said once.
template <const model_interface& M>
void trig_scope_lost(const call<M>& c, trig_scope_cell& s, int index)
{
    if (s.warned_write) return;
    const int e = errno;
    s.warned_write = true;
    char what[64];
    std::snprintf(what, sizeof what, ": edge %d and the later ones may be lost", index);
    c.warn(std::string("can't write ") + c.template text<"fname">() + ": " + raw_file::failure(s.file, e) + what);
}

// The end of a transient call: the lines go to the file when the last point
// is taken, on the clock or at the end of the analysis. Lines a failed flush
// lost are said once; the next edge takes the index after the file's last
// line, as a line that can't be written leaves its index to the next edge.
template <const model_interface& M>
void trig_scope_settle(const call<M>& c, trig_scope_cell& s, int nsamp, int& count)
{
    if (!s.writable) return;
    if (!raw_file::settle(s.file, c.time(), !(nsamp > count))) {
        count = int(raw_file::points_in_file(s.file));
        s.ncount = count;
        trig_scope_lost(c, s, count);
    }
}

// One call of a triggered scope; `input` is the value of a line: the voltage
// (a double) or the state code (an int).
template <const model_interface& M, typename Value>
void trig_scope(const call<M>& c, Value input)
{
    const char* fname = c.template text<"fname">();
    const int nsamp = c.template integer<"nsamp">(), pos_edge = c.template integer<"pos_edge">();
    trig_scope_cell* s;
    if (c.first()) {
        raw_file::note_first_call();
        raw_file::release<trig_scope_cell>(c);
        event_alloc<trig_scope_memory>(trig_scope_tag);
        s = new trig_scope_cell;
        c.template set_cell<trig_scope_cell>(s);
        c.on_destroy([](host::call_head* rec, int) { raw_file::release<trig_scope_cell>(call<M>{*rec}); });
        if (M.ports[0].type == host::port_d) cm_event_queue(trig_scope_wake_up);
    } else {
        s = c.template cell<trig_scope_cell>();
    }

    const int strobe = c.template state<"strb">();
    trig_scope_memory& m = *event_state<trig_scope_memory>(trig_scope_tag);
    if (c.transient_start()) {
        clock_start(m.strobe, strobe);
        m.count = 0;
        s->ncount = 0;
        c.template show<"ncount">(s->ncount);
        return;
    }
    if (c.first() || c.analysis() != host::analysis_tran) return;
    raw_file::note_time(c.time());

    if (!s->opened) {
        s->opened = true;
        s->writable = raw_file::open(s->file, fname, M.name);
        if (!s->writable)
            c.warn(std::string("can't open ") + fname + ": " + raw_file::failure(s->file, errno));
        else
            raw_file::say_opened(c, s->file, fname);
    }
    if (m.count < s->ncount) {
        if (!raw_file::drop_last(s->file, (long long)(s->ncount) - m.count) && !s->warned_drop) {
            s->warned_drop = true;
            c.warn(std::string("can't take back the last points of ") + fname + ": " +
                   raw_file::failure(s->file, errno));
        }
        s->ncount = m.count;
    }
    if (repeated_event(m.strobe.t_last, c.event_call(), c.time())) {
        trig_scope_settle(c, *s, nsamp, m.count);
        return;
    }
    const clock_seen seen = clock_step(m.strobe, strobe, pos_edge);
    if (seen.through_unknown && !s->noted_unknown) {
        s->noted_unknown = true;
        c.warn(through_unknown_note("strb", pos_edge, c.time()));
    }
    if (seen.edge && s->writable && nsamp > m.count) {
        if (raw_file::append(s->file, m.count, c.time(), input)) {
            m.count += 1;
            s->ncount = m.count;
        } else {
            // The point is lost; the next edge is tried with the same index.
            trig_scope_lost(c, *s, m.count);
        }
    }
    trig_scope_settle(c, *s, nsamp, m.count);
    c.template show<"ncount">(s->ncount);
}

}  // namespace vostrane
