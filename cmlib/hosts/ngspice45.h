// SPDX-License-Identifier: BSD-3-Clause
// ngspice 45.2: Ubuntu 26.04, KiCad 9 later. The records of 44.2; the
// negative-node-name lookup at core slot 40 moves the later services up by one.
#pragma once
#include "profile.h"
#include "records.h"

namespace vostrane::host {

struct ngspice45 {
    static constexpr const char* name = "ngspice 45.2";
    static constexpr const char* same_as = "";
    using descriptor = descriptor_osdi;
    using param_entry = param_entry_compact;
    using call_record = call_record_classic;
    using port_record = port_record_40;
    static constexpr host_signs signs = {.size_offset = 384, .instance_size = 160, .model_size = 64,
                                         .null_text = true, .newtrunc_text = false, .param_stride = 112};
    static constexpr core_slots slots = {.complex = 44, .streams = 51, .tmalloc = 58, .bind_csc = 62, .count = 65};
};

}  // namespace vostrane::host
