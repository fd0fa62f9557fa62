// What the three noise current sources share: one noise value per generation
// step, held between steps and driven on t_plus, its negative on t_minus.
//
// A new value is made at the first transient call whose last accepted time T1
// has reached the refresh time; the next refresh time is then T1 plus
// t_generation_step, and a time point is asked for there. The test looks at T1,
// not at the current time, so every iteration of a time point sees the same T1
// and, after the draw, the value just drawn. With a step of 1 us (times in us):
//
//   time point          0.6   1.0   1.3   1.8   2.1   2.4   3.3   3.5
//   its T1              0     0.6   1.0   1.3   1.8   2.1   2.4   3.3
//   refresh on entry    1.0   1.0   1.0   2.0   2.0   2.0   3.1   3.1
//   draws               -     -     yes   -     -     yes   -     yes
//
// Refresh times are reckoned from the accepted time of the draw (2.1 + 1),
// not from the previous refresh time. A T1 within a billionth of a step before
// the refresh time has reached it: ngspice 46 and 47 compute T1 as the current
// time less the last step, which can land an ulp before the time point the
// host placed at the refresh time.
//
// The first call clears the held sample (and the flicker bank): a host need
// not clear new state memory, and a bank left holding garbage would stay
// garbage until its slowest generator redraws, 2^30 values later. Cleared, the
// output is 0 until the first draw and the bank's first value is 0.0.
#pragma once

#include "../model.h"
#include "inoise_flicker.h"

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
template <const model_interface& M, typename Allocate, typename Draw, typename Drive>
void noise_source(host::call_head* rec, Allocate allocate, Draw draw, Drive drive)
{
    call<M> c{*rec};
    const double step = c.template real<"t_generation_step">();
    if (c.first()) {
        allocate();
        *analog_alloc<double>(noise_tag_held) = 0.0;
        // Allocated last, and its first value written through the block the
        // allocation gave, before any other service is called.
        *analog_alloc<double>(noise_tag_refresh) = step;
        cm_analog_set_temp_bkpt(step);
        noise_srand(unsigned(c.template integer<"seed">()));
    }
    if (c.analysis() != host::analysis_tran) return;

    double* held = analog_state<double>(noise_tag_held);
    double* refresh = analog_state<double>(noise_tag_refresh);
    const double t1 = c.last_accepted_time();
    // Written so that a NaN refresh time draws too.
    if (!(*refresh > t1 + 1e-9 * step)) {
        *refresh = t1 + step;
        cm_analog_set_temp_bkpt(*refresh);
        *held = draw();
    }
    const auto [plus, minus] = drive(c, *held);
    c.template output<"t_plus">(plus);
    c.template output<"t_minus">(minus);
}

}  // namespace vostrane
