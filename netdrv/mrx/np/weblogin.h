// The web-login engine as the connection logon calls it: the URL object,
// the generic login loop (HTML forms and SiteMinder) and the loop of the
// built-in single-sign-on domain (Negotiate). Both loops run whole HTTP
// exchanges through a driver HTTP session and hand it back open.
#pragma once

#include "plvnp.h"

struct PlvNpUrl;

// A URL object from text (NULL when memory is short); freed with PlvNp_FreeUrl.
PlvNpUrl* PlvNp_NewUrl(const char* Text);
void PlvNp_FreeUrl(PlvNpUrl* Url);
// Whether the URL's host lies in the built-in single-sign-on domain.
BOOL PlvNp_IsSsoHost(const PlvNpUrl* Url);

// 0 with the session's handle in *Session, or a Win32 error (the session
// is then closed). Option bit 0x1 adds the User-Agent line.
DWORD PlvNp_WebLogin(HWND Window, ULONG Options, PlvServerMap* Map, const PlvNpUrl* Target, const char* Page,
                     ULONGLONG* Session);
DWORD PlvNp_SsoWebLogin(HWND Window, ULONG Options, PlvServerMap* Map, const PlvNpUrl* Target, const char* Page,
                        ULONGLONG* Session);
