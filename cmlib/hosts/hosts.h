// SPDX-License-Identifier: BSD-3-Clause
// The hosts this build of vostrane.cm knows, oldest first.
#pragma once

#if defined(VOSTRANE_HOST_XSPICE32)
#include "xspice32.h"
#else
#include "ngspice34.h"
#include "ngspice39.h"
#include "ngspice41.h"
#include "ngspice42.h"
#include "ngspice44.h"
#include "ngspice45.h"
#include "ngspice46.h"
#include "ngspice47.h"
#include "ngspice_windows.h"
#endif

namespace vostrane::host {

template <typename... H>
struct host_list {};

#if defined(VOSTRANE_HOST_XSPICE32)
using known_hosts = host_list<xspice32_host>;
#else
#if defined(VOSTRANE_ONE_HOST)
// A test build that knows one release only, so that every other release
// refuses it (tests/e2e/test_refusal.py).
using known_hosts = host_list<VOSTRANE_ONE_HOST>;
#elif defined(_WIN32)
using known_hosts = host_list<ngspice42_windows, ngspice44_windows, ngspice45_windows, ngspice46_windows, ngspice47_windows>;
#else
using known_hosts = host_list<ngspice34, ngspice39, ngspice41, ngspice41_noosdi, ngspice42, ngspice44, ngspice45, ngspice46, ngspice47>;
#endif

// The services of the later core slots keep their order in every host: the
// complex functions, path and circuit, the streams, four allocators, then
// the tracked ones.
template <typename H>
constexpr bool slots_in_order =
    H::slots.streams == H::slots.complex + 7 && H::slots.tmalloc == H::slots.streams + 7 &&
    (H::slots.bind_csc < 0 || H::slots.bind_csc + 3 <= H::slots.count) && H::slots.tmalloc + 3 <= H::slots.count;
template <typename... H>
constexpr bool all_in_order(host_list<H...>) { return (slots_in_order<H> && ...); }
static_assert(all_in_order(known_hosts{}));
#endif

}  // namespace vostrane::host
