// SPDX-License-Identifier: BSD-3-Clause
// The 32-bit XSPICE host: the one host of the 32-bit build, whose records the
// library carries complete from the build on.
#pragma once
#include "profile.h"
#include "records.h"

namespace vostrane::host {

struct xspice32_host {
    static constexpr const char* name = "XSPICE 32-bit";
    using descriptor = descriptor_xspice32;
    using param_entry = param_entry_classic;
    using call_record = call_record_classic;
    using port_record = port_record_classic;
    static constexpr int instance_size = 76;
    static constexpr int model_size = 32;
    static constexpr core_slots slots = {.complex = 38, .streams = -1, .tmalloc = 46, .bind_csc = -1, .count = 49};
};

}  // namespace vostrane::host
