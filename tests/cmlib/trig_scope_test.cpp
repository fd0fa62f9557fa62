// SPDX-License-Identifier: BSD-3-Clause
// The triggered scopes on the test host, called as ngspice calls them: the
// DC operating point arms them, a strobe change arrives as an event call whose
// analog input is the last accepted solution, and analog calls follow.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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
using test::state_line;
using test::test_host;
using test::voltage_line;
namespace fs = std::filesystem;

constexpr int low = 0, high = 1, unknown = 2;

std::vector<std::string> values_lines(const fs::path& p)
{
    auto lines = lines_of(p);
    EXPECT_GE(lines.size(), 11u) << "no header in " << p;
    if (lines.size() < 11) return {};
    return {lines.begin() + 11, lines.end()};
}

// The strobe takes `state` at time `t`.
struct strobe_change {
    double t;
    int state;
};

class TrigScope : public test::scratch_folder {
protected:
    // The solution accepted just before the edge at time t: a value of its
    // own for every edge, exact in binary so that no rounding can differ.
    static double before(double t) { return std::round(t * 1e9) / 8; }

    // Plays strobe changes into a vscope_trig: an accepted time point 0.5 ns
    // before each change with the input at before(), then the change as an
    // event call, then a time point at the change's time (its analog calls
    // and the event call after them see the new strobe state too).
    void play(test::instance& s, const std::vector<strobe_change>& changes)
    {
        for (const strobe_change& ch : changes) {
            s.set_voltage("inp", before(ch.t));
            h.time_point(s, ch.t - 0.5e-9);
            s.set_voltage("inp", -9.0);  // not yet accepted: never the value recorded
            s.set_state("strb", ch.state);
            h.edge(s, ch.t);
            h.time_point(s, ch.t, 2);
        }
    }

    test_host h;
};

TEST_F(TrigScope, RecordsTheSolutionBeforeEachSelectedEdge)
{
    const std::vector<strobe_change> clock = {{5e-9, high}, {10e-9, low}, {15e-9, high}, {20e-9, low}};
    struct {
        int pos_edge;
        std::vector<double> times;
    } cases[] = {{1, {5e-9, 15e-9}}, {0, {10e-9, 20e-9}}};
    for (const auto& k : cases) {
        const std::string f = file(("edge" + std::to_string(k.pos_edge) + ".raw").c_str());
        auto s = h.add("vscope_trig", {{"pos_edge", k.pos_edge}, {"nsamp", 10}, {"fname", f}});
        s->set_state("strb", low);
        h.dc(*s);
        play(*s, clock);
        std::vector<std::string> want;
        for (std::size_t i = 0; i < k.times.size(); ++i)
            want.push_back(voltage_line(int(i), k.times[i], before(k.times[i])));
        EXPECT_EQ(values_lines(f), want) << "pos_edge " << k.pos_edge;
        EXPECT_TRUE(s->messages().empty());
    }
}

// A strobe toggling every 137 ns from low. The time point after every third
// change is rejected and retried 1 ns before the change; the one after the
// change after it, 1 ns after that change.
test::transient_plan toggling_strobe(int changes)
{
    test::transient_plan plan{.stop = (changes + 0.5) * 137e-9, .max_step = 0.3e-6};
    for (int k = 1; k <= changes; ++k) {
        const double t = k * 137e-9;
        plan.changes.push_back({"strb", t, k % 2});
        if (k % 3 == 0) plan.rejections.push_back({t, t - 1e-9});
        if (k % 3 == 1 && k > 1) plan.rejections.push_back({t, t + 1e-9});
    }
    return plan;
}

// Both ways of backing up: ngspice's own, and 39.3's, which also processes
// again the events it kept.
constexpr bool backups[] = {false, true};

// The lines of edges the host takes back leave the buffer, or the file where
// they were written already: by the scope's own flush (the clock due at every
// call) or by a signal handler's (between any two calls).
const struct {
    const char* name;
    void (*between_calls)();
} flushes[] = {
    {"gathered", nullptr},
    {"flushed", [] { raw_file::flush_all(); }},
    {"a handler's", [] { gathered_lines::flush_all_now(true); }},
};

TEST_F(TrigScope, AnEdgeTheHostTakesBackIsWrittenOnceWithTheValueOfTheFinalHistory)
{
    for (const auto& flush : flushes)
    for (bool replay : backups) {
        SCOPED_TRACE(flush.name);
        const std::string f = file(std::string(flush.name) + (replay ? "back-replay.raw" : "back.raw"));
        auto s = h.add("vscope_trig", {{"pos_edge", 1}, {"nsamp", 100}, {"fname", f}});
        s->set_state("strb", low);
        h.dc(*s);
        auto plan = toggling_strobe(40);
        plan.solution = [](test::instance& i, double t) { i.set_voltage("inp", std::sin(t * 1e7)); };
        plan.replay_kept_events = replay;
        if (flush.between_calls) plan.after_call = flush.between_calls;
        const auto run = test::run_transient(h, *s, plan);
        ASSERT_GT(run.rejected, 5);
        std::vector<std::string> want;
        for (int k = 1; k <= 40; k += 2) {
            const double te = k * 137e-9;
            double before = 0;  // the last accepted time point before the edge
            for (const test::call_seen& p : run.points)
                if (p.time < te) before = p.time;
            want.push_back(voltage_line(int(want.size()), te, std::sin(before * 1e7)));
        }
        EXPECT_EQ(values_lines(f), want) << (replay ? "events kept and replayed" : "");
        EXPECT_EQ(test::lines_of(f)[6], test::points_line(int(want.size())));
    }
}

TEST_F(TrigScope, DigitalScopeWritesAnEdgeTheHostTakesBackOnce)
{
    for (bool replay : backups) {
        const std::string f = file(replay ? "dback-replay.raw" : "dback.raw");
        auto s = h.add("dscope_trig", {{"pos_edge", 0}, {"nsamp", 100}, {"fname", f}});
        s->set_state("strb", low);
        s->set_state("inp", low);
        h.dc(*s);
        auto plan = toggling_strobe(40);
        // inp changes with every fourth strobe change, at the same time
        for (int k = 4; k <= 40; k += 4) plan.changes.push_back({"inp", k * 137e-9, (k / 4) % 2});
        plan.replay_kept_events = replay;
        const auto run = test::run_transient(h, *s, plan);
        ASSERT_GT(run.rejected, 5);
        std::vector<std::string> want;
        for (int k = 2; k <= 40; k += 2) want.push_back(state_line(int(want.size()), k * 137e-9, (k / 4) % 2));
        EXPECT_EQ(values_lines(f), want) << (replay ? "events kept and replayed" : "");
    }
}

TEST_F(TrigScope, TheTransientsFirstCallWritesTheHeader)
{
    const std::string f = file("h.raw");
    auto s = h.add("vscope_trig", {{"pos_edge", 1}, {"nsamp", 7}, {"fname", f}});
    s->set_state("strb", low);
    h.dc(*s);
    EXPECT_FALSE(fs::exists(f)) << "the operating point writes nothing: the file is the transient's";
    h.time_point(*s, 1e-9);
    const std::vector<std::string> want = {"Title: " + f, "Date: unknown", "Plotname: Transient Analysis",
                                           "Flags: real", "Command: ngspice vostrane.cm vscope_trig",
                                           "No. Variables: 2", test::points_line(0), "Variables:",
                                           "\t0\ttime\ttime", "\t1\tvout\tvoltage", "Values:"};
    EXPECT_EQ(lines_of(f), want);
    // One event state block under tag 1 (the strobe's state and last level,
    // two ints; the time of the last event call, a double; the points
    // counted, an int: 24 bytes with the padding); no analog state.
    ASSERT_EQ(h.allocations.size(), 1u);
    EXPECT_FALSE(h.allocations[0].analog);
    EXPECT_EQ(h.allocations[0].tag, 1);
    EXPECT_EQ(h.allocations[0].bytes, 24);
}

TEST_F(TrigScope, OnlyChangesBetweenLowAndHighAreEdges)
{
    const std::string note = "\n*** vscope_trig error: strb went from low through an unknown state to high at 1e-08 s, "
                             "which is no edge; drive it with exact levels (adc_bridge with in_low = in_high) !\n";
    struct {
        const char* what;
        int start;
        std::vector<strobe_change> changes;
        std::size_t lines;
        bool noted;
    } cases[] = {
        {"low through unknown to high", low, {{5e-9, unknown}, {10e-9, high}}, 0, true},
        {"twice", low, {{5e-9, unknown}, {10e-9, high}, {15e-9, low}, {20e-9, unknown}, {25e-9, high}}, 0, true},
        {"high through unknown to low", high, {{5e-9, unknown}, {10e-9, low}}, 0, false},
        {"unknown to high", unknown, {{5e-9, high}}, 0, false},
        {"starts high, falls and rises", high, {{5e-9, low}, {10e-9, high}}, 1, false},
        {"starts high, stays high", high, {{5e-9, high}}, 0, false},
        {"never changes", low, {}, 0, false},
    };
    int n = 0;
    std::vector<std::unique_ptr<test::instance>> scopes;  // kept: messages are told apart by instance
    for (const auto& k : cases) {
        const std::string f = file(("u" + std::to_string(n++) + ".raw").c_str());
        auto& s = scopes.emplace_back(h.add("vscope_trig", {{"pos_edge", 1}, {"nsamp", 10}, {"fname", f}}));
        s->set_state("strb", k.start);
        h.dc(*s);
        play(*s, k.changes);
        h.time_point(*s, 30e-9);
        const auto lines = values_lines(f);
        EXPECT_EQ(lines.size(), k.lines) << k.what;
        EXPECT_EQ(s->messages(), k.noted ? std::vector<std::string>{note} : std::vector<std::string>{}) << k.what;
        if (k.lines == 1) {
            EXPECT_EQ(lines[0], voltage_line(0, 10e-9, before(10e-9))) << k.what;
        }
    }
}

TEST_F(TrigScope, NsampCapsThePointsWhileTheStrobeIsStillTracked)
{
    const std::string f = file("cap.raw");
    auto s = h.add("vscope_trig", {{"pos_edge", 1}, {"nsamp", 2}, {"fname", f}});
    s->set_state("strb", low);
    h.dc(*s);
    std::vector<strobe_change> clock;
    for (int k = 1; k <= 5; ++k) clock.insert(clock.end(), {{k * 10e-9, high}, {k * 10e-9 + 5e-9, low}});
    play(*s, clock);
    const auto lines = lines_of(f);
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[6], test::points_line(2));
    EXPECT_EQ(lines[11], voltage_line(0, 10e-9, before(10e-9)));
    EXPECT_EQ(lines[12], voltage_line(1, 20e-9, before(20e-9)));
    EXPECT_EQ(s->shown("ncount").rvalue, 2.0);
}

TEST_F(TrigScope, EveryTransientAnalysisStartsFromZero)
{
    const std::string f = file("again.raw");
    auto s = h.add("vscope_trig", {{"pos_edge", 0}, {"nsamp", 2}, {"fname", f}});
    s->set_state("strb", high);
    h.dc(*s);
    play(*s, {{5e-9, low}, {10e-9, high}, {15e-9, low}, {20e-9, high}});
    // A second analysis whose operating point has the strobe low, after a run
    // that ended high and full: the stored state and the counter are set
    // again, so the low start is no falling edge and the next one carries
    // index 0.
    s->set_state("strb", low);
    h.dc(*s);
    play(*s, {{3e-9, high}, {6e-9, low}});
    EXPECT_EQ(values_lines(f), (std::vector<std::string>{voltage_line(0, 5e-9, before(5e-9)),
                                                         voltage_line(1, 15e-9, before(15e-9)),
                                                         voltage_line(0, 6e-9, before(6e-9))}));
}

TEST_F(TrigScope, AHostThatCallsAtTimeZeroArmsThere)
{
    const std::string f = file("zero.raw");
    auto s = h.add("vscope_trig", {{"pos_edge", 1}, {"nsamp", 5}, {"fname", f}});
    s->set_state("strb", low);
    h.dc(*s);
    // The strobe is high at the transient call at time 0: no line, and high
    // is the state the next call compares with.
    s->set_state("strb", high);
    h.call(*s, {.analysis = host::analysis_tran, .time = 0.0, .kind = host::call_event});
    h.time_point(*s, 1e-9);
    play(*s, {{5e-9, low}, {10e-9, high}});
    EXPECT_EQ(values_lines(f), std::vector<std::string>{voltage_line(0, 10e-9, before(10e-9))});
}

TEST_F(TrigScope, OtherAnalysesLeaveTheStoredStrobeAlone)
{
    const std::string f = file("ac.raw");
    auto s = h.add("vscope_trig", {{"pos_edge", 1}, {"nsamp", 5}, {"fname", f}});
    s->set_state("strb", low);
    s->set_voltage("inp", 0.75);
    h.dc(*s);
    s->set_state("strb", high);
    h.call(*s, {.analysis = host::analysis_ac, .time = 0.0});
    EXPECT_FALSE(fs::exists(f));
    // The low state stored in the operating point still holds: the high strobe
    // is an edge at the first transient call that sees it.
    h.edge(*s, 2e-9);
    EXPECT_EQ(values_lines(f), std::vector<std::string>{voltage_line(0, 2e-9, 0.75)});
}

TEST_F(TrigScope, DigitalScopeRecordsTheInputStateCode)
{
    const std::string f = file("d.raw");
    auto s = h.add("dscope_trig", {{"pos_edge", 1}, {"nsamp", 10}, {"fname", f}});
    // ngspice's first DC call sees the strobe before it settles; the last one
    // sees it settled high, so there is no edge at the start.
    s->set_state("strb", low);
    h.call(*s, {.analysis = host::analysis_dc, .kind = host::call_event});
    s->set_state("strb", high);
    h.call(*s, {.analysis = host::analysis_dc, .kind = host::call_event});
    h.accept();
    const struct {
        double t;
        int inp, strb;
    } events[] = {{2e-9, high, high}, {3e-9, high, low}, {4e-9, low, high},  {5e-9, unknown, low},
                  {6e-9, unknown, high}, {7e-9, low, high}, {8e-9, high, low}, {9e-9, high, high}};
    for (const auto& e : events) {
        s->set_state("inp", e.inp);
        s->set_state("strb", e.strb);
        h.time_point(*s, e.t);
    }
    EXPECT_EQ(values_lines(f), (std::vector<std::string>{state_line(0, 4e-9, low), state_line(1, 6e-9, unknown),
                                                         state_line(2, 9e-9, high)}));
}

TEST_F(TrigScope, AFileThatCantBeOpenedSaysWhyOnce)
{
    std::vector<std::unique_ptr<test::instance>> scopes;  // kept: messages are told apart by instance
    for (const char* model : {"vscope_trig", "dscope_trig"}) {
        const std::string f = (dir / "missing" / "x.raw").string();
        auto& s = scopes.emplace_back(h.add(model, {{"pos_edge", 1}, {"nsamp", 5}, {"fname", f}}));
        s->set_state("strb", low);
        h.dc(*s);
        for (int k = 1; k <= 3; ++k) {
            s->set_state("strb", high);
            h.edge(*s, k * 10e-9);
            s->set_state("strb", low);
            h.edge(*s, k * 10e-9 + 5e-9);
        }
        EXPECT_EQ(s->messages(), std::vector<std::string>{std::string("\n*** ") + model + " error: can't open " + f +
                                                          ": No such file or directory !\n"})
            << model;
        EXPECT_EQ(s->shown("ncount").rvalue, 0.0) << model;
    }
}

// A file-size limit that lets one line in: the lines go to the file at the
// last point (the third edge), the second edge's line can't be written, none
// of it reaches the file, the scope says why once and the next edge takes
// the index after the file's last line.
TEST_F(TrigScope, ALineThatCantBeWrittenKeepsItsIndexAndSaysWhyOnce)
{
#if defined(_WIN32)
    GTEST_SKIP() << "no file-size limit on Windows (a full disk is the e2e suite's case)";
#else
    const std::string f = file("x.raw");
    test::file_size_limit limit(test::raw_header(f, "vscope_trig", 0).size() +
                                voltage_line(0, 5e-9, before(5e-9)).size() + 1);
    auto s = h.add("vscope_trig", {{"pos_edge", 1}, {"nsamp", 3}, {"fname", f}});
    s->set_state("strb", low);
    h.dc(*s);
    play(*s, {{5e-9, high}, {8e-9, low}, {15e-9, high}, {18e-9, low}, {25e-9, high}});
    EXPECT_EQ(values_lines(f), std::vector<std::string>{voltage_line(0, 5e-9, before(5e-9))});
    EXPECT_EQ(s->messages(), std::vector<std::string>{"\n*** vscope_trig error: can't write " + f +
                                                      ": File too large: edge 1 and the later ones may be lost !\n"});
    EXPECT_EQ(s->shown("ncount").rvalue, 1.0);
#endif
}

}  // namespace
