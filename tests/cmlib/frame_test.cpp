// The library's outer face as a host reads it: exports, device table,
// descriptor records byte for byte, and the forwarding to the host's table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "forward.h"
#include "host.h"
#include "test_host.h"

extern "C" {
int* CMsysvers();
char* CMtitle();
char* CMversion();
char* CMdate();
char* CMdescription();
char* CMauthor();
char* CMcopyright();
vostrane::host::descriptor** CMdevs();
int* CMdevNum();
void** CMudns();
int* CMudnNum();
vostrane::host::core_slot** CMgetCoreItfPtr();
}

namespace {

using namespace vostrane;
using test::test_host;

// Offsets that differ between the two hosts: (32-bit, ngspice).
constexpr std::size_t at(std::size_t off32, std::size_t off64) { return host::xspice32 ? off32 : off64; }

template <typename T>
T read(const void* base, std::size_t offset)
{
    T v;
    std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
    return v;
}

TEST(Exports, InformationFunctionsReturnTheirStorage)
{
    EXPECT_EQ(CMsysvers(), CMsysvers());
    EXPECT_EQ(*CMsysvers(), 2);
    EXPECT_EQ(CMdevs(), CMdevs());
    EXPECT_EQ(*CMdevNum(), 11);
    EXPECT_EQ(*CMudnNum(), 0);
    EXPECT_NE(CMudns(), nullptr);
    EXPECT_EQ(CMgetCoreItfPtr(), CMgetCoreItfPtr());
    EXPECT_EQ(CMtitle(), CMtitle());
    EXPECT_STREQ(CMtitle(), "vostrane.cm");
    EXPECT_STREQ(CMversion(), "1.0 $Revision: 200 $");
    EXPECT_STREQ(CMdate(), "Oct 30 2017");
    EXPECT_STREQ(CMdescription(), "XSpice extended models");
    EXPECT_NE(std::string(CMauthor()), "");
    EXPECT_NE(std::string(CMcopyright()), "");
}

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

struct model_counts {
    const char* name;
    const char* description;
    int conns, params, statics;
};

const model_counts device_table[] = {
    {"dscope_step", "digital scope by time step to spice3 raw file", 1, 3, 2},
    {"dscope_trig", "digital scope by digital trigger to spice3 raw file", 2, 3, 1},
    {"inoise_flk", "flicker-noise transient current source", 2, 3, 0},
    {"inoise_thn", "thermal-noise (normal distribution) transient current source", 2, 3, 0},
    {"inoise_thu", "thermal-noise (uniform distribution) transient current source", 2, 3, 0},
    {"quant2lsh", "2-level quantizer with s/h", 3, 5, 0},
    {"vsource_file", "voltage source from spice3 raw file", 1, 1, 4},
    {"vscope_step", "voltage scope by time step to spice3 raw file", 1, 3, 2},
    {"vscope_trig", "voltage scope by digital trigger to spice3 raw file", 2, 3, 1},
    {"zinteg2lim", "z-domain integrator with limited output", 3, 4, 0},
    {"zinteg2sc", "z-domain sc integrator", 3, 8, 0},
};

TEST(DeviceTable, ListsTheElevenModelsInOrderWithTheirCounts)
{
    host::descriptor** devs = CMdevs();
    ASSERT_EQ(*CMdevNum(), 11);
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(device_table[i].name);
        const host::descriptor& d = *devs[i];
        EXPECT_STREQ(d.name, device_table[i].name);
        EXPECT_STREQ(d.description, device_table[i].description);
        EXPECT_EQ(d.num_conn, device_table[i].conns);
        EXPECT_EQ(d.num_param, device_table[i].params);
        EXPECT_EQ(d.num_inst_var, device_table[i].statics);
        EXPECT_EQ(*d.num_model_parms, device_table[i].params);
        EXPECT_EQ(*d.num_instance_parms, device_table[i].statics);
        EXPECT_EQ(*d.terms, 0);
        EXPECT_EQ(*d.num_names, 0);
        EXPECT_EQ(d.term_names, nullptr);
        EXPECT_EQ(d.flags, 0);
        EXPECT_EQ(*d.sizeof_instance, host::instance_size);
        EXPECT_EQ(*d.sizeof_model, host::model_size);
        EXPECT_NE(d.model, nullptr);
        if (device_table[i].statics == 0) {
            EXPECT_EQ(d.instance_parms, nullptr);
            EXPECT_EQ(d.inst_var, nullptr);
        }
    }
    EXPECT_STREQ(devs[6]->name, "vsource_file");
    EXPECT_STREQ(devs[7]->name, "vscope_step");
}

TEST(Descriptor, RawBytesAtTheHostsOffsets)
{
    const host::descriptor& d = test_host::model("inoise_flk");
    EXPECT_EQ(read<const void*>(&d, at(24, 48)), nullptr);       // no instance keyword table
    EXPECT_EQ(read<int>(&d, at(56, 112)), 0);                    // no static variables
    EXPECT_EQ(read<const void*>(&d, at(60, 120)), nullptr);
    EXPECT_EQ(*read<const int*>(&d, at(20, 40)), 0);             // ... and a valid count of 0
    for (const char* name : {"inoise_flk", "vscope_step", "zinteg2sc"}) {
        const host::descriptor& r = test_host::model(name);
        EXPECT_EQ(read<const void*>(&r, at(76, 152)), reinterpret_cast<const void*>(&MIFload));
        EXPECT_EQ(read<const void*>(&r, at(104, 208)), reinterpret_cast<const void*>(&MIFload));
        EXPECT_EQ(read<const void*>(&r, at(72, 144)), reinterpret_cast<const void*>(&MIFmParam));
        EXPECT_EQ(read<const void*>(&r, at(88, 176)), nullptr);
        EXPECT_EQ(read<const void*>(&r, at(68, 136)), nullptr);
        EXPECT_EQ(read<const void*>(&r, at(112, 224)), reinterpret_cast<const void*>(&MIFdestroy));
        EXPECT_EQ(read<const void*>(&r, at(120, 240)), reinterpret_cast<const void*>(&MIFdelete));
        EXPECT_EQ(read<const void*>(&r, at(140, 280)), reinterpret_cast<const void*>(&MIFconvTest));
        EXPECT_EQ(*read<const int*>(&r, at(180, 376)), host::instance_size);
        EXPECT_EQ(*read<const int*>(&r, at(184, 384)), host::model_size);
    }
    // Exactly eleven non-zero entry points, MIFload twice.
    const host::descriptor& r = test_host::model("zinteg2sc");
    int set = 0;
    for (std::size_t off = at(68, 136); off <= at(176, 352); off += sizeof(void*))
        set += read<const void*>(&r, off) != nullptr;
    EXPECT_EQ(set, 12);
}

TEST(Descriptor, ParameterValuesStandInTheSlotOfTheirType)
{
    const host::descriptor& ds = test_host::model("dscope_step");
    const host::param_entry* p = ds.param;
    EXPECT_STREQ(p[0].name, "tstep");
    EXPECT_EQ(read<double>(&p[0], at(24, 32)), 1e-9);  // default
    EXPECT_EQ(read<int>(&p[0], at(56, 64)), 1);        // lower limit applies
    EXPECT_EQ(read<double>(&p[0], at(72, 80)), 1e-12);  // lower limit
    EXPECT_EQ(read<int>(&p[0], at(104, 112)), 0);      // no upper limit
    EXPECT_EQ(read<int>(&p[1], at(20, 28)), 1);        // nsamp default, an integer
    EXPECT_STREQ(read<const char*>(&p[2], at(48, 56)), "tran.raw");
    EXPECT_EQ(p[0].data_type, host::type_real);
    EXPECT_EQ(p[1].data_type, host::type_integer);
    EXPECT_EQ(p[2].data_type, host::type_string);
    for (int i = 0; i < ds.num_param; ++i) EXPECT_EQ(ds.param[i].has_default, 1);

    const host::param_entry& seed = test_host::model("inoise_thn").param[2];
    EXPECT_STREQ(seed.name, "seed");
    EXPECT_EQ(read<int>(&seed, at(116, 124)), 65535);
    EXPECT_EQ(read<int>(&seed, at(68, 76)), 0);

    // Bytes outside the value's own slot stay zero.
    const host::value_record& v = p[0].default_value;
    EXPECT_EQ(v.ivalue, 0);
    EXPECT_EQ(v.svalue, nullptr);
    EXPECT_EQ(p[2].default_value.rvalue, 0.0);
}

TEST(Descriptor, KeywordTablesFollowTheParametersAndStatics)
{
    const host::descriptor& z = test_host::model("zinteg2sc");
    for (int i = 0; i < z.num_param; ++i) {
        const host::keyword_entry& k = z.model_parms[i];
        EXPECT_EQ(k.keyword, z.param[i].name);  // the same text object
        EXPECT_EQ(k.description, z.param[i].description);
        EXPECT_EQ(k.id, i);
        EXPECT_EQ(k.flags, std::string(k.keyword) == "pos_edge" ? 0x3002 : 0x3004) << k.keyword;
    }
    const host::descriptor& v = test_host::model("vsource_file");
    EXPECT_EQ(v.model_parms[0].flags, 0x3020);
    ASSERT_EQ(*v.num_instance_parms, 4);
    for (int i = 0; i < 4; ++i) {
        const host::keyword_entry& k = v.instance_parms[i];
        EXPECT_EQ(k.id, i + 1);
        EXPECT_EQ(k.flags, 0x1020);
        EXPECT_EQ(k.keyword, v.inst_var[i].name);
        EXPECT_EQ(v.inst_var[i].data_type, host::type_string);
        EXPECT_EQ(v.inst_var[i].is_array, 0);
    }
    const host::descriptor& s = test_host::model("vscope_step");
    EXPECT_EQ(s.instance_parms[0].id, 3);
    EXPECT_EQ(s.instance_parms[1].id, 4);
    EXPECT_EQ(test_host::model("dscope_trig").instance_parms[0].id, 3);
}

TEST(Descriptor, EachConnectionAllowsExactlyItsDefaultType)
{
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
        EXPECT_EQ(c.allowed_type_texts[0], c.default_type_text);
        EXPECT_EQ(c.is_array + c.has_lower_bound + c.has_upper_bound + c.null_allowed, 0);
    }
}

// ---- forwarding ----

struct recorded {
    int slot = -1;
    std::vector<double> args;
};
recorded last;

// A word argument as the callee sees it; ints fill only the low 32 bits.
double word(void* w) { return double(std::uint32_t(reinterpret_cast<std::uintptr_t>(w))); }

template <int S>
int record_words(void* a, void* b, void* c, void* d, void* e)
{
    last = {S, {word(a), word(b), word(c), word(d), word(e)}};
    return 100 + S;
}

host::complex_value complex_add(host::complex_value x, host::complex_value y)
{
    last = {host::slot::cm_complex_add, {x.real, x.imag, y.real, y.imag}};
    return {x.real + y.real + 0.5, x.imag + y.imag};
}
int perm_bkpt(double t)
{
    last = {host::slot::cm_analog_set_perm_bkpt, {t}};
    return 7;
}
#if defined(VOSTRANE_HOST_XSPICE32)
alignas(8) char block[16];
void* alloc(int tag, int bytes)
{
    last = {host::slot::cm_analog_alloc, {double(tag), double(bytes)}};
    return block;
}
#else
void alloc(int tag, int bytes) { last = {host::slot::cm_analog_alloc, {double(tag), double(bytes)}}; }
#endif

template <int... S>
void fill_words(std::vector<host::core_slot>& t, std::integer_sequence<int, S...>)
{
    ((t[S] = reinterpret_cast<host::core_slot>(&record_words<S>)), ...);
}

TEST(Forwarding, EachFunctionCallsItsSlotWithItsArguments)
{
    std::vector<host::core_slot> table(host::slot::count, nullptr);  // unused slots stay null
    fill_words(table, std::make_integer_sequence<int, 18>{});
    table[host::slot::cm_complex_add] = reinterpret_cast<host::core_slot>(&complex_add);
    table[host::slot::cm_analog_set_perm_bkpt] = reinterpret_cast<host::core_slot>(&perm_bkpt);
    table[host::slot::cm_analog_alloc] = reinterpret_cast<host::core_slot>(&alloc);
    host::core_slot* saved = coreitf;
    coreitf = table.data();

    auto* p = reinterpret_cast<void*>(std::uintptr_t(0x1234));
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
    const host::descriptor& d = test_host::model("vscope_step");
    EXPECT_EQ(d.entry.load(p, nullptr), 105);
    last = {};
    EXPECT_EQ(d.entry.ac_load(p, nullptr), 105);
    EXPECT_EQ(last.slot, host::slot::MIFload);

    host::complex_value r = cm_complex_add({1, 2}, {3, 4});
    EXPECT_EQ(last.slot, host::slot::cm_complex_add);
    EXPECT_EQ(last.args, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(r.real, 4.5);
    EXPECT_EQ(r.imag, 6.0);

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
    std::vector<host::core_slot> other(host::slot::count, nullptr);
    other[host::slot::MIFload] = reinterpret_cast<host::core_slot>(&record_words<17>);
    coreitf = other.data();
    EXPECT_EQ(MIFload(p, p), 117);
    coreitf = saved;
}

}  // namespace
