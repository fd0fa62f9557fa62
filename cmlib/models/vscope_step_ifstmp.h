#pragma once
#include "scope_ifstmp.h"

namespace vostrane {

inline constexpr port_decl vscope_step_ports[] = {
    input("inp", "input", host::port_vd),
};
inline constexpr model_interface vscope_step{
    "vscope_step", "voltage scope by time step to spice3 raw file",
    vscope_step_ports, step_scope_params, step_scope_statics};

}  // namespace vostrane
