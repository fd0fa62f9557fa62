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
#pragma once

#include <cstdlib>
#include <string>

#include "../model.h"
#include "raw_file.h"
#include "sampling_edge.h"

namespace vostrane {

// The cell behind the static variable `ncount`, which points at .ncount.
struct trig_scope_cell {
    double ncount;  // index of the next values line = points taken since the start
    bool warned_create, warned_append;
};

inline constexpr int trig_strobe_tag = 1;  // event state: the strobe state code of the previous call

// One call of a triggered scope; `input` is the value of a line: the voltage
// (a double) or the state code (an int).
template <const model_interface& M, typename Value>
void trig_scope(const call<M>& c, Value input)
{
    const char* fname = c.template text<"fname">();
    trig_scope_cell* s;
    if (c.first()) {
        event_alloc<int>(trig_strobe_tag);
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
    if (c.transient_start()) {
        *event_state<int>(trig_strobe_tag) = strobe;
        s->ncount = 0;
        return;
    }
    if (c.first() || c.analysis() != host::analysis_tran) return;

    int& previous = *event_state<int>(trig_strobe_tag);
    if (sampling_edge(previous, strobe, c.template integer<"pos_edge">()) && c.template integer<"nsamp">() > s->ncount) {
        if (raw_file::append(fname, s->ncount, c.time(), input))
            s->ncount += 1;
        else if (!s->warned_append) {
            // The point is lost; the next edge is tried with the same index.
            s->warned_append = true;
            c.warn(std::string("can't open ") + fname);
        }
    }
    previous = strobe;
}

}  // namespace vostrane
