// Whether this process runs in the browser's protected mode (at low
// integrity), asked of the browser's module once and remembered.
#pragma once

#include "win32/win32.h"

// The module's answer in *isProtected (left as the caller set it when the
// module or its export is missing: E_NOTIMPL). S_OK and E_NOTIMPL are kept
// for the process; any other result is asked again next time.
HRESULT QueryProtectedModeProcess(BOOL* isProtected);
