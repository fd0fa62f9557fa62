// SPDX-License-Identifier: BSD-3-Clause
// The update law of zinteg2sc at a sampling edge, without a host.
#include <gtest/gtest.h>

#include <cmath>

#include "models/zinteg2sc_law.h"

namespace {

using vostrane::zinteg2sc_ideal_step;
using vostrane::zinteg2sc_stage;
using vostrane::zinteg2sc_update;

// Checks the pure functions behind the stage against closed forms and worked values.
// zinteg2sc_ideal_step gives the change a fully settled stage would make; zinteg2sc_update takes
// the same x and y0 with a start and end time and gives the new output after slewing, settling and
// limiting. The tests build on that order: the ideal step is pinned first, then serves to place
// the slew boundary for the update. Each test fills its own zinteg2sc_stage, and fields it leaves
// alone keep their defaults, so the expected numbers depend on those defaults too.
TEST(Zinteg2scLaw, IdealStepOfAFullySettledStage)
{
    EXPECT_NEAR(zinteg2sc_ideal_step(0.5, 0, 1, 1000), 0.5 / 1.002, 1e-15);
    // y0·(g+1)/(g+1+k) + x·k·g/(g+1+k) − y0 for a few stages
    const double cases[][4] = {{0.5, 0.0, 1, 1000}, {0.1, 0.3, 0.5, 100}, {-0.7, 0.8, 2, 1e4}, {0.2, -0.4, 1, 1}};
    // The last case has a gain of only 1, so the finite-gain terms dominate: -0.4·2/3 + 0.2·1/3 +
    // 0.4 = 0.2.
    for (const auto& c : cases) {
        const double x = c[0], y0 = c[1], k = c[2], g = c[3];
        EXPECT_NEAR(zinteg2sc_ideal_step(x, y0, k, g), y0 * (g + 1) / (g + 1 + k) + x * k * g / (g + 1 + k) - y0, 1e-14)
            << x << " " << y0 << " " << k << " " << g;
    }
}

struct law_case {
    const char* what;
    double x, y0, t0, t, sr;
    // A tolerance of 0 demands the exact value, as for an output cut to a limit.
    double want, tolerance;
};

class Zinteg2scLawCase : public ::testing::TestWithParam<law_case> {};

TEST_P(Zinteg2scLawCase, GivesTheDocumentedValue)
{
    const law_case& c = GetParam();
    zinteg2sc_stage p;
    p.sr = c.sr;
    EXPECT_NEAR(zinteg2sc_update(p, c.x, c.y0, c.t0, c.t), c.want, c.tolerance) << c.what;
}

// Only half of the interval t - t0 moves the output: at sr 1e5 over 1e-6 s the change is 1e5 ·
// 5e-7 = 0.05. The clipped case likewise reaches 0.8 + 1e6 · 5e-7 = 1.3 before out_max cuts it to
// 1.
INSTANTIATE_TEST_SUITE_P(
    DefaultStage, Zinteg2scLawCase,
    ::testing::Values(
        law_case{"slewing, then settling", 0.5, 0, 0, 1e-6, 1e6, 0.440818, 5e-7},
        law_case{"linear settling with sr 1e9", 0.5, 0, 0, 1e-6, 1e9, 0.477438, 5e-7},
        law_case{"slewing throughout with sr 1e5", 0.5, 0, 0, 1e-6, 1e5, 0.05, 1e-15},
        law_case{"linear settling of a small step", 0.1, 0, 0, 1e-6, 1e6, 0.0954876, 5e-8},
        law_case{"slewing to 1.3, cut by out_max", 0.9, 0.8, 1e-6, 2e-6, 1e6, 1.0, 0},
        law_case{"negative step slews down", -0.5, 0, 0, 1e-6, 1e5, -0.05, 1e-15},
        law_case{"negative step, slewing then settling", -0.5, 0, 0, 1e-6, 1e6, -0.440818, 5e-7}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Zinteg2scLaw, SlewingThenSettlingMatchesItsFormula)
{
    // |Δ|/D just below sr: step 5 applies, and gives sr·τ/e less change than
    // slewing throughout would just above the boundary.
    zinteg2sc_stage p;
    const double d = 5e-7, tau = 1 / (p.gbw * 6.283185307179586);
    const double delta = zinteg2sc_ideal_step(0.5, 0, 1, 1000);
    // This puts sr a hair above |Δ|/d, about 0.499/5e-7 = 9.98e5, so the settling branch is taken;
    // the factor below 1 further down selects pure slewing.
    p.sr = delta / d * (1 + 1e-12);
    const double settling = zinteg2sc_update(p, 0.5, 0, 0, 1e-6);
    EXPECT_NEAR(settling, delta - p.sr * tau * std::exp(-(d / tau - (delta / tau) / p.sr + 1)), 1e-15);
    p.sr = delta / d * (1 - 1e-12);
    const double slewing = zinteg2sc_update(p, 0.5, 0, 0, 1e-6);
    EXPECT_NEAR(slewing, p.sr * d, 1e-15);
    // At the boundary delta/sr equals d, so the exponent shrinks to -1 and the two branches differ
    // by sr·τ/e.
    EXPECT_NEAR(slewing - settling, p.sr * tau / std::exp(1.0), 1e-9);
}

TEST(Zinteg2scLaw, LimitsApplyLowerFirst)
{
    zinteg2sc_stage p;
    p.out_min = 1;
    p.out_max = -1;
    // With crossed limits the order shows: raising to 1 and then cutting to -1 gives -1 for any x,
    // while the reverse order would give 1.
    for (double x : {-0.5, 0.0, 0.5}) EXPECT_EQ(zinteg2sc_update(p, x, 0, 0, 1e-6), -1.0) << x;
    p.out_min = -0.02;
    p.out_max = 1;
    EXPECT_EQ(zinteg2sc_update(p, -0.5, 0, 0, 1e-6), -0.02);
}

// Where the law's formulas would divide 0 by 0, the stage holds: those are
// the values the law takes for every nearby parameter value.
TEST(Zinteg2scLaw, NoNanWhereTheStageHasNothingToMove)
{
    struct row {
        const char* what;
        double kgain, g, sr, x, y0, want;
    };
    const row rows[] = {
        {"sr 0, ideal step exactly 0", 1, 1000, 0, 0, 0, 0},
        {"sr 0, any step: no slewing at all", 1, 1000, 0, 0.5, 0.2, 0.2},
        {"g 0 and kgain 0", 0, 0, 1e6, 0.5, 0.3, 0.3},
        {"kgain 0: no input branch", 0, 1000, 1e6, 0.5, 0.3, 0.3},
    };
    for (const row& r : rows) {
        zinteg2sc_stage p;
        p.kgain = r.kgain;
        p.g = r.g;
        p.sr = r.sr;
        const double y = zinteg2sc_update(p, r.x, r.y0, 0, 1e-6);
        // NaN compares unequal to everything, so exact equality also catches a 0/0 that slips
        // through.
        EXPECT_EQ(y, r.want) << r.what;
    }
}

}  // namespace
