#pragma once
#include "../interface.h"

namespace vostrane {

inline constexpr port_decl dscope_trig_ports[] = {
    input("inp", "input", host::port_d),
    input("strb", "strobe", host::port_d),
};
inline constexpr param_decl dscope_trig_params[] = {
    integer("pos_edge", "l->h edge out?", 0, between(0, 1)),
    integer("nsamp", "number of samples", 1, at_least(1)),
    text("fname", "filename", "tran.raw"),
};
inline constexpr static_decl dscope_trig_statics[] = {
    {"ncount", "current sample index"},
};
inline constexpr model_interface dscope_trig{
    "dscope_trig", "digital scope by digital trigger to spice3 raw file",
    dscope_trig_ports, dscope_trig_params, dscope_trig_statics};

}  // namespace vostrane
