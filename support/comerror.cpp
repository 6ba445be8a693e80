/*
 * Raises HRESULTs as LvComError exceptions and writes failure lines to the debugger, cut at 511
 * characters.
 */
#include "support/comerror.h"

#include "win32/debugapi.h"

#include <stdio.h>

void ThrowComError(HRESULT hr) { throw LvComError(FAILED(hr) ? hr : E_UNEXPECTED); }

HRESULT ComError_Log(HRESULT hr, const char* file, int line, const char* expression) noexcept
{
    char Line[512];
    snprintf(Line, sizeof Line, "%s(%d): 0x%08X from %s\n", file, line, (unsigned)hr, expression);
    OutputDebugStringA(Line);
    return hr;
}
