// SPDX-License-Identifier: BSD-3-Clause
// The sampling-edge test and the output limit shared by the clocked models.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "models/sampling_edge.h"

namespace {

using vostrane::limit_output;
using vostrane::sampling_edge;

constexpr int unknown = 2;  // ngspice's code of the unknown state

TEST(SamplingEdge, OnlyLowToHighOrHighToLowAsSelected)
{
    struct row {
        int previous, now, pos_edge;
        bool edge;
    };
    const row rows[] = {
        {0, 1, 1, true},         {1, 0, 0, true},
        {0, 1, 0, false},        {1, 0, 1, false},
        {0, 0, 1, false},        {1, 1, 1, false},  {0, 0, 0, false}, {1, 1, 0, false},
        {0, unknown, 1, false},  {unknown, 1, 1, false},
        {1, unknown, 0, false},  {unknown, 0, 0, false},
        {-1, 1, 1, false},       {-1, 0, 0, false},  // a cell never written (all ones)
    };
    for (const row& r : rows)
        EXPECT_EQ(sampling_edge(r.previous, r.now, r.pos_edge), r.edge)
            << r.previous << " -> " << r.now << ", pos_edge " << r.pos_edge;
}

TEST(LimitOutput, LowerLimitFirstThenUpperNanPasses)
{
    struct row {
        double w, out_min, out_max, y;
    };
    const row rows[] = {
        {0.5, -1, 1, 0.5},  {1.0, -1, 1, 1.0},  {1.3, -1, 1, 1.0},
        {-1.0, -1, 1, -1.0}, {-7, -1, 1, -1.0},
        {0.0, 1, -1, -1.0},  {5.0, 1, -1, -1.0}, {-5.0, 1, -1, -1.0},  // out_min > out_max: always out_max
    };
    for (const row& r : rows)
        EXPECT_EQ(limit_output(r.w, r.out_min, r.out_max), r.y) << r.w << " in [" << r.out_min << ", " << r.out_max << "]";
    EXPECT_TRUE(std::isnan(limit_output(std::numeric_limits<double>::quiet_NaN(), -1, 1)));
}

}  // namespace
