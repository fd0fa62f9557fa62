// SPDX-License-Identifier: BSD-3-Clause
// The step of zinteg2sc at a sampling edge: what a switched-capacitor
// integrator with a real op-amp (finite open-loop gain g, gain-bandwidth
// product gbw, slew rate sr) moves its output by in half the time since the
// previous edge.
//
//   out
//   y0+Δ ┤─ ─ ─ ─ ─ ─ ─ ─ ─ ─ ─ ─ ─ ─ ─ ─ ─ ─ ─   the ideal, fully settled step
//        │                  ___,,---‾‾‾‾‾‾‾‾‾‾   slewing, then settling: slope sr
//        │             ,-‾‾                       until the error is sr·τ, then an
//        │         ,-‾                            exponential tail, τ = 1/(2π·gbw)
//        │     ,-‾  slope sr
//        │ ,-‾                                    linear settling (small steps):
//     y0 ┼‾──────────────────────────────┬──▶ t   y0 + Δ·(1 − e^(−D/τ))
//        t0                            t0 + D,  D = (t − t0)/2 settling time
//
// If even slewing all of D can't cover Δ (|Δ|/D > sr), the stage slews
// throughout and ends at y0 ± sr·D.
#pragma once

#include <cmath>

#include "sampling_edge.h"

namespace vostrane {

struct zinteg2sc_stage {
    double kgain = 1.0;     // input gain factor, Cs/Ci
    double g = 1000.0;      // op-amp open-loop gain
    double gbw = 1e6;       // gain-bandwidth product, Hz
    double sr = 1e6;        // slew rate, V/s
    double out_min = -1.0;  // output limits, V
    double out_max = 1.0;
};

// The ideal step: the change of a fully settled integrator with open-loop
// gain g, y0·(g+1)/(g+1+k) + x·k·g/(g+1+k) − y0, evaluated in this form.
// With kgain 0 there is no input branch and the step is 0; the form itself
// would give 0/0 when g is 0 as well.
inline double zinteg2sc_ideal_step(double x, double y0, double k, double g)
{
    if (k == 0.0) return 0.0;
    return x * (k / ((1 + 1 / g) + k / g)) + y0 * (1 / (k / (g + 1) + 1)) - y0;
}

// New output at a sampling edge at time t (s) for input x (V), from the
// state y0 (V) stored at the previous edge at t0 (s).
inline double zinteg2sc_update(const zinteg2sc_stage& p, double x, double y0, double t0, double t)
{
    constexpr double two_pi = 6.283185307179586;
    const double d = (t - t0) * 0.5;
    const double delta = zinteg2sc_ideal_step(x, y0, p.kgain, p.g);
    const double s = delta > 0 ? 1.0 : delta < 0 ? -1.0 : 0.0;
    const double size = std::fabs(delta);
    double w;
    if (delta == 0.0) {
        // Nothing to move. The slewing-then-settling form would give 0/0 with sr 0.
        w = y0;
    } else if (size / d > p.sr) {
        w = y0 + s * p.sr * d;
    } else {
        const double tau = 1 / (p.gbw * two_pi);
        if (p.sr > size / tau)
            w = y0 + delta * (1 - std::exp(-d / tau));
        else
            w = (y0 + delta) - s * p.sr * tau * std::exp(-(d / tau - (size / tau) / p.sr + 1));
    }
    return limit_output(w, p.out_min, p.out_max);
}

}  // namespace vostrane
