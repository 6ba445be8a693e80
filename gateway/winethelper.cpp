/*
 * Loads wininet.dll at run time and looks its functions up by name into pointers that callers use
 * in place of linked imports. Load succeeds only when the whole required group resolves. The
 * dial-up functions after it are optional, so a caller has to test those pointers for NULL first.
 */
#include "winethelper.h"

namespace {
template <typename F> bool Bind(HMODULE module, const char* name, F& slot)
{
    // The slot is written even when the lookup fails, so a missing export leaves NULL there.
    slot = (F)GetProcAddress(module, name);
    return slot != NULL;
}
}

WInetHelper::WInetHelper() : ExternalLibrary(u"wininet.dll") {}

int WInetHelper::Load()
{
    if (Module != NULL)
        return 1;
    if (!ExternalLibrary::Load())
        return 0;
    // The chain stops at the first missing name, so the slots after it are not filled.
    bool Required = Bind(Module, "InternetGetCookieW", InternetGetCookieW) &&
                    Bind(Module, "InternetSetCookieW", InternetSetCookieW) &&
                    Bind(Module, "InternetSetOptionW", InternetSetOptionW) &&
                    Bind(Module, "InternetQueryOptionW", InternetQueryOptionW) &&
                    Bind(Module, "InternetOpenW", InternetOpenW) && Bind(Module, "InternetConnectW", InternetConnectW) &&
                    Bind(Module, "InternetReadFile", InternetReadFile) &&
                    Bind(Module, "InternetCloseHandle", InternetCloseHandle) &&
                    Bind(Module, "InternetErrorDlg", InternetErrorDlg) &&
                    Bind(Module, "HttpOpenRequestW", HttpOpenRequestW) &&
                    Bind(Module, "HttpSendRequestW", HttpSendRequestW) && Bind(Module, "HttpQueryInfoW", HttpQueryInfoW);
    if (!Required)
        return 0;
    Bind(Module, "InternetGetConnectedState", InternetGetConnectedState);
    Bind(Module, "InternetDialW", InternetDialW);
    Bind(Module, "InternetHangUp", InternetHangUp);
    Bind(Module, "InternetAutodial", InternetAutodial);
    Bind(Module, "InternetAutodialHangup", InternetAutodialHangup);
    return 1;
}
