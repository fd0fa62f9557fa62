// SPDX-License-Identifier: BSD-3-Clause
// ngspice 44.2: Debian 13, KiCad 9.0 early. The compact parameter entries
// of 43 on, whose parameters need null_allowed to be omitted in a netlist.
// 43 is the same host in every record, core slot and text, and is bound as
// 44.2.
#pragma once
#include "profile.h"
#include "records.h"

namespace vostrane::host {

struct ngspice44 {
    static constexpr const char* name = "ngspice 44.2";
    static constexpr const char* same_as = "43";
    using descriptor = descriptor_osdi;
    using param_entry = param_entry_compact;
    using call_record = call_record_classic;
    using port_record = port_record_40;
    static constexpr host_signs signs = {.size_offset = 384, .instance_size = 160, .model_size = 64,
                                         .null_text = true, .newtrunc_text = false, .param_stride = 112};
    static constexpr core_slots slots = {.complex = 43, .streams = 50, .tmalloc = 57, .bind_csc = 61, .count = 64};
};

}  // namespace vostrane::host
