/*
 * Loads wininet.dll through the base class and looks up four of its functions by name; the
 * pointers may be called only after Load has returned 1.
 */
#include "servermap/inetsettings.h"

int WInetHelper::Load()
{
    if (!ExternalLibrary::Load())
        return 0;
    InternetGetCookieW = (decltype(InternetGetCookieW))GetProcAddress(Module, "InternetGetCookieW");
    InternetSetCookieW = (decltype(InternetSetCookieW))GetProcAddress(Module, "InternetSetCookieW");
    InternetQueryOptionW = (decltype(InternetQueryOptionW))GetProcAddress(Module, "InternetQueryOptionW");
    InternetSetOptionW = (decltype(InternetSetOptionW))GetProcAddress(Module, "InternetSetOptionW");
    // One missing function fails the load, though pointers already found stay set.
    return InternetGetCookieW != NULL && InternetSetCookieW != NULL && InternetQueryOptionW != NULL &&
           InternetSetOptionW != NULL ? 1 : 0;
}
