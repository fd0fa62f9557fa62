// SPDX-License-Identifier: BSD-3-Clause
// The functions the host looks up by name, for the frame's tests and tools.
#pragma once

#include "host.h"
#include "models/models.h"

extern "C" {
int* CMsysvers();
char* CMtitle();
char* CMversion();
char* CMdate();
char* CMdescription();
char* CMauthor();
char* CMcopyright();
vostrane::descriptor_record** CMdevs();
int* CMdevNum();
void** CMudns();
int* CMudnNum();
vostrane::host::core_slot** CMgetCoreItfPtr();
}
