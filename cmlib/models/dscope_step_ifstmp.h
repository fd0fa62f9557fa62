#pragma once
#include "../interface.h"

namespace vostrane {

inline constexpr port_decl dscope_step_ports[] = {
    input("inp", "input", host::port_d),
};
inline constexpr param_decl dscope_step_params[] = {
    real("tstep", "time step", 1e-9, at_least(1e-12)),
    integer("nsamp", "number of samples", 1, at_least(1)),
    text("fname", "filename", "tran.raw"),
};
inline constexpr static_decl dscope_step_statics[] = {
    {"ncount", "current sample index"},
    {"tnext", "next breakpoint time"},
};
inline constexpr model_interface dscope_step{
    "dscope_step", "digital scope by time step to spice3 raw file",
    dscope_step_ports, dscope_step_params, dscope_step_statics};

}  // namespace vostrane
