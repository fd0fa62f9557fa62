// SPDX-License-Identifier: BSD-3-Clause
#pragma once
#include "../interface.h"

namespace vostrane {

// Declares the interface of a clocked integrator whose step depends on op-amp gain, bandwidth and
// slew rate; the model body reads the entries by these names.
inline constexpr port_decl zinteg2sc_ports[] = {
    input("inp", "input", host::port_v),
    input("clk", "clock", host::port_d),
    output("out", "output", host::port_v),
};
// g, unlike the others, isn't required to be finite: at infinity the 1/g and k/g terms vanish and
// the ideal step is kgain·x. With sr 0 the output holds, apart from the limits.
inline constexpr param_decl zinteg2sc_params[] = {
    real("kgain", "input gain factor", 1.0, finite_at_least(0.0)),
    integer("pos_edge", "l->h edge output sync?", 0, between(0, 1)),
    real("out_ic", "output initial condition", 0.0, finite()),
    real("out_min", "lower output limit", -1.0, finite()),
    real("out_max", "upper output limit", 1.0, finite()),
    real("g", "open loop gain", 1000.0, at_least(0.0)),
    real("gbw", "gain bandwidth product", 1000000.0, finite_at_least(0.0)),
    real("sr", "slew-rate", 1000000.0, finite_at_least(0.0)),
};
inline constexpr model_interface zinteg2sc{
    "zinteg2sc", "z-domain sc integrator",
    zinteg2sc_ports, zinteg2sc_params, {}};

}  // namespace vostrane
