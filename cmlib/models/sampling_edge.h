// SPDX-License-Identifier: BSD-3-Clause
// What the clocked models share: the test for their sampling edge (the
// triggered scopes test their strobe the same way), and the output limit of
// the two integrators.
//
//   pos_edge 1:      ┌─────┐         pos_edge 0:  ────┐     ┌────
//   clk        ─────┘     └────                    └─────┘
//                   ▲ sample                            ▲ sample
//
// A call is a sampling edge when the clock state stored at the previous
// transient call and the state now are exactly low then high (pos_edge 1) or
// high then low (pos_edge 0). A change from or to any other state code (the
// host's unknown state) never is, so low -> unknown -> high samples nothing.
// That is deliberate, but it is never silent: the first time an instance's
// clock goes from one level through another state to the level of its
// sampling edge, it says so, once, and names the cure.
//
// What the clock test needs lives in event state memory, which the host backs
// up with its events: when ngspice rejects a time point after an edge and
// handles the edge again, the model finds the state from before the edge and
// handles it exactly once more. Nothing of it is kept anywhere else.
//
// ngspice 39.3 also does the opposite: after a backup to a time after events
// it has processed since the last accepted time point, it processes those
// events again, though it keeps the event state they left. An event call
// before the time of the last event call the state holds is such a repeat,
// and changes nothing.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "../model.h"

namespace vostrane {

constexpr bool sampling_edge(int previous, int now, int pos_edge)
{
    return (pos_edge == 1 && previous == host::state_low && now == host::state_high) ||
           (pos_edge == 0 && previous == host::state_high && now == host::state_low);
}

// The clock as the event state keeps it.
struct clock_memory {
    int previous;    // the state code at the previous transient call
    int last_level;  // the last low or high state seen, or no_level
    // The time of the last event call it holds, seconds; aligned alike in
    // every build.
    alignas(8) double t_last;
};
inline constexpr int no_level = -1;

constexpr bool is_level(int state) { return state == host::state_low || state == host::state_high; }

// What a transient call sees of its clock.
struct clock_seen {
    bool edge;             // a sampling edge
    bool through_unknown;  // a change to the sampling edge's level from the
                           // other one through another state: no edge
};

// The transient start: the state now becomes the one the next call compares with.
inline void clock_start(clock_memory& m, int now)
{
    m.previous = now;
    m.last_level = is_level(now) ? now : no_level;
    m.t_last = 0.0;
}

// Whether an event call at time t repeats events the state already holds
// (see above); otherwise the state holds this call from now on.
inline bool repeated_event(double& t_last, bool event_call, double t)
{
    if (!event_call) return false;
    if (t < t_last) return true;
    t_last = t;
    return false;
}

// The clock test of every later transient call; the memory moves on to `now`.
inline clock_seen clock_step(clock_memory& m, int now, int pos_edge)
{
    const int edge_level = pos_edge == 1 ? host::state_high : host::state_low;
    const clock_seen seen{sampling_edge(m.previous, now, pos_edge),
                          now == edge_level && !is_level(m.previous) && m.last_level == 1 - edge_level};
    m.previous = now;
    if (is_level(now)) m.last_level = now;
    return seen;
}

// The note of a change through the unknown state, e.g. "clk went from low
// through an unknown state to high at 2.5e-06 s, which is no edge; ...".
inline std::string through_unknown_note(const char* port, int pos_edge, double t)
{
    char when[64];
    std::snprintf(when, sizeof when, "%.9g", t);
    return std::string(port) + " went from " + (pos_edge == 1 ? "low" : "high") + " through an unknown state to " +
           (pos_edge == 1 ? "high" : "low") + " at " + when +
           " s, which is no edge; drive it with exact levels (adc_bridge with in_low = in_high)";
}

// Once-only messages of instances without cells of their own, by the
// instance's id and the kind of message. Such a message is no simulation
// state: the host takes nothing of it back, so it lives here. An instance's
// first call forgets what an earlier instance with the same id left.
inline std::set<std::pair<const void*, int>>& notes_given()
{
    static std::set<std::pair<const void*, int>> given;
    return given;
}
inline void forget_notes(const void* id)
{
    std::erase_if(notes_given(), [&](const auto& g) { return g.first == id; });
}
inline bool first_note(const void* id, int what) { return notes_given().insert({id, what}).second; }
inline constexpr int note_unknown_state = 0;

// The lower limit first, then the upper one, so with out_min > out_max every
// limited value is out_max. A NaN is neither below nor above a limit and passes.
constexpr double limit_output(double w, double out_min, double out_max)
{
    const double v = w < out_min ? out_min : w;
    return v > out_max ? out_max : v;
}

// What both integrators do before their own work: the first call's checks of
// the limits (warnings only), and the analyses they support. False, after the
// message, for any analysis but the DC operating point and the transient.
template <const model_interface& M>
bool integrator_call(const call<M>& c)
{
    if (c.first()) {
        const double out_ic = c.template real<"out_ic">(), out_min = c.template real<"out_min">(),
                     out_max = c.template real<"out_max">();
        if (out_min > out_max) c.warn("out_min>out_max");
        if (out_ic > out_max || out_ic < out_min) c.warn("out_ic exceeds [out_min,out_max]");
    }
    if (c.analysis() != host::analysis_dc && c.analysis() != host::analysis_tran) {
        c.warn("analysis not supported");
        return false;
    }
    return true;
}

// The clocked models' event state, under one tag: the clock, and for the
// integrators what their output follows. The host backs it up with the
// events, so an edge it takes back is undone here too.
inline constexpr int clocked_tag = 1;
struct integrator_memory {
    clock_memory clock;
    double y;   // the output after the last edge (out_ic from the start), volts
    double t0;  // the time of the last edge (0 from the start), seconds
};

// One transient call's clock test of a clocked model, with the note of a
// change through the unknown state given once per instance.
template <const model_interface& M>
bool sampling_edge_call(const call<M>& c, clock_memory& m)
{
    if (repeated_event(m.t_last, c.event_call(), c.time())) return false;
    const int pos_edge = c.template integer<"pos_edge">();
    const clock_seen seen = clock_step(m, c.template state<"clk">(), pos_edge);
    if (seen.through_unknown && first_note(c.instance_id(), note_unknown_state))
        c.warn(through_unknown_note("clk", pos_edge, c.time()));
    return seen.edge;
}

}  // namespace vostrane
