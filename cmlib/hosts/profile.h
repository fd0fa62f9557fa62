// SPDX-License-Identifier: BSD-3-Clause
// What a host unit declares: its records, where its core table keeps the
// later services, and what it shows a library at load, which is how the
// library tells the hosts apart (binding.h).
#pragma once

#include <cstddef>

#include "../host.h"

namespace vostrane::host {

// Read off a host while it loads the library, before any model is used.
struct host_signs {
    int size_offset;    // descriptor offset where it stores the record sizes
    int instance_size;  // bytes of its instance record
    int model_size;     // bytes of its model record
    bool null_text;     // its text holds "Null not allowed for parameter" (43 on)
    bool newtrunc_text; // its text holds the option "newtrunc" (46 on)
    int param_stride;   // bytes from one parameter entry to the next in its own code models
};

// A host as the library uses it at run time: built from a host unit by the
// frame (dlmain.cpp), which adds the descriptor records completed for it.
struct host_profile {
    const char* name;
    const char* same_as;               // releases that are this host in every record, slot and text
                                       // ("35 36 37"), bound as it
    host_signs signs;
    record_offsets records;
    core_slots slots;
    const void* descriptors;           // one record per model, in device-table order
    std::size_t descriptor_size;       // bytes of each
};

}  // namespace vostrane::host
