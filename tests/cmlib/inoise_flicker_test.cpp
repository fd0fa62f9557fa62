// SPDX-License-Identifier: BSD-3-Clause
// The runtime generator and the flicker-noise generator bank.
#include "models/inoise_flicker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <vector>

#include "noise_draws.h"

namespace {

using namespace vostrane;
using test::c_standard_draws;
using test::seed_for;

// Reseeds the one generator that the noise functions share, so a sequence in progress is lost. On
// return it stands just after draw `count`, and a further noise_rand() gives draw count + 1.
std::vector<int> library_draws(unsigned seed, int count)
{
    noise_srand(seed);
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(noise_rand());
    return out;
}

// The value a held generator takes from a draw r.
double held_value(int r) { return (2.0 * r) / 32767 - 1.0; }

TEST(NoiseRand, IsTheCStandardsExampleGenerator)
{
    // The first draws after seed 1 as the standard's example produces them.
    const std::vector<int> seed_1 = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
    EXPECT_EQ(library_draws(1, 10), seed_1);
    // The seeds include 0, one with only the top bit set and the largest unsigned value, so a seed
    // cut short or treated as signed along the way would show up as a different sequence.
    for (unsigned seed : {0u, 1u, 2u, 12345u, 65535u, 0x80000000u, 0xffffffffu})
        EXPECT_EQ(library_draws(seed, 100000), c_standard_draws(seed, 100000)) << "seed " << seed;
}

TEST(NoiseRand, CoversZeroTo32767AndRestartsFromTheSeed)
{
    // 2^20 draws are 32 for each of the 32768 possible values on average, enough for this seed to
    // reach both ends of the range.
    const std::vector<int> a = library_draws(7, 1 << 20);
    int lo = 32767, hi = 0;
    for (int r : a) lo = std::min(lo, r), hi = std::max(hi, r);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 32767);
    EXPECT_EQ(library_draws(7, 1000), std::vector<int>(a.begin(), a.begin() + 1000));
}

// The reference values come from an undisturbed run of std::rand. The same run is then repeated
// with noise calls between the draws, so a noise function that used or reseeded the process's
// generator would change `seen`.
TEST(NoiseRand, LeavesTheProcesssRandAlone)
{
    std::srand(4242);
    std::vector<int> expected;
    for (int i = 0; i < 8; ++i) expected.push_back(std::rand());

    std::srand(4242);
    noise_srand(1);
    std::vector<int> seen, noise;
    double held[31] = {};
    int counters[31] = {};
    for (int i = 0; i < 8; ++i) {
        seen.push_back(std::rand());
        noise.push_back(noise_rand());
        ran1f(31, held, counters);
        noise_srand(unsigned(i));
    }
    EXPECT_EQ(seen, expected);
    // And the process's rand does not move the library's sequence.
    noise_srand(3);
    const int first = noise_rand();
    noise_srand(3);
    std::srand(1);
    (void)std::rand();
    EXPECT_EQ(noise_rand(), first);
}

// One call of circular_delay: the counter before it, the reload value, and the counter expected
// after it.
struct delay_case {
    int counter, reload, after;
};

TEST(CircularDelay, StepsAndReloads)
{
    // A counter above 0 just steps down, even when it exceeds the reload value (5 with reload 0
    // gives 4). Only a counter already at 0 takes the reload value, so reload 0 keeps it at 0.
    const delay_case cases[] = {
        {2, 3, 1}, {1, 3, 0}, {0, 3, 3}, {0, 0, 0}, {5, 0, 4},
    };
    for (const delay_case& k : cases) {
        int counter = k.counter;
        circular_delay(k.reload, &counter);
        EXPECT_EQ(counter, k.after) << "counter " << k.counter << " reload " << k.reload;
    }
    // With reload a the counter runs a, a-1, ..., 0 and is 0 once every a+1 calls.
    int counter = 0;
    std::vector<int> seen;
    for (int i = 0; i < 8; ++i) {
        circular_delay(3, &counter);
        seen.push_back(counter);
    }
    EXPECT_EQ(seen, (std::vector<int>{3, 2, 1, 0, 3, 2, 1, 0}));
}

struct draw_case {
    int r;
    double value;
};

TEST(Ranh, MapsADrawOntoMinusOneToOne)
{
    // The value is 2r / 32767 - 1, so r = 16383 gives -1/32767 and r = 16384 gives +1/32767. As
    // 32767 is odd, no draw maps to exactly 0.
    const draw_case cases[] = {
        {0, -1.0},
        {32767, 1.0},
        {16383, -3.0518509475996325e-05},
        {16384, 3.0518509475996325e-05},
    };
    for (const draw_case& k : cases) {
        // A seed whose first draw is k.r lets ranh be checked for a chosen draw; the assertion
        // keeps an empty result from being dereferenced.
        const auto seed = seed_for({k.r});
        ASSERT_TRUE(seed);
        noise_srand(*seed);
        double held = 0.25;
        int counter = 0;
        EXPECT_EQ(ranh(1, &held, &counter), 0.25) << "the result is the value held on entry";
        EXPECT_EQ(held, k.value) << "r = " << k.r;
        EXPECT_EQ(counter, 0);
    }
}

TEST(Ranh, PeriodFourRedrawsAtTheFourthCallAndShowsItFromTheFifth)
{
    const std::vector<int> r = c_standard_draws(11, 2);
    noise_srand(11);
    double held = 0.5;
    int counter = 0;
    std::vector<int> counters;
    std::vector<double> results;
    for (int call = 1; call <= 8; ++call) {
        results.push_back(ranh(4, &held, &counter));
        counters.push_back(counter);
    }
    // Period 4 reloads the counter with 3. Call 1 finds 0 and reloads without drawing; call 4
    // brings the counter to 0 and draws, but returns the value held before, so the draw first
    // appears in call 5.
    EXPECT_EQ(counters, (std::vector<int>{3, 2, 1, 0, 3, 2, 1, 0}));
    const double v = held_value(r[0]);
    EXPECT_EQ(results, (std::vector<double>{0.5, 0.5, 0.5, 0.5, v, v, v, v}));
    EXPECT_EQ(held, held_value(r[1])) << "the eighth call drew the second number";
    EXPECT_EQ(noise_rand(), c_standard_draws(11, 3)[2]) << "exactly two draws in eight calls";
}

TEST(Ranh, PeriodOfZeroOrLessActsAsOne)
{
    for (int n : {1, 0, -5}) {
        const std::vector<int> r = c_standard_draws(5, 4);
        noise_srand(5);
        double held = 0.0;
        int counter = 0;
        std::vector<double> results;
        for (int call = 0; call < 4; ++call) results.push_back(ranh(n, &held, &counter));
        // With period 1 the counter is 0 after each call, so each call draws. The results lag one
        // draw behind, and the fourth draw is still in `held` at the end.
        EXPECT_EQ(results, (std::vector<double>{0.0, held_value(r[0]), held_value(r[1]), held_value(r[2])}))
            << "n = " << n;
        EXPECT_EQ(held, held_value(r[3]));
    }
}

TEST(Ran1f, OneGeneratorReturnsThePreviousDraw)
{
    const std::vector<int> r = c_standard_draws(9, 3);
    noise_srand(9);
    double held[1] = {0.0};
    int counters[1] = {0};
    EXPECT_EQ(ran1f(1, held, counters), 0.0);
    EXPECT_EQ(ran1f(1, held, counters), held_value(r[0]));
    EXPECT_EQ(ran1f(1, held, counters), held_value(r[1]));
}

// At call m (from 1) the generators 0 .. j redraw, fastest first, where 2^j is
// the largest power of two dividing m, capped at n - 1: the bits that change
// when a binary counter steps to m.
int redrawing(unsigned m, int n) { return std::min(std::countr_zero(m), n - 1) + 1; }

TEST(Ran1f, RedrawsLikeABinaryCounterFastestFirst)
{
    constexpr int n = 31, calls = 4096;
    // Generator i redraws every 2^i calls, so 4096 calls use 4096 + 2048 + ... + 1 = 8191 draws.
    // That leaves r[8191], the last element, for the check after the loop.
    const std::vector<int> r = c_standard_draws(77, 2 * calls);
    noise_srand(77);
    double held[n] = {};
    int counters[n] = {};
    std::size_t next = 0;
    for (unsigned m = 1; m <= calls; ++m) {
        double before[n];
        double sum = 0.0;
        // The values are copied before ran1f overwrites them. The sum is compared exactly, so the
        // order of the additions matters: index 0 first, as rounding could differ otherwise.
        for (int i = 0; i < n; ++i) sum = held[i] + sum, before[i] = held[i];
        ASSERT_EQ(ran1f(n, held, counters), sum / n) << "call " << m << ": the mean of the values held on entry";
        const int j = redrawing(m, n);
        // At call 4, for example, generators 0, 1 and 2 must take the next three draws in that
        // order and the other 28 must keep their values.
        for (int i = 0; i < n; ++i) {
            if (i < j)
                ASSERT_EQ(held[i], held_value(r[next++])) << "call " << m << ", generator " << i;
            else
                ASSERT_EQ(held[i], before[i]) << "call " << m << ", generator " << i;
        }
    }
    EXPECT_EQ(noise_rand(), r[next]) << "no other draws";
}

TEST(Ran1f, ZeroFilledBankStartsAtZeroDrawingOnceThenTwice)
{
    const std::vector<int> r = c_standard_draws(1, 4);
    noise_srand(1);
    double held[31] = {};
    int counters[31] = {};
    EXPECT_EQ(ran1f(31, held, counters), 0.0);
    EXPECT_EQ(held[0], held_value(r[0]));
    EXPECT_EQ(held[1], 0.0);
    // The divisor stays 31 although only generator 0 is nonzero so far. This second call redraws
    // generators 0 and 1, which makes three draws in all and leaves r[3] next.
    EXPECT_EQ(ran1f(31, held, counters), held_value(r[0]) / 31);
    EXPECT_EQ(held[0], held_value(r[1]));
    EXPECT_EQ(held[1], held_value(r[2]));
    EXPECT_EQ(held[2], 0.0);
    EXPECT_EQ(noise_rand(), r[3]);
}

// Counter i of a bank started at 0 holds -m mod 2^i after m calls; checked
// against the bank itself, it lets a test start where 2^30 calls would lead.
void counters_after(unsigned m, int* counters)
{
    // Unsigned wraparound makes 0u - m well defined, and the mask takes it mod 2^i. For i = 2, m =
    // 1 gives 3 and m = 4 gives 0; for i = 0 the mask is 0, so that counter stays at 0.
    for (int i = 0; i < 31; ++i) counters[i] = int((0u - m) & ((1u << i) - 1u));
}

TEST(Ran1f, SlowestGeneratorFirstDrawsAtCall2To30)
{
    {
        double held[31] = {};
        int counters[31] = {}, expected[31];
        // 5000 calls take generators 0 to 12 through at least one full cycle, as 2^12 = 4096; the
        // slower ones are checked only while counting down from their first reload.
        for (unsigned m = 1; m <= 5000; ++m) {
            ran1f(31, held, counters);
            counters_after(m, expected);
            ASSERT_TRUE(std::equal(counters, counters + 31, expected)) << "after " << m << " calls";
        }
    }
    // After 2^30 - 1 calls the counters 1 to 30 all stand at 1, so the next call brings them to 0
    // together and all 31 generators draw. One call earlier only generator 0 draws.
    for (unsigned m : {(1u << 30) - 2, (1u << 30) - 1}) {
        noise_srand(3);
        double held[31] = {};
        int counters[31];
        counters_after(m, counters);
        ran1f(31, held, counters);
        const bool last = m + 1 == 1u << 30;
        // Comparing with 0.0 is enough to detect a draw, because no draw maps to exactly 0.
        EXPECT_EQ(held[30] != 0.0, last) << "call " << m + 1;
        // Call 2^30 uses r[0] to r[30], so the draw that follows it is r[31], and 32 reference
        // draws are needed.
        const std::vector<int> r = c_standard_draws(3, 32);
        EXPECT_EQ(noise_rand(), r[redrawing(m + 1, 31)]) << "call " << m + 1 << " draws " << redrawing(m + 1, 31);
        if (last) {
            EXPECT_EQ(held[30], held_value(r[30])) << "generator 30 draws last";
        }
    }
}

}  // namespace
