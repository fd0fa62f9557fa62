// SPDX-License-Identifier: BSD-3-Clause
// run_transient(): ngspice's time loop for one instance, with its rejected
// time points, event backups and breakpoint rules (see test_host.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "test_host.h"

namespace vostrane::test {

namespace {

constexpr double never = 1e30;  // ngspice's "no temporary breakpoint"

// ngspice's AlmostEqualUlps: a and b at most `ulps` representable doubles apart.
bool almost_equal_ulps(double a, double b, std::int64_t ulps)
{
    if (a == b) return true;
    auto ordered = [](double x) {
        std::int64_t i;
        std::memcpy(&i, &x, sizeof i);
        return i < 0 ? std::int64_t(0x8000000000000000ull - std::uint64_t(i)) : i;
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return (d < 0 ? -d : d) <= ulps;
}

struct queued_event {
    double posted, time;
    bool done;  // processed, and not yet taken back
};

struct applied_change {
    const digital_change* change;
    bool applied;
    int old_state;  // the port's state before the change, to back up to
    bool replayed;  // taken back without its old state restored (39.3)
};

// The host's side of one analysis.
struct analysis {
    test_host& h;
    instance& inst;
    const transient_plan& plan;
    transient_result result;

    double t_acc = 0;         // last accepted time
    double now = 0;           // the host's circuit time while a call runs
    double temp = never;      // earliest temporary breakpoint asked for
    std::vector<double> perm; // permanent breakpoints, sorted, the stop time last
    std::vector<queued_event> queue;
    std::vector<applied_change> changes;
    std::vector<output_event> outputs;
    std::vector<bool> used;   // rejections already made
    std::size_t perm_seen = 0, temp_seen = 0, queue_seen = 0;
    bool analog_ports = false, digital_ports = false;

    analysis(test_host& host, instance& i, const transient_plan& p) : h(host), inst(i), plan(p) {}
};

// ngspice's CKTsetBreak: a breakpoint closer than min_break to a later one
// replaces it, one closer to an earlier one is dropped.
void set_breakpoint(analysis& a, double t)
{
    if (almost_equal_ulps(t, a.now, 3) || t < a.now) return;
    auto& p = a.perm;
    const auto later = std::upper_bound(p.begin(), p.end(), t);
    if (later != p.end() && *later - t <= a.plan.min_break) {
        *later = t;
        return;
    }
    if (later != p.begin() && t - *(later - 1) <= a.plan.min_break) return;
    p.insert(later, t);
}

// ngspice's cm_analog_set_temp_bkpt.
void set_temp_breakpoint(analysis& a, double t)
{
    const double mb = a.plan.min_break;
    if (t < a.t_acc + mb) return;  // before the accepted time: refused
    if ((!a.perm.empty() && std::fabs(t - a.perm[0]) < mb) || (a.perm.size() > 1 && std::fabs(t - a.perm[1]) < mb) ||
        std::fabs(t - a.now) < mb)
        return;
    a.temp = std::min(a.temp, t);
}

// What the instance asked for in its last call; `evt_step` is the event time
// the host's queue compares with.
void take_requests(analysis& a, double evt_step)
{
    for (; a.perm_seen < a.h.perm_breakpoints.size(); ++a.perm_seen) {
        const double t = a.h.perm_breakpoints[a.perm_seen];
        if (t < a.now + a.plan.min_break)
            set_temp_breakpoint(a, t);  // ngspice turns it into a temporary one
        else
            set_breakpoint(a, t);
    }
    for (; a.temp_seen < a.h.temp_breakpoints.size(); ++a.temp_seen) set_temp_breakpoint(a, a.h.temp_breakpoints[a.temp_seen]);
    for (; a.queue_seen < a.h.queue_posts.size(); ++a.queue_seen) {
        const test_host::queue_post& q = a.h.queue_posts[a.queue_seen];
        if (q.by == &a.inst && q.time > evt_step) a.queue.push_back({evt_step, q.time, false});
    }
}

std::vector<double> analog_outputs(instance& inst)
{
    std::vector<double> out;
    for (int i = 0; i < inst.desc.num_conn; ++i)
        if (inst.desc.conn[i].direction == host::dir_out && inst.desc.conn[i].default_port_type != host::port_d)
            out.push_back(inst.port_at(i).output.rvalue);
    return out;
}

bool digital_output(const instance& inst, int i)
{
    return inst.desc.conn[i].direction == host::dir_out && inst.desc.conn[i].default_port_type == host::port_d;
}
int& changed(instance& inst, int i) { return host::field<int>(&inst.port_at(i), inst.host_.profile.records.changed); }
double delay(instance& inst, int i) { return host::field<double>(&inst.port_at(i), inst.host_.profile.records.delay); }

void set_solution(analysis& a, double t)
{
    if (a.plan.solution) a.plan.solution(a.inst, t);
}

// An event call at time te, in a new version of the event state. The analog
// inputs are left as the last analog call saw them.
void event_call(analysis& a, double te)
{
    instance& i = a.inst;
    i.event_versions.emplace_back(i.event_step, i.event_now);
    i.event_step = te;
    // ngspice marks every digital output changed before the call; the model
    // clears the flag for an output it leaves alone.
    for (int k = 0; k < i.desc.num_conn; ++k)
        if (digital_output(i, k)) changed(i, k) = 1;
    a.now = a.t_acc;
    a.h.call(i, {.analysis = host::analysis_tran, .time = te, .kind = host::call_event});
    a.result.calls.push_back({te, host::call_event, false, false, analog_outputs(i)});
    if (a.plan.after_call) a.plan.after_call();
    take_requests(a, te);
    for (int k = 0; k < i.desc.num_conn; ++k)
        if (digital_output(i, k) && changed(i, k)) a.outputs.push_back({te, te + delay(i, k), i.digital_out[k].state});
}

// ngspice keeps digital outputs out of reach of analog calls (the output's
// address is null there); writing one in an analog call is a fault.
void analog_call(analysis& a, double t, bool first_iteration)
{
    instance& i = a.inst;
    std::vector<host::digital_state> before(i.digital_out);
    const double delta = t - a.t_acc;
    a.now = t;
    a.h.call(i, {.analysis = host::analysis_tran, .time = t, .t1 = t - delta + a.plan.t1_error,
                 .kind = host::call_analog, .first_iteration = first_iteration});
    for (std::size_t k = 0; k < before.size(); ++k)
        if (std::memcmp(&before[k], &i.digital_out[k], sizeof before[k]) != 0)
            throw std::logic_error("a digital output was written in an analog call at t = " + std::to_string(t));
    a.result.calls.push_back({t, host::call_analog, first_iteration, false, analog_outputs(i)});
    if (a.plan.after_call) a.plan.after_call();
    take_requests(a, t);
}

double next_event(const analysis& a)
{
    double t = never;
    if (!a.digital_ports) return t;
    for (const applied_change& c : a.changes)
        if (!c.applied) t = std::min(t, c.change->time);
    for (const queued_event& q : a.queue)
        if (!q.done) t = std::min(t, q.time);
    return t;
}

// Every change and queued event at te, then one event call.
void events_at(analysis& a, double te)
{
    for (applied_change& c : a.changes)
        if (!c.applied && c.change->time == te) {
            if (!c.replayed) c.old_state = a.inst.digital_in[a.inst.port(c.change->port)].state;
            a.inst.set_state(c.change->port, c.change->state);
            c.applied = true;
        }
    for (queued_event& q : a.queue)
        if (!q.done && q.time == te) q.done = true;
    event_call(a, te);
}

// One attempt at a time point at t.
void attempt(analysis& a, double t)
{
    if (!a.analog_ports) return;
    instance& i = a.inst;
    i.analog_now = i.analog_accepted;
    set_solution(a, a.t_acc);
    analog_call(a, t, true);
    set_solution(a, t);
    for (int k = 0; k < a.plan.iterations; ++k) analog_call(a, t, false);
    if (a.digital_ports) event_call(a, t);
}

// The host takes back everything after new_time.
void backup(analysis& a, double new_time)
{
    instance& i = a.inst;
    while (i.event_step > new_time && !i.event_versions.empty()) {
        i.event_now = std::move(i.event_versions.back().second);
        i.event_step = i.event_versions.back().first;
        i.event_versions.pop_back();
    }
    std::erase_if(a.queue, [&](const queued_event& q) { return q.posted > new_time; });
    for (queued_event& q : a.queue)
        if (q.time > new_time) q.done = false;
    for (auto c = a.changes.rbegin(); c != a.changes.rend(); ++c)
        if (c->applied && c->change->time > new_time) {
            i.set_state(c->change->port, c->old_state);
            c->applied = false;
            c->replayed = false;
        }
    std::erase_if(a.outputs, [&](const output_event& o) { return o.posted > new_time; });
    if (!a.plan.replay_kept_events) return;
    for (applied_change& c : a.changes)
        if (c.applied && c.change->time > a.t_acc) {
            c.applied = false;
            c.replayed = true;
        }
    for (queued_event& q : a.queue)
        if (q.time > a.t_acc) q.done = false;
}

void accept(analysis& a, double t, std::size_t first_call)
{
    instance& i = a.inst;
    a.t_acc = t;
    i.analog_accepted = i.analog_now;
    i.event_accepted = i.event_now;
    i.event_versions.clear();
    std::erase_if(a.queue, [&](const queued_event& q) { return q.done; });
    for (std::size_t k = a.result.calls.size(); k-- > first_call;)
        if (a.result.calls[k].kind == host::call_analog) {
            a.result.points.push_back(a.result.calls[k]);
            break;
        }
}

const rejection* rejected(analysis& a, double t)
{
    for (std::size_t k = 0; k < a.plan.rejections.size(); ++k)
        if (!a.used[k] && a.t_acc < a.plan.rejections[k].at && a.plan.rejections[k].at <= t) {
            // One whose retry does not lie between the accepted time and the
            // attempt is not made; run.rejected shows it.
            a.used[k] = true;
            if (a.plan.rejections[k].retry > a.t_acc && a.plan.rejections[k].retry < t) return &a.plan.rejections[k];
        }
    return nullptr;
}

}  // namespace

transient_result run_transient(test_host& h, instance& inst, const transient_plan& plan)
{
    analysis a(h, inst, plan);
    for (int k = 0; k < inst.desc.num_conn; ++k)
        (inst.desc.conn[k].default_port_type == host::port_d ? a.digital_ports : a.analog_ports) = true;
    a.used.assign(plan.rejections.size(), false);
    for (const digital_change& c : plan.changes) a.changes.push_back({&c, false, 0, false});
    std::stable_sort(a.changes.begin(), a.changes.end(),
                     [](const applied_change& x, const applied_change& y) { return x.change->time < y.change->time; });
    // What the operating point asked for stands; its temporary breakpoints
    // do not (ngspice clears them when the time loop begins).
    a.perm = {plan.stop};
    for (double t : plan.circuit_breakpoints) set_breakpoint(a, t);
    take_requests(a, 0.0);
    a.temp = never;
    inst.event_versions.clear();
    inst.event_step = 0;

    while (!(a.t_acc >= plan.stop || almost_equal_ulps(a.t_acc, plan.stop, 100))) {
        while (a.perm.size() > 1 && (a.perm[0] <= a.t_acc + plan.min_break || almost_equal_ulps(a.perm[0], a.t_acc, 100)))
            a.perm.erase(a.perm.begin());
        double t_next = std::min(a.t_acc + plan.max_step, plan.stop);
        if (t_next >= a.temp) t_next = a.temp;
        if (t_next > a.perm[0]) t_next = a.perm[0];

        for (double te; (te = next_event(a)) <= t_next;) {
            a.temp = never;
            events_at(a, te);
            double cut = a.temp;
            if (a.perm[0] < cut && a.perm[0] > a.t_acc + plan.min_break) cut = a.perm[0];
            if (cut < t_next && cut > a.t_acc + plan.min_break && cut >= te) t_next = cut;
        }
        // The block the event calls wrote is the one the next point starts from.
        inst.analog_accepted = inst.analog_now;

        for (;;) {
            const double t = t_next;
            const std::size_t first_call = a.result.calls.size();
            a.temp = never;
            attempt(a, t);
            double back_to = 0;
            if (const rejection* r = rejected(a, t)) {
                back_to = r->retry;
                a.result.rejected += 1;
            } else if (a.temp < t && a.temp > a.t_acc) {
                back_to = a.temp;  // a temporary breakpoint in the past
            } else {
                accept(a, t, first_call);
                break;
            }
            for (std::size_t k = first_call; k < a.result.calls.size(); ++k) a.result.calls[k].rejected = true;
            backup(a, back_to);
            t_next = back_to;
        }
    }
    a.result.outputs = a.outputs;
    return a.result;
}

}  // namespace vostrane::test
