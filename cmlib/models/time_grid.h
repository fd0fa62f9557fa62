// SPDX-License-Identifier: BSD-3-Clause
// Times on a grid of a fixed step, as the models that act at regular times
// (the time-step scopes, the noise sources) reckon them: time k of the grid is
// k * step, from its index with one rounding, never a running sum that drifts
// away from the times other sources ask for.
#pragma once

#include <cmath>

namespace vostrane {

// Two times of the host that count as one: a billionth of the step (far
// below any step the host takes) plus 1e-14 of the time, 45 ulps (ngspice
// computes t[1] as the time minus the last step, a few ulps off the accepted
// time, 1e-17 s off at 65 ms on 46 and 47; and it merges breakpoints a few
// ulps apart).
inline double same_time(double t, double step) { return 1e-9 * step + 1e-14 * std::fabs(t); }

// Time k of the grid, seconds.
inline double grid_time(double k, double step) { return k * step; }

// Whether the host's time t has reached the time `target` of the grid.
inline bool reached(double t, double target, double step) { return t >= target - same_time(target, step); }

}  // namespace vostrane
