// SPDX-License-Identifier: BSD-3-Clause
#pragma once
#include "scope_ifstmp.h"

namespace vostrane {

inline constexpr port_decl dscope_step_ports[] = {
    input("inp", "input", host::port_d),
};
// The model body names this object as the template argument of call<>, so it must stay a constant
// expression.
inline constexpr model_interface dscope_step{
    "dscope_step", "digital scope by time step to spice3 raw file",
    dscope_step_ports, step_scope_params, step_scope_statics};

}  // namespace vostrane
