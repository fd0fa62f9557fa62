// A small in-process host for the library's models: it binds through
// CMgetCoreItfPtr as the real host does, finds models through CMdevs, builds
// their call records from the descriptor records, and serves the calls the
// models make, deterministically. State memory behaves as ngspice's does:
//  - the allocators return nothing on the ngspice profile (and a poisoned
//    address on the 32-bit one, so a model that used it would fail);
//  - every allocation moves all blocks, so an address kept past a call is stale;
//  - a new block is not cleared (it holds all ones here);
//  - get_ptr(tag, 1) is the last accepted block (null in the first call), and
//    the first iteration of every time point starts from a copy of it.
// The call pattern of ngspice is offered by dc(), time_point() and edge():
// no transient call at time 0, the first iteration of a time point sees the
// previous accepted inputs, and a digital change arrives as an event call.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "host.h"

namespace vostrane::test {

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

class test_host {
public:
    test_host();  // binds the library to this host
    ~test_host();
    test_host(const test_host&) = delete;
    test_host& operator=(const test_host&) = delete;

    // The model's descriptor record, found by name in the device table.
    static const host::descriptor& model(const std::string& name);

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
};

// One model instance: its call record and everything the record points to.
struct instance {
    test_host& host_;
    const host::descriptor& desc;
    host::call_record rec{};

    std::vector<host::conn_data> conns;
    std::vector<host::port_data> ports;
    std::vector<host::port_data*> port_ptrs;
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

    instance(test_host& h, const host::descriptor& d);
    ~instance();
    instance(const instance&) = delete;
    instance& operator=(const instance&) = delete;

    int port(const std::string& name) const;
    host::port_data& port_data(const std::string& name) { return ports[port(name)]; }
    void set_voltage(const std::string& port, double v);
    void set_state(const std::string& port, int state);
    double output(const std::string& port) { return port_data(port).output.rvalue; }
    host::digital_state& output_state(const std::string& port);
    void* slot(const std::string& var);
    std::vector<std::string> messages() const;
    bool has_digital_ports() const;
    bool only_digital_ports() const;
};

}  // namespace vostrane::test
