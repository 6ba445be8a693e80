// The HTML help viewer's calls, kept for the tests that read them.
#include "htmlhelp.h"

#include "nt/nttest.h"

#include <mutex>

namespace {
std::mutex CallsLock;
std::vector<Win32TestHtmlHelpCall> Calls;

void ResetCalls()
{
    std::lock_guard<std::mutex> Guard(CallsLock);
    Calls.clear();
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetCalls), true);
}

HWND HtmlHelpW(HWND hwndCaller, LPCWSTR pszFile, UINT uCommand, DWORD_PTR dwData)
{
    std::lock_guard<std::mutex> Guard(CallsLock);
    Calls.push_back({hwndCaller, pszFile != NULL ? pszFile : u"", uCommand, dwData});
    return NULL;
}

std::vector<Win32TestHtmlHelpCall> Win32Test_HtmlHelpCalls()
{
    std::lock_guard<std::mutex> Guard(CallsLock);
    return Calls;
}
