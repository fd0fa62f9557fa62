// SPDX-License-Identifier: BSD-3-Clause
#pragma once
#include "../interface.h"

namespace vostrane {

// Declares a clocked one-bit quantizer's ports, parameters and limits as compile-time tables,
// which the model code looks up by name.
inline constexpr port_decl quant2lsh_ports[] = {
    input("inp", "input", host::port_v),
    input("clk", "clock", host::port_d),
    output("out", "output", host::port_d),
};
// With inp_th at 0, a sampled 0.1 V drives out high after t_rise, exactly 0 V low after t_fall.
inline constexpr param_decl quant2lsh_params[] = {
    real("inp_th", "input threshold", 0.0),
    integer("out_ic", "output initial condition", 0, between(0, 1)),
    integer("pos_edge", "l->h edge out?", 0, between(0, 1)),
    real("t_rise", "rise delay", 1e-9, finite_at_least(1e-12)),
    real("t_fall", "fall delay", 1e-9, finite_at_least(1e-12)),
};
inline constexpr model_interface quant2lsh{
    "quant2lsh", "2-level quantizer with s/h",
    quant2lsh_ports, quant2lsh_params, {}};

}  // namespace vostrane
