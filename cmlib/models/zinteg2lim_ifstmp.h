// SPDX-License-Identifier: BSD-3-Clause
#pragma once
#include "../interface.h"

namespace vostrane {

// Declares the ports and parameters that the model body reads by name, so renaming one here means
// renaming it there.
inline constexpr port_decl zinteg2lim_ports[] = {
    input("inp", "input", host::port_v),
    input("clk", "clock", host::port_d),
    output("out", "output", host::port_v),
};
inline constexpr param_decl zinteg2lim_params[] = {
    integer("pos_edge", "l->h edge output sync?", 0, between(0, 1)),
    real("out_ic", "output initial condition", 0.0, finite()),
    real("out_min", "lower output limit", -1.0, finite()),
    real("out_max", "upper output limit", 1.0, finite()),
};
inline constexpr model_interface zinteg2lim{
    "zinteg2lim", "z-domain integrator with limited output",
    zinteg2lim_ports, zinteg2lim_params, {}};

}  // namespace vostrane
