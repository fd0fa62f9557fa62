// SPDX-License-Identifier: BSD-3-Clause
// ngspice 39.3: Debian 12. Node-name lookup and node probe at core slots 38
// and 39 move the later services up by two. 38 (Fedora 38) is the same host
// in every record and core slot, and is bound as 39.3.
#pragma once
#include "profile.h"
#include "records.h"

namespace vostrane::host {

struct ngspice39 {
    static constexpr const char* name = "ngspice 39.3";
    static constexpr const char* same_as = "38";
    using descriptor = descriptor_classic;
    using param_entry = param_entry_classic;
    using call_record = call_record_classic;
    using port_record = port_record_classic;
    static constexpr host_signs signs = {.size_offset = 376, .instance_size = 152, .model_size = 64,
                                         .null_text = false, .newtrunc_text = false, .param_stride = 192};
    static constexpr core_slots slots = {.complex = 40, .streams = 47, .tmalloc = 54, .bind_csc = -1, .count = 57};
};

}  // namespace vostrane::host
