// The loop of the built-in single-sign-on domain as far as this module has
// it: no host is taken for one, and a login there is refused with
// ERROR_NOT_SUPPORTED until the Negotiate loop is part of the module.
#include "weblogin.h"

BOOL PlvNp_IsSsoHost(const PlvNpUrl* Url)
{
    (void)Url;
    return FALSE;
}

DWORD PlvNp_SsoWebLogin(HWND Window, ULONG Options, PlvServerMap* Map, const PlvNpUrl* Target, const char* Page,
                        ULONGLONG* Session)
{
    (void)Window, (void)Options, (void)Map, (void)Target, (void)Page;
    *Session = 0;
    return ERROR_NOT_SUPPORTED;
}
