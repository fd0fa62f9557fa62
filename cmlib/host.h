// The records that vostrane.cm shares with its host simulator, declared once in
// the host's field order. Two hosts are supported, chosen at configure time:
//   VOSTRANE_HOST_NGSPICE   ngspice 39.3 as Debian packages it (x86-64, LP64)
//   VOSTRANE_HOST_XSPICE32  the 32-bit XSPICE host (ILP32, doubles aligned to 8)
// The fields keep their order and meaning on both; only the offsets differ, and
// every offset and size the host relies on is checked below for the chosen host.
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
// Sizes of the host's own instance and model records.
inline constexpr int instance_size = 76;
inline constexpr int model_size = 32;
#else
inline constexpr bool xspice32 = false;
static_assert(sizeof(void*) == 8, "the ngspice host is 64-bit");
inline constexpr int instance_size = 152;
inline constexpr int model_size = 64;
#endif

// ---- codes ----

enum port_type : int { port_v = 0, port_vd = 1, port_i = 2, port_d = 9 };
enum direction : int { dir_in = 0, dir_out = 1 };
enum data_type : int { type_integer = 1, type_real = 2, type_string = 4 };
enum analysis : int { analysis_dc = 0, analysis_ac = 1, analysis_tran = 2 };
enum call_kind : int { call_analog = 0, call_event = 1 };
enum digital_state_code : int { state_low = 0, state_high = 1 };

// Keyword flags: value type in the low bits, 0x1000 reportable, 0x2000 settable.
inline constexpr int kw_integer = 0x0002;
inline constexpr int kw_real = 0x0004;
inline constexpr int kw_string = 0x0020;
inline constexpr int kw_ask = 0x1000;
inline constexpr int kw_set = 0x2000;

// ---- descriptor record and its tables (read by the host) ----

// Default and limit values of a parameter: one slot per value type.
struct value_record {
    int bvalue;
    int ivalue;
    alignas(8) double rvalue;
    alignas(8) double cvalue[2];
    const char* svalue;
};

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

struct param_entry {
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

struct call_record;
using model_function = void (*)(call_record*);

// Signatures of the host's functions behind the entry-point slots and the
// core-function table. Where the two hosts differ, each gets its own.
using mif_setup_fn = int (*)(void* matrix, void* model, void* ckt, int* states);
using mif_model_ckt_fn = int (*)(void* model, void* ckt);
using mif_mparam_fn = int (*)(int param, void* value, void* model);
using mif_ask_fn = int (*)(void* ckt, void* inst, int which, void* value, void* select);
using mif_mask_fn = int (*)(void* ckt, void* model, int which, void* value);
using mif_trunc_fn = int (*)(void* model, void* ckt, double* time_step);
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

// The entry points through which the host drives instances. The first slot
// (instance parameters) is never used by code models and stays 0.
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
    unused_entry noise;
    unused_entry soa_check;
};

struct descriptor {
    const char* name;
    const char* description;
    const int* terms;
    const int* num_names;
    const char* const* term_names;
    const int* num_instance_parms;
    const keyword_entry* instance_parms;
    const int* num_model_parms;
    const keyword_entry* model_parms;
    model_function model;
    int num_conn;
    const conn_entry* conn;
    int num_param;
    const param_entry* param;
    int num_inst_var;
    const inst_var_entry* inst_var;
    int flags;
    entry_points entry;
#if defined(VOSTRANE_HOST_NGSPICE)
    // compiled into this ngspice build with its numerical-device option; 0
    unused_entry numerical_device[2];
#endif
    const int* sizeof_instance;
    const int* sizeof_model;
};

// ---- model call record (written by the host before each call) ----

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

struct port_data {
    int type;
    const char* text[4];  // the host's type and node names
    int is_null;
    value_cell input;
    value_cell output;
    void* partial;
    void* ac_gain;
    int old_input;
    int invert;
    int changed;
    alignas(8) double load;
    alignas(8) double total_load;
    alignas(8) double delay;
};

struct conn_data {
    const char* name;
    const char* description;
    int is_null;
    int is_input;
    int is_output;
    int size;
    port_data** port;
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

struct call_record {
    int init;        // 1 on the instance's first call
    int anal_type;   // enum analysis
    int anal_init;   // first iteration of a time point
    int call_type;   // enum call_kind
    alignas(8) double time;
    alignas(8) double frequency;
    alignas(8) double temperature;
    alignas(8) double t[8];  // t[0] current time, t[1] last accepted time, ...
    int num_conn;
    conn_data** conn;
    int num_param;
    param_data** param;
    int num_inst_var;
    inst_var_data** inst_var;
    void* callback;
};

// ---- core-function table (the host's services, reached through coreitf) ----

struct complex_value {
    double real;
    double imag;
};

using core_slot = void (*)();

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
#if defined(VOSTRANE_HOST_XSPICE32)
inline constexpr int cm_complex_set = 38, cm_complex_add = 39, cm_complex_subtract = 40,
                     cm_complex_multiply = 41, cm_complex_divide = 42, tmalloc = 46, trealloc = 47,
                     tfree = 48;
inline constexpr int count = 49;
#else
// ngspice puts two functions of its own (node-name lookup, node probe) at 38 and 39.
inline constexpr int cm_complex_set = 40, cm_complex_add = 41, cm_complex_subtract = 42,
                     cm_complex_multiply = 43, cm_complex_divide = 44, tmalloc = 54, trealloc = 55,
                     tfree = 56;
inline constexpr int count = 57;
#endif
}  // namespace slot

// ---- the layout, byte for byte ----

#define VOSTRANE_AT(type, field, off32, off64) \
    static_assert(offsetof(type, field) == (xspice32 ? (off32) : (off64)), #type "." #field)
#define VOSTRANE_SIZE(type, size32, size64) \
    static_assert(sizeof(type) == (xspice32 ? (size32) : (size64)), "size of " #type)

VOSTRANE_SIZE(descriptor, 188, 392);
VOSTRANE_AT(descriptor, name, 0, 0);
VOSTRANE_AT(descriptor, description, 4, 8);
VOSTRANE_AT(descriptor, terms, 8, 16);
VOSTRANE_AT(descriptor, num_names, 12, 24);
VOSTRANE_AT(descriptor, term_names, 16, 32);
VOSTRANE_AT(descriptor, num_instance_parms, 20, 40);
VOSTRANE_AT(descriptor, instance_parms, 24, 48);
VOSTRANE_AT(descriptor, num_model_parms, 28, 56);
VOSTRANE_AT(descriptor, model_parms, 32, 64);
VOSTRANE_AT(descriptor, model, 36, 72);
VOSTRANE_AT(descriptor, num_conn, 40, 80);
VOSTRANE_AT(descriptor, conn, 44, 88);
VOSTRANE_AT(descriptor, num_param, 48, 96);
VOSTRANE_AT(descriptor, param, 52, 104);
VOSTRANE_AT(descriptor, num_inst_var, 56, 112);
VOSTRANE_AT(descriptor, inst_var, 60, 120);
VOSTRANE_AT(descriptor, flags, 64, 128);
VOSTRANE_AT(descriptor, entry.param, 68, 136);
VOSTRANE_AT(descriptor, entry.model_param, 72, 144);
VOSTRANE_AT(descriptor, entry.load, 76, 152);
VOSTRANE_AT(descriptor, entry.setup, 80, 160);
VOSTRANE_AT(descriptor, entry.unsetup, 84, 168);
VOSTRANE_AT(descriptor, entry.trunc, 96, 192);
VOSTRANE_AT(descriptor, entry.ac_load, 104, 208);
VOSTRANE_AT(descriptor, entry.destroy, 112, 224);
VOSTRANE_AT(descriptor, entry.model_delete, 116, 232);
VOSTRANE_AT(descriptor, entry.instance_delete, 120, 240);
VOSTRANE_AT(descriptor, entry.ask, 128, 256);
VOSTRANE_AT(descriptor, entry.model_ask, 132, 264);
VOSTRANE_AT(descriptor, entry.conv_test, 140, 280);
VOSTRANE_AT(descriptor, entry.soa_check, 176, 352);
VOSTRANE_AT(descriptor, sizeof_instance, 180, 376);
VOSTRANE_AT(descriptor, sizeof_model, 184, 384);

VOSTRANE_SIZE(conn_entry, 56, 80);
VOSTRANE_AT(conn_entry, direction, 8, 16);
VOSTRANE_AT(conn_entry, default_port_type, 12, 20);
VOSTRANE_AT(conn_entry, default_type_text, 16, 24);
VOSTRANE_AT(conn_entry, num_allowed_types, 20, 32);
VOSTRANE_AT(conn_entry, allowed_types, 24, 40);
VOSTRANE_AT(conn_entry, allowed_type_texts, 28, 48);
VOSTRANE_AT(conn_entry, is_array, 32, 56);
VOSTRANE_AT(conn_entry, null_allowed, 52, 76);

VOSTRANE_SIZE(value_record, 40, 40);
VOSTRANE_AT(value_record, ivalue, 4, 4);
VOSTRANE_AT(value_record, rvalue, 8, 8);
VOSTRANE_AT(value_record, cvalue, 16, 16);
VOSTRANE_AT(value_record, svalue, 32, 32);

VOSTRANE_SIZE(param_entry, 184, 192);
VOSTRANE_AT(param_entry, data_type, 8, 16);
VOSTRANE_AT(param_entry, has_default, 12, 20);
VOSTRANE_AT(param_entry, default_value, 16, 24);
VOSTRANE_AT(param_entry, has_lower_limit, 56, 64);
VOSTRANE_AT(param_entry, lower_limit, 64, 72);
VOSTRANE_AT(param_entry, has_upper_limit, 104, 112);
VOSTRANE_AT(param_entry, upper_limit, 112, 120);
VOSTRANE_AT(param_entry, is_array, 152, 160);
VOSTRANE_AT(param_entry, null_allowed, 180, 188);

VOSTRANE_SIZE(inst_var_entry, 16, 24);
VOSTRANE_AT(inst_var_entry, data_type, 8, 16);
VOSTRANE_AT(inst_var_entry, is_array, 12, 20);

VOSTRANE_SIZE(keyword_entry, 16, 24);
VOSTRANE_AT(keyword_entry, id, 4, 8);
VOSTRANE_AT(keyword_entry, flags, 8, 12);
VOSTRANE_AT(keyword_entry, description, 12, 16);

VOSTRANE_AT(call_record, init, 0, 0);
VOSTRANE_AT(call_record, anal_type, 4, 4);
VOSTRANE_AT(call_record, anal_init, 8, 8);
VOSTRANE_AT(call_record, call_type, 12, 12);
VOSTRANE_AT(call_record, time, 16, 16);
VOSTRANE_AT(call_record, frequency, 24, 24);
VOSTRANE_AT(call_record, temperature, 32, 32);
VOSTRANE_AT(call_record, t, 40, 40);
VOSTRANE_AT(call_record, t[1], 48, 48);
VOSTRANE_AT(call_record, num_conn, 104, 104);
VOSTRANE_AT(call_record, conn, 108, 112);
VOSTRANE_AT(call_record, num_param, 112, 120);
VOSTRANE_AT(call_record, param, 116, 128);
VOSTRANE_AT(call_record, num_inst_var, 120, 136);
VOSTRANE_AT(call_record, inst_var, 124, 144);
VOSTRANE_AT(call_record, callback, 128, 152);

VOSTRANE_AT(conn_data, port, 24, 32);

VOSTRANE_SIZE(value_cell, 16, 16);
VOSTRANE_AT(port_data, type, 0, 0);
VOSTRANE_AT(port_data, is_null, 20, 40);
VOSTRANE_AT(port_data, input, 24, 48);
VOSTRANE_AT(port_data, output, 40, 64);
VOSTRANE_AT(port_data, partial, 56, 80);
VOSTRANE_AT(port_data, ac_gain, 60, 88);
VOSTRANE_AT(port_data, old_input, 64, 96);
VOSTRANE_AT(port_data, invert, 68, 100);
VOSTRANE_AT(port_data, changed, 72, 104);
VOSTRANE_AT(port_data, load, 80, 112);
VOSTRANE_AT(port_data, total_load, 88, 120);
VOSTRANE_AT(port_data, delay, 96, 128);

VOSTRANE_AT(param_data, is_null, 0, 0);
VOSTRANE_AT(param_data, size, 4, 4);
VOSTRANE_AT(param_data, element, 8, 8);
VOSTRANE_AT(inst_var_data, size, 0, 0);
VOSTRANE_AT(inst_var_data, element, 4, 8);
VOSTRANE_AT(digital_state, state, 0, 0);
VOSTRANE_AT(digital_state, strength, 4, 4);

VOSTRANE_SIZE(complex_value, 16, 16);

#undef VOSTRANE_AT
#undef VOSTRANE_SIZE

}  // namespace vostrane::host
