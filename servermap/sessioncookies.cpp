// IBrowser::UpdateCookie: the map's session cookies handed to the browser's
// cookie store for the server's own pages. The cookies go only to the
// server's origin, and a Secure cookie keeps its attribute and is never
// written for an http URL, so the session is never sent in the clear or to
// another site.
#include "servermap/browserobject.h"
#include "support/siteurl.h"

#include "support/httpcookie.h"
#include "support/texthelpers.h"
#include "support/winethelper.h"

#include <string>

namespace {

constexpr int SchemeChars = 40, HostChars = 128, PathChars = 128;

// The cookie text as the server wrote it: ASCII, one byte a character.
std::string NarrowCookieText(const WCHAR* text)
{
    std::string Narrow;
    for (const WCHAR* c = text; *c != 0; c++)
        Narrow += (char)(*c & 0xFF);
    return Narrow;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Ansi(const WCHAR* text)
{
    std::string Out;
    for (const WCHAR* c = text; *c != 0; c++)
        Out += *c < 0x80 ? (char)*c : '?';
    return Out;
}

struct Target {
    WCHAR Scheme[SchemeChars], Host[HostChars], Path[PathChars];
};

// Scheme, bare host and port of the two agree (ignoring case).
bool SameOrigin(const Target& a, const Target& b)
{
    WCHAR HostA[HostChars], HostB[HostChars];
    int PortA = GetUrlPort(a.Scheme, a.Host, HostA, HostChars);
    int PortB = GetUrlPort(b.Scheme, b.Host, HostB, HostChars);
    return _wcsicmp(a.Scheme, b.Scheme) == 0 && _wcsicmp(HostA, HostB) == 0 && PortA == PortB;
}

}  // namespace

HRESULT CBrowser::UpdateCookie(VARIANT* Params, LONG* Result)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, Result);
    *Result = 0;
    HttpCookieList Cookies(Cookie.Get() != NULL ? NarrowCookieText(Cookie.Get()).c_str() : NULL);
    if (Cookies.GetCount() == 0) {
        *Result = BrowserNoCookies;
        return S_FALSE;
    }
    const WCHAR* Address = LumavaultAddress.Get() != NULL ? LumavaultAddress.Get() : u"";
    Target Server, To;
    if (!Url_Split(Address, Server.Scheme, Server.Host, Server.Path)) {
        *Result = BrowserNotFound;
        return S_FALSE;
    }
    const WCHAR* Given = Params != NULL && Params->vt == VT_BSTR ? Params->bstrVal : NULL;
    if (Given == NULL || Given[0] == 0) {
        To = Server;
    } else if (wcsstr(Given, u"://") != NULL) {
        if (!Url_Split(Given, To.Scheme, To.Host, To.Path)) {
            *Result = BrowserNotFound;
            return S_FALSE;
        }
    } else if (Given[0] == u'/') {
        To = Server;
        size_t Length = wcslen(Given) < PathChars - 1 ? wcslen(Given) : PathChars - 1;
        memcpy(To.Path, Given, Length * sizeof(WCHAR));
        To.Path[Length] = 0;
    } else {
        *Result = BrowserNoPage;
        return S_FALSE;
    }
    if (!SameOrigin(Server, To)) {
        *Result = BrowserOtherSite;
        return S_FALSE;
    }
    WInetHelper Library(WInetNeed::Settings);
    if (!Library.Load()) {
        *Result = BrowserNoWinInet;
        return S_FALSE;
    }
    const bool Secure = _wcsicmp(To.Scheme, u"https://") == 0;
    const std::string Host = Ansi(To.Host), Path = Ansi(To.Path);
    for (int i = 0; i < Cookies.GetCapacity(); i++) {
        HttpCookie* One = NULL;
        Cookies.GetAt(i, &One);
        if (One == NULL || One->IsExpired() || !One->MatchesDomain(Host.c_str()) || !One->MatchesPath(Path.c_str()))
            continue;
        if (One->Secure && !Secure)
            continue;
        std::u16string Url = std::u16string(To.Scheme) + To.Host + (One->Path.empty() ? u"/" : Wide(One->Path));
        std::u16string Data = Wide(One->Value) + (One->Secure ? u"; secure" : u"");
        if (!Library.InternetSetCookieW(Url.c_str(), Wide(One->Name).c_str(), Data.c_str())) {
            *Result = (LONG)GetLastError();
            return S_FALSE;
        }
    }
    return S_OK;
}
