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
#include <map>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "host.h"
#include "hosts/profile.h"

namespace vostrane::test {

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
    void dc(instance& inst, int calls = 2);
    // One accepted analog time point at time t: a first iteration with the
    // inputs of the previous accepted point, then `iterations` more with the
    // inputs set now, then an event call for models with digital ports.
    void time_point(instance& inst, double t, int iterations = 1);
    // A digital input change at time t: one event call, then the analog state
    // is accepted as it stands.
    void edge(instance& inst, double t);
    // A time point that the host rejects after its iterations: the state is
    // restored from the accepted block and the accepted time stays.
    void rejected_point(instance& inst, double t, int iterations = 1);

    void accept();  // the current state becomes the accepted state

    // What the models asked for, in call order.
    struct message {
        const instance* from;
        std::string text;
    };
    std::vector<message> messages;
    std::vector<double> perm_breakpoints, temp_breakpoints, queued_events;
    struct allocation {
        bool analog;
        int tag;
        int bytes;
    };
    std::vector<allocation> allocations;

    // Services, called through the core-function table.
    instance* current = nullptr;
    void* analog_get(int tag, int timepoint);
    void analog_alloc(int tag, int bytes);
    void* event_get(int tag, int timepoint);
    void event_alloc(int tag, int bytes);

    std::vector<instance*> instances;
    std::vector<host::core_slot> table;
    // The host's own size ints, whose addresses it stores into the records.
    int instance_size, model_size;
};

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
    std::vector<host::inst_var_data> vars;
    std::vector<host::inst_var_data*> var_ptrs;
    std::vector<host::value_cell> var_values;
    bool called = false;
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

    instance(test_host& h, const host::descriptor_head& d);
    ~instance();
    instance(const instance&) = delete;
    instance& operator=(const instance&) = delete;

    int port(const std::string& name) const;
    host::port_head& port_at(int i) { return *port_ptrs[i]; }
    port_fields port_data(const std::string& name);
    void set_voltage(const std::string& port, double v);
    void set_state(const std::string& port, int state);
    double output(const std::string& name) { return port_at(port(name)).output.rvalue; }
    host::digital_state& output_state(const std::string& port);
    void* slot(const std::string& var);
    std::vector<std::string> messages() const;
    bool has_digital_ports() const;
    bool only_digital_ports() const;
};

}  // namespace vostrane::test
