// SPDX-License-Identifier: BSD-3-Clause
// What a model function sees of its host: the call record, reached by the names
// of the model's interface, and the host's services. Models include this header
// and nothing of the frame's below it.
#pragma once

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <type_traits>

#include "float_chars.h"
#include "forward.h"
#include "interface.h"
#if defined(VOSTRANE_HOST_XSPICE32)
#include "hosts/xspice32.h"
#endif

// Model functions and descriptor records, exported under the names the host
// knows them by. The exported function is the frame's (model_call below): it
// holds the parameters and catches what must not reach the host, then runs
// the body that follows the macro.
#define VOSTRANE_MODEL(name)                                                  \
    static void name##_body(vostrane::host::call_head* rec);                  \
    extern "C" VOSTRANE_EXPORT void cm_##name(vostrane::host::call_head* rec) \
    {                                                                         \
        vostrane::model_call<vostrane::name>(rec, name##_body);               \
    }                                                                         \
    static void name##_body(vostrane::host::call_head* rec)

namespace vostrane {

// Where the host keeps the call and port record fields that moved between
// releases: those of the host found at load (binding.cpp), fixed for the
// 32-bit host.
#if defined(VOSTRANE_HOST_XSPICE32)
// The 32-bit host's call record ends with the static variables: it has no
// destroy callback.
inline constexpr host::record_offsets host_records = [] {
    host::record_offsets r = host::offsets_of<host::xspice32_host::call_record, host::xspice32_host::port_record>();
    r.callback = 0;
    return r;
}();
#else
extern host::record_offsets host_records;
#endif

// A number parameter's value held to the declared limits of d: the nearest
// limit for a value beyond one, and for NaN the lower limit (else the upper
// one). ngspice 45.2 and later hold a netlist's values to the limits the
// descriptor declares before the model sees them; earlier releases pass any
// value on. Held here too, every host runs a netlist alike. A parameter
// without limits passes as given.
constexpr double held_value(const param_decl& d, double v)
{
    if (v != v) return d.lower.set ? d.lower.value : d.upper.set ? d.upper.value : v;
    if (d.lower.set && v < d.lower.value) return d.lower.value;
    if (d.upper.set && v > d.upper.value) return d.upper.value;
    return v;
}

// One call of model M: the host's record seen through M's interface.
template <const model_interface& M>
struct call {
    host::call_head& r;

    host::conn_data& connection(std::size_t i) const { return *host::field<host::conn_data**>(&r, host_records.conn)[i]; }
    host::param_data& parameter(std::size_t i) const { return *host::field<host::param_data**>(&r, host_records.param)[i]; }
    host::inst_var_data& variable(std::size_t i) const
    {
        return *host::field<host::inst_var_data**>(&r, host_records.inst_var)[i];
    }

    bool first() const { return r.init == 1; }
    int analysis() const { return r.anal_type; }
    bool event_call() const { return r.call_type == host::call_event; }
    double time() const { return r.time; }
    double last_accepted_time() const { return r.t[1]; }  // analog calls only
    // The same for every call of one instance and different between
    // instances (its connection array), to tell instances apart.
    const void* instance_id() const { return host::field<host::conn_data**>(&r, host_records.conn); }

    // The host's noise data in a noise-analysis call (ngspice 47), where the
    // model names its noise sources and gives their densities; null in
    // every other call and on every other host.
    host::noise_data* noise() const
    {
        if (!host_records.noise || r.anal_type != host::analysis_noise) return nullptr;
        return host::field<host::noise_data*>(&r, host_records.noise);
    }

    // The start of a transient analysis, where clocked models reset. A host
    // that calls at time 0.0 marks it with that call; ngspice makes none, and
    // its DC operating point, which precedes every transient analysis and
    // whose state carries into the first time point, stands in for it.
    bool transient_start() const
    {
        return r.anal_type == host::analysis_dc || (r.anal_type == host::analysis_tran && r.time == 0.0);
    }

    template <fixed_name N>
    static constexpr std::size_t param_index = index_of(M.params, N.view());
    template <fixed_name N>
    static constexpr std::size_t port_index = index_of(M.ports, N.view());
    template <fixed_name N>
    static constexpr std::size_t static_index = index_of(M.statics, N.view());

    // A number parameter, held to its declared limits (held_value): every
    // read of the model sees the value it runs with, on every host.
    template <fixed_name N>
    double real() const
    {
        static_assert(M.params[param_index<N>].type == host::type_real, "not a real parameter");
        return held_value(M.params[param_index<N>], given_number(param_index<N>));
    }
    template <fixed_name N>
    int integer() const
    {
        static_assert(M.params[param_index<N>].type == host::type_integer, "not an integer parameter");
        return int(held_value(M.params[param_index<N>], given_number(param_index<N>)));
    }
    template <fixed_name N>
    const char* text() const
    {
        static_assert(M.params[param_index<N>].type == host::type_string, "not a string parameter");
        return static_cast<const char*>(parameter(param_index<N>).element[0].pvalue);
    }
    // Number parameter i as the netlist gave it (an integer's exactly).
    double given_number(std::size_t i) const
    {
        const host::value_cell& v = parameter(i).element[0];
        return M.params[i].type == host::type_real ? v.rvalue : double(v.ivalue);
    }

    template <fixed_name N>
    host::port_head& port() const
    {
        return *connection(port_index<N>).port[0];
    }
    // Analog input: the voltage at the port.
    template <fixed_name N>
    double voltage() const
    {
        static_assert(M.ports[port_index<N>].direction == host::dir_in && M.ports[port_index<N>].type != host::port_d,
                      "not an analog input");
        return port<N>().input.rvalue;
    }
    // Digital input: its state code (0 low, 1 high, or another code of the host's).
    template <fixed_name N>
    int state() const
    {
        static_assert(M.ports[port_index<N>].direction == host::dir_in && M.ports[port_index<N>].type == host::port_d,
                      "not a digital input");
        return static_cast<const host::digital_state*>(port<N>().input.pvalue)->state;
    }
    // Analog output: a voltage or current.
    template <fixed_name N>
    void output(double value) const
    {
        static_assert(M.ports[port_index<N>].direction == host::dir_out && M.ports[port_index<N>].type != host::port_d,
                      "not an analog output");
        port<N>().output.rvalue = value;
    }
    // Digital output: a new state, taking effect after `delay` seconds.
    template <fixed_name N>
    void output_state(int state, double delay) const
    {
        output_state<N>(state);
        host::field<double>(&port<N>(), host_records.delay) = delay;
    }
    // Digital output: a new state after the delay the host holds for the port.
    template <fixed_name N>
    void output_state(int state) const
    {
        static_assert(M.ports[port_index<N>].direction == host::dir_out && M.ports[port_index<N>].type == host::port_d,
                      "not a digital output");
        host::port_head& p = port<N>();
        auto* d = static_cast<host::digital_state*>(p.output.pvalue);
        d->state = state;
        d->strength = 0;
        host::field<int>(&p, host_records.changed) = 1;
    }
    // Digital output: no new state at this call.
    template <fixed_name N>
    void output_unchanged() const
    {
        static_assert(M.ports[port_index<N>].direction == host::dir_out && M.ports[port_index<N>].type == host::port_d,
                      "not a digital output");
        host::field<int>(&port<N>(), host_records.changed) = 0;
    }

    // A static variable's value as the host shows it.
    template <fixed_name N>
    void show(double value) const
    {
        static_assert(M.statics[static_index<N>].type == host::type_real, "not a real static variable");
        variable(static_index<N>).element[0].rvalue = value;
    }
    template <fixed_name N>
    void show(const char* text) const
    {
        static_assert(M.statics[static_index<N>].type == host::type_string, "not a text static variable");
        variable(static_index<N>).element[0].pvalue = const_cast<char*>(text);
    }

    // The instance's own cell, whose address the host keeps with the
    // instance from call to call: in the second half of the first static
    // variable's value cell, which only a complex value would use, so that
    // the host shows the static variables as what they are. The destroy
    // callback finds it there too.
    template <typename T>
    T* cell() const
    {
        static_assert(!M.statics.empty(), "a model with a cell of its own needs a static variable");
        T* p;
        std::memcpy(&p, own_cell(), sizeof p);
        return p;
    }
    template <typename T>
    void set_cell(T* p) const
    {
        std::memcpy(own_cell(), &p, sizeof p);
    }

    // Asks the host to call `fn` when it deletes the instance or sets it up
    // anew for another analysis (which calls it again as a first call): where
    // it lets go of what it holds. `fn` sees only the connections,
    // parameters and static variables of the record.
    void on_destroy(void (*fn)(host::call_head* rec, int reason)) const
    {
        if (host_records.callback) *host::field<void (**)(host::call_head*, int)>(&r, host_records.callback) = fn;
    }

    // Sends "\n*** <model> error: <what> !\n" to the user.
    void warn(const std::string& what) const
    {
        std::string msg = std::string("\n*** ") + M.name + " error: " + what + " !\n";
        cm_message_send(msg.c_str());
    }

private:
    void* own_cell() const { return &variable(0).element[0].cvalue[1]; }
};

// The shortest text that reads back as v ("1e-12", "0.1", "65535", "inf").
inline std::string shortest(double v)
{
    char s[32];
    return std::string(s, put_shortest(s, s + sizeof s, v));
}

// What the exported model function does around the model's own body: at the
// first call, one message for each number parameter that held_value changes
// ("tstep=0 is below its limit 1e-12: 1e-12 is used"); where a host holds
// the values itself (45.2 on) the model finds them within the limits and
// says nothing more. No exception reaches the host, whose C code can't pass
// one: a model that runs out of memory where it doesn't handle it itself
// says so, and the call's outputs stay as they stand.
template <const model_interface& M>
void hold_parameters(const call<M>& c)
{
    for (std::size_t i = 0; i < M.params.size(); ++i) {
        const param_decl& d = M.params[i];
        if (d.type == host::type_string) continue;
        const double given = c.given_number(i), used = held_value(d, given);
        if (given == used || (given != given && used != used)) continue;
        const std::string name = d.name, to = shortest(used);
        if (given != given)
            c.warn(name + "=nan is not a number: " + to + " is used");
        else
            c.warn(name + "=" + shortest(given) + " is " + (given > used ? "above" : "below") + " its limit " + to + ": " +
                   to + " is used");
    }
}

// A message that needs no memory of its own, for where memory ran out.
template <const model_interface& M>
void said_at_failure(const char* what) noexcept
{
    char msg[200];
    std::snprintf(msg, sizeof msg, "\n*** %s error: %s !\n", M.name, what);
    cm_message_send(msg);
}

template <const model_interface& M>
void model_call(host::call_head* rec, void (*body)(host::call_head*))
{
    try {
        const call<M> c{*rec};
        if (c.first()) hold_parameters(c);
        body(rec);
    } catch (const std::bad_alloc&) {
        said_at_failure<M>("out of memory at this call; its outputs stay as they were");
    } catch (...) {
        said_at_failure<M>("failed at this call; its outputs stay as they were");
    }
}

// Host state memory. Blocks are allocated at the first call under a tag of the
// model's choosing; their address is good for the current call only, as the
// host may move them when other instances allocate. The block is always
// fetched with the get function: the ngspice host's allocators return nothing.
template <typename T>
T* analog_state(int tag)
{
    return static_cast<T*>(cm_analog_get_ptr(tag, 0));
}
template <typename T>
T* analog_alloc(int tag)
{
    cm_analog_alloc(tag, int(sizeof(T)));
    return analog_state<T>(tag);
}
template <typename T>
T* event_state(int tag)
{
    return static_cast<T*>(cm_event_get_ptr(tag, 0));
}
template <typename T>
void event_alloc(int tag)
{
    cm_event_alloc(tag, int(sizeof(T)));
}

}  // namespace vostrane
