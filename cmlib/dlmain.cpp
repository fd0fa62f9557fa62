// The library's outer face: the names the host looks up, the info texts, the
// device table and the descriptor record of every model. Everything here is
// initialised at build time; the library does nothing at load or unload.
#include "forward.h"
#include "interface.h"
#include "models/models.h"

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

// Every model's instances are driven by the host's own functions, reached
// through the forwarding functions of the same names.
constexpr vostrane::host::entry_points entry = {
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

}  // namespace

extern "C" {

// The host may write into the records it loads, so they are not const.
#define VOSTRANE_DESCRIBE(name) \
    constinit vostrane::host::descriptor cm_##name##_info = vostrane::describe<vostrane::name>(cm_##name, entry);
VOSTRANE_MODELS(VOSTRANE_DESCRIBE)
#undef VOSTRANE_DESCRIBE

VOSTRANE_EXPORT int cmteskvers = 2;
VOSTRANE_EXPORT int cmDEVicesCNT = 11;
VOSTRANE_EXPORT vostrane::host::descriptor* cmDEVices[] = {
#define VOSTRANE_ENTRY(name) &cm_##name##_info,
    VOSTRANE_MODELS(VOSTRANE_ENTRY)
#undef VOSTRANE_ENTRY
};
VOSTRANE_EXPORT int cmEVTudnCNT = 0;
VOSTRANE_EXPORT void* cmEVTudns[] = {nullptr};

VOSTRANE_EXPORT char inf_Title[] = "vostrane.cm";
VOSTRANE_EXPORT char inf_Version[] = "1.0 $Revision: 200 $";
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
VOSTRANE_EXPORT vostrane::host::descriptor** CMdevs() { return cmDEVices; }
VOSTRANE_EXPORT int* CMdevNum() { return &cmDEVicesCNT; }
VOSTRANE_EXPORT void** CMudns() { return cmEVTudns; }
VOSTRANE_EXPORT int* CMudnNum() { return &cmEVTudnCNT; }
VOSTRANE_EXPORT vostrane::host::core_slot** CMgetCoreItfPtr() { return &coreitf; }

}  // extern "C"

static_assert(sizeof(cmDEVices) / sizeof(cmDEVices[0]) == 11);
