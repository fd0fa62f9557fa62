// SPDX-License-Identifier: BSD-3-Clause
#pragma once
#include "scope_ifstmp.h"

namespace vostrane {

// Interface of the scope that records an analog voltage on strobe edges; `inp` stays first, as
// trig_scope() queues a wake-up event when port 0 is digital.
inline constexpr port_decl vscope_trig_ports[] = {
    input("inp", "input", host::port_vd),
    input("strb", "strobe", host::port_d),
};
inline constexpr model_interface vscope_trig{
    "vscope_trig", "voltage scope by digital trigger to spice3 raw file",
    vscope_trig_ports, trig_scope_params, trig_scope_statics};

}  // namespace vostrane
