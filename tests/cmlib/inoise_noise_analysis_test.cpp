// SPDX-License-Identifier: BSD-3-Clause
// The noise sources in small-signal noise analysis: on ngspice 47 each names
// one noise current across its output port and gives the density its
// transient current has; on every other host a noise-analysis call finds
// nothing and leaves everything as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "models/inoise_flicker.h"
#include "noise_draws.h"
#include "test_host.h"

namespace {

using namespace vostrane;
using test::test_host;

constexpr double us = 1e-6;
constexpr double pi = 3.141592653589793;

bool host_has_noise() { return test::chosen_host().slots.noise >= 0; }

std::string scale_of(const std::string& model) { return model == "inoise_thn" ? "i_sigma" : "i_peak"; }

// A source of 1 mA (standard deviation or peak) and a step of 1 us, with
// t_minus on ground, set up by its operating point.
std::unique_ptr<test::instance> source(test_host& h, const std::string& model, double step = 1 * us)
{
    auto n = h.add(model, {{scale_of(model), 1e-3}, {"t_generation_step", step}, {"seed", 7}});
    n->set_node("t_minus", "0");
    h.dc(*n);
    return n;
}

// The density the model gives at each frequency, after registering.
std::vector<double> densities(test_host& h, test::instance& n, const std::vector<double>& freqs)
{
    h.noise_call(n, true);
    std::vector<double> out;
    for (double f : freqs) out.push_back(h.noise_call(n, false, f, 1)[0]);
    return out;
}

// The integral of the density over all frequencies, on a logarithmic grid
// (the density times f over ln f), from 1e-12 / step to 1e4 / step.
double integral(test_host& h, test::instance& n, double step)
{
    std::vector<double> freqs;
    const int per_octave = 64;
    for (int k = 0; k <= 53 * per_octave; ++k) freqs.push_back(1e-12 / step * std::exp2(double(k) / per_octave));
    const std::vector<double> s = densities(h, n, freqs);
    double sum = 0;
    for (std::size_t k = 1; k < s.size(); ++k)
        sum += 0.5 * (s[k] * freqs[k] + s[k - 1] * freqs[k - 1]) * std::log(freqs[k] / freqs[k - 1]);
    return sum;
}

class NoiseAnalysis : public ::testing::TestWithParam<std::string> {
protected:
    test_host h;
};

TEST_P(NoiseAnalysis, NamesOneCurrentAcrossItsOutputPortAndLeavesTheTransientAlone)
{
    const std::string model = GetParam();
    auto n = source(h, model);
    n->port_data("t_plus").output.rvalue = 7.0;
    const std::size_t allocations = h.allocations.size(), breakpoints = h.temp_breakpoints.size();
    noise_srand(5);
    const std::vector<double> d = h.noise_call(*n, true);
    const std::vector<double> at_1k = h.noise_call(*n, false, 1e3, 1);
    if (host_has_noise()) {
        ASSERT_EQ(h.noise_sources.size(), 1u);
        const test_host::noise_source& s = h.noise_sources[0];
        EXPECT_EQ(s.from, n.get());
        EXPECT_EQ(s.name, model == "inoise_flk" ? "_flicker" : "_thermal");
        EXPECT_EQ(s.conn, n->port("t_plus"));
        EXPECT_EQ(s.port, 0);
        EXPECT_EQ(s.type, host::noise_current);
        EXPECT_GT(at_1k[0], 0.0);
    } else {
        EXPECT_TRUE(h.noise_sources.empty());
        EXPECT_TRUE(std::isnan(at_1k[0])) << "a density written where the host gave no room";
    }
    EXPECT_TRUE(n->messages().empty());
    // Nothing of the transient: no draw, no state, no output, no time point.
    EXPECT_EQ(noise_rand(), test::c_standard_draws(5, 1)[0]);
    EXPECT_EQ(h.allocations.size(), allocations);
    EXPECT_EQ(h.temp_breakpoints.size(), breakpoints);
    EXPECT_EQ(n->output("t_plus"), 7.0);
}

// Each value is held for a step, independent of the others: the density
// integrates to the variance of one value (Parseval), and below the step's
// rate it is flat at twice the variance times the step, sinc^2-shaped above.
TEST_P(NoiseAnalysis, DensityIntegratesToTheVarianceOfTheTransientCurrent)
{
    if (!host_has_noise()) GTEST_SKIP() << "no noise analysis of code models";
    const std::string model = GetParam();
    auto n = source(h, model);
    // Variance of the current: i_sigma^2; uniform draws in steps of 2/32767
    // over [-i_peak, i_peak]; 16 i_peak times the mean of 31 of them.
    const double uniform = (32768.0 * 32768.0 - 1) / (3.0 * 32767.0 * 32767.0);
    const double variance = model == "inoise_thn" ? 1e-6
                            : model == "inoise_thu" ? 1e-6 * uniform
                                                    : 1e-6 * 256.0 / 31 * uniform;
    EXPECT_NEAR(integral(h, *n, 1 * us) / variance, 1.0, 1e-3);
}

TEST_P(NoiseAnalysis, ARefusedStepOrAZeroScaleHasNoDensity)
{
    if (!host_has_noise()) GTEST_SKIP() << "no noise analysis of code models";
    const std::string model = GetParam();
    auto refused = source(h, model, 0.0);
    EXPECT_EQ(densities(h, *refused, {0.0, 1e3, 1e6})[1], 0.0);
    auto silent = h.add(model, {{"t_generation_step", 1 * us}});
    silent->set_node("t_minus", "0");
    h.dc(*silent);
    EXPECT_EQ(densities(h, *silent, {1e3})[0], 0.0);
    EXPECT_EQ(h.noise_sources.size(), 2u) << "both registered all the same";
}

INSTANTIATE_TEST_SUITE_P(Models, NoiseAnalysis, ::testing::Values("inoise_thn", "inoise_thu", "inoise_flk"),
                         [](const auto& info) { return info.param; });

TEST(NoiseAnalysisWhite, FlatBelowTheStepsRateAndSincShapedAbove)
{
    if (!host_has_noise()) GTEST_SKIP() << "no noise analysis of code models";
    test_host h;
    auto n = source(h, "inoise_thn", 2 * us);
    const std::vector<double> s = densities(h, *n, {0.0, 1e3, 0.25e6, 0.5e6, 0.75e6});
    const double level = 2 * 1e-6 * 2 * us;  // A^2/Hz
    EXPECT_DOUBLE_EQ(s[0], level);
    EXPECT_NEAR(s[1] / level, 1.0, 2e-5);                   // 1 - (pi f step)^2 / 3
    EXPECT_NEAR(s[2] / level, 4.0 / (pi * pi), 1e-12);      // sinc^2(pi/2)
    EXPECT_LT(s[3], 1e-28 * level);                         // the null at the step's rate
    EXPECT_NEAR(s[4] / level, 4.0 / (9 * pi * pi), 1e-12);  // sinc^2(3 pi/2)
}

// The bank's generators add an octave each: the density falls as 1/f over
// the octaves they span, f S(f) near 0.128 i_peak^2 there on the mean, with
// a ripple of up to 8 % within each octave that repeats from octave to
// octave (the held values' sinc^2 nulls of the slower generators).
TEST(NoiseAnalysisFlicker, FallsAsOneOverFWithTheBanksConstant)
{
    if (!host_has_noise()) GTEST_SKIP() << "no noise analysis of code models";
    test_host h;
    auto n = source(h, "inoise_flk");
    std::vector<double> freqs;
    for (double f = 0.1; f <= 1e4 * 1.0001; f *= std::exp2(0.125)) freqs.push_back(f);
    const std::vector<double> s = densities(h, *n, freqs);
    const double uniform = (32768.0 * 32768.0 - 1) / (3.0 * 32767.0 * 32767.0);
    const double constant = 256.0 / 961 * uniform / std::log(2.0) * 1e-6;  // A^2
    double lo = 1e300, hi = 0, mean = 0;
    for (std::size_t k = 0; k < freqs.size(); ++k) {
        const double fs = freqs[k] * s[k];
        lo = std::min(lo, fs);
        hi = std::max(hi, fs);
        mean += fs / freqs.size();
    }
    EXPECT_NEAR(mean / constant, 1.0, 0.01);
    EXPECT_GT(lo / constant, 0.88);
    EXPECT_LT(hi / constant, 1.08);
    EXPECT_NEAR(constant / 1e-6, 0.128, 0.001);
    for (std::size_t k = 8; k + 16 < freqs.size(); k += 8)  // an octave apart
        EXPECT_NEAR(freqs[k] * s[k] / (freqs[k + 8] * s[k + 8]), 1.0, 0.01) << freqs[k];
}

// Where the source goes: the transient current runs from t_minus's node to
// t_plus's, so the one source across a port is right when the other port is
// on ground; with neither on ground it is put across t_plus, and said once.
TEST(NoiseAnalysisPorts, TheSourceSitsAcrossThePortOffGround)
{
    if (!host_has_noise()) GTEST_SKIP() << "no noise analysis of code models";
    struct port_case {
        const char *plus, *minus;
        const char* across;
        bool said;
    };
    const port_case cases[] = {
        {"n1", "0", "t_plus", false},
        {"0", "n2", "t_minus", false},
        {"gnd", "n2", "t_minus", false},
        {"n1", "gnd", "t_plus", false},
        {"n1", "n2", "t_plus", true},
        {"0", "0", "t_plus", false},
    };
    for (const port_case& c : cases) {
        SCOPED_TRACE(std::string(c.plus) + " " + c.minus);
        test_host h;
        auto n = h.add("inoise_thu", {{"i_peak", 1e-3}, {"t_generation_step", 1 * us}});
        n->set_node("t_plus", c.plus);
        n->set_node("t_minus", c.minus);
        h.dc(*n);
        h.noise_call(*n, true);
        h.noise_call(*n, false, 1e3, 1);
        ASSERT_EQ(h.noise_sources.size(), 1u);
        EXPECT_EQ(h.noise_sources[0].conn, n->port(c.across));
        const std::vector<std::string> expected =
            c.said ? std::vector<std::string>{"\n*** inoise_thu error: t_plus and t_minus are both off ground: "
                                              ".noise shows the source across t_plus alone !\n"}
                   : std::vector<std::string>{};
        EXPECT_EQ(n->messages(), expected);
    }
}

}  // namespace
