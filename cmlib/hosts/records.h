// SPDX-License-Identifier: BSD-3-Clause
// The records that differ between hosts, each declared once in the host's
// field order and checked byte for byte. A host unit (hosts/<host>.h) names
// the ones its host uses.
#pragma once

#include "../host.h"

namespace vostrane::host {

// ---- parameter entries ----

// A default or limit of the classic entry: one slot per value type, 40 bytes.
struct value_record {
    int bvalue;
    int ivalue;
    alignas(8) double rvalue;
    alignas(8) double cvalue[2];
    const char* svalue;
};

// XSPICE's entry, kept by ngspice up to 42: 184 bytes on the 32-bit host,
// 192 on x86-64.
struct param_entry_classic {
    const char* name;
    const char* description;
    int data_type;
    int has_default;
    value_record default_value;
    int has_lower_limit;
    value_record lower_limit;
    int has_upper_limit;
    value_record upper_limit;
    int is_array;
    int has_conn_ref;
    int conn_ref;
    int has_lower_bound;
    int lower_bound;
    int has_upper_bound;
    int upper_bound;
    int null_allowed;
};

// From ngspice 43 on: values are 16-byte unions with every member at offset
// 0, the defaults an array of them (one per array element), 112 bytes an
// entry. A parameter that the netlist may omit needs null_allowed set.
union parse_value {
    int bvalue;
    int ivalue;
    double rvalue;
    double cvalue[2];
    const char* svalue;
};

struct param_entry_compact {
    const char* name;
    const char* description;
    int data_type;
    int num_defaults;
    const parse_value* defaults;
    int has_lower_limit;
    parse_value lower_limit;
    int has_upper_limit;
    parse_value upper_limit;
    int is_array;
    int has_conn_ref;
    int conn_ref;
    int has_lower_bound;
    int lower_bound;
    int has_upper_bound;
    int upper_bound;
    int null_allowed;
};

// ---- descriptor records ----

// The 32-bit XSPICE host: 188 bytes.
struct descriptor_xspice32 {
    descriptor_head head;
    entry_points entry;
    const int* sizeof_instance;
    const int* sizeof_model;
};

// ngspice 34 to 39.3: 392 bytes, with two entry-point slots of its
// numerical-device option after the others (both 0).
struct descriptor_classic {
    descriptor_head head;
    entry_points entry;
    unused_entry numerical_device[2];
    const int* sizeof_instance;
    const int* sizeof_model;
};

// ngspice 40 and 41 built with OSDI: the OSDI registry slot (0) after the
// flags; no matrix-binding entry points yet: 400 bytes.
struct descriptor_40 {
    descriptor_head head;
    const void* registry;
    entry_points entry;
    unused_entry numerical_device[2];
    const int* sizeof_instance;
    const int* sizeof_model;
};

// ngspice 42 on, built with OSDI and KLU as Debian does: the OSDI registry
// slot (0) after the flags, and the three matrix-binding entry points of KLU
// at the end: 424 bytes.
struct descriptor_osdi {
    descriptor_head head;
    const void* registry;
    entry_points entry;
    unused_entry numerical_device[2];
    const int* sizeof_instance;
    const int* sizeof_model;
    mif_model_ckt_fn bind_csc;
    mif_model_ckt_fn bind_csc_complex;
    mif_model_ckt_fn bind_csc_complex_to_real;
};

// ---- call records ----

// Up to ngspice 46, and the 32-bit host.
struct call_record_classic {
    call_head head;
    int num_conn;
    conn_data** conn;
    int num_param;
    param_data** param;
    int num_inst_var;
    inst_var_data** inst_var;
    void* callback;
};

// ngspice 47: the analysis's step and stop time after the eight times, and a
// noise pointer at the end.
struct call_record_47 {
    call_head head;
    double step;
    double stop;
    int num_conn;
    conn_data** conn;
    int num_param;
    param_data** param;
    int num_inst_var;
    inst_var_data** inst_var;
    void* callback;
    void* noise;
};

// What the noise pointer of ngspice 47's call record points at while the
// host asks a model for its noise sources (a noise-analysis call): first to
// register them (`registering` set; each registration is counted into the
// host's arrays), then at each frequency for their densities, which the model
// writes into `density` by the index each registration returned.
struct noise_data {
    int registering;
    int next_index;
    int num_sources;
    int max_sources;
    int* types;
    int* conn;
    int* port;
    char** names;
    double* density;  // one-sided, A^2/Hz for a current source
    double freq;      // Hz
};

// How ngspice 47 places a registered noise source on a port.
enum noise_source_type : int {
    noise_current = 0,      // a current between the port's two nodes
    noise_voltage = 1,      // a voltage in the port's branch
    noise_current_pos = 2,  // a current from its positive node to ground
    noise_current_neg = 3,  // a current from its negative node to ground
};

// ---- port records (the host's go on beyond the output delay) ----

// Up to ngspice 39.3, and the 32-bit host.
struct port_record_classic {
    port_head head;
    void* partial;
    void* ac_gain;
    int old_input;
    int invert;
    int changed;
    alignas(8) double load;
    alignas(8) double total_load;
    alignas(8) double delay;
};

// From ngspice 40 on: the host's event pointer after the output value (the
// host's record goes on to 264 bytes on 40 and 41, 328 from 42 on).
struct port_record_40 {
    port_head head;
    void* next_event;
    void* partial;
    void* ac_gain;
    int old_input;
    int invert;
    int changed;
    double load;
    double total_load;
    double delay;
};

// Where a call record keeps the noise pointer; 0 where it has none.
template <typename Call>
constexpr std::uint16_t noise_offset()
{
    if constexpr (requires(Call c) { c.noise; })
        return offsetof(Call, noise);
    else
        return 0;
}

// The offsets of a host's call and port records.
template <typename Call, typename Port>
constexpr record_offsets offsets_of()
{
    return {.call_size = sizeof(Call),
            .conn = offsetof(Call, conn),
            .param = offsetof(Call, param),
            .inst_var = offsetof(Call, inst_var),
            .callback = offsetof(Call, callback),
            .noise = noise_offset<Call>(),
            .port_size = sizeof(Port),
            .changed = offsetof(Port, changed),
            .load = offsetof(Port, load),
            .delay = offsetof(Port, delay)};
}

// ---- byte for byte ----

VOSTRANE_SIZE(value_record, 40, 40);
VOSTRANE_AT(value_record, ivalue, 4, 4);
VOSTRANE_AT(value_record, rvalue, 8, 8);
VOSTRANE_AT(value_record, cvalue, 16, 16);
VOSTRANE_AT(value_record, svalue, 32, 32);

VOSTRANE_SIZE(param_entry_classic, 184, 192);
VOSTRANE_AT(param_entry_classic, data_type, 8, 16);
VOSTRANE_AT(param_entry_classic, has_default, 12, 20);
VOSTRANE_AT(param_entry_classic, default_value, 16, 24);
VOSTRANE_AT(param_entry_classic, has_lower_limit, 56, 64);
VOSTRANE_AT(param_entry_classic, lower_limit, 64, 72);
VOSTRANE_AT(param_entry_classic, has_upper_limit, 104, 112);
VOSTRANE_AT(param_entry_classic, upper_limit, 112, 120);
VOSTRANE_AT(param_entry_classic, is_array, 152, 160);
VOSTRANE_AT(param_entry_classic, null_allowed, 180, 188);

VOSTRANE_SIZE(call_record_classic, 136, 160);
VOSTRANE_AT(call_record_classic, num_conn, 104, 104);
VOSTRANE_AT(call_record_classic, conn, 108, 112);
VOSTRANE_AT(call_record_classic, num_param, 112, 120);
VOSTRANE_AT(call_record_classic, param, 116, 128);
VOSTRANE_AT(call_record_classic, num_inst_var, 120, 136);
VOSTRANE_AT(call_record_classic, inst_var, 124, 144);
VOSTRANE_AT(call_record_classic, callback, 128, 152);

VOSTRANE_SIZE(port_record_classic, 104, 136);
VOSTRANE_AT(port_record_classic, partial, 56, 80);
VOSTRANE_AT(port_record_classic, ac_gain, 60, 88);
VOSTRANE_AT(port_record_classic, old_input, 64, 96);
VOSTRANE_AT(port_record_classic, invert, 68, 100);
VOSTRANE_AT(port_record_classic, changed, 72, 104);
VOSTRANE_AT(port_record_classic, load, 80, 112);
VOSTRANE_AT(port_record_classic, total_load, 88, 120);
VOSTRANE_AT(port_record_classic, delay, 96, 128);

#if defined(VOSTRANE_HOST_XSPICE32)
static_assert(sizeof(descriptor_xspice32) == 188);
static_assert(offsetof(descriptor_xspice32, entry) == 68);
static_assert(offsetof(descriptor_xspice32, entry.load) == 76);
static_assert(offsetof(descriptor_xspice32, entry.ac_load) == 104);
static_assert(offsetof(descriptor_xspice32, entry.soa_check) == 176);
static_assert(offsetof(descriptor_xspice32, sizeof_instance) == 180);
static_assert(offsetof(descriptor_xspice32, sizeof_model) == 184);
#else
static_assert(sizeof(param_entry_compact) == 112);
static_assert(offsetof(param_entry_compact, data_type) == 16);
static_assert(offsetof(param_entry_compact, num_defaults) == 20);
static_assert(offsetof(param_entry_compact, defaults) == 24);
static_assert(offsetof(param_entry_compact, has_lower_limit) == 32);
static_assert(offsetof(param_entry_compact, lower_limit) == 40);
static_assert(offsetof(param_entry_compact, has_upper_limit) == 56);
static_assert(offsetof(param_entry_compact, upper_limit) == 64);
static_assert(offsetof(param_entry_compact, is_array) == 80);
static_assert(offsetof(param_entry_compact, has_conn_ref) == 84);
static_assert(offsetof(param_entry_compact, conn_ref) == 88);
static_assert(offsetof(param_entry_compact, has_lower_bound) == 92);
static_assert(offsetof(param_entry_compact, lower_bound) == 96);
static_assert(offsetof(param_entry_compact, has_upper_bound) == 100);
static_assert(offsetof(param_entry_compact, upper_bound) == 104);
static_assert(offsetof(param_entry_compact, null_allowed) == 108);
static_assert(sizeof(parse_value) == 16);

static_assert(sizeof(descriptor_classic) == 392);
static_assert(offsetof(descriptor_classic, entry) == 136);
static_assert(offsetof(descriptor_classic, entry.load) == 152);
static_assert(offsetof(descriptor_classic, entry.ac_load) == 208);
static_assert(offsetof(descriptor_classic, entry.destroy) == 224);
static_assert(offsetof(descriptor_classic, entry.soa_check) == 352);
static_assert(offsetof(descriptor_classic, numerical_device) == 360);
static_assert(offsetof(descriptor_classic, sizeof_instance) == 376);
static_assert(offsetof(descriptor_classic, sizeof_model) == 384);

static_assert(sizeof(descriptor_40) == 400);
static_assert(offsetof(descriptor_40, registry) == 136);
static_assert(offsetof(descriptor_40, entry) == 144);
static_assert(offsetof(descriptor_40, entry.load) == 160);
static_assert(offsetof(descriptor_40, entry.ac_load) == 216);
static_assert(offsetof(descriptor_40, entry.destroy) == 232);
static_assert(offsetof(descriptor_40, entry.soa_check) == 360);
static_assert(offsetof(descriptor_40, sizeof_instance) == 384);
static_assert(offsetof(descriptor_40, sizeof_model) == 392);

static_assert(sizeof(descriptor_osdi) == 424);
static_assert(offsetof(descriptor_osdi, registry) == 136);
static_assert(offsetof(descriptor_osdi, entry) == 144);
static_assert(offsetof(descriptor_osdi, entry.load) == 160);
static_assert(offsetof(descriptor_osdi, entry.soa_check) == 360);
static_assert(offsetof(descriptor_osdi, sizeof_instance) == 384);
static_assert(offsetof(descriptor_osdi, sizeof_model) == 392);
static_assert(offsetof(descriptor_osdi, bind_csc) == 400);
static_assert(offsetof(descriptor_osdi, bind_csc_complex) == 408);
static_assert(offsetof(descriptor_osdi, bind_csc_complex_to_real) == 416);

static_assert(sizeof(call_record_47) == 184);
static_assert(offsetof(call_record_47, step) == 104);
static_assert(offsetof(call_record_47, stop) == 112);
static_assert(offsetof(call_record_47, num_conn) == 120);
static_assert(offsetof(call_record_47, conn) == 128);
static_assert(offsetof(call_record_47, num_param) == 136);
static_assert(offsetof(call_record_47, param) == 144);
static_assert(offsetof(call_record_47, num_inst_var) == 152);
static_assert(offsetof(call_record_47, inst_var) == 160);
static_assert(offsetof(call_record_47, callback) == 168);
static_assert(offsetof(call_record_47, noise) == 176);

static_assert(sizeof(noise_data) == 64);
static_assert(offsetof(noise_data, types) == 16);
static_assert(offsetof(noise_data, names) == 40);
static_assert(offsetof(noise_data, density) == 48);
static_assert(offsetof(noise_data, freq) == 56);

static_assert(sizeof(port_record_40) == 144);
static_assert(offsetof(port_record_40, next_event) == 80);
static_assert(offsetof(port_record_40, partial) == 88);
static_assert(offsetof(port_record_40, ac_gain) == 96);
static_assert(offsetof(port_record_40, old_input) == 104);
static_assert(offsetof(port_record_40, invert) == 108);
static_assert(offsetof(port_record_40, changed) == 112);
static_assert(offsetof(port_record_40, load) == 120);
static_assert(offsetof(port_record_40, total_load) == 128);
static_assert(offsetof(port_record_40, delay) == 136);
#endif

}  // namespace vostrane::host
