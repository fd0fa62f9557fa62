// SPDX-License-Identifier: BSD-3-Clause
// The three noise current sources on the test host, called as ngspice calls
// them: the first call in the DC operating point, no transient call at 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "models/inoise_flicker.h"
#include "noise_draws.h"
#include "test_host.h"

namespace {

using namespace vostrane;
using test::c_standard_draws;
using test::seed_for;
using test::test_host;

constexpr double us = 1e-6;
constexpr int tag_held = 3, tag_refresh = 4;

double held_value(int r) { return (2.0 * r) / 32767 - 1.0; }

double* cell(test::instance& i, int tag)
{
    for (const auto& b : i.analog_blocks)
        if (b.tag == tag) return reinterpret_cast<double*>(i.analog_now.data() + b.offset);
    return nullptr;
}

std::string scale_of(const std::string& model) { return model == "inoise_thn" ? "i_sigma" : "i_peak"; }

// Makes the next draws of the runtime generator exactly `draws`.
void next_draws(const std::vector<int>& draws)
{
    const auto seed = seed_for(draws);
    ASSERT_TRUE(seed) << "no seed for these draws";
    noise_srand(*seed);
}

class NoiseSource : public ::testing::TestWithParam<std::string> {
protected:
    test_host h;
};

TEST_P(NoiseSource, FirstCallAllocatesSeedsAndAsksForTheFirstStep)
{
    const std::string model = GetParam();
    auto n = h.add(model, {{scale_of(model), 1e-3}, {"t_generation_step", 2.5 * us}, {"seed", 4321}});
    n->port_data("t_plus").output.rvalue = 7.0;
    n->port_data("t_minus").output.rvalue = 7.0;
    noise_srand(99);
    h.dc(*n);

    std::vector<std::pair<int, int>> expected = {{tag_held, 8}, {tag_refresh, 8}};
    if (model == "inoise_flk") expected.insert(expected.begin(), {{1, 248}, {2, 124}});
    std::vector<std::pair<int, int>> seen;
    for (const auto& a : h.allocations) {
        EXPECT_TRUE(a.analog);
        seen.emplace_back(a.tag, a.bytes);
    }
    EXPECT_EQ(seen, expected) << "the refresh time is allocated last";
    // ngspice's first call may be an analysis of its own, without the
    // breakpoint table that ngspice 34 to 38 read at every request: it asks
    // for the first step at its first transient call. The 32-bit host asks
    // at the first call.
    const std::vector<double> asked = host::xspice32 ? std::vector<double>{2.5 * us} : std::vector<double>{};
    EXPECT_EQ(h.temp_breakpoints, asked);
    // An AC analysis, even one whose T1 is past the refresh time, is left alone too.
    h.call(*n, {.analysis = host::analysis_ac, .time = 0, .t1 = 1.0});
    EXPECT_EQ(noise_rand(), c_standard_draws(4321, 1)[0]) << "seeded, and nothing drawn in DC or AC";
    EXPECT_EQ(n->output("t_plus"), 7.0) << "no output outside the transient analysis";
    EXPECT_EQ(n->output("t_minus"), 7.0);
    EXPECT_EQ(*cell(*n, tag_refresh), 2.5 * us);
    EXPECT_EQ(h.temp_breakpoints, asked);
    EXPECT_TRUE(n->messages().empty());
    h.time_point(*n, 0.5 * us);
    EXPECT_EQ(h.temp_breakpoints.back(), 2.5 * us) << "asked for at the first transient call";
}

TEST_P(NoiseSource, FirstDrawOnceTheGenerationStepIsAccepted)
{
    const std::string model = GetParam();
    auto n = h.add(model, {{scale_of(model), 1e-3}, {"t_generation_step", 1 * us}});
    h.dc(*n);
    noise_srand(31);
    for (double t : {0.25 * us, 0.5 * us, 1 * us}) {
        h.time_point(*n, t, 2);
        EXPECT_EQ(n->output("t_plus"), 0.0) << "the cleared held sample until the first draw, at " << t;
        EXPECT_EQ(n->output("t_minus"), 0.0);
    }
    // Every call asks for the refresh time until it is reached: three calls
    // at each of three time points (and the first call on the 32-bit host).
    EXPECT_EQ(h.temp_breakpoints, std::vector<double>((host::xspice32 ? 1 : 0) + 9, 1 * us));
    h.temp_breakpoints.clear();
    h.time_point(*n, 1.25 * us, 2);  // the first call after 1 us is accepted
    EXPECT_EQ(h.temp_breakpoints, std::vector<double>(3, 2 * us));
    EXPECT_EQ(*cell(*n, tag_refresh), 2 * us);
    const int draws = model == "inoise_thn" ? 2 : 1;
    EXPECT_EQ(noise_rand(), c_standard_draws(31, 3)[draws]) << "one value drawn";
    if (model != "inoise_flk") {
        EXPECT_NE(n->output("t_plus"), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, NoiseSource, ::testing::Values("inoise_thn", "inoise_thu", "inoise_flk"));

// A source with a 1 us step and a scale of 1e-3 A, seeded so that its first
// value comes from `draws`, taken to just after its first draw.
std::unique_ptr<test::instance> first_value(test_host& h, const std::string& model, const std::vector<int>& draws)
{
    auto n = h.add(model, {{scale_of(model), 1e-3}, {"t_generation_step", 1 * us}});
    h.dc(*n);
    next_draws(draws);
    h.time_point(*n, 0.5 * us);
    h.time_point(*n, 1 * us);
    h.time_point(*n, 1.5 * us, 2);
    return n;
}

struct value_case {
    const char* model;
    std::vector<int> draws;
    double t_plus;  // amperes
};

TEST(NoiseValues, EdgeDrawsGiveTheirCurrents)
{
    const value_case cases[] = {
        {"inoise_thu", {0}, -1e-3},
        {"inoise_thu", {32767}, 1e-3},
        {"inoise_thu", {16383}, -3.0518509475996325e-05 * 1e-3},
        {"inoise_thu", {16384}, 3.0518509475996325e-05 * 1e-3},
        {"inoise_thn", {0, 32767}, 4.560089408860133 * 1e-3},
        {"inoise_thn", {0, 16383}, -4.560089408860133 * 1e-3},
        {"inoise_thn", {32767, 0}, 0.0},
        {"inoise_thn", {32767, 16383}, 0.0},
        // The first draw sets the radius, the second the angle.
        {"inoise_thn", {16383, 32767}, 1.1774100225154747 * 1e-3},
        // The cleared bank yields 0 at its first call, whatever it draws.
        {"inoise_flk", {32767}, 0.0},
    };
    for (const value_case& k : cases) {
        test_host h;
        auto n = first_value(h, k.model, k.draws);
        EXPECT_NEAR(n->output("t_plus"), k.t_plus, 1e-17) << k.model << " draws " << k.draws[0];
        EXPECT_EQ(n->output("t_minus"), -n->output("t_plus")) << k.model;
    }
}

TEST(NoiseValues, FlickerDrivesSixteenTimesTheBankMean)
{
    test_host h;
    // The first draw (generator 0) gives +1; it shows at the second value.
    auto n = first_value(h, "inoise_flk", {32767});
    h.time_point(*n, 2 * us);
    EXPECT_EQ(n->output("t_plus"), 0.0) << "held over the first generation step";
    h.time_point(*n, 2.5 * us);
    EXPECT_EQ(n->output("t_plus"), (1.0 / 31 * 1e-3) * 16);
    EXPECT_EQ(n->output("t_minus"), (1.0 / 31 * -1e-3) * 16);
}

TEST(NoiseValues, ZeroScaleDrivesNothingButStillDraws)
{
    for (const char* model : {"inoise_thn", "inoise_thu", "inoise_flk"}) {
        test_host h;
        auto n = h.add(model, {{"t_generation_step", 1 * us}});  // the scale left at its default, 0
        h.dc(*n);
        noise_srand(17);
        const std::vector<int> r = c_standard_draws(17, 8);
        for (int k = 1; k <= 4; ++k) {
            h.time_point(*n, k * us);
            EXPECT_EQ(n->output("t_plus"), 0.0) << model;
            EXPECT_EQ(n->output("t_minus"), 0.0) << model;
        }
        // Draws at 2, 3 and 4 us; inoise_thn takes two numbers each, the bank
        // one, two and one.
        const int draws = std::string(model) == "inoise_thn" ? 6 : std::string(model) == "inoise_flk" ? 4 : 3;
        EXPECT_EQ(noise_rand(), r[draws]) << model;
    }
}

TEST_P(NoiseSource, ValuesChangeOnTheGridWhateverTheSteps)
{
    // A host that steps by 0.3 us and honours the temporary breakpoints the
    // source asks for; time points at some grid times rejected and retried
    // before them; t[1] 1e-17 s short of the accepted time, as ngspice 46
    // computes it. Value k is drawn at the first call after k us is accepted
    // and driven from there on: exactly one value per generation step.
    const std::string model = GetParam();
    constexpr int steps = 30;
    for (double t1_error : {0.0, -1e-17}) {
        test_host h;
        auto n = h.add(model, {{scale_of(model), 1.0}, {"t_generation_step", 1 * us}, {"seed", 8}});
        h.dc(*n);
        const std::vector<int> r = c_standard_draws(8, 2 * steps + 1);
        test::transient_plan plan{.stop = (steps + 0.5) * us, .max_step = 0.3 * us, .t1_error = t1_error};
        for (int k = 4; k < steps; k += 5) plan.rejections.push_back({k * us, k * us - 0.01 * us});
        const auto run = test::run_transient(h, *n, plan);
        ASSERT_EQ(run.rejected, 6);
        double previous = 0;  // the accepted time before each point
        int drawn_before = 0;
        double value_before = 0;
        for (const test::call_seen& p : run.points) {
            const int drawn = int(std::floor(previous / us + 1e-9));  // values drawn by then
            if (model == "inoise_thu") {
                EXPECT_EQ(p.outputs[0], drawn ? held_value(r[drawn - 1]) : 0.0) << "at " << p.time << " s";
            } else if (drawn == drawn_before) {
                EXPECT_EQ(p.outputs[0], value_before) << model << " at " << p.time << " s: held between steps";
            } else if (model == "inoise_thn" || drawn > 1) {  // the flicker bank's first value is 0
                EXPECT_NE(p.outputs[0], value_before) << model << " at " << p.time << " s: a new value";
            }
            drawn_before = drawn;
            value_before = p.outputs[0];
            previous = p.time;
        }
        for (int k = 1; k <= steps; ++k)
            EXPECT_TRUE(std::any_of(run.points.begin(), run.points.end(),
                                    [&](const test::call_seen& p) { return std::fabs(p.time - k * us) < 1e-15; }))
                << "no time point at " << k << " us";
        if (model != "inoise_flk") {  // thu: a number per value, thn: two
            EXPECT_EQ(noise_rand(), r[model == "inoise_thn" ? 2 * steps : steps]) << "one draw per generation step";
        }
    }
}

// ngspice 46 and 47 hand a T1 computed as the time less the step, which can
// lie an ulp before the refresh time the host stopped at.
TEST(NoiseTiming, AnAcceptedTimeAnUlpBeforeTheRefreshTimeDraws)
{
    test_host h;
    auto n = h.add("inoise_thu", {{"i_peak", 1.0}, {"t_generation_step", 1 * us}, {"seed", 8}});
    h.dc(*n);
    const std::vector<int> r = c_standard_draws(8, 2);
    h.call(*n, {.time = 1.25 * us, .t1 = std::nextafter(1 * us, 0.0)});
    EXPECT_EQ(n->output("t_plus"), held_value(r[0]));
    h.call(*n, {.time = 2.25 * us, .t1 = std::nextafter(2 * us, 0.0)});
    EXPECT_EQ(n->output("t_plus"), held_value(r[1])) << "the next value a step later";
}

TEST(NoiseTiming, ARetriedPointDrivesTheValueItsFirstAttemptDrew)
{
    // The host restores the analog cells for the retry, as if nothing had
    // been drawn; the retry takes the value drawn, and draws nothing more.
    for (const char* model : {"inoise_thu", "inoise_flk"}) {
        test_host h;
        auto n = h.add(model, {{"i_peak", 1.0}, {"t_generation_step", 1 * us}, {"seed", 8}});
        h.dc(*n);
        const std::vector<int> r = c_standard_draws(8, 8);
        for (double t : {1.0, 1.6, 2.0, 2.5}) h.time_point(*n, t * us);  // values of 1 and 2 us
        const double second = n->output("t_plus");
        h.time_point(*n, 3 * us);
        h.rejected_point(*n, 3.5 * us, 2);  // draws the value of 3 us
        const double third = n->output("t_plus");
        h.time_point(*n, 3.2 * us, 2);
        EXPECT_EQ(n->output("t_plus"), third) << model << ": the retry drives the value drawn";
        EXPECT_EQ(*cell(*n, tag_refresh), 4 * us) << model;
        h.time_point(*n, 4 * us);
        h.time_point(*n, 4.5 * us);  // the value of 4 us
        if (std::string(model) == "inoise_thu") {
            EXPECT_EQ(second, held_value(r[1]));
            EXPECT_EQ(third, held_value(r[2]));
            EXPECT_EQ(n->output("t_plus"), held_value(r[3]));
            EXPECT_EQ(noise_rand(), r[4]) << "one draw per value";
        } else {
            // The bank's fourth value is the mean of what its first three
            // calls drew, as without the rejection.
            test_host plain;
            auto m = plain.add(model, {{"i_peak", 1.0}, {"t_generation_step", 1 * us}, {"seed", 8}});
            plain.dc(*m);
            for (double t : {1.0, 1.6, 2.0, 2.5, 3.0, 3.2, 4.0, 4.5}) plain.time_point(*m, t * us);
            EXPECT_EQ(n->output("t_plus"), m->output("t_plus")) << model;
        }
    }
}

TEST(NoiseTiming, EachValueIsDrawnOnceWhateverTheHostRejects)
{
    // Every time point after a refresh time rejected and retried before it.
    constexpr int steps = 20;
    test_host h;
    auto n = h.add("inoise_thu", {{"i_peak", 1.0}, {"t_generation_step", 1 * us}, {"seed", 3}});
    h.dc(*n);
    const std::vector<int> r = c_standard_draws(3, steps + 1);
    test::transient_plan plan{.stop = (steps + 0.5) * us, .max_step = 0.3 * us};
    for (int k = 1; k < steps; ++k) plan.rejections.push_back({k * us + 0.1 * us, k * us + 0.05 * us});
    const auto run = test::run_transient(h, *n, plan);
    ASSERT_EQ(run.rejected, steps - 1);
    double previous = 0;
    for (const test::call_seen& p : run.points) {
        const int drawn = int(std::floor(previous / us + 1e-9));
        EXPECT_EQ(p.outputs[0], drawn ? held_value(r[drawn - 1]) : 0.0) << "at " << p.time << " s";
        previous = p.time;
    }
    EXPECT_EQ(noise_rand(), r[steps]) << "one draw per value";
}

TEST(NoiseTiming, AStepOfZeroOrBelowIsRefused)
{
    for (const char* model : {"inoise_thn", "inoise_thu", "inoise_flk"})
        for (double step : {0.0, -1e-9}) {
            test_host h;
            auto n = h.add(model, {{scale_of(model), 1e-3}, {"t_generation_step", step}, {"seed", 2}});
            h.dc(*n);
            noise_srand(5);
            for (double t : {1 * us, 2 * us, 3 * us}) {
                h.time_point(*n, t, 2);
                EXPECT_EQ(n->output("t_plus"), 0.0) << model;
                EXPECT_EQ(n->output("t_minus"), 0.0) << model;
            }
            // A step below 0 is held to 0 first (and said), as ngspice 45.2 and later do.
            std::vector<std::string> said;
            if (step < 0) said.push_back("\n*** " + std::string(model) +
                                         " error: t_generation_step=-1e-09 is below its limit 0: 0 is used !\n");
            said.push_back("\n*** " + std::string(model) + " error: t_generation_step<=0: the source drives 0 !\n");
            EXPECT_EQ(n->messages(), said);
            EXPECT_TRUE(h.temp_breakpoints.empty()) << model;
            EXPECT_EQ(noise_rand(), c_standard_draws(5, 1)[0]) << model << ": nothing drawn";
        }
}

TEST(NoiseTiming, NaNRefreshTimeDraws)
{
    test_host h;
    auto n = h.add("inoise_thu", {{"i_peak", 1.0}, {"t_generation_step", 1 * us}, {"seed", 2}});
    h.dc(*n);
    *cell(*n, tag_refresh) = std::numeric_limits<double>::quiet_NaN();
    h.accept();
    h.time_point(*n, 0.5 * us);
    EXPECT_EQ(n->output("t_plus"), held_value(c_standard_draws(2, 1)[0]));
    EXPECT_EQ(*cell(*n, tag_refresh), 1 * us) << "T1 (0) plus the step";
}

TEST(NoiseTiming, FirstCallInATransientAnalysisHoldsUntilTheStep)
{
    // A host that makes its first call at transient time 0.
    test_host h;
    auto n = h.add("inoise_flk", {{"i_peak", 1e-3}, {"t_generation_step", 1 * us}, {"seed", 2}});
    n->port_data("t_plus").output.rvalue = 7.0;
    h.call(*n, {.analysis = host::analysis_tran, .time = 0, .t1 = 0});
    EXPECT_EQ(n->output("t_plus"), 0.0) << "the cleared held sample, driven";
    EXPECT_EQ(*cell(*n, tag_refresh), 1 * us);
    EXPECT_EQ(noise_rand(), c_standard_draws(2, 1)[0]) << "no draw before the step";
}

TEST(NoiseSeeding, SecondInstanceRestartsTheOneSequence)
{
    test_host h;
    const std::vector<int> r = c_standard_draws(1, 8);
    auto a = h.add("inoise_thu", {{"i_peak", 1.0}, {"t_generation_step", 1 * us}, {"seed", 1}});
    h.dc(*a);
    h.time_point(*a, 1 * us);
    h.time_point(*a, 1.5 * us);  // a draws r[0]
    EXPECT_EQ(a->output("t_plus"), held_value(r[0]));
    auto b = h.add("inoise_thu", {{"i_peak", 1.0}, {"t_generation_step", 1 * us}, {"seed", 1}});
    h.dc(*b);  // restarts the sequence from seed 1
    for (double t : {1 * us, 1.5 * us}) h.time_point(*b, t);
    EXPECT_EQ(b->output("t_plus"), held_value(r[0])) << "b's first call restarted the sequence";
    // From here both take their numbers from one sequence, in call order.
    h.time_point(*a, 2 * us);
    h.time_point(*b, 2 * us);
    h.time_point(*a, 2.5 * us);
    h.time_point(*b, 2.5 * us);
    EXPECT_EQ(a->output("t_plus"), held_value(r[1]));
    EXPECT_EQ(b->output("t_plus"), held_value(r[2]));
}

}  // namespace
