// SPDX-License-Identifier: BSD-3-Clause
// The library's outer face: the names the host looks up, the info texts, the
// device table and the descriptor record of every model.
//
// The 32-bit build knows one host, and its records are complete from the
// build on: nothing happens at load. The ngspice build carries the records of
// every known release, complete at build time, and copies the right ones into
// the exported records while the host loads it (binding.h): CMdevs prepares
// them, CMudnNum finds the host and completes them, or refuses it.
#include "forward.h"
#include "hosts/hosts.h"
#include "interface.h"
#include "library.h"

#include "models/dscope_step_ifstmp.h"
#include "models/dscope_trig_ifstmp.h"
#include "models/inoise_flk_ifstmp.h"
#include "models/inoise_thn_ifstmp.h"
#include "models/inoise_thu_ifstmp.h"
#include "models/quant2lsh_ifstmp.h"
#include "models/vscope_step_ifstmp.h"
#include "models/vscope_trig_ifstmp.h"
#include "models/vsource_file_ifstmp.h"
#include "models/zinteg2lim_ifstmp.h"
#include "models/zinteg2sc_ifstmp.h"

namespace {

using namespace vostrane;

// Every model's instances are driven by the host's own functions, reached
// through the forwarding functions of the same names.
constexpr host::entry_points entry = {
    .param = nullptr,
    .model_param = MIFmParam,
    .load = MIFload,
    .setup = MIFsetup,
    .unsetup = MIFunsetup,
    .pz_setup = nullptr,
    .temperature = nullptr,
    .trunc = MIFtrunc,
    .find_branch = nullptr,
    .ac_load = MIFload,
    .accept = nullptr,
    .destroy = MIFdestroy,
    .model_delete = MIFmDelete,
    .instance_delete = MIFdelete,
    .setic = nullptr,
    .ask = MIFask,
    .model_ask = MIFmAsk,
    .pz_load = nullptr,
    .conv_test = MIFconvTest,
    .sen_setup = nullptr,
    .sen_load = nullptr,
    .sen_update = nullptr,
    .sen_ac_load = nullptr,
    .sen_print = nullptr,
    .sen_trunc = nullptr,
    .disto = nullptr,
    .noise = nullptr,
    .soa_check = nullptr,
};

#if !defined(VOSTRANE_HOST_XSPICE32)
// What the host calls as model F: F itself once the binding is confirmed,
// which the first call does before F sees its record (binding.h); nothing
// after a refusal.
template <void (*F)(host::call_head*)>
void confirmed_call(host::call_head* rec)
{
    if (binding::may_run()) F(rec);
}
#endif

// Model M's whole descriptor record in the layout D with parameter entries P,
// for a host with or without small-signal noise of code models (Noise). The
// size pointers stay 0 here for ngspice, which stores its own at load.
template <typename D, typename P, const model_interface& M, bool Noise = false>
constexpr D record(host::model_function fn, const int* instance_size, const int* model_size)
{
    D d{};
    d.head = describe<M, P, Noise>(fn);
    d.entry = entry;
#if !defined(VOSTRANE_HOST_XSPICE32)
    // The host's noise analysis calls the models that declare its parameters.
    if (Noise && !M.noise_params.empty()) d.entry.noise = mif_noise;
#endif
    d.sizeof_instance = instance_size;
    d.sizeof_model = model_size;
#if !defined(VOSTRANE_HOST_XSPICE32)
    if constexpr (requires(D x) { x.bind_csc; }) {
        d.bind_csc = bind_csc;
        d.bind_csc_complex = bind_csc_complex;
        d.bind_csc_complex_to_real = bind_csc_complex_to_real;
    }
#endif
    return d;
}

}  // namespace

#if defined(VOSTRANE_HOST_XSPICE32)

extern "C" {
// The host may write into the records it loads, so they are not const.
#define VOSTRANE_DESCRIBE(name)                                                                              \
    constinit vostrane::descriptor_record cm_##name##_info =                                                 \
        record<host::descriptor_xspice32, host::param_entry_classic, vostrane::name>(                        \
            cm_##name, &host::xspice32_host::instance_size, &host::xspice32_host::model_size);
VOSTRANE_MODELS(VOSTRANE_DESCRIBE)
#undef VOSTRANE_DESCRIBE
}

#else

namespace {

// The records of every model in one layout, in device-table order, for hosts
// with or without small-signal noise of code models. Hosts of the same layout
// share one array.
template <typename D, typename P, bool Noise>
constexpr std::array<D, 11> records_of = {
#define VOSTRANE_RECORD(name) record<D, P, vostrane::name, Noise>(confirmed_call<cm_##name>, nullptr, nullptr),
    VOSTRANE_MODELS(VOSTRANE_RECORD)
#undef VOSTRANE_RECORD
};

template <typename H>
constexpr host::host_profile profile_of()
{
    using D = typename H::descriptor;
    using P = typename H::param_entry;
    static_assert(H::signs.size_offset == offsetof(D, sizeof_instance) &&
                      H::signs.size_offset + 8 == offsetof(D, sizeof_model),
                  "a host stores its sizes where its descriptor keeps them");
    static_assert(H::signs.param_stride == sizeof(P), "a host's own code models have its parameter entries");
    static_assert(sizeof(D) <= sizeof(binding::record_storage) && offsetof(D, sizeof_model) <= binding::last_mark);
    static_assert(H::slots.count <= binding::table_reach, "the binding reads a host's whole core table");
    return {.name = H::name,
            .same_as = H::same_as,
            .signs = H::signs,
            .records = host::offsets_of<typename H::call_record, typename H::port_record>(),
            .slots = H::slots,
            .descriptors = records_of<D, P, (H::slots.noise >= 0)>.data(),
            .descriptor_size = sizeof(D)};
}

template <typename... H>
constexpr std::array<host::host_profile, sizeof...(H)> profiles_of(host::host_list<H...>)
{
    return {profile_of<H>()...};
}
constexpr auto profiles = profiles_of(host::known_hosts{});

}  // namespace

std::span<const host::host_profile> vostrane::binding::known_hosts() { return profiles; }

extern "C" {
// Storage the host reads as its records; name and description from the build
// on, the rest from CMudnNum on.
#define VOSTRANE_DESCRIBE(m)                                  \
    constinit vostrane::descriptor_record cm_##m##_info = {   \
        .head = {.name = vostrane::m.name, .description = vostrane::m.description}};
VOSTRANE_MODELS(VOSTRANE_DESCRIBE)
#undef VOSTRANE_DESCRIBE
}

#endif

extern "C" {

VOSTRANE_EXPORT int cmteskvers = 2;
VOSTRANE_EXPORT int cmDEVicesCNT = 11;
VOSTRANE_EXPORT vostrane::descriptor_record* cmDEVices[] = {
#define VOSTRANE_ENTRY(name) &cm_##name##_info,
    VOSTRANE_MODELS(VOSTRANE_ENTRY)
#undef VOSTRANE_ENTRY
};
VOSTRANE_EXPORT int cmEVTudnCNT = 0;
VOSTRANE_EXPORT void* cmEVTudns[] = {nullptr};

VOSTRANE_EXPORT char inf_Title[] = "vostrane.cm";
// The release, as the package and the programs give it (the build's project version).
VOSTRANE_EXPORT char inf_Version[] = VOSTRANE_VERSION;
VOSTRANE_EXPORT char inf_Date[] = "Oct 30 2017";
VOSTRANE_EXPORT char inf_Description[] = "XSpice extended models";
VOSTRANE_EXPORT char inf_Author[] = "the vostrane developers";
VOSTRANE_EXPORT char inf_Copyright[] = "Copyright (c) the vostrane developers";

VOSTRANE_EXPORT int* CMsysvers() { return &cmteskvers; }
VOSTRANE_EXPORT char* CMtitle() { return inf_Title; }
VOSTRANE_EXPORT char* CMversion() { return inf_Version; }
VOSTRANE_EXPORT char* CMdate() { return inf_Date; }
VOSTRANE_EXPORT char* CMdescription() { return inf_Description; }
VOSTRANE_EXPORT char* CMauthor() { return inf_Author; }
VOSTRANE_EXPORT char* CMcopyright() { return inf_Copyright; }
VOSTRANE_EXPORT int* CMdevNum() { return &cmDEVicesCNT; }
VOSTRANE_EXPORT void** CMudns() { return cmEVTudns; }
VOSTRANE_EXPORT vostrane::host::core_slot** CMgetCoreItfPtr() { return &coreitf; }
#if defined(VOSTRANE_HOST_XSPICE32)
VOSTRANE_EXPORT vostrane::descriptor_record** CMdevs() { return cmDEVices; }
VOSTRANE_EXPORT int* CMudnNum() { return &cmEVTudnCNT; }
#else
VOSTRANE_EXPORT vostrane::descriptor_record** CMdevs()
{
    vostrane::binding::prepare(cmDEVices, profiles);
    return cmDEVices;
}
// The host has stored its sizes into the records by now; the caller is the
// host's own code, whose text tells releases apart.
VOSTRANE_EXPORT int* CMudnNum()
{
    vostrane::binding::bind(cmDEVices, profiles, __builtin_return_address(0));
    return &cmEVTudnCNT;
}
#endif

}  // extern "C"

static_assert(sizeof(cmDEVices) / sizeof(cmDEVices[0]) == 11);
