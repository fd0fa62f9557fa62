// SPDX-License-Identifier: BSD-3-Clause
// ngspice 42: Ubuntu 24.04 (Debian's 42+ds-3), built with OSDI and KLU. Its
// descriptor, port record and core table are those of 44.2; its parameter
// entries are still the classic ones, and its text lacks 43's parameter check.
#pragma once
#include "profile.h"
#include "records.h"

namespace vostrane::host {

struct ngspice42 {
    static constexpr const char* name = "ngspice 42";
    static constexpr const char* same_as = "";
    using descriptor = descriptor_osdi;
    using param_entry = param_entry_classic;
    using call_record = call_record_classic;
    using port_record = port_record_40;
    static constexpr host_signs signs = {.size_offset = 384, .instance_size = 160, .model_size = 64,
                                         .null_text = false, .newtrunc_text = false, .param_stride = 192};
    static constexpr core_slots slots = {.complex = 43, .streams = 50, .tmalloc = 57, .bind_csc = 61, .count = 64};
};

}  // namespace vostrane::host
