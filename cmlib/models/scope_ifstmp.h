// SPDX-License-Identifier: BSD-3-Clause
// The interface the voltage and digital scope of each kind share: the same
// parameters and static variables, in the same order.
#pragma once
#include "../interface.h"

namespace vostrane {

inline constexpr param_decl step_scope_params[] = {
    real("tstep", "time step", 1e-9, finite_at_least(1e-12)),
    integer("nsamp", "number of samples", 1, at_least(1)),
    text("fname", "filename", "tran.raw"),
};
inline constexpr static_decl step_scope_statics[] = {
    {"ncount", "current sample index", host::type_real},
    {"tnext", "next breakpoint time", host::type_real},
};

inline constexpr param_decl trig_scope_params[] = {
    integer("pos_edge", "l->h edge out?", 0, between(0, 1)),
    integer("nsamp", "number of samples", 1, at_least(1)),
    text("fname", "filename", "tran.raw"),
};
inline constexpr static_decl trig_scope_statics[] = {
    {"ncount", "current sample index", host::type_real},
};

}  // namespace vostrane
