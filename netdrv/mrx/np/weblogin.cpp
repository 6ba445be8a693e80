// The web-login engine's entry as far as this module has it: the URL is
// kept as given, and a server that asks for a web login is refused with
// ERROR_NOT_SUPPORTED until the HTML-form and Negotiate loops are part of
// the module.
#include "weblogin.h"

struct PlvNpUrl {
    char* Text;
};

PlvNpUrl* PlvNp_NewUrl(const char* Text)
{
    auto* Url = (PlvNpUrl*)PlvNp_Alloc(sizeof(PlvNpUrl));
    if (Url == nullptr)
        return nullptr;
    SIZE_T N = strlen(Text) + 1;
    Url->Text = (char*)PlvNp_Alloc(N);
    if (Url->Text == nullptr) {
        PlvNp_Free(Url);
        return nullptr;
    }
    memcpy(Url->Text, Text, N);
    return Url;
}

void PlvNp_FreeUrl(PlvNpUrl* Url)
{
    if (Url == nullptr)
        return;
    PlvNp_Free(Url->Text);
    PlvNp_Free(Url);
}

BOOL PlvNp_IsSsoHost(const PlvNpUrl* Url)
{
    (void)Url;
    return FALSE;
}

DWORD PlvNp_WebLogin(HWND Window, ULONG Options, PlvServerMap* Map, const PlvNpUrl* Target, const char* Page,
                     ULONGLONG* Session)
{
    (void)Window, (void)Options, (void)Map, (void)Target, (void)Page;
    *Session = 0;
    return ERROR_NOT_SUPPORTED;
}

DWORD PlvNp_SsoWebLogin(HWND Window, ULONG Options, PlvServerMap* Map, const PlvNpUrl* Target, const char* Page,
                        ULONGLONG* Session)
{
    (void)Window, (void)Options, (void)Map, (void)Target, (void)Page;
    *Session = 0;
    return ERROR_NOT_SUPPORTED;
}
