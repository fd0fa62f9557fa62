// SPDX-License-Identifier: BSD-3-Clause
#include "inoise_flicker.h"

#include <cstdint>

namespace vostrane {

namespace {
std::uint32_t next_random = 1;
}  // namespace

void noise_srand(unsigned seed) { next_random = seed; }

int noise_rand()
{
    // Only bits 16..30 of the state reach the result, and they are the same in
    // 32-bit and in wider arithmetic.
    next_random = next_random * 1103515245u + 12345u;
    return int(next_random / 65536u % 32768u);
}

}  // namespace vostrane

extern "C" {

void circular_delay(int reload, int* counter)
{
    if (--*counter < 0) *counter = reload;
}

double ranh(int n, double* held, int* counter)
{
    const double result = *held;
    circular_delay(n > 0 ? n - 1 : 0, counter);
    if (*counter == 0) *held = vostrane::uniform_draw();
    return result;
}

double ran1f(int n, double* held, int* counters)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = ranh(1 << i, &held[i], &counters[i]) + sum;
    return sum / n;
}

}  // extern "C"
