#pragma once
#include "../interface.h"

namespace vostrane {

inline constexpr port_decl vscope_trig_ports[] = {
    input("inp", "input", host::port_vd),
    input("strb", "strobe", host::port_d),
};
inline constexpr param_decl vscope_trig_params[] = {
    integer("pos_edge", "l->h edge out?", 0, between(0, 1)),
    integer("nsamp", "number of samples", 1, at_least(1)),
    text("fname", "filename", "tran.raw"),
};
inline constexpr static_decl vscope_trig_statics[] = {
    {"ncount", "current sample index"},
};
inline constexpr model_interface vscope_trig{
    "vscope_trig", "voltage scope by digital trigger to spice3 raw file",
    vscope_trig_ports, vscope_trig_params, vscope_trig_statics};

}  // namespace vostrane
