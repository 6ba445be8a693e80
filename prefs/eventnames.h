// Names of the numeric fields of the driver's event-log entries, for the
// event export; the control-code names are the short names of the driver's
// control codes (IOCTL_PLVMRX_ and the name). Every lookup is an exact
// match of the whole argument; the names are constant texts.
#pragma once

#include "win32/win32.h"

// An entry's event type; "(UNKNOWN)" for any other value.
const WCHAR* EventTypeName(USHORT Type);
// A cache scope the driver reports: its special scopes are negative;
// every other value, 0 and the positive ones included, is "CURFOLDER".
const WCHAR* CacheScopeName(SHORT Scope);
// A server's authentication result; "(UNKNOWN)" for 0, 40 and above.
const WCHAR* AuthResultName(ULONG Result);
// A kind of server request of the driver; "(UNKNOWN)" outside 1 to 28.
const WCHAR* RequestKindName(ULONG Kind);
// The short name of a control code; NULL for a code the table lacks.
const WCHAR* IoctlName(ULONG Code);
