// SPDX-License-Identifier: BSD-3-Clause
// ngspice 34: Debian 11. 35, 36 (Ubuntu 22.04 LTS) and 37 are the same host
// in every record and core slot, and are bound as 34.
#pragma once
#include "profile.h"
#include "records.h"

namespace vostrane::host {

struct ngspice34 {
    static constexpr const char* name = "ngspice 34";
    static constexpr const char* same_as = "35 36 37";
    using descriptor = descriptor_classic;
    using param_entry = param_entry_classic;
    using call_record = call_record_classic;
    using port_record = port_record_classic;
    static constexpr host_signs signs = {.size_offset = 376, .instance_size = 152, .model_size = 64,
                                         .null_text = false, .newtrunc_text = false, .param_stride = 192};
    static constexpr core_slots slots = {.complex = 38, .streams = 45, .tmalloc = 52, .bind_csc = -1, .count = 55};
};

}  // namespace vostrane::host
