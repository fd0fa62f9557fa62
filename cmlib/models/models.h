// The library's models, in the order of its device table.
#pragma once

#include "../forward.h"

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
    VOSTRANE_EXPORT void cm_##name(vostrane::host::call_record* rec);         \
    VOSTRANE_EXPORT extern vostrane::host::descriptor cm_##name##_info;
VOSTRANE_MODELS(VOSTRANE_DECLARE)
#undef VOSTRANE_DECLARE
}
