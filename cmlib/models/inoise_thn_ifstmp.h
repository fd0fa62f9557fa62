// SPDX-License-Identifier: BSD-3-Clause
#pragma once
#include "../interface.h"

namespace vostrane {

// Declares the terminals, parameters and limits of a noise current source as compile-time tables,
// which the model code looks up by name.
inline constexpr port_decl inoise_thn_ports[] = {
    output("t_plus", "plus terminal", host::port_i),
    output("t_minus", "minus terminal", host::port_i),
};
// The default i_sigma of 0 scales every draw to 0 A.
inline constexpr param_decl inoise_thn_params[] = {
    real("i_sigma", "current standard deviation", 0.0, between(0.0, 1.0)),
    real("t_generation_step", "time step for noise generation", 1e-9, finite_at_least(0.0)),
    integer("seed", "generator seed", 1, between(0, 65535)),
};
inline constexpr model_interface inoise_thn{
    "inoise_thn", "thermal-noise (normal distribution) transient current source",
    inoise_thn_ports, inoise_thn_params, {}, noise_source_switch};

}  // namespace vostrane
