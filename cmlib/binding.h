// How the library finds out, at load, which ngspice it is in, and completes
// its descriptor records for that host (or refuses it).
//
// ngspice loads a code-model library in the same order in every release: it
// calls CMdevNum and CMdevs, stores the addresses of its own instance- and
// model-size ints into each descriptor record at the offsets *it* believes
// they have, then calls CMudnNum, CMudns and CMgetCoreItfPtr, and reads the
// rest of a record only when a netlist uses the model. So:
//   CMdevs     prepare(): blank records with a distinct mark in every place
//              where a host might store the sizes;
//   CMudnNum   bind(): see which marks the host replaced and what it stored,
//              add what the process shows (probe_process), pick the one known
//              host that fits, and copy its records into place, keeping the
//              host's size pointers. No fit, or two that can't be told apart
//              and differ: one line on standard error, and every record is
//              renamed, so that a netlist using a model stops with ngspice's
//              own "unable to find definition of model".
// Hosts whose records are alike but whose core tables differ (34 and 39.3;
// 44.2 and 45.2) are told apart by the core table: through the host's own
// code models, already loaded and bound, or else at the first call that
// needs a slot of the later part of the table (slot()).
#pragma once

#include <span>
#include <string>

#include "hosts/profile.h"

namespace vostrane::binding {

// Storage of one descriptor record: room for every host's record and for a
// host that would store its sizes a little further on than any known one.
// The name and description stand in it from the build on.
union alignas(8) record_storage {
    host::descriptor_head head;
    unsigned char bytes[512];
};

// What the process shows beyond the records.
struct process_signs {
    int null_text = -1;      // -1 unknown, else 0 or 1 (host_signs::null_text)
    int newtrunc_text = -1;  // -1 unknown, else 0 or 1
    int param_stride = 0;    // 0 unknown
    host::core_slot* core = nullptr;  // the core table, if already known
};

// Everything seen at CMudnNum.
struct seen {
    int size_offset = -1;  // where the host stored the sizes; -1 in no known place
    int instance_size = 0;
    int model_size = 0;
    process_signs process;
};

// Reads the process: the text of the object that called the library (the
// ngspice program, or libngspice under another program) and the host's own
// code-model libraries that are already loaded.
process_signs probe_process(const void* caller);
// What bind() calls to read the process; the test host replaces it.
extern process_signs (*probe)(const void* caller);

// The outcome of matching what was seen against the known hosts.
struct match {
    unsigned candidates = 0;  // bit i: known[i] fits; one bit, or several alike in every record
    std::string refusal;      // the line to print when no host can be used
};
match identify(const seen& s, std::span<const host::host_profile> known);

// Whether a core table shows the later slots of `slots`: its three stream
// slots hold one function, its tracked allocators stand where they do. Only
// slots below `limit` are read.
bool table_fits(const host::core_slot* table, const host::core_slots& slots, int limit);

// Offsets within a descriptor record where a host might store its sizes.
inline constexpr int first_mark = 360, last_mark = 496;

void prepare(std::span<record_storage* const> records, std::span<const host::host_profile> known);
void bind(std::span<record_storage* const> records, std::span<const host::host_profile> known, const void* caller);
// Back to the state before prepare(), for a test host that loads the
// library again as another host.
void unbind();

// The hosts this build knows, oldest first (dlmain.cpp).
std::span<const host::host_profile> known_hosts();

// The host found, or null before bind() and after a refusal. With several
// candidates left, the first of them (their records are alike).
const host::host_profile* bound();
// A later core slot of the host found; -1 when the host has none or its core
// table fits none of the candidates (said once on standard error).
int slot(int host::core_slots::*which);

// The byte distance between a code-model library's parameter entries, read
// off one of its descriptor records `d` and checked against its model
// keyword table; `readable` tells whether a range of bytes may be read.
// 0 when it is neither of the known strides (112, 192) or can't be told.
int param_stride(const unsigned char* d, bool (*readable)(const void* p, std::size_t n, void* ctx), void* ctx);

}  // namespace vostrane::binding
