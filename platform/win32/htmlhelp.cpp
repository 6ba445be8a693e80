// The HTML help viewer's calls, kept for the tests that read them.
#include "htmlhelp.h"

#include "helpcalllog.h"
#include "nt/nttest.h"

namespace {
Win32HelpCallLog<Win32TestHtmlHelpCall> Log;
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset([] { Log.Clear(); }), true);
}

HWND HtmlHelpW(HWND hwndCaller, LPCWSTR pszFile, UINT uCommand, DWORD_PTR dwData)
{
    Log.Record({hwndCaller, pszFile != NULL ? pszFile : u"", uCommand, dwData});
    return NULL;
}

std::vector<Win32TestHtmlHelpCall> Win32Test_HtmlHelpCalls()
{
    return Log.Calls();
}
