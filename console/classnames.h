// The console's type number of a class the driver numbered (a balloon
// command's item): fixed classes as they are, a custom class through its
// name on the map's server; the number unchanged when it cannot be found.
#pragma once

#include "console/driveframe.h"
#include "support/wstring.h"

// The frame's GetCustomClassName: the server's class (of BaseType when not
// 0) that the driver numbers ClassNumber, into Name. 0 found, 1 not found
// (a class the driver cannot number is passed over), E_FAIL without the
// server's class list, or the device's open error as an HRESULT.
HRESULT FindCustomClassName(ProtoFrame* Frame, IServer* Server, ULONG ClassNumber, ULONG BaseType, WString& Name);

ULONG MapClassNumber(ProtoFrame* Frame, ULONG ServerHandle, ULONG ClassNumber);
