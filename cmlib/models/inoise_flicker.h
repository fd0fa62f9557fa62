// SPDX-License-Identifier: BSD-3-Clause
// Flicker (1/f) noise of the Voss kind: a bank of held uniform generators
// whose refresh periods are 1, 2, 4, ... calls, averaged at every call.
// Generator i contributes mainly below 1/2^i of the call rate, so the mean
// falls about as 1/f over as many octaves as the bank has generators.
#pragma once

#include "../forward.h"

namespace vostrane {

// The library's one runtime generator, shared by every noise instance in call
// order: the portable generator the C standard gives as its example of rand and
// srand, so a circuit's noise is the same on every platform. It has its own
// state; the host process's rand is not touched.
inline constexpr int rand_max = 32767;
void noise_srand(unsigned seed);
int noise_rand();  // uniform over 0 .. 32767

// One draw mapped onto [-1, 1] as (2 r) / 32767 - 1, in double precision in
// that order: steps of 2/32767, both ends included, 0 never drawn.
inline double uniform_draw() { return (2.0 * noise_rand()) / rand_max - 1.0; }

}  // namespace vostrane

extern "C" {
// Counts a generator's counter down; a counter that goes below 0 is reloaded,
// so with reload a it runs a, a-1, ..., 0, a, ... and is 0 once every a+1 calls.
VOSTRANE_EXPORT void circular_delay(int reload, int* counter);
// One held generator of period n (n <= 0 acts as 1): returns the held value as
// it was on entry and redraws it, in [-1, 1], at the call that leaves the
// counter at 0, so a draw shows in the result of the following call.
VOSTRANE_EXPORT double ranh(int n, double* held, int* counter);
// A bank of n held generators (1 <= n <= 31) of periods 1, 2, 4, ... 2^(n-1):
// the mean of their held values on entry. Generators that redraw at a call
// draw in ascending order, the fastest first.
VOSTRANE_EXPORT double ran1f(int n, double* held, int* counters);
}
