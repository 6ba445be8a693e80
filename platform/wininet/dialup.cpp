// WinINet's connection state and dial-up calls over the RAS stand-in's
// network.
#include "wininet.h"

#include "ras/dialstate.h"
#include "ras/rastest.h"
#include "win32/win32int.h"

#include <cstdio>

// A modem or a LAN makes the result TRUE. RAS merely being installed sets its flag, yet the call
// still returns FALSE. The flags pointer may be null.
extern "C" BOOL InternetGetConnectedState(LPDWORD lpdwFlags, DWORD)
{
    DialStateView View = DialState_View();
    DWORD Flags = (View.Modem ? INTERNET_CONNECTION_MODEM : 0) | (View.Lan ? INTERNET_CONNECTION_LAN : 0) |
                  (View.RasInstalled ? INTERNET_RAS_INSTALLED : 0);
    char Line[64];
    snprintf(Line, sizeof Line, "InternetGetConnectedState 0x%X", (unsigned)Flags);
    DialState_Log(Line);
    if (lpdwFlags != nullptr)
        *lpdwFlags = Flags;
    return View.Modem || View.Lan;
}

extern "C" DWORD InternetDialW(HWND, LPWSTR lpszConnectoid, DWORD dwFlags, DWORD_PTR* lpdwConnection, DWORD)
{
    char Line[64];
    snprintf(Line, sizeof Line, "InternetDialW flags=0x%X", (unsigned)dwFlags);
    DialState_Log(Line);
    // Checked before dialling, so no connection is opened whose handle the caller could not
    // receive. The handle is zeroed next, so a failed dial leaves 0 there.
    if (lpdwConnection == nullptr)
        return ERROR_INVALID_PARAMETER;
    *lpdwConnection = 0;
    HRASCONN Connection = nullptr;
    DWORD Outcome = DialState_Dial(lpszConnectoid != nullptr ? lpszConnectoid : u"", &Connection);
    // Only this outcome is translated; other dial results go back unchanged, 0 meaning success.
    if (Outcome == RASTEST_DIAL_CLOSED)
        return ERROR_USER_DISCONNECTION;
    if (Outcome == 0)
        *lpdwConnection = (DWORD_PTR)Connection;
    return Outcome;
}

extern "C" DWORD InternetHangUp(DWORD_PTR dwConnection, DWORD)
{
    // A zero handle is refused here because a null one passed to DialState_HangUp is the request
    // InternetAutodialHangup makes.
    DWORD Error = dwConnection != 0 ? DialState_HangUp((HRASCONN)dwConnection, false) : ERROR_INVALID_HANDLE;
    DialState_Log("InternetHangUp " + std::to_string(Error));
    return Error;
}

extern "C" BOOL InternetAutodialHangup(DWORD)
{
    DWORD Error = DialState_HangUp(nullptr, false);
    DialState_Log("InternetAutodialHangup " + std::to_string(Error));
    return Error == 0 ? TRUE : Win32_Fail(Error);
}
