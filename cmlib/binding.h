// SPDX-License-Identifier: BSD-3-Clause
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
//              add what the process shows (probe_process), keep the known
//              hosts that fit, and copy their descriptor records into place,
//              keeping the host's size pointers. No fit, or fits whose
//              descriptor records differ: one line on standard error, and
//              every record is renamed, so that a netlist using a model stops
//              with ngspice's own "unable to find definition of model".
// The descriptor records are all the host reads before it calls a model; the
// call and port records and the later core slots are the models' own
// business. Those are settled by the host's core table, whose length and
// pattern tell every known release apart: read at load through the host's
// own code models where spinit loaded them, or else at the first call of a
// model or service (confirm()), before the model touches its records. A table
// that fits none of the hosts still possible is refused there with one line,
// and the models do nothing from then on. Hosts alike in every record and
// slot (34 and 35-37; 39.3 and 38; 41 and 40; 44.2 and 43) are one host to
// the library.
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
// Slots read at most from the start of a core table, beyond the longest known
// one (67): what follows a host's table in its data.
inline constexpr int table_reach = 80;
// How many slots from `table` on may be read: up to the end of the loaded
// segment that holds it, at most `most`; `most` where no loaded object holds
// it (a table of the test host's).
int readable_slots(const host::core_slot* table, int most);
// What a table shows: "a core table with its streams at slot 49 and its
// allocators at 52", reading slots below `limit` only.
std::string describe_table(const host::core_slot* table, int limit);

// Offsets within a descriptor record where a host might store its sizes.
inline constexpr int first_mark = 360, last_mark = 496;

void prepare(std::span<record_storage* const> records, std::span<const host::host_profile> known);
void bind(std::span<record_storage* const> records, std::span<const host::host_profile> known, const void* caller);
// Back to the state before prepare(), for a test host that loads the
// library again as another host.
void unbind();

// The hosts this build knows, oldest first (dlmain.cpp).
std::span<const host::host_profile> known_hosts();

// Whether the models may run: true once the host's core table has confirmed
// the binding. Until then, with the table there (coreitf), it confirms the
// binding or refuses the host (one line on standard error); false after a
// refusal, and before the host has given its table.
bool confirm();
inline bool confirmed = false;  // confirm()'s answer once it is true
inline bool may_run() { return confirmed || confirm(); }

// The host found and confirmed, or null. With several left alike in every
// record and slot, the first of them.
const host::host_profile* bound();
// The host the descriptor records were completed for, confirmed or not.
const host::host_profile* completed_for();
// A later core slot of the host found; -1 when the host has none or has been
// refused.
int slot(int host::core_slots::*which);

// The byte distance between a code-model library's parameter entries, read
// off one of its descriptor records `d` and checked against its model
// keyword table; `readable` tells whether a range of bytes may be read.
// 0 when it is neither of the known strides (112, 192) or can't be told.
int param_stride(const unsigned char* d, bool (*readable)(const void* p, std::size_t n, void* ctx), void* ctx);

}  // namespace vostrane::binding
