// SPDX-License-Identifier: BSD-3-Clause
// quant2lsh on the test host, called as ngspice calls it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "test_host.h"

namespace {

using namespace vostrane;
using test::instance;
using test::param_setting;
using test::test_host;

constexpr int unknown = 2;       // ngspice's code of the unknown state
constexpr double rise = 2e-9, fall = 3e-9;

class Quant2lsh : public ::testing::Test {
protected:
    test_host h;
    std::unique_ptr<instance> make(std::vector<param_setting> params = {}, int clock = 1)
    {
        params.push_back({"t_rise", rise});
        params.push_back({"t_fall", fall});
        auto i = h.add("quant2lsh", std::move(params));
        i->set_state("clk", clock);
        i->set_voltage("inp", 0);
        h.dc(*i);
        return i;
    }
    // x accepted just before t, then the clock changes to `state` at t.
    void edge(instance& i, double x, int state, double t)
    {
        i.set_voltage("inp", x);
        h.time_point(i, t - 0.1e-6);
        i.set_state("clk", state);
        h.edge(i, t);
    }
    static void expect_driven(instance& i, int state, double delay, const std::string& what)
    {
        EXPECT_EQ(i.port_data("out").changed, 1) << what;
        EXPECT_EQ(i.output_state("out").state, state) << what;
        EXPECT_EQ(i.output_state("out").strength, 0) << what;
        EXPECT_EQ(i.port_data("out").delay, delay) << what;
    }
};

TEST_F(Quant2lsh, DecidesOnTheHeldInput)
{
    struct row {
        double inp_th, x;
        int state;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const row rows[] = {
        {0.0, 0.0, 0}, {0.0, 1e-9, 1}, {0.0, -1e-9, 0}, {0.25, 0.25, 0},
        {0.25, 0.2500001, 1}, {-0.5, -0.4, 1}, {0.0, nan, 0},
    };
    for (const row& r : rows) {
        auto i = make({{"inp_th", r.inp_th}});
        edge(*i, r.x, 0, 1e-6);
        expect_driven(*i, r.state, r.state ? rise : fall, "x " + std::to_string(r.x));
    }
}

TEST_F(Quant2lsh, SamplesTheLastAcceptedInputNotTheIterate)
{
    auto i = make();
    i->set_voltage("inp", -0.3);
    h.time_point(*i, 0.9e-6);
    i->set_voltage("inp", 0.3);
    i->set_state("clk", 0);
    h.edge(*i, 1e-6);
    expect_driven(*i, 0, fall, "edge");
}

TEST_F(Quant2lsh, EveryEdgeDrivesItsDecisionEvenWhenItRepeats)
{
    auto i = make();
    for (double t : {1e-6, 2e-6, 3e-6}) {
        edge(*i, 0.4, 0, t);
        expect_driven(*i, 1, rise, "edge at " + std::to_string(t));
        edge(*i, 0.4, 1, t + 0.5e-6);
        EXPECT_EQ(i->port_data("out").changed, 0);
    }
}

TEST_F(Quant2lsh, OnlyTheSelectedEdgeSamples)
{
    struct row {
        int pos_edge, start;
        std::vector<int> states;
        std::vector<bool> samples;
    };
    const row rows[] = {
        {0, 1, {0, 1, 0, 1}, {true, false, true, false}},
        {1, 1, {0, 1, 0, 1}, {false, true, false, true}},
        {0, 1, {unknown, 0, 1, 0}, {false, false, false, true}},
        {1, 0, {unknown, 1, 0, 1}, {false, false, false, true}},
    };
    for (const row& r : rows) {
        auto i = make({{"pos_edge", r.pos_edge}}, r.start);
        for (std::size_t k = 0; k < r.states.size(); ++k) {
            edge(*i, k % 2 ? -0.5 : 0.5, r.states[k], 1e-6 * double(k + 1));
            const std::string what = "pos_edge " + std::to_string(r.pos_edge) + ", change " + std::to_string(k);
            if (r.samples[k])
                expect_driven(*i, k % 2 ? 0 : 1, k % 2 ? fall : rise, what);
            else
                EXPECT_EQ(i->port_data("out").changed, 0) << what;
        }
    }
}

TEST_F(Quant2lsh, DecidesEachEdgeOnceOnTheLastAcceptedInputWhateverTheHostTakesBack)
{
    // Every time point after a falling edge is rejected. Odd edges are
    // retried 1 ns before: the host drops the output change the edge queued
    // and handles the edge again. Even ones 1 ns after: the edge stands. The input changes sign every 0.35 us, so the
    // value at the retry often differs from the one the edge first saw.
    // With 39.3's backups the host also processes the kept events again.
    for (bool replay : {false, true}) {
    auto i = make();
    const auto inp = [](double t) { return int(std::floor(t / 0.35e-6)) % 2 ? -0.5 : 0.5; };
    test::transient_plan plan{.stop = 8.75e-6, .max_step = 0.7e-6};
    plan.replay_kept_events = replay;
    plan.solution = [&](instance& j, double t) { j.set_voltage("inp", inp(t)); };
    for (int k = 1; k <= 8; ++k) {
        plan.changes.insert(plan.changes.end(), {{"clk", k * 1e-6, 0}, {"clk", (k + 0.9) * 1e-6, 1}});
        plan.rejections.push_back({k * 1e-6, k * 1e-6 + (k % 2 ? -1e-9 : 1e-9)});  // odd edges taken back
    }
    const auto run = test::run_transient(h, *i, plan);
    ASSERT_EQ(run.rejected, 8);
    std::vector<test::output_event> want;
    for (int k = 1; k <= 8; ++k) {
        const double te = k * 1e-6;
        double before = 0;  // the last accepted time point before the edge
        for (const test::call_seen& p : run.points)
            if (p.time < te) before = p.time;
        const int state = inp(before) > 0 ? 1 : 0;
        want.push_back({te, te + (state ? rise : fall), state});
    }
    ASSERT_EQ(run.outputs.size(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(run.outputs[k].posted, want[k].posted) << "edge " << k;
        EXPECT_EQ(run.outputs[k].time, want[k].time) << "edge " << k;
        EXPECT_EQ(run.outputs[k].state, want[k].state) << "edge " << k;
    }
    }
}

TEST_F(Quant2lsh, AChangeThroughTheUnknownStateIsNoEdgeAndSaysSoOnce)
{
    auto i = make({{"pos_edge", 1}}, 0);
    for (int k = 0; k < 3; ++k) {
        edge(*i, 0.5, unknown, (1 + 2 * k) * 1e-6);
        edge(*i, 0.5, 1, (1.5 + 2 * k) * 1e-6);
        EXPECT_EQ(i->port_data("out").changed, 0);
        edge(*i, 0.5, 0, (2 + 2 * k) * 1e-6);
    }
    EXPECT_EQ(i->messages(), std::vector<std::string>{"\n*** quant2lsh error: clk went from low through an unknown "
                                                      "state to high at 1.5e-06 s, which is no edge; drive it with "
                                                      "exact levels (adc_bridge with in_low = in_high) !\n"});
}

TEST_F(Quant2lsh, LaterCallsAtTheEdgeLeaveTheOutputAlone)
{
    auto i = make();
    edge(*i, 0.5, 0, 1e-6);
    expect_driven(*i, 1, rise, "edge");
    i->output_state("out") = {7, 5};
    h.time_point(*i, 1e-6, 3);
    EXPECT_EQ(i->port_data("out").changed, 0);
    EXPECT_EQ(i->output_state("out").state, 7);
    EXPECT_EQ(i->output_state("out").strength, 5);
}

TEST_F(Quant2lsh, StartsAtOutIc)
{
    for (int out_ic : {0, 1}) {
        test_host host;
        auto i = host.add("quant2lsh", {{"out_ic", out_ic}});
        i->set_state("clk", 1);
        i->port_data("out").delay = 99;
        host.dc(*i);
        EXPECT_EQ(i->output_state("out").state, out_ic);
        EXPECT_EQ(i->output_state("out").strength, 0);
        EXPECT_EQ(i->port_data("out").changed, 1);
        EXPECT_EQ(i->port_data("out").delay, 99) << "the start writes no delay";
        host.time_point(*i, 0.5e-6);
        EXPECT_EQ(i->port_data("out").changed, 0);
        // a host that calls at time 0.0 does the same there
        i->output_state("out") = {1 - out_ic, 3};
        host.call(*i, {.analysis = host::analysis_tran, .time = 0.0});
        EXPECT_EQ(i->output_state("out").state, out_ic);
        EXPECT_EQ(i->output_state("out").strength, 0);
        EXPECT_EQ(i->port_data("out").changed, 1);
        EXPECT_EQ(i->port_data("out").delay, 99);
    }
}

TEST_F(Quant2lsh, ClockStartingHighOrChangingAtTimeZeroIsNoEdge)
{
    auto rising = make({{"pos_edge", 1}}, 1);
    h.time_point(*rising, 0.5e-6);
    EXPECT_EQ(rising->port_data("out").changed, 0);
    auto at_zero = make({{"pos_edge", 1}}, 0);
    at_zero->set_state("clk", 1);
    h.call(*at_zero, {.analysis = host::analysis_tran, .time = 0.0});
    h.accept();
    h.time_point(*at_zero, 1e-9);
    EXPECT_EQ(at_zero->port_data("out").changed, 0);
    edge(*at_zero, 0.5, 0, 1e-6);
    edge(*at_zero, 0.5, 1, 2e-6);
    expect_driven(*at_zero, 1, rise, "first rising edge after the start");
}

// Every host holds the parameters to the declared limits (ngspice up to 44
// passes any value on): a state code the host doesn't know never reaches
// out, nor a delay below 1 ps or beyond any run. One message per value held.
TEST_F(Quant2lsh, ParametersAreHeldToTheirLimitsWithOneMessageEach)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const auto said = [](const std::string& what) { return "\n*** quant2lsh error: " + what + " !\n"; };
    struct row {
        std::vector<param_setting> params;
        std::vector<std::string> messages;
        int start_state;    // at the transient start
        double rise, fall;  // the delays of the two edges
        int pos_edge = 0;   // as held
    };
    const row rows[] = {
        {{{"t_rise", 1e-12}, {"t_fall", 1e-9}, {"out_ic", 1}}, {}, 1, 1e-12, 1e-9},
        {{{"t_rise", 0.9e-12}, {"t_fall", 0.0}},
         {said("t_rise=9e-13 is below its limit 1e-12: 1e-12 is used"),
          said("t_fall=0 is below its limit 1e-12: 1e-12 is used")},
         0, 1e-12, 1e-12},
        {{{"t_rise", nan}, {"t_fall", inf}},
         {said("t_rise=nan is not a number: 1e-12 is used"), said("t_fall=inf is above its limit 1e+30: 1e+30 is used")},
         0, 1e-12, 1e30},
        {{{"out_ic", 7}}, {said("out_ic=7 is above its limit 1: 1 is used")}, 1, 1e-9, 1e-9},
        {{{"out_ic", -2}, {"pos_edge", 2}},
         {said("out_ic=-2 is below its limit 0: 0 is used"), said("pos_edge=2 is above its limit 1: 1 is used")},
         0, 1e-9, 1e-9, 1},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.messages.empty() ? "within the limits" : w.messages[0]);
        test_host host;
        auto i = host.add("quant2lsh", w.params);
        const int pos_edge = w.pos_edge;
        i->set_state("clk", 1 - pos_edge);
        host.dc(*i);
        host.call(*i, {.analysis = host::analysis_tran, .time = 0.0});
        EXPECT_EQ(i->output_state("out").state, w.start_state);
        host.accept();
        const int edge_level = pos_edge;  // the level a sampling edge goes to
        for (const auto& [x, state, delay] : {std::tuple{0.5, 1, w.rise}, std::tuple{-0.5, 0, w.fall}}) {
            i->set_voltage("inp", x);
            const double t = state ? 1e-6 : 3e-6;
            host.time_point(*i, t - 0.1e-6);
            i->set_state("clk", 1 - edge_level);
            host.time_point(*i, t - 0.5e-6);
            i->set_state("clk", edge_level);
            host.edge(*i, t);
            EXPECT_EQ(i->output_state("out").state, state);
            EXPECT_EQ(i->port_data("out").delay, delay);
        }
        EXPECT_EQ(i->messages(), w.messages);
    }
}

TEST_F(Quant2lsh, OtherAnalysesSayNotSupportedAtEveryCall)
{
    auto i = make();
    i->output_state("out") = {7, 5};
    i->port_data("out").changed = 3;
    for (int k = 0; k < 3; ++k) h.call(*i, {.analysis = host::analysis_ac, .time = 0, .first_iteration = k == 0});
    EXPECT_EQ(i->messages(), std::vector<std::string>(3, "\n*** quant2lsh error: analysis not supported !\n"));
    EXPECT_EQ(i->output_state("out").state, 7);
    EXPECT_EQ(i->output_state("out").strength, 5);
    EXPECT_EQ(i->port_data("out").changed, 3);
}

}  // namespace
