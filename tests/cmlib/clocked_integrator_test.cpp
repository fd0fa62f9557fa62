// SPDX-License-Identifier: BSD-3-Clause
// zinteg2lim and zinteg2sc on the test host, called as ngspice calls them: the
// clock edge arrives as an event call with the inputs of the last accepted
// time point, and the operating point stands for the transient start.
// Outputs are compared with the law evaluated here to 4 ulps: the 32-bit
// build computes in x87 extended precision, where the rounding of the same
// expression depends on inlining.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "models/sampling_edge.h"
#include "models/zinteg2sc_law.h"
#include "test_host.h"

namespace {

using namespace vostrane;
using test::instance;
using test::param_setting;
using test::test_host;

constexpr int unknown = 2;  // ngspice's code of the unknown state

struct integrator {
    const char* name;
    // The new output at an edge at t for input x, with the default parameters.
    double (*step)(double x, double y0, double t0, double t);
};

const integrator zinteg2lim_model{"zinteg2lim",
                                  [](double x, double y0, double, double) { return limit_output(x + y0, -1, 1); }};
const integrator zinteg2sc_model{"zinteg2sc", [](double x, double y0, double t0, double t) {
                                     return zinteg2sc_update(zinteg2sc_stage{}, x, y0, t0, t);
                                 }};

class ClockedIntegrator : public ::testing::TestWithParam<integrator> {
protected:
    test_host h;
    std::unique_ptr<instance> make(std::vector<param_setting> params = {}, int clock = 0)
    {
        auto i = h.add(GetParam().name, std::move(params));
        i->set_state("clk", clock);
        i->set_voltage("inp", 0);
        h.dc(*i);
        return i;
    }
    // The input x is accepted at a time point just before t, then the clock
    // changes to `state` at t.
    void edge(instance& i, double x, int state, double t)
    {
        i.set_voltage("inp", x);
        h.time_point(i, t - 0.1e-6);
        i.set_state("clk", state);
        h.edge(i, t);
    }
    double step(double x, double y0, double t0, double t) const { return GetParam().step(x, y0, t0, t); }
};

TEST_P(ClockedIntegrator, SamplesTheLastAcceptedInputAndHolds)
{
    auto i = make({}, 1);
    EXPECT_DOUBLE_EQ(i->output("out"), 0.0);
    i->set_voltage("inp", 0.5);
    h.time_point(*i, 0.9e-6);
    EXPECT_DOUBLE_EQ(i->output("out"), 0.0);
    i->set_voltage("inp", 0.7);  // an iterate of the next point, not yet accepted
    i->set_state("clk", 0);
    h.edge(*i, 1e-6);
    const double y1 = step(0.5, 0, 0, 1e-6);
    EXPECT_DOUBLE_EQ(i->output("out"), y1);
    for (double t : {1.2e-6, 1.4e-6, 1.9e-6}) {
        h.time_point(*i, t, 3);
        EXPECT_DOUBLE_EQ(i->output("out"), y1) << t;
    }
}

struct clock_sequence {
    const char* what;
    int pos_edge, start;
    std::vector<int> states;     // clk after the change at 1, 2, 3 ... us
    std::vector<bool> samples;   // which of them are sampling edges
};

TEST_P(ClockedIntegrator, OnlyTheSelectedEdgeSamples)
{
    const clock_sequence sequences[] = {
        {"falling edges", 0, 1, {0, 1, 0, 1, 0}, {true, false, true, false, true}},
        {"rising edges", 1, 1, {0, 1, 0, 1, 0}, {false, true, false, true, false}},
        {"rising through unknown", 1, 0, {unknown, 1, 0, 1}, {false, false, false, true}},
        {"falling through unknown", 0, 1, {unknown, 0, 1, 0}, {false, false, false, true}},
        {"unknown to low and high", 0, unknown, {0, unknown, 1, 0}, {false, false, false, true}},
    };
    for (const clock_sequence& s : sequences) {
        auto i = make({{"pos_edge", s.pos_edge}}, s.start);
        double y = 0, t0 = 0;
        for (std::size_t k = 0; k < s.states.size(); ++k) {
            const double t = 1e-6 * double(k + 1), x = 0.1 * double(k + 1);
            edge(*i, x, s.states[k], t);
            if (s.samples[k]) {
                y = step(x, y, t0, t);
                t0 = t;
            }
            EXPECT_DOUBLE_EQ(i->output("out"), y) << s.what << ", change " << k;
        }
    }
}

TEST_P(ClockedIntegrator, SeveralCallsAtTheEdgeUpdateOnce)
{
    auto i = make({}, 1);
    edge(*i, 0.4, 0, 1e-6);
    const double y1 = step(0.4, 0, 0, 1e-6);
    h.time_point(*i, 1e-6, 4);
    h.edge(*i, 1e-6);
    EXPECT_DOUBLE_EQ(i->output("out"), y1);
}

TEST_P(ClockedIntegrator, RejectedPointAfterAnEdgeIntegratesNothing)
{
    auto i = make({}, 1);
    edge(*i, 0.3, 0, 1e-6);
    const double y1 = step(0.3, 0, 0, 1e-6);
    i->set_voltage("inp", 0.8);
    h.rejected_point(*i, 1.5e-6, 3);
    h.time_point(*i, 1.2e-6, 2);
    EXPECT_DOUBLE_EQ(i->output("out"), y1);
    edge(*i, 0.2, 1, 1.5e-6);
    edge(*i, 0.2, 0, 2e-6);
    EXPECT_DOUBLE_EQ(i->output("out"), step(0.2, y1, 1e-6, 2e-6));
}

// A clock falling at 1, 2, ... n us and rising 0.9 us after each fall,
// starting high.
std::vector<test::digital_change> falling_clock(int n)
{
    std::vector<test::digital_change> c;
    for (int k = 1; k <= n; ++k) c.insert(c.end(), {{"clk", k * 1e-6, 0}, {"clk", (k + 0.9) * 1e-6, 1}});
    return c;
}

TEST_P(ClockedIntegrator, EveryEdgeIntegratesOnceWhateverTheHostTakesBack)
{
    // ngspice handles an edge in an event call before the time point after
    // it; rejecting that point makes it retry before the edge and handle the
    // edge again later. Here every point after a falling edge is rejected.
    // With 39.3's backups the host also processes the kept events again.
    constexpr int edges = 10;
    constexpr double x = 0.05;
    std::vector<double> after{0.0};  // the output after edge k
    for (int k = 1; k <= edges; ++k) after.push_back(step(x, after.back(), (k - 1) * 1e-6, k * 1e-6));
    for (bool replay : {false, true}) {
        auto i = make({}, 1);
        test::transient_plan plan{.stop = (edges + 0.75) * 1e-6, .max_step = 0.7e-6};
        plan.solution = [](instance& j, double) { j.set_voltage("inp", x); };
        plan.changes = falling_clock(edges);
        // Odd edges are taken back, even ones kept.
        for (int k = 1; k <= edges; ++k) plan.rejections.push_back({k * 1e-6, k * 1e-6 + (k % 2 ? -1e-9 : 1e-9)});
        plan.replay_kept_events = replay;
        const auto run = test::run_transient(h, *i, plan);
        ASSERT_EQ(run.rejected, edges);
        // The output at any analog call is the state after the edges up to its time.
        for (const test::call_seen& c : run.calls) {
            if (c.kind != host::call_analog) continue;
            const int passed = std::min(edges, int(std::floor(c.time * 1e6 + 1e-9)));
            EXPECT_DOUBLE_EQ(c.outputs[0], after[passed])
                << "analog call at " << c.time << (c.rejected ? " (rejected)" : "") << (replay ? ", replays" : "");
        }
        EXPECT_DOUBLE_EQ(run.points.back().outputs[0], after[edges]) << (replay ? "replays" : "");
    }
}

TEST_P(ClockedIntegrator, AChangeThroughTheUnknownStateIsNoEdgeAndSaysSoOnce)
{
    const std::string note = std::string("\n*** ") + GetParam().name +
                             " error: clk went from high through an unknown state to low at 1.5e-06 s, which is no "
                             "edge; drive it with exact levels (adc_bridge with in_low = in_high) !\n";
    struct row {
        const char* what;
        int pos_edge, start;
        std::vector<int> states;  // clk after the change at 1, 1.5, 2, ... us
        bool noted;
    };
    const row rows[] = {
        {"falling through unknown, twice", 0, 1, {unknown, 0, unknown, 1, unknown, 0}, true},
        {"rising through unknown, falling edges", 0, 0, {unknown, 1, unknown, 1}, false},
        {"unknown to low at the start", 0, unknown, {0, 1}, false},
        {"low, unknown, low", 0, 0, {unknown, 0}, false},
    };
    for (const row& r : rows) {
        h.messages.clear();
        auto i = make({{"pos_edge", r.pos_edge}}, r.start);
        for (std::size_t k = 0; k < r.states.size(); ++k) edge(*i, 0.25, r.states[k], (1 + 0.5 * double(k)) * 1e-6);
        EXPECT_EQ(i->messages(), r.noted ? std::vector<std::string>{note} : std::vector<std::string>{}) << r.what;
        EXPECT_DOUBLE_EQ(i->output("out"), 0.0) << r.what << ": no edge";
    }
}

TEST_P(ClockedIntegrator, TheNoteOfTheUnknownStateIsGivenOnceWhenTheHostTakesItBack)
{
    auto i = make({}, 1);
    test::transient_plan plan{.stop = 4e-6, .max_step = 0.3e-6};
    plan.changes = {{"clk", 1e-6, unknown}, {"clk", 1.5e-6, 0}, {"clk", 2e-6, 1}, {"clk", 3e-6, 0}};
    plan.rejections = {{1.5e-6, 1.5e-6 - 1e-9}};
    const auto run = test::run_transient(h, *i, plan);
    EXPECT_EQ(run.rejected, 1);
    EXPECT_EQ(i->messages().size(), 1u);
    EXPECT_DOUBLE_EQ(i->output("out"), step(0.0, 0.0, 0.0, 3e-6)) << "the edge at 3 us samples, settling from the start";
}

TEST_P(ClockedIntegrator, ClockStartingHigh)
{
    // rising edges: the high clock of the operating point is no edge, nor its fall
    auto rising = make({{"pos_edge", 1}}, 1);
    h.time_point(*rising, 0.5e-6);
    edge(*rising, 0.5, 0, 1e-6);
    EXPECT_DOUBLE_EQ(rising->output("out"), 0.0);
    edge(*rising, 0.5, 1, 2e-6);
    EXPECT_DOUBLE_EQ(rising->output("out"), step(0.5, 0, 0, 2e-6));
    // falling edges: the first fall samples, settling from time 0
    auto falling = make({}, 1);
    edge(*falling, 0.5, 0, 1e-6);
    EXPECT_DOUBLE_EQ(falling->output("out"), step(0.5, 0, 0, 1e-6));
}

TEST_P(ClockedIntegrator, OutIcHoldsFromTheStartUntilTheFirstEdge)
{
    auto i = make({{"out_ic", 0.3}}, 1);
    EXPECT_DOUBLE_EQ(i->output("out"), 0.3);
    h.time_point(*i, 0.2e-6, 2);
    EXPECT_DOUBLE_EQ(i->output("out"), 0.3);
    edge(*i, 0.25, 0, 1e-6);
    EXPECT_DOUBLE_EQ(i->output("out"), step(0.25, 0.3, 0, 1e-6));
}

TEST_P(ClockedIntegrator, EveryAnalysisStartsFromOutIc)
{
    auto i = make({{"out_ic", -0.2}}, 1);
    edge(*i, 0.5, 0, 1e-6);
    edge(*i, 0.5, 1, 2e-6);
    edge(*i, 0.5, 0, 3e-6);
    ASSERT_NE(i->output("out"), -0.2);
    // ngspice: a second transient analysis begins with a new operating point
    i->set_state("clk", 1);
    h.dc(*i);
    EXPECT_DOUBLE_EQ(i->output("out"), -0.2);
    edge(*i, 0.5, 0, 1e-6);
    EXPECT_DOUBLE_EQ(i->output("out"), step(0.5, -0.2, 0, 1e-6));
    // a host that calls at time 0.0 of the transient analysis resets there
    edge(*i, 0.5, 1, 2e-6);
    edge(*i, 0.5, 0, 3e-6);
    i->set_state("clk", 1);
    h.call(*i, {.analysis = host::analysis_tran, .time = 0.0});
    h.accept();
    EXPECT_DOUBLE_EQ(i->output("out"), -0.2);
    edge(*i, 0.5, 0, 1e-6);
    EXPECT_DOUBLE_EQ(i->output("out"), step(0.5, -0.2, 0, 1e-6));
}

TEST_P(ClockedIntegrator, ClockChangeAtTimeZeroIsNoEdge)
{
    auto i = make({{"pos_edge", 1}}, 0);
    i->set_state("clk", 1);
    h.call(*i, {.analysis = host::analysis_tran, .time = 0.0});
    h.accept();
    h.time_point(*i, 1e-9);
    EXPECT_DOUBLE_EQ(i->output("out"), 0.0);
    edge(*i, 0.5, 0, 1e-6);
    edge(*i, 0.5, 1, 2e-6);
    EXPECT_DOUBLE_EQ(i->output("out"), step(0.5, 0, 0, 2e-6));
}

TEST_P(ClockedIntegrator, FirstCallChecksTheLimits)
{
    const std::string bad_limits = std::string("\n*** ") + GetParam().name + " error: out_min>out_max !\n";
    const std::string bad_ic = std::string("\n*** ") + GetParam().name + " error: out_ic exceeds [out_min,out_max] !\n";
    struct row {
        std::vector<param_setting> params;
        std::vector<std::string> messages;
    };
    const row rows[] = {
        {{}, {}},
        {{{"out_ic", 1.0}}, {}},
        {{{"out_ic", -1.0}}, {}},
        {{{"out_ic", 5.0}}, {bad_ic}},
        {{{"out_ic", -1.5}}, {bad_ic}},
        {{{"out_min", 1.0}, {"out_max", -1.0}}, {bad_limits, bad_ic}},
        {{{"out_min", 0.5}, {"out_max", 0.2}, {"out_ic", 0.3}}, {bad_limits, bad_ic}},
        {{{"out_min", 0.5}, {"out_max", 0.5}, {"out_ic", 0.5}}, {}},
    };
    for (const row& r : rows) {
        h.messages.clear();
        auto i = make(r.params, 1);
        edge(*i, 0.1, 0, 1e-6);
        edge(*i, 0.1, 1, 2e-6);
        EXPECT_EQ(i->messages(), r.messages) << r.params.size() << " settings";
    }
}

TEST_P(ClockedIntegrator, LimitsApplyFromTheFirstEdge)
{
    auto high = make({{"out_ic", 5.0}}, 1);
    EXPECT_DOUBLE_EQ(high->output("out"), 5.0);
    h.time_point(*high, 0.5e-6);
    EXPECT_DOUBLE_EQ(high->output("out"), 5.0);
    edge(*high, 0.5, 0, 1e-6);
    EXPECT_LE(high->output("out"), 1.0);

    auto crossed = make({{"out_min", 1.0}, {"out_max", -1.0}}, 1);
    h.time_point(*crossed, 0.5e-6);
    EXPECT_DOUBLE_EQ(crossed->output("out"), 0.0);
    for (double t : {1e-6, 3e-6}) {
        edge(*crossed, 0.5, 0, t);
        EXPECT_DOUBLE_EQ(crossed->output("out"), -1.0) << t;
        edge(*crossed, -0.5, 1, t + 1e-6);
    }
}

TEST_P(ClockedIntegrator, OtherAnalysesSayNotSupportedAtEveryCall)
{
    auto i = make({}, 1);
    const std::string text = std::string("\n*** ") + GetParam().name + " error: analysis not supported !\n";
    i->port_data("out").output.rvalue = 42;
    for (int k = 0; k < 3; ++k)
        h.call(*i, {.analysis = host::analysis_ac, .time = 0, .first_iteration = k == 0});
    EXPECT_EQ(i->messages(), std::vector<std::string>(3, text));
    EXPECT_DOUBLE_EQ(i->output("out"), 42.0);
}

INSTANTIATE_TEST_SUITE_P(Models, ClockedIntegrator, ::testing::Values(zinteg2lim_model, zinteg2sc_model),
                         [](const auto& info) { return std::string(info.param.name); });

// zinteg2lim: y[n] = limit(y[n-1] + x[n]).
TEST(Zinteg2lim, StepsByTheInputUntilTheLimit)
{
    struct row {
        double x, out_ic, out_min, out_max;
        std::vector<double> outputs;
    };
    const row rows[] = {
        {0.3, 0, -1, 1, {0.3, 0.6, 0.9, 1.0, 1.0, 1.0}},
        {-0.3, 0, -1, 1, {-0.3, -0.6, -0.9, -1.0, -1.0}},
        {0.25, 0.5, -1, 1, {0.75, 1.0, 1.0}},  // a sum exactly out_max stays
        {0.5, 0, 1, -1, {-1.0, -1.0, -1.0}},
        {0.3, 5, -1, 1, {1.0, 1.0}},
        {-0.75, 0.2, -1, 0.5, {-0.55, -1.0, -1.0}},
    };
    for (const row& r : rows) {
        test_host h;
        auto i = h.add("zinteg2lim", {{"out_ic", r.out_ic}, {"out_min", r.out_min}, {"out_max", r.out_max}});
        i->set_state("clk", 1);
        i->set_voltage("inp", r.x);
        h.dc(*i);
        EXPECT_DOUBLE_EQ(i->output("out"), r.out_ic);
        for (std::size_t k = 0; k < r.outputs.size(); ++k) {
            const double t = 1e-6 * double(k + 1);
            h.time_point(*i, t - 0.5e-6);
            i->set_state("clk", 0);
            h.edge(*i, t);
            EXPECT_NEAR(i->output("out"), r.outputs[k], 1e-15) << "x " << r.x << ", edge " << k;
            h.time_point(*i, t + 0.25e-6);
            i->set_state("clk", 1);
            h.edge(*i, t + 0.5e-6);
        }
    }
}

// zinteg2sc's first-edge values, through the host.
TEST(Zinteg2sc, FirstEdgeAtOneMicrosecond)
{
    struct row {
        double x, sr, want, tolerance;
    };
    const row rows[] = {
        {0.5, 1e6, 0.440818, 5e-7}, {0.5, 1e9, 0.477438, 5e-7}, {0.5, 1e5, 0.05, 1e-15}, {0.1, 1e6, 0.0954876, 5e-8}};
    for (const row& r : rows) {
        test_host h;
        auto i = h.add("zinteg2sc", {{"sr", r.sr}, {"pos_edge", 1}});
        i->set_state("clk", 0);
        i->set_voltage("inp", r.x);
        h.dc(*i);
        h.time_point(*i, 0.7e-6);
        i->set_state("clk", 1);
        h.edge(*i, 1e-6);
        EXPECT_NEAR(i->output("out"), r.want, r.tolerance) << "x " << r.x << ", sr " << r.sr;
    }
}

}  // namespace
