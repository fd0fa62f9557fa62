// SPDX-License-Identifier: BSD-3-Clause
#pragma once
#include "scope_ifstmp.h"

namespace vostrane {

// The model body reads `inp` by this name at every call, strobe edge or not, and hands its state
// to trig_scope.
inline constexpr port_decl dscope_trig_ports[] = {
    input("inp", "input", host::port_d),
    input("strb", "strobe", host::port_d),
};
inline constexpr model_interface dscope_trig{
    "dscope_trig", "digital scope by digital trigger to spice3 raw file",
    dscope_trig_ports, trig_scope_params, trig_scope_statics};

}  // namespace vostrane
