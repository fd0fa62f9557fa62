// SPDX-License-Identifier: BSD-3-Clause
#pragma once
#include "../interface.h"

namespace vostrane {

// Declares a source that replays a raw file as a voltage: one output, the file's name, and statics
// that show() refreshes from the source's cell.
inline constexpr port_decl vsource_file_ports[] = {
    output("out", "output", host::port_vd),
};
inline constexpr param_decl vsource_file_params[] = {
    text("fname", "filename", "tran.raw"),
};
// Once no point follows, tnext and vnext repeat the last point; when the source drives 0 V after a
// failure, tnext is NaN.
inline constexpr static_decl vsource_file_statics[] = {
    {"infile", "file pointer", host::type_string},  // the file's name while it is open
    {"tnext", "next time breakpoint", host::type_real},
    {"vnext", "voltage at next breakpoint", host::type_real},
    {"vprev", "voltage at previous breakpoint", host::type_real},
};
inline constexpr model_interface vsource_file{
    "vsource_file", "voltage source from spice3 raw file",
    vsource_file_ports, vsource_file_params, vsource_file_statics};

}  // namespace vostrane
