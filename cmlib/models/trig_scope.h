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
#pragma once

#include <cstdlib>
#include <string>

#include "../model.h"
#include "raw_file.h"
#include "sampling_edge.h"

namespace vostrane {

// The cell behind the static variable `ncount`, which points at .ncount.
struct trig_scope_cell {
    double ncount;  // lines written into the file since the start = index of the next line
    bool warned_create, warned_append, warned_drop, noted_unknown;
};

// Event state: the strobe and the points of the present history.
inline constexpr int trig_scope_tag = 1;
struct trig_scope_memory {
    clock_memory strobe;
    int count;  // points since the start, in the host's present history
};

// One call of a triggered scope; `input` is the value of a line: the voltage
// (a double) or the state code (an int).
template <const model_interface& M, typename Value>
void trig_scope(const call<M>& c, Value input)
{
    const char* fname = c.template text<"fname">();
    trig_scope_cell* s;
    if (c.first()) {
        event_alloc<trig_scope_memory>(trig_scope_tag);
        s = static_cast<trig_scope_cell*>(std::calloc(1, sizeof(trig_scope_cell)));
        c.template slot<"ncount">() = s;
        if (!raw_file::create(fname, c.template integer<"nsamp">())) {
            s->warned_create = true;
            c.warn(std::string("can't open ") + fname);
        }
    } else {
        s = static_cast<trig_scope_cell*>(c.template slot<"ncount">());
    }

    const int strobe = c.template state<"strb">();
    trig_scope_memory& m = *event_state<trig_scope_memory>(trig_scope_tag);
    if (c.transient_start()) {
        clock_start(m.strobe, strobe);
        m.count = 0;
        s->ncount = 0;
        return;
    }
    if (c.first() || c.analysis() != host::analysis_tran) return;

    if (m.count < s->ncount) {
        if (!raw_file::drop_last_lines(fname, long(s->ncount) - m.count) && !s->warned_drop) {
            s->warned_drop = true;
            c.warn(std::string("can't take back the last points of ") + fname);
        }
        s->ncount = m.count;
    }
    if (repeated_event(m.strobe.t_last, c.event_call(), c.time())) return;
    const int pos_edge = c.template integer<"pos_edge">();
    const clock_seen seen = clock_step(m.strobe, strobe, pos_edge);
    if (seen.through_unknown && !s->noted_unknown) {
        s->noted_unknown = true;
        c.warn(through_unknown_note("strb", pos_edge, c.time()));
    }
    if (seen.edge && c.template integer<"nsamp">() > m.count) {
        if (raw_file::append(fname, m.count, c.time(), input)) {
            m.count += 1;
            s->ncount = m.count;
        } else if (!s->warned_append) {
            // The point is lost; the next edge is tried with the same index.
            s->warned_append = true;
            c.warn(std::string("can't open ") + fname);
        }
    }
}

}  // namespace vostrane
