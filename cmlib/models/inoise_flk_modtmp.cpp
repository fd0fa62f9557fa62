// SPDX-License-Identifier: BSD-3-Clause
// Flicker (1/f) noise: each value is the mean of the 31-generator bank of
// inoise_flicker, driven as a current of up to 16 * i_peak amperes.
#include "inoise_source.h"
#include "inoise_flk_ifstmp.h"

namespace {

constexpr int bank_size = 31;
// Analog state tags of the bank, before the shared cells of noise_source.
constexpr int tag_bank_held = 1;      // 31 doubles, 248 bytes
constexpr int tag_bank_counters = 2;  // 31 32-bit integers, 124 bytes

using bank_held = double[bank_size];
using bank_counters = std::int32_t[bank_size];
// Cleared at the first call: zero values, zero counters.
constexpr vostrane::noise_cell bank_cells[] = {{tag_bank_held, int(sizeof(bank_held))},
                                               {tag_bank_counters, int(sizeof(bank_counters))}};

// The one-sided density of the bank's sum at f Hz, for one value per `step`
// seconds: generator i holds independent uniform draws for 2^i values, and
// the generators are independent, so their held densities add. From about
// 1/(2^30 step) to about 0.1/step it falls as 1/f, near uniform_variance /
// (2 ln 2 f) (each octave's generator adds its share), with a ripple of a
// few per cent along the octaves.
double bank_density(double step, double f)
{
    double sum = 0, hold = step;
    for (int i = 0; i < bank_size; ++i, hold *= 2) sum += vostrane::held_density(hold, f);
    return vostrane::uniform_variance * sum;
}

}  // namespace

VOSTRANE_MODEL(inoise_flk)
{
    using namespace vostrane;
    noise_source<inoise_flk>(
        rec, bank_cells,
        [] {
            return ran1f(bank_size, *analog_state<bank_held>(tag_bank_held),
                         *analog_state<bank_counters>(tag_bank_counters));
        },
        [](const call<inoise_flk>& c, double v) {
            const double i_peak = c.real<"i_peak">();
            return noise_currents{(v * i_peak) * 16, (v * -i_peak) * 16};
        },
        "flicker", [](const call<inoise_flk>& c, double step, double f) {
            const double scale = 16 * c.real<"i_peak">() / bank_size;
            return scale * scale * bank_density(step, f);
        });
}
