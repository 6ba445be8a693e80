// What tests read of the browser module (image ieframe.dll): the ExecWB
// calls of this process, in order.
#pragma once

#include "win32/win32.h"

// The module's export of that name copies up to Room (command, option)
// pairs into Pairs and gives how many calls there were.
typedef ULONG (*PlvBrowser_ExecWBCallsProc)(LONG* Pairs, ULONG Room);
#define PLVBROWSER_EXECWBCALLS "PlvBrowser_ExecWBCalls"
