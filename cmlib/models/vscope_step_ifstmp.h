// SPDX-License-Identifier: BSD-3-Clause
#pragma once
#include <iterator>

#include "scope_ifstmp.h"

namespace vostrane {

inline constexpr port_decl vscope_step_ports[] = {
    input("inp", "input", host::port_vd),
};
// The step scopes' parameters, then how vscope_step takes its samples: 1
// interpolates linearly between the time points ngspice accepts, as its
// `.options interp` does, and leaves its time steps alone; 0 asks for a time
// point (a breakpoint) at each sample time and writes ngspice's solution there.
inline constexpr param_decl vscope_step_params[] = {
    step_scope_params[0], step_scope_params[1], step_scope_params[2],
    integer("interp", "interpolate (1) or break at each sample (0)", 1, between(0, 1)),
};
static_assert(std::size(step_scope_params) == 3, "vscope_step_params lists every step scope parameter");
inline constexpr model_interface vscope_step{
    "vscope_step", "voltage scope by time step to spice3 raw file",
    vscope_step_ports, vscope_step_params, step_scope_statics};

}  // namespace vostrane
