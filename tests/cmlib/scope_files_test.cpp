// SPDX-License-Identifier: BSD-3-Clause
// The files of the scopes and of the file source over a session: a
// transient's files belong to it, other analyses leave them alone, every
// stream is closed when the host lets go of the instance, parameters outside
// their limits are said once, and ngspice can load a scope's file whatever
// point the run has reached.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "raw_files.h"
#include "test_host.h"

namespace {

using namespace vostrane;
using test::lines_of;
using test::open_files;
using test::state_line;
using test::test_host;
using test::voltage_line;
namespace fs = std::filesystem;

constexpr int low = 0, high = 1;

class ScopeFiles : public test::scratch_folder {
protected:
    test_host h;

    // One transient analysis of a scope after its operating point: time
    // points every 1 ns to 4.5 ns with the input at t * 1e9 V, and the strobe
    // rising at 2 ns and 4 ns.
    void transient(test::instance& s)
    {
        start(s);
        for (int k = 1; k <= 9; ++k) step(s, k);
    }
    void start(test::instance& s)
    {
        if (s.desc.num_conn == 2) s.set_state("strb", low);
        if (s.desc.conn[0].default_port_type != host::port_d) s.set_voltage("inp", 0.0);
        h.dc(s);
    }
    // Time point k, at k * 0.5 ns.
    void step(test::instance& s, int k)
    {
        const bool strobed = s.desc.num_conn == 2;
        const double t = k * 0.5e-9;
        if (strobed && (k == 4 || k == 8)) {
            s.set_state("strb", high);
            h.edge(s, t);
        } else if (strobed && (k == 5 || k == 9)) {
            s.set_state("strb", low);
            h.edge(s, t);
        }
        if (s.desc.conn[0].default_port_type != host::port_d) s.set_voltage("inp", t * 1e9);
        h.time_point(s, t);
    }
};

struct scope_kind {
    const char* model;
    std::vector<test::param_setting> params;
    std::size_t lines;  // values lines of one transient
};
const scope_kind scopes[] = {
    {"vscope_step", {{"tstep", 1e-9}, {"nsamp", 10}}, 5},
    {"dscope_step", {{"tstep", 1e-9}, {"nsamp", 10}}, 5},
    {"vscope_trig", {{"pos_edge", 1}, {"nsamp", 10}}, 2},
    {"dscope_trig", {{"pos_edge", 1}, {"nsamp", 10}}, 2},
};

TEST_F(ScopeFiles, ATransientsFileStaysThroughOtherAnalysesAndTheNextTransientMakesItAnew)
{
    for (const scope_kind& k : scopes) {
        SCOPED_TRACE(k.model);
        const std::string f = file(std::string(k.model) + ".raw");
        auto params = k.params;
        params.push_back({"fname", f});
        auto s = h.add(k.model, params);
        transient(*s);
        const auto first = lines_of(f);
        ASSERT_EQ(first.size(), 11 + k.lines);
        EXPECT_EQ(first[6], test::points_line(int(k.lines)));
        // An operating point, then an AC analysis: each sets the scope up anew.
        h.new_analysis(*s);
        h.dc(*s);
        h.new_analysis(*s);
        h.dc(*s);
        h.call(*s, {.analysis = host::analysis_ac, .time = 0.0});
        EXPECT_EQ(lines_of(f), first) << "an op or ac leaves the transient's file alone";
        // The next transient makes the file anew: the same lines, not twice.
        std::ofstream(f, std::ios::app) << "a line of the user's\n";
        h.new_analysis(*s);
        transient(*s);
        EXPECT_EQ(lines_of(f), first);
    }
}

// 1000 analyses in one session, each a transient: no stream is left open
// (ngspice lets go of instances with analog ports through their callback at
// every new analysis, of digital-only ones only when it deletes them: their
// next first call closes what they hold).
TEST_F(ScopeFiles, NoStreamIsLeftOpenOverAThousandAnalyses)
{
    std::vector<std::unique_ptr<test::instance>> all;
    for (const scope_kind& k : scopes) {
        auto params = k.params;
        params.push_back({"fname", file(std::string(k.model) + ".raw")});
        all.push_back(h.add(k.model, params));
    }
    const int before = open_files();
    std::unique_ptr<test::instance> source;
    for (int run = 0; run < 1000; ++run) {
        for (auto& s : all) {
            h.new_analysis(*s);
            transient(*s);
        }
        if (!source)
            source = h.add("vsource_file", {{"fname", file("vscope_step.raw")}});
        else
            h.new_analysis(*source);
        h.dc(*source);
        h.time_point(*source, 1e-9);
        // One stream each at most: a scope's stream is parked when another
        // instance's analysis starts (the source's first call, here).
        const int open = open_files();
        EXPECT_LE(open, before + int(all.size()) + 1) << "after run " << run;
        if (open > before + int(all.size()) + 1) break;
    }
    all.clear();
    source.reset();
    // The 32-bit host has no destroy callback: the streams of the instances
    // it deletes stay open to the end of the process.
    if (!host::xspice32) {
        EXPECT_EQ(open_files(), before) << "the streams closed with their instances";
    }
}

// Two scopes of one run on one file (two left at the default name): the
// first keeps it and loses no point, the second says so and writes nothing,
// whichever kind each is.
TEST_F(ScopeFiles, TheSecondScopeOnAFileOfItsRunWritesNothingAndSaysSo)
{
    const scope_kind& first = scopes[0];
    for (const scope_kind& second : scopes) {
        SCOPED_TRACE(second.model);
        h.messages.clear();  // the next instances may stand where these stood
        const std::string f = file(std::string("same-") + second.model + ".raw");
        auto pa = first.params, pb = second.params;
        pa.push_back({"fname", f});
        pb.push_back({"fname", f});
        auto a = h.add(first.model, pa);
        auto b = h.add(second.model, pb);
        // As ngspice runs a circuit: every first call in the operating point.
        start(*a);
        start(*b);
        for (int k = 1; k <= 9; ++k) {
            step(*a, k);
            step(*b, k);
        }
        const auto lines = lines_of(f);
        ASSERT_EQ(lines.size(), 11 + first.lines);
        EXPECT_EQ(lines[4], "Command: ngspice vostrane.cm " + std::string(first.model));
        EXPECT_EQ(lines[6], test::points_line(int(first.lines)));
        EXPECT_EQ(lines[12], voltage_line(1, 1e-9, 1.0));
        EXPECT_TRUE(a->messages().empty());
        EXPECT_EQ(b->messages(), std::vector<std::string>{"\n*** " + std::string(second.model) + " error: can't open " +
                                                          f + ": another scope of this run writes it: this scope writes "
                                                              "nothing (give it a file name of its own) !\n"});
    }
}

// ngspice up to 44 doesn't hold netlists to the declared limits; the scopes
// do, as 45 and later do, and say so once.
TEST_F(ScopeFiles, ParametersBeyondTheirLimitsAreHeldToThemAndSaidOnce)
{
    const struct {
        const char* model;
        std::vector<test::param_setting> params;
        const char* message;
        std::size_t lines;
    } cases[] = {
        {"vscope_step", {{"tstep", 0.0}, {"nsamp", 5}}, "tstep=0 is below its limit 1e-12: 1e-12 is used", 5},
        {"dscope_step", {{"tstep", -1e-9}, {"nsamp", 5}}, "tstep=-1e-09 is below its limit 1e-12: 1e-12 is used", 5},
        {"vscope_step", {{"tstep", 1e-9}, {"nsamp", 0}}, "nsamp=0 is below its limit 1: 1 is used", 1},
        {"vscope_step", {{"tstep", 1e-9}, {"nsamp", 5}, {"interp", 2}}, "interp=2 is above its limit 1: 1 is used", 5},
        {"vscope_step", {{"tstep", 1e-9}, {"nsamp", 5}, {"interp", -1}}, "interp=-1 is below its limit 0: 0 is used", 5},
        {"vscope_trig", {{"pos_edge", 1}, {"nsamp", -3}}, "nsamp=-3 is below its limit 1: 1 is used", 1},
        {"dscope_trig", {{"pos_edge", 2}, {"nsamp", 5}}, "pos_edge=2 is above its limit 1: 1 is used", 2},
    };
    int n = 0;
    std::vector<std::unique_ptr<test::instance>> kept;  // messages are told apart by instance
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string f = file("p" + std::to_string(n++) + ".raw");
        auto params = c.params;
        params.push_back({"fname", f});
        auto& s = kept.emplace_back(h.add(c.model, params));
        transient(*s);
        const auto lines = lines_of(f);
        ASSERT_EQ(lines.size(), 11 + c.lines);
        EXPECT_EQ(lines[6], test::points_line(int(c.lines)));
        ASSERT_FALSE(s->messages().empty());
        EXPECT_EQ(s->messages()[0], "\n*** " + std::string(c.model) + " error: " + c.message + " !\n");
    }
}

}  // namespace
