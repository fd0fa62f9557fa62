// SPDX-License-Identifier: BSD-3-Clause
// ngspice for 64-bit Windows: ngspice's own Windows distribution and the one
// KiCad bundles, built with mingw-w64 or MSVC. Windows is LLP64: a C `long`
// is 4 bytes there, 8 on Linux. Of the records a code model sees, only the
// circuit record that the core's circuit service hands out has such fields,
// so every record the library reads (descriptor, parameter entries, call and
// port records) and every core slot is that of the same release on Linux:
// each Windows host is its Linux release under another name. The circuit
// record, which no model of this library reads, is laid out as circuit_layout
// says, so that nothing takes the Linux offsets for it.
//
// Only the releases measured on Windows are known there: 42, 44.2, 45.2, 46
// and 47 (ngspice's and KiCad's builds of 2024-2026). An older ngspice for
// Windows is refused at load like any host that fits none.
#pragma once

#include "ngspice42.h"
#include "ngspice44.h"
#include "ngspice45.h"
#include "ngspice46.h"
#include "ngspice47.h"

namespace vostrane::host {

// The circuit record (CKTcircuit) where its `long` fields make the two
// systems differ: the analysis mode is a `long` at 392 on Linux, 4 bytes at
// 388 on Windows, and every field after it stands 8 bytes lower there (the
// final time 536 -> 528, the step 544 -> 536, the periodic-steady-state point
// count, a `long` too, 888 -> 876); 976 bytes in all on Linux, 960 on Windows.
struct circuit_layout {
    int mode, mode_size, final_time, step, size;
};
inline constexpr circuit_layout circuit_lp64 = {.mode = 392, .mode_size = 8, .final_time = 536, .step = 544, .size = 976};
inline constexpr circuit_layout circuit_llp64 = {.mode = 388, .mode_size = 4, .final_time = 528, .step = 536, .size = 960};
#if defined(_WIN32)
static_assert(sizeof(long) == 4, "64-bit Windows is LLP64");
inline constexpr circuit_layout circuit = circuit_llp64;
#else
static_assert(sizeof(long) == 8, "64-bit Linux is LP64");
inline constexpr circuit_layout circuit = circuit_lp64;
#endif

// Release H of Linux, as built for Windows.
template <typename H, const char* Name>
struct on_windows : H {
    static constexpr const char* name = Name;
    static constexpr const char* same_as = "";
};

inline constexpr char ngspice42_windows_name[] = "ngspice 42 for Windows";
inline constexpr char ngspice44_windows_name[] = "ngspice 44.2 for Windows";
inline constexpr char ngspice45_windows_name[] = "ngspice 45.2 for Windows";
inline constexpr char ngspice46_windows_name[] = "ngspice 46 for Windows";
inline constexpr char ngspice47_windows_name[] = "ngspice 47 for Windows";
using ngspice42_windows = on_windows<ngspice42, ngspice42_windows_name>;
using ngspice44_windows = on_windows<ngspice44, ngspice44_windows_name>;
using ngspice45_windows = on_windows<ngspice45, ngspice45_windows_name>;
using ngspice46_windows = on_windows<ngspice46, ngspice46_windows_name>;
using ngspice47_windows = on_windows<ngspice47, ngspice47_windows_name>;

}  // namespace vostrane::host
