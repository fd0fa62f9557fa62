// SPDX-License-Identifier: BSD-3-Clause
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
#include <cstring>
#include <limits>
#include <map>
#include <span>
#include <vector>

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

// A cell of a model's own in analog state memory, cleared at the first call.
struct noise_cell {
    int tag;
    int bytes;
};

// The refresh time after value k, for a host whose accepted time t1 has
// reached the refresh time `refresh` (NaN: not known), seconds: the next
// grid time after both.
inline double next_refresh(double refresh, double t1, double step)
{
    double k = std::floor((t1 + same_time(t1, step)) / step) + 1;
    if (!std::isnan(refresh)) k = std::max(k, std::round(refresh / step) + 1);
    return grid_time(k, step);
}

// The last value each noise instance made, by instance id, and its analog
// cells after it. ngspice restores the analog state at the first iteration
// of a time point it retries, so the retry of the time point whose first
// call drew value k finds value k not made yet. Drawing again would take the
// next numbers of the one runtime generator, and keep whichever value came
// with the time point the host accepted: a value that makes the host reject
// more would be kept less often. The retry takes the cells the draw left
// instead, so each value is drawn once.
struct noise_draw {
    double refresh;  // the refresh time the draw reached, seconds
    double t1;       // the accepted time it was made at, seconds
    std::vector<std::vector<unsigned char>> cells;  // the model's own cells, then held and refresh
};
inline std::map<const void*, noise_draw>& noise_draws()
{
    static std::map<const void*, noise_draw> draws;
    return draws;
}

// ---- the same noise in small-signal noise analysis ----
//
// ngspice 47 asks a model for noise sources of its own (noise_data): each
// source makes one noise current of the one-sided density the transient
// current has, placed across the port that carries it. The transient current
// drives t_plus and its negative t_minus, each against ground: a current from
// t_minus's node to t_plus's. With t_minus on ground (the usual netlist,
// `a1 n1 0 src`) that is a current across t_plus, and with t_plus on ground
// one across t_minus. With neither on ground no source across one port is
// it; the source is put across t_plus and the model says so.

// sin(x) / x, 1 at 0.
inline double sinc(double x) { return x == 0 ? 1.0 : std::sin(x) / x; }

// The one-sided density, per unit variance, of a sequence of independent
// values each held for `hold` seconds, at f Hz: 2 hold sinc^2(pi f hold),
// whose integral over all f is 1.
inline double held_density(double hold, double f)
{
    constexpr double pi = 3.141592653589793;
    const double s = sinc(pi * f * hold);
    return 2 * hold * s * s;
}

// The variance of one uniform draw, (2 r) / 32767 - 1 with r uniform over
// 0 .. 32767: (32768^2 - 1) / (3 * 32767^2), a little above 1/3.
inline constexpr double uniform_variance = 32769.0 / (3.0 * 32767.0);

// Whether a port's node is the ground node.
inline bool on_ground(const host::port_head& p)
{
    const char* node = p.text[1];
    return node && (std::strcmp(node, "0") == 0 || std::strcmp(node, "gnd") == 0);
}

// The noise-analysis call of a noise source of interface M: registers its
// source `name` (the host lists it as onoise_<instance>_<name>) and, once
// registered, gives its density law(f) at the host's frequency.
template <const model_interface& M, typename Law>
void noise_density(const call<M>& c, const char* name, Law law)
{
    host::noise_data* n = c.noise();
    if (!n) return;
    const bool plus_on_ground = on_ground(c.template port<"t_plus">());
    const bool minus_on_ground = on_ground(c.template port<"t_minus">());
    const int conn = plus_on_ground && !minus_on_ground ? int(call<M>::template port_index<"t_minus">)
                                                        : int(call<M>::template port_index<"t_plus">);
    const int k = noise_add_source(name, conn, 0, host::noise_current);
    if (n->registering) {
        if (!plus_on_ground && !minus_on_ground)
            c.warn("t_plus and t_minus are both off ground: .noise shows the source across t_plus alone");
        return;
    }
    if (k >= 0 && n->density) n->density[k] = law(n->freq);
}

// One call of a noise source of interface M. `own` are the model's own cells
// (before the shared ones); `draw` makes a new unscaled value; `drive` turns
// the held value into the currents of t_plus and t_minus, in amperes;
// `density` gives the current's one-sided density in A^2/Hz at a frequency
// for a generation step, for small-signal noise analysis, where the source
// is named `name`.
template <const model_interface& M, typename Draw, typename Drive, typename Density>
void noise_source(host::call_head* rec, std::span<const noise_cell> own, Draw draw, Drive drive, const char* name,
                  Density density)
{
    call<M> c{*rec};
    const double step = c.template real<"t_generation_step">();
    if (c.analysis() == host::analysis_noise) {
        // A refused step drives 0 A in transient, so its density is 0 too.
        noise_density(c, name, [&](double f) { return step > 0 ? density(c, step, f) : 0.0; });
        return;
    }
    if (c.first()) {
        for (const noise_cell& cell : own) {
            cm_analog_alloc(cell.tag, cell.bytes);
            std::memset(cm_analog_get_ptr(cell.tag, 0), 0, std::size_t(cell.bytes));
        }
        *analog_alloc<double>(noise_tag_held) = 0.0;
        // Allocated last, and its first value written through the block the
        // allocation gave, before any other service is called. A source
        // refused never reaches its refresh time.
        const bool refused = !(step > 0);
        *analog_alloc<double>(noise_tag_refresh) = refused ? std::numeric_limits<double>::infinity() : step;
        if (refused)
            c.warn("t_generation_step<=0: the source drives 0");
        else if (host::xspice32)
            cm_analog_set_temp_bkpt(step);
        // ngspice makes the first call in an operating point, which is a
        // transient analysis's or an analysis of its own (op, dc, ac, noise);
        // outside a transient analysis it has no breakpoint table, which 34
        // to 38 read all the same: a request there crashes them. The request
        // waits for the first transient call, which makes it below.
        
        noise_srand(unsigned(c.template integer<"seed">()));
        noise_draws().erase(c.instance_id());
    }
    if (c.analysis() != host::analysis_tran) return;

    double* held = analog_state<double>(noise_tag_held);
    double* refresh = analog_state<double>(noise_tag_refresh);
    const double t1 = c.last_accepted_time();
    // Written so that a NaN refresh time draws too.
    if (!(*refresh > t1) || reached(t1, *refresh, step)) {
        // The model's cells, then the held sample and the refresh time.
        std::vector<std::span<unsigned char>> cells;
        for (const noise_cell& cell : own)
            cells.emplace_back(static_cast<unsigned char*>(cm_analog_get_ptr(cell.tag, 0)), std::size_t(cell.bytes));
        cells.emplace_back(reinterpret_cast<unsigned char*>(held), sizeof *held);
        cells.emplace_back(reinterpret_cast<unsigned char*>(refresh), sizeof *refresh);
        noise_draw& last = noise_draws()[c.instance_id()];
        if (!last.cells.empty() && last.refresh == *refresh && std::fabs(last.t1 - t1) <= same_time(t1, step)) {
            for (std::size_t k = 0; k < cells.size(); ++k) std::ranges::copy(last.cells[k], cells[k].begin());
        } else {
            last.refresh = *refresh;
            last.t1 = t1;
            *refresh = next_refresh(*refresh, t1, step);
            *held = draw();
            last.cells.clear();
            for (const auto& cell : cells) last.cells.emplace_back(cell.begin(), cell.end());
        }
    }
    if (std::isfinite(*refresh)) cm_analog_set_temp_bkpt(*refresh);
    const auto [plus, minus] = drive(c, *held);
    c.template output<"t_plus">(plus);
    c.template output<"t_minus">(minus);
}

}  // namespace vostrane
