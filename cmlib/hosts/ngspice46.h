// SPDX-License-Identifier: BSD-3-Clause
// ngspice 46: Debian 12 backports, open-PDK tool images. The layouts of
// 45.2; its text adds the truncation options ("newtrunc").
#pragma once
#include "profile.h"
#include "records.h"

namespace vostrane::host {

struct ngspice46 {
    static constexpr const char* name = "ngspice 46";
    static constexpr const char* same_as = "";
    using descriptor = descriptor_osdi;
    using param_entry = param_entry_compact;
    using call_record = call_record_classic;
    using port_record = port_record_40;
    static constexpr host_signs signs = {.size_offset = 384, .instance_size = 160, .model_size = 64,
                                         .null_text = true, .newtrunc_text = true, .param_stride = 112};
    static constexpr core_slots slots = {.complex = 44, .streams = 51, .tmalloc = 58, .bind_csc = 62, .count = 65};
};

}  // namespace vostrane::host
