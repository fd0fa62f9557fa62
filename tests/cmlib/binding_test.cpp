// SPDX-License-Identifier: BSD-3-Clause
// Finding the host at load: every known release from what it shows, look-
// alikes settled by their core tables before a model sees its record, and a
// clean refusal of a host that fits none or can't be told apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "binding.h"
#include "forward.h"
#include "library.h"
#include "os.h"
#include "test_host.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using namespace vostrane;
using test::load_options;
using test::test_host;

const host::host_profile& known(const std::string& release)
{
    for (const host::host_profile& p : test::known_hosts())
        if (test::release_of(p) == release) return p;
    throw std::invalid_argument(release);
}

bool same_records(const host::host_profile& a, const host::host_profile& b)
{
    return a.descriptors == b.descriptors && std::memcmp(&a.records, &b.records, sizeof a.records) == 0;
}
bool alike(const host::host_profile& a, const host::host_profile& b)
{
    return same_records(a, b) && std::memcmp(&a.slots, &b.slots, sizeof a.slots) == 0;
}

TEST(Binding, TheTestedHostsAreTheKnownOnes)
{
    std::string releases;
    for (const host::host_profile& p : test::known_hosts()) releases += (releases.empty() ? "" : " ") + test::release_of(p);
    EXPECT_EQ(releases, VOSTRANE_TEST_HOSTS);
}

// What the library makes of the host the tests run under, by what it shows.
TEST(Binding, FindsTheHostFromWhatItShows)
{
    const host::host_profile& h = test::chosen_host();
    const std::string release = test::release_of(h);
    struct shown_case {
        load_options shown;
        bool found;  // else refused: releases with other records look the same
    };
    // Without texts and code models only the sizes show: 42, 44.2, 45.2 and
    // 46 look alike and differ in their descriptor records; 34, 39.3 and 41
    // without OSDI share theirs, and their core tables tell them apart.
    const bool sizes_tell =
        release == "34" || release == "39.3" || release == "41" || release == "41-noosdi" || release == "47";
    const shown_case cases[] = {
        {{.texts = true, .host_models = true}, true},
        {{.texts = true, .host_models = false}, true},
        {{.texts = false, .host_models = true}, true},
        {{.texts = false, .host_models = false}, sizes_tell},
    };
    for (const shown_case& c : cases) {
        SCOPED_TRACE(std::string("texts ") + (c.shown.texts ? "shown" : "hidden") + ", code models " +
                     (c.shown.host_models ? "shown" : "hidden"));
        testing::internal::CaptureStderr();
        test_host host(h, c.shown);
        const std::string said = testing::internal::GetCapturedStderr();
        if (!c.found) {
            EXPECT_EQ(binding::bound(), nullptr);
            EXPECT_NE(said.find("can't be told apart here; its models are not defined"), std::string::npos) << said;
            continue;
        }
        EXPECT_EQ(said, "");
        // Confirmed at load where the host's code models show its table,
        // else at the first call of a model or service.
        ASSERT_NE(binding::completed_for(), nullptr);
        EXPECT_EQ(binding::bound() != nullptr, c.shown.host_models);
        EXPECT_EQ(binding::completed_for()->descriptors, h.descriptors);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(binding::confirm());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_NE(binding::bound(), nullptr);
        EXPECT_TRUE(same_records(*binding::bound(), h)) << binding::bound()->name;
        if (c.shown.host_models && c.shown.texts) {
            EXPECT_EQ(binding::bound(), &h);
        }
        // The later core slots: the host's own functions answer.
        const host::complex_value z = cm_complex_add({1, 2}, {3, 4});
        EXPECT_EQ(z.real, 4);
        EXPECT_EQ(z.imag, 6);
        void* p = tmalloc_internal(16);
        ASSERT_NE(p, nullptr);
        tfree_internal(p);
        EXPECT_TRUE(alike(*binding::bound(), h)) << binding::bound()->name;
    }
}

// Hosts that no known release fits, each with the line it is refused with.
struct unknown_case {
    const char* what;
    const char* like;  // the known release it is made from
    void (*change)(host::host_profile&);
    load_options shown;
    const char* line;
};

#if defined(_WIN32)
#define KNOWS "(it knows ngspice 42, 44.2, 45.2, 46 and 47 for Windows)"
#define ANY_OF_FOUR "ngspice 42, 44.2, 45.2 and 46 for Windows"
#else
#define KNOWS "(it knows ngspice 34, 39.3, 41, 41 without OSDI, 42, 44.2, 45.2, 46 and 47)"
#define ANY_OF_FOUR "ngspice 42, 44.2, 45.2 and 46"
#endif
// Whether this build knows the release (a Windows build knows 42 on only).
bool is_known(const std::string& release)
{
    for (const host::host_profile& p : test::known_hosts())
        if (test::release_of(p) == release) return true;
    return false;
}
const unknown_case unknown_hosts[] = {
    {"44.2 built without OSDI", "44.2", [](host::host_profile& p) { p.signs.size_offset = 376; }, {},
     "vostrane.cm: ngspice with device records whose sizes stand at bytes 376/384, 160-byte instances, 112-byte "
     "parameter entries and the texts of 43 to 45 is not a host this library knows " KNOWS
     "; its models are not defined\n"},
    {"a larger instance record", "46", [](host::host_profile& p) { p.signs.instance_size = 168; }, {},
     "vostrane.cm: ngspice with device records whose sizes stand at bytes 384/392, 168-byte instances, 112-byte "
     "parameter entries and the texts of 46 or later is not a host this library knows " KNOWS
     "; its models are not defined\n"},
    {"sizes further on", "47", [](host::host_profile& p) { p.signs.size_offset = 432; }, {.texts = false},
     "vostrane.cm: ngspice with device records whose sizes stand at bytes 432/440, 224-byte instances and 112-byte "
     "parameter entries is not a host this library knows " KNOWS "; its models are not defined\n"},
    {"an unmeasured release between 34 and 39.3", "39.3",
     [](host::host_profile& p) { p.slots = {.complex = 39, .streams = 46, .tmalloc = 53, .bind_csc = -1, .count = 56}; },
     {},
     "vostrane.cm: ngspice with device records whose sizes stand at bytes 376/384, 152-byte instances, 192-byte "
     "parameter entries, the texts of 42 or earlier and a core table with its streams at slot 46 and its allocators "
     "at 49 is not a host this library knows " KNOWS "; its models are not defined\n"},
    {"code models of 44.2 in 42", "42", [](host::host_profile& p) { p.signs.param_stride = 112; }, {},
     "vostrane.cm: ngspice with device records whose sizes stand at bytes 384/392, 160-byte instances, 112-byte "
     "parameter entries and the texts of 42 or earlier is not a host this library knows " KNOWS
     "; its models are not defined\n"},
    {"44.2 showing only its sizes", "44.2", [](host::host_profile&) {}, {.texts = false, .host_models = false},
     "vostrane.cm: ngspice with device records whose sizes stand at bytes 384/392 and 160-byte instances may be any "
     "of " ANY_OF_FOUR ", whose records differ and which can't be told apart here; its models are not "
     "defined\n"},
    {"40's descriptor with 42's instances", "41",
     [](host::host_profile& p) { p.signs.instance_size = 160; }, {},
     "vostrane.cm: ngspice with device records whose sizes stand at bytes 384/392, 160-byte instances, 192-byte "
     "parameter entries, the texts of 42 or earlier and a core table with its streams at slot 49 and its allocators "
     "at 52 is not a host this library knows " KNOWS "; its models are not defined\n"},
};

TEST(Binding, RefusesAHostItDoesNotKnowWithOneLine)
{
    for (const unknown_case& u : unknown_hosts) {
        SCOPED_TRACE(u.what);
        if (!is_known(u.like)) continue;  // made from a release this build doesn't know
        host::host_profile p = known(u.like);
        u.change(p);
        testing::internal::CaptureStderr();
        test_host host(p, u.shown);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), u.line);
        EXPECT_EQ(binding::bound(), nullptr);
        // Every record renamed, so that ngspice finds no model of ours; the
        // rest is blank.
        for (int i = 0; i < *CMdevNum(); ++i) {
            const auto& d = *reinterpret_cast<const host::descriptor_head*>(CMdevs()[i]);
            EXPECT_NE(std::string(d.name).find(" (not defined)"), std::string::npos) << d.name;
            EXPECT_EQ(d.num_param, 0);
            EXPECT_EQ(d.model, nullptr);
            EXPECT_EQ(*d.num_model_parms, 0);
        }
        EXPECT_THROW(test_host::model("zinteg2sc"), std::invalid_argument);
    }
}

// Hosts that look like a known one at load but whose core table, first seen
// at the first call, fits none of the hosts still possible: refused there with
// one line, on standard error and through the host's message service, and
// the models do nothing (no output, no other message, no state).
struct late_case {
    const char* what;
    const char* host;  // the host it is
    std::vector<std::string> library_knows;  // empty: every known host
    void (*change)(host::host_profile&);
    const char* line;
};

const late_case late_refusals[] = {
    {"41 without OSDI to a build that knows 34 only", "41-noosdi", {"34"}, [](host::host_profile&) {},
     "vostrane.cm: ngspice with device records whose sizes stand at bytes 376/384, 152-byte instances, the texts of "
     "42 or earlier and a core table with its streams at slot 49 and its allocators at 52 is not a host this library "
     "knows (it knows ngspice 34); its models do nothing\n"},
    {"an unmeasured release between 34 and 39.3", "39.3", {},
     [](host::host_profile& p) { p.slots = {.complex = 39, .streams = 46, .tmalloc = 53, .bind_csc = -1, .count = 56}; },
     "vostrane.cm: ngspice with device records whose sizes stand at bytes 376/384, 152-byte instances, the texts of "
     "42 or earlier and a core table with its streams at slot 46 and its allocators at 49 is not a host this library "
     "knows " KNOWS "; its models do nothing\n"},
    {"a table of no pattern", "34", {}, [](host::host_profile& p) { p.slots.streams = -1; },
     "vostrane.cm: ngspice with device records whose sizes stand at bytes 376/384, 152-byte instances, the texts of "
     "42 or earlier and a core table of no pattern it knows is not a host this library knows " KNOWS
     "; its models do nothing\n"},
};

std::vector<unsigned char> bytes_of(const void* p, std::size_t n)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return {b, b + n};
}

TEST(Binding, RefusesALookAlikeAtTheFirstCallAndItsModelsDoNothing)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the look-alikes are Linux releases (34, 39.3, 41 without OSDI): none is known on Windows";
#endif
    for (const late_case& c : late_refusals) {
        SCOPED_TRACE(c.what);
        host::host_profile p = known(c.host);
        c.change(p);
        std::vector<host::host_profile> knows;
        for (const std::string& r : c.library_knows) knows.push_back(known(r));
        testing::internal::CaptureStderr();
        test_host host(p, {.texts = true, .host_models = false, .library_knows = knows});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing is said at load";
        ASSERT_NE(binding::completed_for(), nullptr);
        EXPECT_EQ(binding::bound(), nullptr);

        auto q = host.add("quant2lsh");
        q->set_state("clk", 1);
        q->set_voltage("inp", 0.5);
        const test::port_fields out = q->port_data("out");
        out.changed = 7;
        out.delay = -3;
        q->output_state("out") = {5, 6};
        const auto before = bytes_of(q->port_ptrs[q->port("out")], p.records.port_size);
        testing::internal::CaptureStderr();
        host.dc(*q);
        host.time_point(*q, 0.9e-6);
        q->set_state("clk", 0);
        host.edge(*q, 1e-6);
        EXPECT_EQ(cm_complex_add({1, 2}, {3, 4}).real, 0);
        EXPECT_EQ(tmalloc_internal(8), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_FALSE(binding::confirm());
        EXPECT_EQ(binding::bound(), nullptr);
        EXPECT_EQ(bytes_of(q->port_ptrs[q->port("out")], p.records.port_size), before) << "the model wrote its port";
        EXPECT_EQ(q->output_state("out").state, 5);
        // the same line through the host, once, for a console that shows no
        // standard error
        std::string line = c.line;
        line = "\n*** " + line.substr(0, line.size() - 1) + " !\n";
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].text, line);
        EXPECT_TRUE(host.allocations.empty());
        EXPECT_TRUE(host.queued_events.empty());
    }
}

// The look-alikes the library knows: at load they show one descriptor layout,
// and the first model call settles the records its models use.
TEST(Binding, SettlesALookAlikeAtTheFirstModelCall)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the look-alikes are Linux releases (34, 39.3, 41 without OSDI): none is known on Windows";
#endif
    for (const char* release : {"34", "39.3", "41-noosdi"}) {
        SCOPED_TRACE(release);
        const host::host_profile& p = known(release);
        test_host host(p, {.texts = true, .host_models = false});
        EXPECT_EQ(binding::bound(), nullptr);
        auto q = host.add("quant2lsh", {{"t_rise", 2e-9}, {"t_fall", 3e-9}});
        q->set_state("clk", 1);
        q->set_voltage("inp", 0.5);
        host.dc(*q);
        ASSERT_NE(binding::bound(), nullptr);
        EXPECT_TRUE(alike(*binding::bound(), p)) << binding::bound()->name;
        host.time_point(*q, 0.9e-6);
        q->set_state("clk", 0);
        host.edge(*q, 1e-6);
        // Driven through this host's own port fields.
        EXPECT_EQ(q->port_data("out").changed, 1);
        EXPECT_EQ(q->output_state("out").state, 1);
        EXPECT_EQ(q->port_data("out").delay, 2e-9);
    }
}

// A host that writes its sizes through the pointers it finds, instead of
// replacing them with its own, is seen as well.
TEST(Binding, SeesSizesWrittenThroughItsPointers)
{
    const host::host_profile& h = test::chosen_host();
    binding::unbind();
    descriptor_record** devs = CMdevs();
    for (int i = 0; i < *CMdevNum(); ++i) {
        *host::field<int*>(devs[i]->bytes, h.signs.size_offset) = h.signs.instance_size;
        *host::field<int*>(devs[i]->bytes, h.signs.size_offset + 8) = h.signs.model_size;
    }
    binding::probe = [](const void*) {
        const host::host_profile& c = test::chosen_host();
        return binding::process_signs{.null_text = c.signs.null_text, .newtrunc_text = c.signs.newtrunc_text,
                                      .param_stride = c.signs.param_stride};
    };
    CMudnNum();
    binding::probe = binding::probe_process;
    ASSERT_NE(binding::completed_for(), nullptr);
    EXPECT_EQ(binding::completed_for()->descriptors, h.descriptors);
    EXPECT_EQ(*host::field<const int*>(devs[0]->bytes, h.signs.size_offset), h.signs.instance_size);
    binding::unbind();
}

// Within the loaded object that holds the library's tables (this program).
bool in_this_program(const void* p, std::size_t n, void*)
{
    for (const os::loaded_object& o : os::loaded_objects())
        if (o.contains(reinterpret_cast<const void*>(&CMdevs))) {
            std::uintptr_t lo = 0, hi = 0;
            for (const os::segment& s : o.segments) {
                if (!lo || s.start < lo) lo = s.start;
                hi = std::max(hi, s.end);
            }
            const auto a = reinterpret_cast<std::uintptr_t>(p);
            return a >= lo && a + n <= hi;
        }
    return false;
}
bool nothing_readable(const void*, std::size_t, void*) { return false; }

TEST(Binding, ReadsTheParameterStrideOfACodeModelLibrary)
{
    // Our own records, as the host's code models would show them.
    test_host host;
    for (int i = 0; i < *CMdevNum(); ++i) {
        const unsigned char* d = CMdevs()[i]->bytes;
        const auto& head = *reinterpret_cast<const host::descriptor_head*>(d);
        SCOPED_TRACE(head.name);
        EXPECT_EQ(binding::param_stride(d, in_this_program, nullptr),
                  head.num_param >= 2 ? host.profile.signs.param_stride : 0);
        EXPECT_EQ(binding::param_stride(d, nothing_readable, nullptr), 0);
    }
}

TEST(Binding, EachTableFitsItsOwnReleaseOnly)
{
    test_host host;
    for (const host::host_profile& p : test::known_hosts())
        EXPECT_EQ(binding::table_fits(host.table.data(), p.slots, int(host.table.size())),
                  p.slots.streams == host.profile.slots.streams)
            << p.name;
}

// The real probe reads the text of the object that called: this binary holds
// the texts it looks for (the library is linked into it), the C library not.
TEST(Binding, ProbeReadsTheTextOfItsCaller)
{
    const binding::process_signs here = binding::probe_process(reinterpret_cast<const void*>(&CMudnNum));
    EXPECT_EQ(here.null_text, 1);
    EXPECT_EQ(here.newtrunc_text, 1);
#if defined(_WIN32)
    // (&std::fputs is an import stub of this program's on Windows.)
    const void* in_libc = reinterpret_cast<const void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), "fputs"));
#else
    const void* in_libc = reinterpret_cast<const void*>(&std::fputs);
#endif
    const binding::process_signs libc = binding::probe_process(in_libc);
    EXPECT_EQ(libc.null_text, 0);
    EXPECT_EQ(libc.newtrunc_text, 0);
    const binding::process_signs nobody = binding::probe_process(nullptr);
    EXPECT_EQ(nobody.null_text, -1);
}

}  // namespace
