// SPDX-License-Identifier: BSD-3-Clause
// vscope_step: records the voltage at `inp` every `tstep` seconds into a raw
// waveform file, `nsamp` points in all, from the first call on.
//
// ngspice hands the first call of a time point the solution of the last
// accepted one, and its t[1] is that point's time: the scope learns a
// solution once the host has accepted it, one call later, and writes only
// what it learns so. Rejected time points never reach the file, so there is
// nothing to take back. Consequence: a point at the last time point of a run
// is not written. The file is created at the analysis's first transient call
// (step_scope.h).
//
// interp=1 (the default): the host's own time steps, a line per sample time
// drawn straight between the two accepted time points around it, as
// ngspice's `.options interp` draws its output.
//
//   solution  a─────────────b─────c──────────────d        accepted points
//   samples     ×    ×    ×    ×    ×    ×    ×    ×      k·tstep
//   written   ─ at the first call after b: the samples in (a, b] on a–b;
//               after c: those in (b, c] on b–c; ...
//
// A sample time within same_time() of a time point takes that point's
// solution as it is. The last accepted point whose solution the scope knows
// is kept in its cell: a solution the host has accepted is never taken back.
//
// interp=0: a breakpoint at each sample time, so that ngspice places a time
// point there and the line holds its solution at k·tstep exactly.
//
//   time   ──0────────tstep──────2·tstep──▶
//   calls   ▲first     ▲ ▲ ▲       ▲ ▲          (some points rejected, retried)
//           │          │ └─┴─ iterations see iterates; the breakpoint for
//           │          │      2·tstep is asked for here, before the host
//           │          │      chooses its next step
//           │          └── the host reaches tstep: a breakpoint
//   line    point 0 written at the first transient call, point 1 at the first
//           call whose last accepted time is tstep.
//
// ngspice cuts its step after every breakpoint: at one sample per time step
// the breakpoints cost it about 3.4 more time points per sample.
#include <cstdio>

#include "../model.h"
#include "step_scope.h"
#include "vscope_step_ifstmp.h"

namespace {

using namespace vostrane;
using scope_call = call<vostrane::vscope_step>;

int no_breakpoint(double) { return 0; }

// The value at time tk on the line from (t0, v0) to (t1, v1), t0 < t1; tk
// within same_time() of t1 (or beyond it) takes v1 as it is.
double on_line(double t0, double v0, double t1, double v1, double tk, double tstep)
{
    if (reached(tk, t1, tstep)) return v1;
    const double f = (tk - t0) / (t1 - t0);
    return f > 0 ? v0 + f * (v1 - v0) : v0;
}

// The host has accepted a time point at t1 whose solution is v1: writes the
// samples up to it, each on the line from the point before.
void interpolate(const scope_call& c, step_scope_cell& s, double t1, double v1)
{
    const double tstep = c.real<"tstep">();
    const double nsamp = c.integer<"nsamp">();
    if (s.known && !(t1 > s.t_known + same_time(s.t_known, tstep))) return;  // no new accepted point
    while (!s.stopped && nsamp > s.ncount) {
        const double tk = sample_time(s.ncount, tstep);
        if (!reached(t1, tk, tstep)) break;
        // A sample before the first solution known (none in ngspice, whose
        // first transient call knows the operating point) takes that.
        const bool before_known = !s.known || tk < s.t_known - same_time(tk, tstep);
        if (before_known && !s.noted_late) {
            s.noted_late = true;
            char note[160];
            std::snprintf(note, sizeof note,
                          "point %.0f (%.9g s) written late, with the value at %.9g s: the scope knew no solution "
                          "before it",
                          s.ncount, tk, s.known ? s.t_known : t1);
            c.warn(note);
        }
        const double v = before_known ? (s.known ? s.v_known : v1) : on_line(s.t_known, s.v_known, t1, v1, tk, tstep);
        if (!raw_file::append(s.file, s.ncount, tk, v)) {
            step_scope_stop(c, s);
            break;
        }
        s.ncount += 1;
        s.tnext = sample_time(s.ncount, tstep);
    }
    s.known = true;
    s.t_known = t1;
    s.v_known = v1;
}

// Asks for a breakpoint at the next sample time once the host has reached the
// last one asked for.
void ask_for_breakpoints(const scope_call& c, step_scope_cell& s)
{
    const double t = c.time(), tstep = c.real<"tstep">();
    const int nsamp = c.integer<"nsamp">();
    while (!s.stopped && s.requested < nsamp && reached(t, sample_time(s.requested, tstep), tstep)) {
        s.requested += 1;
        cm_analog_set_perm_bkpt(sample_time(s.requested, tstep));
    }
}

}  // namespace

VOSTRANE_MODEL(vscope_step)
{
    using namespace vostrane;
    scope_call c{*rec};
    const bool interp = c.integer<"interp">() == 1;
    if (c.first()) {
        step_scope_first_call(c, interp ? no_breakpoint : cm_analog_set_perm_bkpt);
        return;
    }
    step_scope_cell& s = step_scope(c);
    if (c.analysis() == host::analysis_dc) s.dc_calls += 1;
    if (c.analysis() != host::analysis_tran) return;
    step_scope_open(c, s);
    if (!interp) ask_for_breakpoints(c, s);
    const double accepted = c.last_accepted_time(), v = c.voltage<"inp">();
    if (!step_scope_point0_due(s, accepted, c.real<"tstep">()) || step_scope_point0(c, s, v)) {
        if (!interp) {
            while (step_scope_take(c, s, s.ncount, accepted, v)) {
            }
        } else if (!s.pending) {
            // Under uic point 0 holds ngspice's first row, written under the
            // first call's time: the line starts from it there.
            if (!s.known && !step_scope_after_operating_point(s)) {
                s.known = true;
                s.t_known = s.pending_time;
                s.v_known = v;
            }
            interpolate(c, s, accepted, v);
        }
    }
    step_scope_settle(c, s);
    step_scope_show(c, s);
}
