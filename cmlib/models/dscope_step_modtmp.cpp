// SPDX-License-Identifier: BSD-3-Clause
// dscope_step: records the state code of the digital input `inp` every
// `tstep` seconds into a raw waveform file, `nsamp` points in all, from the
// first call on. The host calls it at the event times it queues.
//
// A digital state is exact at an event time, so points 1, 2, ... are written
// when they are due. Point 0 is not: at the first call the operating point's
// digital states have not settled yet, so it takes the state of the last call
// at its time and is written at the first call after it.
//
// ngspice calls the scope at a sample time before it computes the time point
// after it; when it rejects that point and retries before the sample time, it
// takes the sample back (and the event the sample queued for the next one)
// and calls at the sample time again. The points of the present history are
// counted in event state memory, which the host backs up with its events: a
// call that finds fewer there than the file holds drops the later lines, and
// the sample, taken anew, queues the next one again. Events that ngspice 39.3
// hands over once more after a backup, with the state they left, change
// nothing.
#include <cerrno>
#include <cstring>

#include "../model.h"
#include "dscope_step_ifstmp.h"
#include "sampling_edge.h"
#include "step_scope.h"

namespace {

constexpr int tag = 1;
// A digital-only scope is called at events only: one a hair after the start
// gives it the transient call that creates its file and writes point 0 even
// where neither its input nor its next sample time comes within the run.
constexpr double wake_up = 1e-15;  // seconds
struct step_memory {
    double t_last;  // the time of the last event call it holds, seconds
    double next;    // index of the next point = points in the present history
};

}  // namespace

VOSTRANE_MODEL(dscope_step)
{
    using namespace vostrane;
    call<vostrane::dscope_step> c{*rec};
    if (c.first()) {
        event_alloc<step_memory>(tag);
        *event_state<step_memory>(tag) = {.t_last = 0.0, .next = 1};
        step_scope_first_call(c, cm_event_queue).pending_state = c.state<"inp">();
        cm_event_queue(wake_up);
        return;
    }
    step_scope_cell& s = step_scope(c);
    const double t = c.time();
    if (s.pending && t == s.pending_time) s.pending_state = c.state<"inp">();
    if (c.analysis() != host::analysis_tran) return;
    step_scope_open(c, s);
    step_memory& m = *event_state<step_memory>(tag);
    if (repeated_event(m.t_last, c.event_call(), t)) return;

    if (s.ncount > m.next) {
        // Only written points are taken back: m.next counts point 0 from the
        // first call, as s.ncount does.
        const long long drop = (long long)(s.ncount - m.next);
        if (!raw_file::drop_last(s.file, drop) && !s.warned_drop) {
            s.warned_drop = true;
            c.warn(std::string("can't take back the last points of ") + c.text<"fname">() + ": " +
                   raw_file::failure(s.file, errno));
        }
        s.ncount = m.next;
        s.tnext = sample_time(m.next, c.real<"tstep">());
    }
    bool took = false;
    if (!s.pending || !(t > s.pending_time) || step_scope_point0(c, s, s.pending_state))
        while (step_scope_take(c, s, m.next, t, c.state<"inp">())) {
            m.next += 1;
            took = true;
        }
    if (took) cm_event_queue(sample_time(m.next, c.real<"tstep">()));
    step_scope_settle(c, s);
    step_scope_show(c, s);
}
