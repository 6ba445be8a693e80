// The help viewer's calls, kept for the tests that read them.
#include "winhelp.h"

#include "helpcalllog.h"
#include "nt/nttest.h"

namespace {
Win32HelpCallLog<Win32TestWinHelpCall> Log;
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset([] { Log.Clear(); }), true);
}

BOOL WinHelpW(HWND hWndMain, LPCWSTR lpszHelp, UINT uCommand, ULONG_PTR dwData)
{
    Log.Record({hWndMain, lpszHelp != NULL ? lpszHelp : u"", uCommand, dwData});
    return TRUE;
}

std::vector<Win32TestWinHelpCall> Win32Test_WinHelpCalls()
{
    return Log.Calls();
}
