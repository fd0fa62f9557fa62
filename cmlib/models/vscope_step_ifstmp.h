#pragma once
#include "../interface.h"

namespace vostrane {

inline constexpr port_decl vscope_step_ports[] = {
    input("inp", "input", host::port_vd),
};
inline constexpr param_decl vscope_step_params[] = {
    real("tstep", "time step", 1e-9, at_least(1e-12)),
    integer("nsamp", "number of samples", 1, at_least(1)),
    text("fname", "filename", "tran.raw"),
};
inline constexpr static_decl vscope_step_statics[] = {
    {"ncount", "current sample index"},
    {"tnext", "next breakpoint time"},
};
inline constexpr model_interface vscope_step{
    "vscope_step", "voltage scope by time step to spice3 raw file",
    vscope_step_ports, vscope_step_params, vscope_step_statics};

}  // namespace vostrane
