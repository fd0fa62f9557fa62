// What the three noise current sources share: one noise value per generation
// step, held between steps and driven on t_plus, its negative on t_minus.
//
// Values change on a grid: value k is made at the first transient call whose
// last accepted time T1 has reached k * t_generation_step (time_grid.h), the
// first at one step after the start, whatever time points the host takes.
// Until the refresh time is reached, every call asks the host for a time
// point there (ngspice forgets a temporary breakpoint after each time point,
// and backs up to one that lies before a time point it is computing). The
// test looks at T1, not at the current time, so every iteration of a time
// point sees the same T1 and, after the draw, the value just drawn. With a
// step of 1 us and a host that would step by 0.3 us (times in us):
//
//   time point          0.3   0.6   0.9   1.0   1.3   1.6   1.9   2.0   2.3
//   its T1              0     0.3   0.6   0.9   1.0   1.3   1.6   1.9   2.0
//   refresh on entry    1     1     1     1     1     2     2     2     2
//   draws               -     -     -     -     yes   -     -     -     yes
//
// The held sample and the refresh time live in analog state memory, which
// the host restores at the first iteration of every time point: a rejected
// point is retried from what the accepted one left and draws again there.
//
// The first call clears the held sample (and the flicker bank): a host need
// not clear new state memory, and a bank left holding garbage would stay
// garbage until its slowest generator redraws, 2^30 values later. Cleared, the
// output is 0 until the first draw and the bank's first value is 0.0.
//
// A t_generation_step of 0 or less (or NaN) would ask the host for a time
// point at every call (ngspice gives up: "timestep too small"); it is refused
// at the first call, and the source drives 0 A.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "../model.h"
#include "inoise_flicker.h"
#include "time_grid.h"

namespace vostrane {

// Analog state tags of the cells every noise source has; inoise_flk puts its
// generator bank under the tags before them.
inline constexpr int noise_tag_held = 3;     // double: the value being output, unscaled
inline constexpr int noise_tag_refresh = 4;  // double: next refresh time, seconds

// The currents of t_plus and t_minus.
struct noise_currents {
    double plus, minus;  // amperes
};

// One call of a noise source of interface M. `allocate` allocates and clears the
// model's own cells (before the shared ones); `draw` makes a new unscaled value; `drive`
// turns the held value into the currents of t_plus and t_minus, in amperes.
// The refresh time after value k, for a host whose accepted time t1 has
// reached the refresh time `refresh` (NaN: not known), seconds: the next
// grid time after both.
inline double next_refresh(double refresh, double t1, double step)
{
    double k = std::floor((t1 + same_time(t1, step)) / step) + 1;
    if (!std::isnan(refresh)) k = std::max(k, std::round(refresh / step) + 1);
    return grid_time(k, step);
}

template <const model_interface& M, typename Allocate, typename Draw, typename Drive>
void noise_source(host::call_head* rec, Allocate allocate, Draw draw, Drive drive)
{
    call<M> c{*rec};
    const double step = c.template real<"t_generation_step">();
    if (c.first()) {
        allocate();
        *analog_alloc<double>(noise_tag_held) = 0.0;
        // Allocated last, and its first value written through the block the
        // allocation gave, before any other service is called. A source
        // refused never reaches its refresh time.
        const bool refused = !(step > 0);
        *analog_alloc<double>(noise_tag_refresh) = refused ? std::numeric_limits<double>::infinity() : step;
        if (refused)
            c.warn("t_generation_step<=0: the source drives 0");
        else
            cm_analog_set_temp_bkpt(step);
        noise_srand(unsigned(c.template integer<"seed">()));
    }
    if (c.analysis() != host::analysis_tran) return;

    double* held = analog_state<double>(noise_tag_held);
    double* refresh = analog_state<double>(noise_tag_refresh);
    const double t1 = c.last_accepted_time();
    // Written so that a NaN refresh time draws too.
    if (!(*refresh > t1) || reached(t1, *refresh, step)) {
        *refresh = next_refresh(*refresh, t1, step);
        *held = draw();
    }
    if (std::isfinite(*refresh)) cm_analog_set_temp_bkpt(*refresh);
    const auto [plus, minus] = drive(c, *held);
    c.template output<"t_plus">(plus);
    c.template output<"t_minus">(minus);
}

}  // namespace vostrane
