// The help viewer's calls, kept for the tests that read them.
#include "winhelp.h"

#include "nt/nttest.h"

#include <mutex>

namespace {
std::mutex CallsLock;
std::vector<Win32TestWinHelpCall> Calls;

void ResetCalls()
{
    std::lock_guard<std::mutex> Guard(CallsLock);
    Calls.clear();
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetCalls), true);
}

BOOL WinHelpW(HWND hWndMain, LPCWSTR lpszHelp, UINT uCommand, ULONG_PTR dwData)
{
    std::lock_guard<std::mutex> Guard(CallsLock);
    Calls.push_back({hWndMain, lpszHelp != NULL ? lpszHelp : u"", uCommand, dwData});
    return TRUE;
}

std::vector<Win32TestWinHelpCall> Win32Test_WinHelpCalls()
{
    std::lock_guard<std::mutex> Guard(CallsLock);
    return Calls;
}
