// SPDX-License-Identifier: BSD-3-Clause
// A small in-process host for the library's models. It loads the library the
// way ngspice does, as any one of the known releases (or an unknown one): it
// calls CMdevNum and CMdevs, stores the addresses of its own size ints into
// the records at that release's offsets, shows the library what that release
// shows (its texts, its own code models' parameter entries, its core table:
// each can be left out), calls CMudnNum and binds its core-function table,
// whose later slots stand where that release keeps them. It then builds each
// instance's call and port records in that release's layout from the
// descriptor records the library completed, and serves the calls the models
// make, deterministically. State memory behaves as ngspice's does:
//  - the allocators return nothing on ngspice (and a poisoned address on the
//    32-bit host, so a model that used it would fail);
//  - every allocation moves all blocks, so an address kept past a call is stale;
//  - a new block is not cleared (it holds all ones here);
//  - get_ptr(tag, 1) is the last accepted block (null in the first call), and
//    the first iteration of every time point starts from a copy of it.
// The call pattern of ngspice is offered by dc(), time_point() and edge():
// no transient call at time 0, the first iteration of a time point sees the
// previous accepted inputs, and a digital change arrives as an event call.
//
// The release is the test binary's --host=RELEASE (test_main.cpp): every
// unit test runs under every known host's records.
#pragma once

#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "host.h"
#include "hosts/profile.h"
#include "hosts/records.h"

namespace vostrane::test {

// Memory that runs out: after `allowed` more allocations of the library's
// (through operator new, in a model call), every one throws std::bad_alloc,
// until memory_returns(). The host's own work never fails.
void memory_runs_out_after(long allowed);
void memory_returns();

// The hosts of this build, oldest first, and the one the tests run under.
std::span<const host::host_profile> known_hosts();
const host::host_profile& chosen_host();
void choose_host(const std::string& release);  // "34" ... "47"; throws if unknown
std::string release_of(const host::host_profile& p);  // "ngspice 44.2" -> "44.2"

using value = std::variant<int, double, std::string>;
struct param_setting {
    std::string name;
    value v;
};

struct instance;

struct call_options {
    int analysis = host::analysis_tran;
    double time = 0;
    double t1 = 0;  // last accepted time, for analog calls
    int kind = host::call_analog;
    bool first_iteration = true;
};

// What the host shows the library while it loads it.
struct load_options {
    bool texts = true;        // the release's texts (the caller's object)
    bool host_models = true;  // its own code models: parameter stride and core table
    // The hosts the library knows, as a build that knows fewer would; empty:
    // all of this build's.
    std::span<const host::host_profile> library_knows = {};
};

// A parameter entry as the host reads it, in either layout.
struct param_info {
    const char* name;
    const char* description;
    int data_type;
    host::value_cell default_value;  // element 0 of the default
    bool has_lower_limit, has_upper_limit;
    host::value_cell lower_limit, upper_limit;
    bool null_allowed;
};

// The port fields a test reads or sets, wherever the host keeps them.
struct port_fields {
    host::value_cell& input;
    host::value_cell& output;
    int& changed;
    double& delay;
    double& load;
};

class test_host {
public:
    // Loads the library as `profile` and binds to it.
    explicit test_host(const host::host_profile& profile = chosen_host(), load_options shown = {});
    ~test_host();
    test_host(const test_host&) = delete;
    test_host& operator=(const test_host&) = delete;

    const host::host_profile& profile;

    // The model's descriptor record, found by name in the device table, and
    // its parameter entries read in the host's layout.
    static const host::descriptor_head& model(const std::string& name);
    param_info param(const host::descriptor_head& d, int i) const;

    std::unique_ptr<instance> add(const std::string& model, std::vector<param_setting> params = {});

    // One call of the model function, as the host makes it.
    void call(instance& inst, const call_options& o);

    // ngspice's patterns (see above).
    // dc(): the DC calls of an operating point (3, the fewest ngspice
    // makes); dc(inst, 1) or 2: the start of a `uic` transient (46 and
    // earlier make the first call only, 47 one more).
    void dc(instance& inst, int calls = 3);
    // One accepted analog time point at time t: a first iteration with the
    // inputs of the previous accepted point, then `iterations` more with the
    // inputs set now, then an event call for models with digital ports.
    void time_point(instance& inst, double t, int iterations = 1);
    // A digital input change at time t: one event call, then the analog state
    // is accepted as it stands.
    void edge(instance& inst, double t);
    // A call of ngspice 47's noise analysis (analysis 3, the call record's
    // noise pointer at the host's noise data, not a first call): the one
    // that registers the instance's sources, or one at `freq` Hz with room
    // for `sources` densities, which it returns as the model left them (NaN
    // where it wrote none). On a host without a noise pointer the same call
    // with nothing behind it: what the model does is all there is to see.
    std::vector<double> noise_call(instance& inst, bool registering, double freq = 0, int sources = 0);
    // A time point that the host rejects after its iterations: the state is
    // restored from the accepted block and the accepted time stays.
    void rejected_point(instance& inst, double t, int iterations = 1);
    // The next analysis of the session (another `tran`, an `op`): ngspice
    // sets every instance up anew, calling the destroy callback of those with
    // analog ports (not of digital-only ones) and then the model as a first
    // call again; state memory starts afresh.
    void new_analysis(instance& inst);

    void accept();  // the current state becomes the accepted state

    // What the models asked for, in call order.
    struct message {
        const instance* from;
        std::string text;
    };
    std::vector<message> messages;
    std::vector<double> perm_breakpoints, temp_breakpoints, queued_events;
    // Every cm_event_queue with the instance and the time of the call that
    // made it (the host's event time, or the analog time of an analog call).
    struct queue_post {
        instance* by;
        double posted, time;
    };
    std::vector<queue_post> queue_posts;
    struct allocation {
        bool analog;
        int tag;
        int bytes;
    };
    std::vector<allocation> allocations;
    // The noise sources registered through the host's core table, as ngspice
    // 47 keeps them (its name prefixed with "_").
    struct noise_source {
        const instance* from;
        std::string name;
        int conn, port, type;
    };
    std::vector<noise_source> noise_sources;
    host::noise_data* noise_now = nullptr;  // during a noise call

    // Services, called through the core-function table.
    instance* current = nullptr;
    void* analog_get(int tag, int timepoint);
    void analog_alloc(int tag, int bytes);
    void* event_get(int tag, int timepoint);
    void event_alloc(int tag, int bytes);

    std::vector<instance*> instances;
    // The core table: the host's slots, then room up to table_room slots
    // that the library may read as it reads the data after a host's table
    // (null here), when it tries a longer release's pattern on it.
    static constexpr int table_room = 96;
    std::vector<host::core_slot> table;
    // The host's own size ints, whose addresses it stores into the records.
    int instance_size, model_size;
};

// ---- A transient analysis as ngspice runs it, backups included ----
//
// run_transient() drives one instance through a transient analysis after its
// operating point (dc()), the way ngspice's time loop does:
//  - the next time point is the last accepted one plus max_step, cut to the
//    next permanent breakpoint and to the earliest temporary breakpoint asked
//    for during the last point; breakpoints closer than min_break to another
//    one are merged into the earlier, and those closer than min_break after
//    the accepted time are dropped, as ngspice does;
//  - before each time point, the events up to its time are processed in time
//    order: digital input changes and the events the instance queued, each an
//    event call at the event's time with the analog inputs of the last
//    accepted point; every event call starts a new version of the event state;
//  - the analog state that the first iteration starts from is the block as
//    the accepted point and the event calls after it left it;
//  - a time point is a first iteration with the inputs of the last accepted
//    point, then `iterations` more with the solution at its time, then, for
//    an instance with analog and digital ports, an event call at its time
//    (ngspice 39.3 makes it once the point has converged, before it decides
//    whether to keep it);
//  - a rejected point (see rejection) backs the host up to the retry time:
//    event state versions, digital input changes and queued events after it
//    are taken back, events queued by calls after it are dropped, and the
//    retry starts from the accepted analog state again; then the events
//    after the retry are processed again when the host reaches them;
//  - a temporary breakpoint asked for during a point, before the point's
//    time but after the accepted time, backs the host up to it in the same way;
//  - with replay_kept_events, the host also does what ngspice 39.3 does
//    after a backup: the events it keeps (after the accepted time, up to the
//    retry) are processed once more at the next point.
struct digital_change {
    std::string port;
    double time;  // seconds
    int state;
};
// The first attempt at a time point whose step passes `at` (the accepted
// time before it, the attempt at or after it) is rejected, and the host
// retries at `retry`, which lies between the accepted time and the attempt
// (else the rejection is not made): before `at` to take back what happened
// there, after it to keep it.
struct rejection {
    double at, retry;
};
struct transient_plan {
    double stop;      // seconds
    double max_step;  // the host's largest step, seconds
    // Sets the analog inputs to the circuit's solution at time t; none: the
    // inputs stay as the test set them.
    std::function<void(instance&, double t)> solution = {};
    std::vector<digital_change> changes = {};
    std::vector<rejection> rejections = {};
    // Breakpoints the rest of the circuit asks for (a pulse source's corners).
    std::vector<double> circuit_breakpoints = {};
    double min_break = 0;  // seconds
    int iterations = 2;    // iterations after the first at each time point
    // ngspice 39.3: a backup to a time after events it has already processed
    // since the last accepted point processes them again, though it keeps
    // the event state they left and the digital inputs as they are.
    bool replay_kept_events = false;
    // Added to t[1] of every analog call: ngspice computes t[1] as the time
    // minus the step, which lies an ulp off the accepted time on 39.3 and up
    // to about 1e-17 s off on 46 and 47.
    double t1_error = 0;
    // Run after every call of the model (what else happens in the process
    // between two calls: a scope's lines written on the clock, a signal).
    std::function<void()> after_call = {};
};
struct call_seen {
    double time;
    int kind;
    bool first_iteration;
    bool rejected;               // the time point was later rejected (analog calls)
    std::vector<double> outputs;  // the analog outputs after the call, in port order
};
// A digital output change as the host schedules it.
struct output_event {
    double posted, time;  // the call's time; that time plus the output delay
    int state;
};
struct transient_result {
    std::vector<call_seen> calls;       // every call, in order
    std::vector<call_seen> points;      // the last analog call of each accepted time point
    std::vector<output_event> outputs;  // the digital output changes the analysis kept
    int rejected = 0;                   // time points rejected
};
transient_result run_transient(test_host& h, instance& inst, const transient_plan& plan);

// One model instance: its call record and everything the record points to,
// in the host's layout.
struct instance {
    test_host& host_;
    const host::descriptor_head& desc;
    std::vector<std::max_align_t> record;  // the call record
    host::call_head& rec;

    std::vector<host::conn_data> conns;
    std::vector<std::vector<std::max_align_t>> port_records;
    std::vector<host::port_head*> port_ptrs;
    std::vector<host::conn_data*> conn_ptrs;
    std::vector<host::digital_state> digital_in, digital_out;
    std::vector<host::param_data> params;
    std::vector<host::param_data*> param_ptrs;
    std::vector<host::value_cell> param_values;
    std::vector<std::string> texts;
    std::vector<std::string> nodes;  // by port
    std::vector<host::inst_var_data> vars;
    std::vector<host::inst_var_data*> var_ptrs;
    std::vector<host::value_cell> var_values;
    bool called = false;
    // The destroy callback the model asked for, called as ngspice calls it
    // when it deletes the instance (and, for instances with analog ports,
    // when it sets them up for another analysis).
    using destroy_fn = void (*)(host::call_head*, int);
    static constexpr int destroy_reason = 1;
    destroy_fn callback = nullptr;
    void destroy();
    double accepted_time = 0;
    std::vector<double> accepted_inputs;  // analog inputs of the last accepted point

    // Host state memory of this instance, by tag: current and accepted.
    struct block {
        int tag;
        std::size_t offset;
        int bytes;
    };
    std::vector<block> analog_blocks, event_blocks;
    std::vector<unsigned char> analog_now, analog_accepted, event_now, event_accepted;
    // Earlier versions of the event state since the last accepted point, as
    // the host keeps them to back up to: (the event time of the version, its
    // bytes); event_now is the newest, created at event_step.
    std::vector<std::pair<double, std::vector<unsigned char>>> event_versions;
    double event_step = 0;

    instance(test_host& h, const host::descriptor_head& d);
    ~instance();
    instance(const instance&) = delete;
    instance& operator=(const instance&) = delete;

    int port(const std::string& name) const;
    host::port_head& port_at(int i) { return *port_ptrs[i]; }
    void* rec_bytes() { return record.data(); }
    port_fields port_data(const std::string& name);
    void set_voltage(const std::string& port, double v);
    // The node a port is connected to, as the host names it ("0" is ground);
    // every port has a node "n1", "n2", ... of its own until a test sets it.
    void set_node(const std::string& port, const std::string& node);
    void set_state(const std::string& port, int state);
    double output(const std::string& name) { return port_at(port(name)).output.rvalue; }
    host::digital_state& output_state(const std::string& port);
    // A static variable's value as the host shows it (`show`).
    host::value_cell& shown(const std::string& var);
    std::vector<std::string> messages() const;
    bool has_digital_ports() const;
    bool only_digital_ports() const;
};

}  // namespace vostrane::test
