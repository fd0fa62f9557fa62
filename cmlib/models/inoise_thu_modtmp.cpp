// SPDX-License-Identifier: BSD-3-Clause
// Thermal noise, uniform distribution: each value is one draw mapped onto
// [-1, 1] in steps of 2/32767, driven as a current of up to i_peak amperes.
#include "inoise_source.h"
#include "inoise_thu_ifstmp.h"

VOSTRANE_MODEL(inoise_thu)
{
    using namespace vostrane;
    noise_source<inoise_thu>(
        rec, {}, uniform_draw,
        [](const call<inoise_thu>& c, double v) {
            const double i_peak = c.real<"i_peak">();
            return noise_currents{v * i_peak, v * -i_peak};
        },
        // Independent uniform draws scaled by i_peak, each held for a step.
        "thermal", [](const call<inoise_thu>& c, double step, double f) {
            const double i_peak = c.real<"i_peak">();
            return i_peak * i_peak * uniform_variance * held_density(step, f);
        });
}
