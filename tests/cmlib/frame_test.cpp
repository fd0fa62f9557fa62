// SPDX-License-Identifier: BSD-3-Clause
// The library's outer face as a host reads it: exports, device table,
// descriptor records byte for byte in the layout of the host the tests run
// under, and the forwarding to the host's table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "forward.h"
#include "host.h"
#include "library.h"
#include "test_host.h"

namespace {

using namespace vostrane;
using test::test_host;

// Copies the bytes out with memcpy, so neither alignment nor the declared type at that place
// matters. T must be trivially copyable, and nothing checks the range: base + offset + sizeof(T)
// has to stay inside the object.
template <typename T>
T read(const void* base, std::size_t offset)
{
    T v;
    std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
    return v;
}

// Each host's layout as measured on the host itself, byte offsets written out
// here rather than taken from our declarations.
struct measured_layout {
    // Compared as a whole with test::release_of, so "41" and "41-noosdi" are separate rows.
    const char* release;
    // In bytes. Entry point k lies at entry + k * word, and the tests below count k from 0. The
    // rows hold 17 words here (68 / 4, 136 / 8) or 18 (144 / 8).
    std::size_t entry;         // first entry-point slot (instance parameters)
    std::size_t sizes;         // instance-size pointer; the model-size one follows
    // Where present, 400 comes right after the two size pointers: 384 + 2 * 8.
    std::size_t klu;           // the three matrix-binding slots, 0 for none
    std::size_t param_stride;  // bytes a parameter entry
    bool compact;              // 112-byte entries with an array of defaults
    // Indexes into the host's function table, not byte offsets.
    int complex_add, tmalloc;  // core slots
    int noise;                 // core slot of the noise analysis of code models, -1 for none
};
// Pointer size of the build, 4 or 8. Offsets written as multiples of it hold for the 32-bit host
// and the 64-bit ones alike.
constexpr std::size_t word = sizeof(void*);
const measured_layout layouts[] = {
    {"32-bit", 68, 180, 0, 184, false, 39, 46, -1},
    {"34", 136, 376, 0, 192, false, 39, 52, -1},
    {"39.3", 136, 376, 0, 192, false, 41, 54, -1},
    {"41", 144, 384, 0, 192, false, 43, 56, -1},
    {"41-noosdi", 136, 376, 0, 192, false, 43, 56, -1},
    {"42", 144, 384, 400, 192, false, 44, 57, -1},
    {"44.2", 144, 384, 400, 112, true, 44, 57, -1},
    {"45.2", 144, 384, 400, 112, true, 45, 58, -1},
    {"46", 144, 384, 400, 112, true, 45, 58, -1},
    {"47", 144, 384, 400, 112, true, 45, 58, 65},
};
// Picks the row of the host the tests run under. A release without a row throws, so a newly added
// host fails loudly instead of being checked against another one's offsets.
const measured_layout& layout()
{
    const std::string r = test::release_of(test::chosen_host());
    for (const measured_layout& l : layouts)
        if (r == l.release) return l;
    throw std::logic_error("no measured layout for " + r);
}

// Runs without a test_host: these functions must answer before any table is bound. Calling each
// twice and comparing addresses shows that a pointer a host keeps stays the same at the next call.
TEST(Exports, InformationFunctionsReturnTheirStorage)
{
    EXPECT_EQ(CMsysvers(), CMsysvers());
    EXPECT_EQ(*CMsysvers(), 2);
    EXPECT_EQ(CMdevs(), CMdevs());
    EXPECT_EQ(*CMdevNum(), 11);
    EXPECT_EQ(*CMudnNum(), 0);
    // The list of node types is empty, yet its pointer must not be null.
    EXPECT_NE(CMudns(), nullptr);
    EXPECT_EQ(CMgetCoreItfPtr(), CMgetCoreItfPtr());
    EXPECT_EQ(CMtitle(), CMtitle());
    EXPECT_STREQ(CMtitle(), "vostrane.cm");
    EXPECT_STREQ(CMversion(), VOSTRANE_VERSION);
    EXPECT_STREQ(CMdate(), "Oct 30 2017");
    EXPECT_STREQ(CMdescription(), "XSpice extended models");
    EXPECT_NE(std::string(CMauthor()), "");
    EXPECT_NE(std::string(CMcopyright()), "");
}

// The host binds its table when constructed and unbinds it when destroyed, hence the inner block.
// The first check relies on no earlier test leaving a table bound, which is why each test keeps
// its test_host local.
TEST(Exports, CoreTableIsBoundThroughTheExportedPointer)
{
    EXPECT_EQ(*CMgetCoreItfPtr(), nullptr);  // nothing bound outside a host
    {
        test_host h;
        EXPECT_EQ(*CMgetCoreItfPtr(), h.table.data());
        EXPECT_EQ(coreitf, h.table.data());
    }
    EXPECT_EQ(coreitf, nullptr);
}

// Expected counts for one model. params leaves out the noise switch, which the test adds on hosts
// that have it; statics is the number of static variables.
struct model_counts {
    const char* name;
    const char* description;
    int conns, params, statics;
};

// The order is part of the check, since entry i is compared with CMdevs()[i]. It is not
// alphabetical throughout: vsource_file stands before vscope_step. A new model needs a row here
// and the literal 11 raised in the tests that use it.
const model_counts device_table[] = {
    {"dscope_step", "digital scope by time step to spice3 raw file", 1, 3, 2},
    {"dscope_trig", "digital scope by digital trigger to spice3 raw file", 2, 3, 1},
    {"inoise_flk", "flicker-noise transient current source", 2, 3, 0},
    {"inoise_thn", "thermal-noise (normal distribution) transient current source", 2, 3, 0},
    {"inoise_thu", "thermal-noise (uniform distribution) transient current source", 2, 3, 0},
    {"quant2lsh", "2-level quantizer with s/h", 3, 5, 0},
    {"vsource_file", "voltage source from spice3 raw file", 1, 1, 4},
    {"vscope_step", "voltage scope by time step to spice3 raw file", 1, 4, 2},
    {"vscope_trig", "voltage scope by digital trigger to spice3 raw file", 2, 3, 1},
    {"zinteg2lim", "z-domain integrator with limited output", 3, 4, 0},
    {"zinteg2sc", "z-domain sc integrator", 3, 8, 0},
};

TEST(DeviceTable, ListsTheElevenModelsInOrderWithTheirCounts)
{
    test_host h;
    descriptor_record** devs = CMdevs();
    // ASSERT rather than EXPECT, because the loop indexes both tables up to 11 and must not run
    // with a shorter device list.
    ASSERT_EQ(*CMdevNum(), 11);
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(device_table[i].name);
        const auto& d = *reinterpret_cast<const host::descriptor_head*>(devs[i]);
        EXPECT_STREQ(d.name, device_table[i].name);
        EXPECT_STREQ(d.description, device_table[i].description);
        EXPECT_EQ(d.num_conn, device_table[i].conns);
        // The noise sources' switch of small-signal noise, where the host
        // has it.
        const bool noise = layout().noise >= 0 && std::string(d.name).starts_with("inoise_");
        // For example inoise_flk has 3 parameters on host 46 and 3 + 1 = 4 on host 47, where
        // layout().noise is 65.
        const int params = device_table[i].params + (noise ? 1 : 0);
        EXPECT_EQ(d.num_param, params);
        EXPECT_EQ(d.num_inst_var, device_table[i].statics);
        // These counts are reached through pointers, while num_param and num_inst_var are plain
        // ints in the record. Both forms must agree.
        EXPECT_EQ(*d.num_model_parms, params);
        EXPECT_EQ(*d.num_instance_parms, device_table[i].statics);
        EXPECT_EQ(*d.terms, 0);
        EXPECT_EQ(*d.num_names, 0);
        EXPECT_EQ(d.term_names, nullptr);
        EXPECT_EQ(d.flags, 0);
        EXPECT_NE(d.model, nullptr);
        // Without static variables both tables are null, but the pointer to their count still has
        // to lead to a valid 0, as checked above.
        if (device_table[i].statics == 0) {
            EXPECT_EQ(d.instance_parms, nullptr);
            EXPECT_EQ(d.inst_var, nullptr);
        }
        // The sizes of the host's records: on ngspice the host's own ints,
        // which it stored while loading the library.
        const std::size_t sizes = layout().sizes;
        EXPECT_EQ(*read<const int*>(devs[i], sizes), h.instance_size);
        EXPECT_EQ(*read<const int*>(devs[i], sizes + word), h.model_size);
        // On ngspice the addresses must match as well, so the descriptor sees the host's own ints
        // and not a copy that happens to hold equal values. For the 32-bit host just the values
        // are compared.
        if (!host::xspice32) {
            EXPECT_EQ(read<const int*>(devs[i], sizes), &h.instance_size);
            EXPECT_EQ(read<const int*>(devs[i], sizes + word), &h.model_size);
        }
    }
    EXPECT_STREQ(reinterpret_cast<const host::descriptor_head*>(devs[6])->name, "vsource_file");
    EXPECT_STREQ(reinterpret_cast<const host::descriptor_head*>(devs[7])->name, "vscope_step");
}

TEST(Descriptor, RawBytesAtTheHostsOffsets)
{
    test_host h;
    const measured_layout& l = layout();
    const host::descriptor_head& d = test_host::model("inoise_flk");
    // Words 5, 6, 14 and 15 lie ahead of the first entry point in every row of layouts, so these
    // offsets need no per-host value.
    EXPECT_EQ(read<const void*>(&d, 6 * word), nullptr);        // no instance keyword table
    EXPECT_EQ(read<int>(&d, 14 * word), 0);                     // no static variables
    EXPECT_EQ(read<const void*>(&d, 15 * word), nullptr);
    EXPECT_EQ(*read<const int*>(&d, 5 * word), 0);              // ... and a valid count of 0
    for (const char* name : {"inoise_flk", "vscope_step", "zinteg2sc"}) {
        SCOPED_TRACE(name);
        const host::descriptor_head& r = test_host::model(name);
        // Slots 0 and 5 must be empty. The filled ones are compared by address with the library's
        // exported functions, so a slot shifted by one word shows up here.
        EXPECT_EQ(read<const void*>(&r, l.entry), nullptr);
        EXPECT_EQ(read<const void*>(&r, l.entry + 1 * word), reinterpret_cast<const void*>(&MIFmParam));
        EXPECT_EQ(read<const void*>(&r, l.entry + 2 * word), reinterpret_cast<const void*>(&MIFload));
        EXPECT_EQ(read<const void*>(&r, l.entry + 5 * word), nullptr);
        // The same function as in slot 2, which is why the count below comes to one more than the
        // number of distinct functions.
        EXPECT_EQ(read<const void*>(&r, l.entry + 9 * word), reinterpret_cast<const void*>(&MIFload));
        EXPECT_EQ(read<const void*>(&r, l.entry + 11 * word), reinterpret_cast<const void*>(&MIFdestroy));
        EXPECT_EQ(read<const void*>(&r, l.entry + 13 * word), reinterpret_cast<const void*>(&MIFdelete));
        EXPECT_EQ(read<const void*>(&r, l.entry + 18 * word), reinterpret_cast<const void*>(&MIFconvTest));
        // On the hosts with matrix bindings the entry points start at word 18 (144 / 8), so word
        // 17 is the one just in front of them.
        if (l.klu) {
            EXPECT_EQ(read<const void*>(&r, 17 * word), nullptr);  // the OSDI registry slot
        }
    }
    // Exactly eleven non-zero entry points, MIFload twice; the slots between
    // them and the sizes are 0.
    const host::descriptor_head& r = test_host::model("zinteg2sc");
    // Counts filled slots, so MIFload counts twice and eleven functions give 12. The range is 30
    // slots on 64-bit hosts, (376 - 136) / 8, and 28 on the 32-bit one, (180 - 68) / 4. An inoise_
    // model would not do as the example: on a host with noise its slot 26 is filled too.
    int set = 0;
    for (std::size_t off = l.entry; off < l.sizes; off += word) set += read<const void*>(&r, off) != nullptr;
    EXPECT_EQ(set, 12);
    if (l.klu) {
        for (std::size_t k = 0; k < 3; ++k) EXPECT_NE(read<const void*>(&r, l.klu + k * word), nullptr);
        // Non-null alone would also pass with one function entered twice. What each slot calls is
        // tested in MatrixBindingsReachTheHostsKluSlots.
        EXPECT_NE(read<const void*>(&r, l.klu), read<const void*>(&r, l.klu + word));
    }
}

// Reads the parameter entries as raw bytes, because the two layouts place the same facts at
// different offsets. An entry starts with two text pointers and the type in both, so names and
// types are checked before the branch.
TEST(Descriptor, ParameterValuesStandInTheSlotOfTheirType)
{
    test_host h;
    const measured_layout& l = layout();
    const host::descriptor_head& ds = test_host::model("dscope_step");
    const auto* p = static_cast<const unsigned char*>(ds.param);
    const unsigned char* tstep = p;
    // Parameter k starts k strides after the first; dscope_step has tstep, nsamp and fname in that
    // order.
    const unsigned char* nsamp = p + l.param_stride;
    const unsigned char* fname = p + 2 * l.param_stride;
    EXPECT_STREQ(read<const char*>(tstep, 0), "tstep");
    EXPECT_STREQ(read<const char*>(fname, 0), "fname");
    EXPECT_EQ(read<int>(tstep, 2 * word), host::type_real);
    EXPECT_EQ(read<int>(nsamp, 2 * word), host::type_integer);
    EXPECT_EQ(read<int>(fname, 2 * word), host::type_string);
    const host::descriptor_head& thn = test_host::model("inoise_thn");
    const unsigned char* seed = static_cast<const unsigned char*>(thn.param) + 2 * l.param_stride;
    EXPECT_STREQ(read<const char*>(seed, 0), "seed");
    if (!l.compact) {
        // Values in 40-byte records with a slot per type, after a default flag.
        const std::size_t value = 2 * word + 8;
        // value is 16 on the 32-bit host and 24 on the 64-bit ones. That difference of 8, from the
        // two leading pointers, is also the difference between the strides 184 and 192. Inside a
        // 40-byte record the integer is at +4, the real at +8 and the string at +32.
        EXPECT_EQ(read<int>(tstep, 2 * word + 4), 1);               // a default
        EXPECT_EQ(read<double>(tstep, value + 8), 1e-9);
        EXPECT_EQ(read<int>(tstep, value + 40), 1);                 // lower limit applies
        // The limit's flag at value + 40 takes 8 bytes with its padding, so the lower limit's
        // record begins at value + 48 and its real slot 8 further. The upper limit repeats this
        // from value + 88.
        EXPECT_EQ(read<double>(tstep, value + 48 + 8), 1e-12);
        EXPECT_EQ(read<int>(tstep, value + 88), 1);                 // an upper limit: finite
        EXPECT_EQ(read<double>(tstep, value + 96 + 8), 1e30);
        EXPECT_EQ(read<int>(nsamp, value + 88), 0);                 // no upper limit
        EXPECT_EQ(read<int>(nsamp, value + 4), 1);                  // nsamp's default, an integer
        EXPECT_STREQ(read<const char*>(fname, value + 32), "tran.raw");
        EXPECT_EQ(read<int>(seed, value + 96 + 4), 65535);          // the seed's upper limit
        // A value written into the wrong type's slot would be read by a host that looks there, so
        // the neighbouring slots have to be 0.
        EXPECT_EQ(read<int>(tstep, value + 4), 0);                  // nothing outside the slot of its type
        EXPECT_EQ(read<const void*>(tstep, value + 32), nullptr);
        EXPECT_EQ(read<int>(tstep, l.param_stride - 4), 0);         // the netlist may not omit it there
    } else {
        // One default each, in an array of 16-byte values; null allowed.
        EXPECT_EQ(read<int>(tstep, 20), 1);
        // Offset 24 holds a pointer to the defaults, not the value, hence the nested read. Literal
        // offsets are enough in this branch, since the compact rows all belong to 64-bit hosts.
        EXPECT_EQ(read<double>(read<const void*>(tstep, 24), 0), 1e-9);
        EXPECT_EQ(read<int>(read<const void*>(nsamp, 24), 0), 1);
        EXPECT_STREQ(read<const char*>(read<const void*>(fname, 24), 0), "tran.raw");
        EXPECT_EQ(read<int>(tstep, 32), 1);
        EXPECT_EQ(read<double>(tstep, 40), 1e-12);
        EXPECT_EQ(read<int>(tstep, 56), 1);
        EXPECT_EQ(read<double>(tstep, 64), 1e30);
        EXPECT_EQ(read<int>(nsamp, 56), 0);
        EXPECT_EQ(read<int>(seed, 56), 1);
        // The integer limit stands at the same offset 64 as the real one of tstep: here a value
        // has one place whatever its type, unlike the older records with a slot per type.
        EXPECT_EQ(read<int>(seed, 64), 65535);
        // 108 is the last int of the 112-byte entry, the same place as stride - 4 in the other
        // layout, but here it must be 1 for each parameter.
        for (int i = 0; i < ds.num_param; ++i) EXPECT_EQ(read<int>(p + i * l.param_stride, 108), 1);
    }
}

TEST(Descriptor, KeywordTablesFollowTheParametersAndStatics)
{
    test_host h;
    const host::descriptor_head& z = test_host::model("zinteg2sc");
    for (int i = 0; i < z.num_param; ++i) {
        const host::keyword_entry& k = z.model_parms[i];
        // EXPECT_EQ on two char pointers compares addresses, not text.
        EXPECT_EQ(k.keyword, h.param(z, i).name);  // the same text object
        EXPECT_EQ(k.description, h.param(z, i).description);
        EXPECT_EQ(k.id, i);
        // Parameters carry 0x3000 and static variables 0x1000. The low part follows the type in
        // both tables, for example 0x20 for a string and 4 for a real.
        EXPECT_EQ(k.flags, std::string(k.keyword) == "pos_edge" ? 0x3002 : 0x3004) << k.keyword;
    }
    const host::descriptor_head& v = test_host::model("vsource_file");
    EXPECT_EQ(v.model_parms[0].flags, 0x3020);
    ASSERT_EQ(*v.num_instance_parms, 4);
    for (int i = 0; i < 4; ++i) {
        const host::keyword_entry& k = v.instance_parms[i];
        // Ids run on from the parameters to the statics, so one id stands for one thing in a
        // model. vsource_file's single parameter has id 0 and its statics 1 to 4; vscope_step's
        // four parameters have 0 to 3, so its statics start at 4.
        EXPECT_EQ(k.id, i + 1);
        // Shown as what they are: the file's name, then times and voltages.
        EXPECT_EQ(k.flags, i == 0 ? 0x1020 : 0x1004) << k.keyword;
        EXPECT_EQ(k.keyword, v.inst_var[i].name);
        EXPECT_EQ(v.inst_var[i].data_type, i == 0 ? host::type_string : host::type_real);
        EXPECT_EQ(v.inst_var[i].is_array, 0);
    }
    const host::descriptor_head& s = test_host::model("vscope_step");  // after its four parameters
    EXPECT_EQ(s.instance_parms[0].id, 4);
    EXPECT_EQ(s.instance_parms[1].id, 5);
    EXPECT_EQ(s.instance_parms[0].flags, 0x1004);  // ncount, a real
    EXPECT_EQ(test_host::model("dscope_trig").instance_parms[0].id, 3);
}

// One sample for each mix of direction and port type in use. The numeric code and its text are
// stored separately, in the default and in the list of allowed types, and all of them must agree.
TEST(Descriptor, EachConnectionAllowsExactlyItsDefaultType)
{
    test_host h;
    struct expect_port {
        const char* model;
        int index;
        const char* name;
        int direction, code;
        const char* text;
    };
    const expect_port ports[] = {
        {"vscope_step", 0, "inp", host::dir_in, host::port_vd, "vd"},
        {"vsource_file", 0, "out", host::dir_out, host::port_vd, "vd"},
        {"inoise_thu", 1, "t_minus", host::dir_out, host::port_i, "i"},
        {"quant2lsh", 0, "inp", host::dir_in, host::port_v, "v"},
        {"quant2lsh", 2, "out", host::dir_out, host::port_d, "d"},
        {"dscope_trig", 1, "strb", host::dir_in, host::port_d, "d"},
    };
    for (const expect_port& e : ports) {
        SCOPED_TRACE(std::string(e.model) + "." + e.name);
        const host::conn_entry& c = test_host::model(e.model).conn[e.index];
        EXPECT_STREQ(c.name, e.name);
        EXPECT_EQ(c.direction, e.direction);
        EXPECT_EQ(c.default_port_type, e.code);
        EXPECT_STREQ(c.default_type_text, e.text);
        EXPECT_EQ(c.num_allowed_types, 1);
        EXPECT_EQ(c.allowed_types[0], e.code);
        // Again an address comparison: the list of allowed types refers to the very text of the
        // default.
        EXPECT_EQ(c.allowed_type_texts[0], c.default_type_text);
        // The four flags are not negative, so a sum of 0 means that each one is 0.
        EXPECT_EQ(c.is_array + c.has_lower_bound + c.has_upper_bound + c.null_allowed, 0);
    }
}

// ---- forwarding ----

struct recorded {
    // -1 is no valid slot, so it marks that nothing has been recorded since the last reset.
    int slot = -1;
    std::vector<double> args;
};
// The recorders are plain functions called through the host table and can't carry state of their
// own, so they share this one record. Each call overwrites it; read it before the next call.
recorded last;

// A word argument as the callee sees it; ints fill only the low 32 bits.
double word_value(void* w) { return double(std::uint32_t(reinterpret_cast<std::uintptr_t>(w))); }

// One instance for each slot, so every slot gets its own address and notes its own number. The
// result 100 + S tells the slot a second time and shows that the forwarder passes the return value
// on. Tests should compare just the arguments the forwarder was given.
template <int S>
int record_words(void* a, void* b, void* c, void* d, void* e)
{
    last = {S, {word_value(a), word_value(b), word_value(c), word_value(d), word_value(e)}};
    return 100 + S;
}

// The slot differs between hosts (39 to 45 in layouts), so the test sets it at run time before
// installing the recorder.
int complex_add_slot = -1;
host::complex_value complex_add(host::complex_value x, host::complex_value y)
{
    // The extra 0.5 below marks the recorder's answer: {1, 2} + {3, 4} gives a real part of 4.5,
    // where plain addition gives 4.
    last = {complex_add_slot, {x.real, x.imag, y.real, y.imag}};
    return {x.real + y.real + 0.5, x.imag + y.imag};
}
// Takes a double, which is not passed like a word argument, so record_words could not receive it.
int perm_bkpt(double t)
{
    last = {host::slot::cm_analog_set_perm_bkpt, {t}};
    return 7;
}
int tmalloc_slot = -1;
// Its address is what the allocating recorders return, so a test can tell that the pointer came
// back through the forwarder unchanged.
alignas(8) char block[16];
#if defined(VOSTRANE_HOST_XSPICE32)
// The two host families differ in signature: on the 32-bit one cm_analog_alloc returns the memory
// and tmalloc takes five words, on ngspice cm_analog_alloc returns nothing and tmalloc takes one
// size.
void* alloc(int tag, int bytes)
{
    last = {host::slot::cm_analog_alloc, {double(tag), double(bytes)}};
    return block;
}
void* tmalloc(std::uintptr_t a, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t)
{
    last = {tmalloc_slot, {double(a)}};
    return block;
}
#else
void alloc(int tag, int bytes) { last = {host::slot::cm_analog_alloc, {double(tag), double(bytes)}}; }
void* tmalloc(std::size_t n)
{
    last = {tmalloc_slot, {double(n)}};
    return block;
}
#endif

// The fold expression writes record_words<0>, record_words<1> and so on into the slots of the same
// number. The table must have at least as many entries as the sequence.
template <int... S>
void fill_words(std::vector<host::core_slot>& t, std::integer_sequence<int, S...>)
{
    ((t[S] = reinterpret_cast<host::core_slot>(&record_words<S>)), ...);
}

TEST(Forwarding, EachFunctionCallsItsSlotWithItsArguments)
{
    test_host h;
    // The host's own table, with recorders in the slots under test.
    std::vector<host::core_slot> table = h.table;
    // Slots 0 to 17 get word recorders first. The typed recorders are put in afterwards, so they
    // stay in place wherever their slots lie.
    fill_words(table, std::make_integer_sequence<int, 18>{});
    complex_add_slot = layout().complex_add;
    tmalloc_slot = layout().tmalloc;
    table[complex_add_slot] = reinterpret_cast<host::core_slot>(&complex_add);
    table[tmalloc_slot] = reinterpret_cast<host::core_slot>(&tmalloc);
    table[host::slot::cm_analog_set_perm_bkpt] = reinterpret_cast<host::core_slot>(&perm_bkpt);
    table[host::slot::cm_analog_alloc] = reinterpret_cast<host::core_slot>(&alloc);
    // From here the library calls into this local copy, which must therefore live until coreitf is
    // set back at the end of the test.
    coreitf = table.data();

    // A recognisable value, not an address to follow: the recorders note it and do not read
    // through it. It fits in the 32 bits that word_value keeps.
    auto* p = reinterpret_cast<void*>(std::uintptr_t(0x1234));
    // 105 is 100 plus slot 5; likewise 107 and 106 below come from slots 7 and 6.
    EXPECT_EQ(MIFload(p, nullptr), 105);
    EXPECT_EQ(last.slot, host::slot::MIFload);
    EXPECT_EQ(last.args[0], 0x1234);
    EXPECT_EQ(MIFask(nullptr, p, 3, nullptr, p), 107);
    EXPECT_EQ(last.slot, host::slot::MIFask);
    EXPECT_EQ(last.args[2], 3);
    EXPECT_EQ(last.args[4], 0x1234);
    EXPECT_EQ(MIFmParam(9, nullptr, p), 106);
    EXPECT_EQ(last.args[0], 9);

    // Both descriptor slots of MIFload reach slot 5.
    const host::descriptor_head& d = test_host::model("vscope_step");
    // Calls through the pointers stored in the descriptor, the way a host does, instead of through
    // the exported name.
    auto load = read<host::mif_model_ckt_fn>(&d, layout().entry + 2 * word);
    auto ac_load = read<host::mif_model_ckt_fn>(&d, layout().entry + 9 * word);
    EXPECT_EQ(load(p, nullptr), 105);
    // Cleared so that the slot checked next must come from the second call; the first one left the
    // same number 5 behind.
    last = {};
    EXPECT_EQ(ac_load(p, nullptr), 105);
    EXPECT_EQ(last.slot, host::slot::MIFload);

    // The complex and allocation functions take the host's own slots.
    host::complex_value r = cm_complex_add({1, 2}, {3, 4});
    EXPECT_EQ(last.slot, complex_add_slot);
    EXPECT_EQ(last.args, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(r.real, 4.5);
    EXPECT_EQ(r.imag, 6.0);
#if defined(VOSTRANE_HOST_XSPICE32)
    EXPECT_EQ(tmalloc_internal(24, 0, 0, 0, 0), static_cast<void*>(block));
#else
    EXPECT_EQ(tmalloc_internal(24), static_cast<void*>(block));
#endif
    EXPECT_EQ(last.slot, tmalloc_slot);
    EXPECT_EQ(last.args, std::vector<double>{24});

    EXPECT_EQ(cm_analog_set_perm_bkpt(2.5e-9), 7);
    EXPECT_EQ(last.args, std::vector<double>{2.5e-9});
#if defined(VOSTRANE_HOST_XSPICE32)
    EXPECT_EQ(cm_analog_alloc(4, 8), static_cast<void*>(block));
#else
    cm_analog_alloc(4, 8);
#endif
    EXPECT_EQ(last.slot, host::slot::cm_analog_alloc);
    EXPECT_EQ(last.args, (std::vector<double>{4, 8}));

    // The table is read afresh at every call.
    std::vector<host::core_slot> other = h.table;
    // The recorder of slot 17 in MIFload's place answers 117. A forwarder that had kept the
    // earlier function pointer would still return 105.
    other[host::slot::MIFload] = reinterpret_cast<host::core_slot>(&record_words<17>);
    coreitf = other.data();
    EXPECT_EQ(MIFload(p, p), 117);
    // Back to the host's table before the two local ones are destroyed.
    coreitf = h.table.data();
}

// ngspice 47 calls a model in its noise analysis when its descriptor has the
// noise entry point and a parameter noise_programmatic: the noise sources
// have both there, and no other model or host sees either.
TEST(Descriptor, NoiseEntryAndSwitchOnlyForTheNoiseSourcesOnTheHostWithNoise)
{
    test_host h;
    const measured_layout& l = layout();
    // Slot 26 lies between the first entry point and the sizes in every layout, for example 144 +
    // 26 * 8 = 352, below 384. So it can be read on hosts without noise too, where it has to be
    // null.
    const std::size_t noise_entry = l.entry + 26 * word;
    descriptor_record** devs = CMdevs();
    for (int i = 0; i < 11; ++i) {
        const auto& d = *reinterpret_cast<const host::descriptor_head*>(devs[i]);
        SCOPED_TRACE(d.name);
        const bool noise = l.noise >= 0 && std::string(d.name).starts_with("inoise_");
        const auto entry = read<host::mif_noise_fn>(&d, noise_entry);
        if (!noise) {
            EXPECT_EQ(entry, nullptr);
            for (int k = 0; k < d.num_param; ++k) EXPECT_STRNE(h.param(d, k).name, "noise_programmatic");
            continue;
        }
        ASSERT_NE(entry, nullptr);
        // Starts at 0, so the value checked after the call must have been written through the
        // pointer handed to the entry point.
        double density = 0;
        EXPECT_EQ(entry(2, 1, nullptr, nullptr, nullptr, &density), 47);  // slot 65, its arguments
        EXPECT_EQ(density, 2001.0);
        // The switch after the three parameters: a boolean, on, that the
        // netlist may omit, its keyword's id following theirs.
        ASSERT_EQ(d.num_param, 4);
        // Index 3 follows the three parameters of an inoise_ model; the ASSERT on the count above
        // keeps this access in range.
        const test::param_info p = h.param(d, 3);
        EXPECT_STREQ(p.name, "noise_programmatic");
        EXPECT_EQ(p.data_type, 0);
        EXPECT_EQ(p.default_value.ivalue, 1);
        EXPECT_TRUE(p.null_allowed);
        EXPECT_FALSE(p.has_lower_limit || p.has_upper_limit);
        EXPECT_EQ(d.model_parms[3].keyword, p.name);
        EXPECT_EQ(d.model_parms[3].id, 3);
        EXPECT_EQ(d.model_parms[3].flags, 0x3001);
    }
}

// The test host answers 40, 41 and 42 from its three slots, so two bindings in exchanged order
// would be noticed.
TEST(Forwarding, MatrixBindingsReachTheHostsKluSlots)
{
    test_host h;
    const measured_layout& l = layout();
    // Must come before the reads: with klu 0 they would take the start of the descriptor for
    // function pointers.
    if (!l.klu) GTEST_SKIP() << "ngspice " << l.release << " has no KLU bindings";
    const host::descriptor_head& d = test_host::model("zinteg2sc");
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(read<host::mif_model_ckt_fn>(&d, l.klu + k * word)(nullptr, nullptr), 40 + k);
}

// Uses the host's own table without recorders, so the results are real arithmetic and show that
// complex values survive the passage both ways.
TEST(Forwarding, ComplexArithmeticThroughTheHost)
{
    test_host h;
    const host::complex_value q = cm_complex_divide(cm_complex_multiply({1, 2}, {3, -1}), {0, 1});
    EXPECT_DOUBLE_EQ(q.real, 5.0);   // (1+2i)(3-i) = 5+5i; / i = 5-5i
    EXPECT_DOUBLE_EQ(q.imag, -5.0);
    // (1+1i) + (2+3i) = 3+4i, less 0.5 gives 2.5+4i. These numbers are exact in binary, so plain
    // equality is enough.
    const host::complex_value s = cm_complex_subtract(cm_complex_add(cm_complex_set(1, 1), {2, 3}), {0.5, 0});
    EXPECT_EQ(s.real, 2.5);
    EXPECT_EQ(s.imag, 4.0);
}

}  // namespace
