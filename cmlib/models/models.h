// SPDX-License-Identifier: BSD-3-Clause
// The library's models, in the order of its device table.
#pragma once

#include "../forward.h"
#if defined(VOSTRANE_HOST_XSPICE32)
#include "../hosts/xspice32.h"
#else
#include "../binding.h"
#endif

namespace vostrane {
// A model's descriptor record as the library exports it: complete from the
// build on for the 32-bit host; storage completed at load for ngspice.
#if defined(VOSTRANE_HOST_XSPICE32)
using descriptor_record = host::descriptor_xspice32;
#else
using descriptor_record = binding::record_storage;
#endif
}  // namespace vostrane

#define VOSTRANE_MODELS(X) \
    X(dscope_step)         \
    X(dscope_trig)         \
    X(inoise_flk)          \
    X(inoise_thn)          \
    X(inoise_thu)          \
    X(quant2lsh)           \
    X(vsource_file)        \
    X(vscope_step)         \
    X(vscope_trig)         \
    X(zinteg2lim)          \
    X(zinteg2sc)

extern "C" {
#define VOSTRANE_DECLARE(name)                                                \
    VOSTRANE_EXPORT void cm_##name(vostrane::host::call_head* rec);           \
    VOSTRANE_EXPORT extern vostrane::descriptor_record cm_##name##_info;
VOSTRANE_MODELS(VOSTRANE_DECLARE)
#undef VOSTRANE_DECLARE
}
