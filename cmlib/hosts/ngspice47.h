// SPDX-License-Identifier: BSD-3-Clause
// ngspice 47: Arch, Fedora, Homebrew, MSYS2, Debian testing, unstable and 13
// backports. Its call record carries the analysis's step and stop time, its
// instance record is 224 bytes, and its core table ends in two noise slots:
// its noise analysis of code models and the registration of their sources.
#pragma once
#include "profile.h"
#include "records.h"

namespace vostrane::host {

struct ngspice47 {
    static constexpr const char* name = "ngspice 47";
    static constexpr const char* same_as = "";
    using descriptor = descriptor_osdi;
    using param_entry = param_entry_compact;
    using call_record = call_record_47;
    using port_record = port_record_40;
    static constexpr host_signs signs = {.size_offset = 384, .instance_size = 224, .model_size = 64,
                                         .null_text = true, .newtrunc_text = true, .param_stride = 112};
    static constexpr core_slots slots = {.complex = 44, .streams = 51, .tmalloc = 58, .bind_csc = 62, .count = 67,
                                          .noise = 65};
};

}  // namespace vostrane::host
