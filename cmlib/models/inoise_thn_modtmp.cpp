// SPDX-License-Identifier: BSD-3-Clause
// Thermal noise, normal distribution: the cosine branch of the Box-Muller
// transform, one value per pair of draws (the first for the radius, the second
// for the angle), driven as a current of standard deviation i_sigma amperes.
// As r + 1 runs over 1 .. 32768, u1 and u2 lie in (0, 1]: the logarithm stays
// finite and |v| <= sqrt(30 ln 2) = 4.5601.
#include <cmath>

#include "inoise_source.h"
#include "inoise_thn_ifstmp.h"

namespace {

constexpr double two_to_minus_15 = 1.0 / 32768.0;
constexpr double two_pi = 6.283185307179586;

double normal_draw()
{
    const int r1 = vostrane::noise_rand();
    const int r2 = vostrane::noise_rand();
    const double u1 = (r1 + 1) * two_to_minus_15;
    const double u2 = (r2 + 1) * two_to_minus_15;
    return std::cos(u2 * two_pi) * std::sqrt(-2.0 * std::log(u1));
}

}  // namespace

VOSTRANE_MODEL(inoise_thn)
{
    using namespace vostrane;
    noise_source<inoise_thn>(
        rec, {}, normal_draw,
        [](const call<inoise_thn>& c, double v) {
            const double i_sigma = c.real<"i_sigma">();
            return noise_currents{v * i_sigma, v * -i_sigma};
        },
        // Independent values of variance i_sigma^2, each held for a step.
        "thermal", [](const call<inoise_thn>& c, double step, double f) {
            const double i_sigma = c.real<"i_sigma">();
            return i_sigma * i_sigma * held_density(step, f);
        });
}
