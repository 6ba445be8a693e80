// The names of the client namespace's events, for the log lines the
// console writes when the change notifier announces them.
#pragma once

#include "win32/win32.h"

#include <string>

// "COLLUPDATED", ...; "UNK_%08X" with the code for one not known.
std::u16string KvtEventName(DWORD Code);
// The detail's name for the event; "UNK_%08X" with the detail for a pair
// not known.
std::u16string KvtEventFlagsName(DWORD Code, DWORD Detail);
