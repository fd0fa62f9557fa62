// SPDX-License-Identifier: BSD-3-Clause
// What every host of vostrane.cm shares: the codes, the tables and record
// parts whose layout is the same in all of them, the signatures behind the
// entry points, and the slots 0-37 of the core-function table. What differs
// from host to host (descriptor record, parameter entries, the tails of the
// call and port records, the later core slots) is declared per host in
// hosts/, and reached through the offsets and slots of the host found.
//
// Two builds: VOSTRANE_HOST_NGSPICE (x86-64, LP64: ngspice 34 to 47, the host
// found at load) and VOSTRANE_HOST_XSPICE32 (the 32-bit XSPICE host, ILP32,
// doubles aligned to 8; nothing happens at load). Fields keep their order and
// meaning in both; only the offsets differ, and each is checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(VOSTRANE_HOST_XSPICE32) == defined(VOSTRANE_HOST_NGSPICE)
#error "define exactly one of VOSTRANE_HOST_NGSPICE and VOSTRANE_HOST_XSPICE32"
#endif

namespace vostrane::host {

#if defined(VOSTRANE_HOST_XSPICE32)
inline constexpr bool xspice32 = true;
static_assert(sizeof(void*) == 4, "the 32-bit host needs a 32-bit build (-m32)");
#else
inline constexpr bool xspice32 = false;
static_assert(sizeof(void*) == 8, "the ngspice hosts are 64-bit");
#endif

// ---- codes ----

enum port_type : int { port_v = 0, port_vd = 1, port_i = 2, port_d = 9 };
enum direction : int { dir_in = 0, dir_out = 1 };
enum data_type : int { type_boolean = 0, type_integer = 1, type_real = 2, type_string = 4 };
enum analysis : int { analysis_dc = 0, analysis_ac = 1, analysis_tran = 2, analysis_noise = 3 };
enum call_kind : int { call_analog = 0, call_event = 1 };
enum digital_state_code : int { state_low = 0, state_high = 1 };

// Keyword flags: value type in the low bits, 0x1000 reportable, 0x2000 settable.
inline constexpr int kw_flag = 0x0001;
inline constexpr int kw_integer = 0x0002;
inline constexpr int kw_real = 0x0004;
inline constexpr int kw_string = 0x0020;
inline constexpr int kw_ask = 0x1000;
inline constexpr int kw_set = 0x2000;

// ---- tables the host reads, the same in every host ----

struct conn_entry {
    const char* name;
    const char* description;
    int direction;
    int default_port_type;
    const char* default_type_text;
    int num_allowed_types;
    const int* allowed_types;
    const char* const* allowed_type_texts;
    int is_array;
    int has_lower_bound;
    int lower_bound;
    int has_upper_bound;
    int upper_bound;
    int null_allowed;
};

struct inst_var_entry {
    const char* name;
    const char* description;
    int data_type;
    int is_array;
};

struct keyword_entry {
    const char* keyword;
    int id;
    int flags;
    const char* description;
};

struct call_head;
using model_function = void (*)(call_head*);

// Signatures of the host's functions behind the entry-point slots and the
// core-function table. Where the two builds differ, each gets its own.
using mif_setup_fn = int (*)(void* matrix, void* model, void* ckt, int* states);
using mif_model_ckt_fn = int (*)(void* model, void* ckt);
using mif_mparam_fn = int (*)(int param, void* value, void* model);
using mif_ask_fn = int (*)(void* ckt, void* inst, int which, void* value, void* select);
using mif_mask_fn = int (*)(void* ckt, void* model, int which, void* value);
using mif_trunc_fn = int (*)(void* model, void* ckt, double* time_step);
// Small-signal noise of a model's instances (ngspice 47): the analysis's
// mode and operation, the model, the circuit, its noise data and the output
// density it adds to.
using mif_noise_fn = int (*)(int mode, int operation, void* model, void* ckt, void* data, double* density);
#if defined(VOSTRANE_HOST_XSPICE32)
using mif_delete_fn = int (*)(void* model, void* name, void* kill);
using mif_mdelete_fn = int (*)(void* models, void* name, void* kill);
using mif_destroy_fn = void (*)(void* models);
#else
using mif_delete_fn = int (*)(void* inst);
using mif_mdelete_fn = int (*)(void* model);
using mif_destroy_fn = void (*)();
#endif
using unused_entry = void (*)();

// The entry points through which the host drives instances, in the host's
// order; the block stands at another offset of the descriptor per host. The
// first slot (instance parameters) is never used by code models and stays 0.
struct entry_points {
    unused_entry param;
    mif_mparam_fn model_param;
    mif_model_ckt_fn load;
    mif_setup_fn setup;
    mif_model_ckt_fn unsetup;
    unused_entry pz_setup;
    unused_entry temperature;
    mif_trunc_fn trunc;
    unused_entry find_branch;
    mif_model_ckt_fn ac_load;
    unused_entry accept;
    mif_destroy_fn destroy;
    mif_mdelete_fn model_delete;
    mif_delete_fn instance_delete;
    unused_entry setic;
    mif_ask_fn ask;
    mif_mask_fn model_ask;
    unused_entry pz_load;
    mif_model_ckt_fn conv_test;
    unused_entry sen_setup;
    unused_entry sen_load;
    unused_entry sen_update;
    unused_entry sen_ac_load;
    unused_entry sen_print;
    unused_entry sen_trunc;
    unused_entry disto;
    mif_noise_fn noise;
    unused_entry soa_check;
};

// The start of every descriptor record, up to its flags. The parameter table
// is typed per host: its entries differ in size.
struct descriptor_head {
    const char* name = nullptr;
    const char* description = nullptr;
    const int* terms = nullptr;
    const int* num_names = nullptr;
    const char* const* term_names = nullptr;
    const int* num_instance_parms = nullptr;
    const keyword_entry* instance_parms = nullptr;
    const int* num_model_parms = nullptr;
    const keyword_entry* model_parms = nullptr;
    model_function model = nullptr;
    int num_conn = 0;
    const conn_entry* conn = nullptr;
    int num_param = 0;
    const void* param = nullptr;
    int num_inst_var = 0;
    const inst_var_entry* inst_var = nullptr;
    int flags = 0;
};

// ---- model call record: the parts the same in every host ----

// A 16-byte value cell: a double, an int or a pointer at its start.
union alignas(8) value_cell {
    double rvalue;
    int ivalue;
    void* pvalue;
    double cvalue[2];
};

struct digital_state {
    int state;
    int strength;
};

// A port record up to its output value; what follows moved in ngspice 40.
struct port_head {
    int type;
    const char* text[4];  // the host's type and node names
    int is_null;
    value_cell input;
    value_cell output;
};

struct conn_data {
    const char* name;
    const char* description;
    int is_null;
    int is_input;
    int is_output;
    int size;
    port_head** port;
};

struct param_data {
    int is_null;
    int size;
    value_cell* element;
};

struct inst_var_data {
    int size;
    value_cell* element;
};

// The call record up to its times; the connection, parameter and static-
// variable arrays follow at offsets of the host's (hosts/records.h).
struct call_head {
    int init;        // 1 on the instance's first call
    int anal_type;   // enum analysis
    int anal_init;   // first iteration of a time point
    int call_type;   // enum call_kind
    alignas(8) double time;
    alignas(8) double frequency;
    alignas(8) double temperature;
    alignas(8) double t[8];  // t[0] current time, t[1] last accepted time, ...
};

// Where a host keeps the record fields that moved between releases, in bytes
// from the start of the record.
struct record_offsets {
    std::uint16_t call_size;
    std::uint16_t conn, param, inst_var, callback;  // in the call record
    std::uint16_t noise;  // the call record's noise pointer; 0 where a host has none
    std::uint16_t port_size;
    std::uint16_t changed, load, delay;  // in the port record
};

// A field of a host record at a byte offset, as the host wrote it.
template <typename T>
T& field(void* record, std::size_t offset)
{
    return *reinterpret_cast<T*>(static_cast<unsigned char*>(record) + offset);
}
template <typename T>
const T& field(const void* record, std::size_t offset)
{
    return *reinterpret_cast<const T*>(static_cast<const unsigned char*>(record) + offset);
}

// ---- core-function table (the host's services, reached through coreitf) ----

struct complex_value {
    double real;
    double imag;
};

using core_slot = void (*)();

// Slots 0-37, the same in every host.
namespace slot {
inline constexpr int MIF_INP2A = 0, MIFgetMod = 1, MIFgetValue = 2, MIFsetup = 3, MIFunsetup = 4,
                     MIFload = 5, MIFmParam = 6, MIFask = 7, MIFmAsk = 8, MIFtrunc = 9,
                     MIFconvTest = 10, MIFdelete = 11, MIFmDelete = 12, MIFdestroy = 13,
                     MIFgettok = 14, MIFget_token = 15, MIFget_cntl_src_type = 16, MIFcopy = 17,
                     cm_climit_fcn = 18, cm_smooth_corner = 19, cm_smooth_discontinuity = 20,
                     cm_smooth_pwl = 21, cm_analog_ramp_factor = 22, cm_analog_alloc = 23,
                     cm_analog_get_ptr = 24, cm_analog_integrate = 25, cm_analog_converge = 26,
                     cm_analog_set_temp_bkpt = 27, cm_analog_set_perm_bkpt = 28,
                     cm_analog_not_converged = 29, cm_analog_auto_partial = 30, cm_event_alloc = 31,
                     cm_event_get_ptr = 32, cm_event_queue = 33, cm_message_get_errmsg = 34,
                     cm_message_send = 35, cm_netlist_get_c = 36, cm_netlist_get_l = 37;
inline constexpr int common_count = 38;
}  // namespace slot

// The later slots, which move from host to host, each the first of a block.
struct core_slots {
    int complex;   // cm_complex_set, _add, _subtract, _multiply, _divide
    int streams;   // three stream functions (one that returns null); -1 where unknown
    int tmalloc;   // tmalloc, trealloc, txfree; the four slots before it hold
                   // tmalloc, tcalloc, trealloc, txfree
    int bind_csc;  // the three KLU matrix bindings; -1 where a host has none
    int count;     // slots in the host's table
    int noise = -1;  // its noise analysis, then its noise-source registration (ngspice 47); -1: none
};

// ---- the shared layout, byte for byte ----

// Offset and size checks, also used by the host units in hosts/.
#define VOSTRANE_AT(type, field, off32, off64) \
    static_assert(offsetof(type, field) == (xspice32 ? (off32) : (off64)), #type "." #field)
#define VOSTRANE_SIZE(type, size32, size64) \
    static_assert(sizeof(type) == (xspice32 ? (size32) : (size64)), "size of " #type)

VOSTRANE_SIZE(conn_entry, 56, 80);
VOSTRANE_AT(conn_entry, direction, 8, 16);
VOSTRANE_AT(conn_entry, default_port_type, 12, 20);
VOSTRANE_AT(conn_entry, default_type_text, 16, 24);
VOSTRANE_AT(conn_entry, num_allowed_types, 20, 32);
VOSTRANE_AT(conn_entry, allowed_types, 24, 40);
VOSTRANE_AT(conn_entry, allowed_type_texts, 28, 48);
VOSTRANE_AT(conn_entry, is_array, 32, 56);
VOSTRANE_AT(conn_entry, null_allowed, 52, 76);

VOSTRANE_SIZE(inst_var_entry, 16, 24);
VOSTRANE_AT(inst_var_entry, data_type, 8, 16);
VOSTRANE_AT(inst_var_entry, is_array, 12, 20);

VOSTRANE_SIZE(keyword_entry, 16, 24);
VOSTRANE_AT(keyword_entry, id, 4, 8);
VOSTRANE_AT(keyword_entry, flags, 8, 12);
VOSTRANE_AT(keyword_entry, description, 12, 16);

VOSTRANE_SIZE(entry_points, 112, 224);
VOSTRANE_AT(entry_points, model_param, 4, 8);
VOSTRANE_AT(entry_points, load, 8, 16);
VOSTRANE_AT(entry_points, trunc, 28, 56);
VOSTRANE_AT(entry_points, ac_load, 36, 72);
VOSTRANE_AT(entry_points, destroy, 44, 88);
VOSTRANE_AT(entry_points, instance_delete, 52, 104);
VOSTRANE_AT(entry_points, conv_test, 72, 144);
VOSTRANE_AT(entry_points, soa_check, 108, 216);

VOSTRANE_SIZE(descriptor_head, 68, 136);
VOSTRANE_AT(descriptor_head, description, 4, 8);
VOSTRANE_AT(descriptor_head, terms, 8, 16);
VOSTRANE_AT(descriptor_head, num_names, 12, 24);
VOSTRANE_AT(descriptor_head, term_names, 16, 32);
VOSTRANE_AT(descriptor_head, num_instance_parms, 20, 40);
VOSTRANE_AT(descriptor_head, instance_parms, 24, 48);
VOSTRANE_AT(descriptor_head, num_model_parms, 28, 56);
VOSTRANE_AT(descriptor_head, model_parms, 32, 64);
VOSTRANE_AT(descriptor_head, model, 36, 72);
VOSTRANE_AT(descriptor_head, num_conn, 40, 80);
VOSTRANE_AT(descriptor_head, conn, 44, 88);
VOSTRANE_AT(descriptor_head, num_param, 48, 96);
VOSTRANE_AT(descriptor_head, param, 52, 104);
VOSTRANE_AT(descriptor_head, num_inst_var, 56, 112);
VOSTRANE_AT(descriptor_head, inst_var, 60, 120);
VOSTRANE_AT(descriptor_head, flags, 64, 128);

VOSTRANE_SIZE(value_cell, 16, 16);
VOSTRANE_SIZE(port_head, 56, 80);
VOSTRANE_AT(port_head, is_null, 20, 40);
VOSTRANE_AT(port_head, input, 24, 48);
VOSTRANE_AT(port_head, output, 40, 64);
VOSTRANE_AT(conn_data, port, 24, 32);
VOSTRANE_AT(param_data, size, 4, 4);
VOSTRANE_AT(param_data, element, 8, 8);
VOSTRANE_AT(inst_var_data, element, 4, 8);
VOSTRANE_AT(digital_state, strength, 4, 4);

VOSTRANE_SIZE(call_head, 104, 104);
VOSTRANE_AT(call_head, anal_type, 4, 4);
VOSTRANE_AT(call_head, anal_init, 8, 8);
VOSTRANE_AT(call_head, call_type, 12, 12);
VOSTRANE_AT(call_head, time, 16, 16);
VOSTRANE_AT(call_head, frequency, 24, 24);
VOSTRANE_AT(call_head, temperature, 32, 32);
VOSTRANE_AT(call_head, t[1], 48, 48);

VOSTRANE_SIZE(complex_value, 16, 16);

}  // namespace vostrane::host
