// SPDX-License-Identifier: BSD-3-Clause
// ngspice 40 and 41 (Fedora 39-40, KiCad 7 bundles), alike in every record and
// core slot; declared once, as 41. Built with OSDI: a descriptor of their own
// (the registry slot, no matrix bindings), the instance record of 39.3, the
// port record of 42 and the classic parameter entries. Their core table adds
// cm_schedule_output and cm_getvar at 40 and 41 to 39.3's and has neither
// 42's irreversible slot nor its exit and KLU slots: 59 slots.
#pragma once
#include "profile.h"
#include "records.h"

namespace vostrane::host {

struct ngspice41 {
    static constexpr const char* name = "ngspice 41";
    static constexpr const char* same_as = "40";
    using descriptor = descriptor_40;
    using param_entry = param_entry_classic;
    using call_record = call_record_classic;
    using port_record = port_record_40;
    static constexpr host_signs signs = {.size_offset = 384, .instance_size = 152, .model_size = 64,
                                         .null_text = false, .newtrunc_text = false, .param_stride = 192};
    static constexpr core_slots slots = {.complex = 42, .streams = 49, .tmalloc = 56, .bind_csc = -1, .count = 59};
};

// 40 and 41 built without OSDI: the classic descriptor, so that at load it
// shows exactly what 34 and 39.3 show; only its core table (streams at 49)
// and its port record differ. The binding holds back until the table is seen.
struct ngspice41_noosdi {
    static constexpr const char* name = "ngspice 41 without OSDI";
    static constexpr const char* same_as = "40-noosdi";
    using descriptor = descriptor_classic;
    using param_entry = param_entry_classic;
    using call_record = call_record_classic;
    using port_record = port_record_40;
    static constexpr host_signs signs = {.size_offset = 376, .instance_size = 152, .model_size = 64,
                                         .null_text = false, .newtrunc_text = false, .param_stride = 192};
    static constexpr core_slots slots = ngspice41::slots;
};

}  // namespace vostrane::host
