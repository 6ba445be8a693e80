/*
 * Keeps the state of one server session: where the server is, who is logged in, which cookies
 * prove it and what the server is known to support. The address and credentials come in from
 * callers, requests take their URLs from here, and the headers of the answers are fed back to
 * update version flags, user handle and cookies. The cookie text is the centre of it: login state,
 * the user key and the test for a changed user are all read from it. Credentials exist twice, for
 * the server and for web authentication, and a prefix on the value chooses the set. Several
 * switches live in the attached settings object, which may be absent.
 */
#include "gateway/http/accessdata.h"

#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "support/httpcookie.h"
#include "gateway/http/httpheader.h"

#include "support/comreference.h"
#include "support/regkey.h"
#include "support/texthelpers.h"
#include "support/weblogontoken.h"

#include <cctype>
#include <cstring>
#include <new>

namespace {

const char SessionCookie[] = "VelinUser";
const char16_t WebAuthPrefix[] = u"$WWWAuth$";
// Must stay the length of the prefix above, as it is used both to compare and to cut it off.
constexpr size_t WebAuthPrefixLength = 9;
const char CgiPath[] = "lvcgi/lv.py/";

bool HasWebAuthPrefix(const WCHAR* value)
{
    // Case counts, and a value shorter than the prefix simply compares unequal.
    return value != NULL && std::u16string(value).compare(0, WebAuthPrefixLength, WebAuthPrefix) == 0;
}

std::u16string TextOf(const WCHAR* value) { return value != NULL ? std::u16string(value) : std::u16string(); }

// A text that held a password, zeroed before its memory goes.
void WipeSecret(std::u16string& text)
{
    // Zeroed before clear, because afterwards size() is 0 and nothing would be overwritten.
    ZeroSecret(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}

std::u16string WithSlash(std::u16string address)
{
    // An empty address stays empty, so "no server" doesn't turn into "/".
    if (!address.empty() && address.back() != u'/')
        address += u'/';
    return address;
}

// The number after the first "user-" (case ignored); FALSE without it.
BOOL NumberAfterUser(const std::u16string& text, DWORD* number)
{
    for (size_t i = 0; i + 5 <= text.size(); i++) {
        std::u16string Part = text.substr(i, 5);
        for (char16_t& C : Part)
            if (C >= u'A' && C <= u'Z')
                C = (char16_t)(C - u'A' + u'a');
        if (Part != u"user-")
            continue;
        // Reading stops at the first non-digit: "User-42)" gives 42. With no digit after the dash
        // the number is 0 and the answer still TRUE.
        DWORD Value = 0;
        for (size_t j = i + 5; j < text.size() && text[j] >= u'0' && text[j] <= u'9'; j++)
            Value = Value * 10 + (DWORD)(text[j] - u'0');
        *number = Value;
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// Packs major and minor into the upper and lower 16 bits; a letter after the minor number sets
// kind, and the digits after it build. "3.1b12" gives 0x30001, kind 1, build 12; "2.2.5" gives
// 0x20002, kind 0, build 5. NULL or text without leading digits or a dot gives 0, and either
// output pointer may be NULL.
DWORD ParseLvVersion(const char* text, DWORD* kind, DWORD* build)
{
    DWORD Kind = 0, Build = 0;
    DWORD Major = 0, Minor = 0;
    const char* At = text != NULL ? text : "";
    while (isdigit((unsigned char)*At))
        Major = Major * 10 + (DWORD)(*At++ - '0');
    if (*At == '.') {
        At++;
        while (isdigit((unsigned char)*At))
            Minor = Minor * 10 + (DWORD)(*At++ - '0');
        if (*At != 0) {
            Kind = *At == 'a' ? 2 : *At == 'b' ? 1 : 0;
            At++;
            // Skips the rest of a word, so "2.2beta3" still yields build 3.
            while (*At != 0 && !isdigit((unsigned char)*At))
                At++;
            while (isdigit((unsigned char)*At))
                Build = Build * 10 + (DWORD)(*At++ - '0');
        }
    }
    if (kind != NULL)
        *kind = Kind;
    if (build != NULL)
        *build = Build;
    return (Major & 0xFFFF) << 16 | (Minor & 0xFFFF);
}

CLVAccessData::CLVAccessData(BOOL noLv15) : noLv15(noLv15) {}

CLVAccessData::~CLVAccessData()
{
    SetSettings(NULL);
    Reference_Release(server);
    // Freeing a string doesn't clear its memory, so the passwords are zeroed first.
    for (std::u16string* Secret : {&password, &webPassword, &newPassword})
        WipeSecret(*Secret);
}

void CLVAccessData::SetSettings(CGatewaySettings* value) { Reference_Replace(settings, value); }

std::u16string CLVAccessData::get_AuthToken() const { return Narrow_ToWide(cookieText.c_str(), CP_ACP); }

// While web authentication is off, the bare prefix is refused as well.
HRESULT CLVAccessData::put_AuthToken(const WCHAR* value)
{
    // A web-logon text is never kept as the cookie text: the bare prefix
    // clears the map's stored web credentials, anything else is refused.
    if (HasWebAuthPrefix(value))
        return WebAuthOn() && TextOf(value).size() == WebAuthPrefixLength ? ClearWebCredentials() : E_INVALIDARG;
    cookieText = Wide_ToNarrow(value, CP_ACP);
    return S_OK;
}

HRESULT CLVAccessData::put_UserName(const WCHAR* value)
{
    // With web authentication off, a prefixed value is taken whole as an ordinary name.
    if (WebAuthOn() && HasWebAuthPrefix(value)) {
        webUserName = TextOf(value).substr(WebAuthPrefixLength);
        return S_OK;
    }
    std::u16string Name = TextOf(value);
    // The stored password belongs to the old name and must not be sent with a new one. Setting the
    // same name again keeps it.
    if (Name != userName)
        WipeSecret(password);
    userName = Name;
    return S_OK;
}

HRESULT CLVAccessData::put_Password(const WCHAR* value)
{
    std::u16string& Target = WebAuthOn() && HasWebAuthPrefix(value) ? webPassword : password;
    // The old password is zeroed before the new one is read, so value must not point into the
    // string being replaced.
    WipeSecret(Target);
    Target = &Target == &webPassword ? TextOf(value).substr(WebAuthPrefixLength) : TextOf(value);
    return S_OK;
}

HRESULT CLVAccessData::put_Domain(const WCHAR* value)
{
    if (!(WebAuthOn() && HasWebAuthPrefix(value))) {
        domain = TextOf(value);
        return S_OK;
    }
    std::u16string Rest = TextOf(value).substr(WebAuthPrefixLength);
    size_t Line = Rest.find(u'\n');
    // Domain and realm share one text, split at the first line feed: "CORP", a line feed and
    // "Intranet" set both. Without a line feed the whole rest is the domain, and the realm keeps
    // its earlier value.
    webDomain = Rest.substr(0, Line);
    if (Line != std::u16string::npos)
        webRealm = Rest.substr(Line + 1);
    return S_OK;
}

// The type the caller puts in value picks the form of the answer: VT_I4 gets the number, VT_EMPTY
// gets text such as "User-42", which put_UserHandle can read back.
HRESULT CLVAccessData::get_UserHandle(VARIANT* value) const
{
    if (value == NULL)
        return E_POINTER;
    if (value->vt == VT_I4) {
        value->lVal = (LONG)userHandle;
        return S_OK;
    }
    if (value->vt != VT_EMPTY)
        return E_INVALIDARG;
    std::string Text = "User-" + std::to_string(userHandle);
    std::u16string Wide(Text.begin(), Text.end());
    value->bstrVal = SysAllocString(Wide.c_str());
    if (value->bstrVal == NULL)
        return E_OUTOFMEMORY;
    // Set only once the string exists, so after a failed allocation the value is still VT_EMPTY.
    value->vt = VT_BSTR;
    return S_OK;
}

HRESULT CLVAccessData::put_UserHandle(const VARIANT& value)
{
    switch (value.vt) {
    case VT_I2:
        userHandle = (DWORD)value.iVal;
        return S_OK;
    case VT_I4:
        userHandle = (DWORD)value.lVal;
        return S_OK;
    case VT_BSTR: {
        DWORD Number = 0;
        // A refused text leaves the current handle as it was.
        if (value.bstrVal == NULL || !NumberAfterUser(value.bstrVal, &Number))
            return E_INVALIDARG;
        userHandle = Number;
        return S_OK;
    }
    default:
        return E_INVALIDARG;
    }
}

BOOL CLVAccessData::get_IsUserLoggedIn() const
{
    // A handle alone isn't enough: the session cookie must be in the cookie text with a value, so
    // clearing either one logs the user out.
    return !cookieText.empty() && userHandle != 0 &&
           !HttpCookieString(cookieText.c_str()).GetCookieValue(SessionCookie).empty();
}

ULONG CLVAccessData::AddRef() { return (ULONG)InterlockedIncrement(&m_references); }

ULONG CLVAccessData::Release()
{
    LONG Left = InterlockedDecrement(&m_references);
    if (Left == 0)
        delete this;
    // The count comes from the local copy, as the object may be gone by now.
    return (ULONG)Left;
}

BOOL CLVAccessData::get_UseProxy() const { return settings != NULL && settings->UseProxy && !proxyAddress.empty(); }

HRESULT CLVAccessData::put_UseProxy(BOOL value)
{
    // The switch is kept in the settings, so without them there is nowhere to store it.
    if (settings == NULL)
        return E_FAIL;
    settings->UseProxy = value ? 1 : 0;
    return S_OK;
}

HRESULT CLVAccessData::get_VirtualRoot(std::u16string& value) const
{
    value = virtualRoot;
    // value is filled in both cases; S_FALSE says that the root is held but not in use.
    return settings != NULL && settings->VirtualRoot ? S_OK : S_FALSE;
}

HRESULT CLVAccessData::put_VirtualRoot(const WCHAR* value)
{
    virtualRoot = TextOf(value);
    // An empty or NULL root also switches the setting off.
    if (settings != NULL)
        settings->VirtualRoot = !virtualRoot.empty();
    return S_OK;
}

DWORD CLVAccessData::GetSecureFlags() const
{
    return ((flags & FlagWebAuth) ? 0x100000 : 0) | ((flags & FlagLv2OrNoLv15) ? 0x80 : 0) |
           ((flags & FlagReadOnly) ? 0x100 : 0);
}

// Only bits in mask are touched: bits 0x80 with mask 0x100080 sets FlagLv2OrNoLv15 and clears
// FlagWebAuth. The read-only bit 0x100 is reported by GetSecureFlags but ignored here.
void CLVAccessData::ApplySecureFlags(DWORD bits, DWORD mask)
{
    if (mask & 0x100000)
        flags = (bits & 0x100000) ? (flags | FlagWebAuth) : (flags & ~FlagWebAuth);
    if (mask & 0x80)
        flags = (bits & 0x80) ? (flags | FlagLv2OrNoLv15) : (flags & ~FlagLv2OrNoLv15);
}

// Answers 1 when the user or the server changed, else 0; a new proxy alone is stored with answer
// 0. A NULL address means "not given" and keeps the current one while the user stays the same.
// With nothing given at all the connection is left untouched.
int CLVAccessData::SetConnection(const WCHAR* address, const char* cookie, const WCHAR* proxy)
{
    std::string Cookie = cookie != NULL ? cookie : "";
    std::u16string Proxy = TextOf(proxy);
    int Changed = 0;
    // Compared now, because cookieText is overwritten at the end.
    BOOL SameUser = HttpCookieString::CompareSessionCookies(Cookie.c_str(), cookieText.c_str()) == 0;
    if (address != NULL) {
        std::u16string Address = address;
        if (Address.empty() && Cookie.empty() && Proxy.empty())
            return 0;
        if (!SameUser || Address != serverAddress) {
            cachedToken.clear();
            Changed = 1;
        }
        serverAddress = Address;
    } else {
        if (Cookie.empty() && Proxy.empty())
            return 0;
        if (!SameUser) {
            // A different user without an address can't be assumed to be on the old server, so the
            // address goes along with the token.
            serverAddress.clear();
            cachedToken.clear();
            Changed = 1;
        }
    }
    cookieText = Cookie;
    proxyAddress = Proxy;
    return Changed;
}

void CLVAccessData::SetServerUrl(const WCHAR* address)
{
    virtualRoot.clear();
    serverAddress = TextOf(address);
    if (settings != NULL && settings->VirtualRoot) {
        size_t Scheme = serverAddress.find(u"://");
        // The search starts behind "://", since otherwise the scheme's own slashes would pass for
        // the path. With VirtualRoot on, "host/team/docs" becomes address "host/" and root
        // "team/docs/".
        size_t PathStart = serverAddress.find(u'/', Scheme == std::u16string::npos ? 0 : Scheme + 3);
        if (PathStart != std::u16string::npos) {
            std::u16string Path = serverAddress.substr(PathStart + 1);
            serverAddress.erase(PathStart);
            virtualRoot = WithSlash(Path);
        }
    }
    serverAddress = WithSlash(serverAddress);
}

std::u16string CLVAccessData::GetCgiBaseUrl() const
{
    std::u16string Url = serverAddress;
    if (Url.empty())
        return Url;
    std::u16string Cgi(CgiPath, CgiPath + strlen(CgiPath));
    // The CGI path is added just once: "host/" becomes "host/lvcgi/lv.py/", and an address that
    // already contains it is kept.
    if (settings != NULL && settings->AddLVCGI && Url.find(Cgi) == std::u16string::npos)
        Url = WithSlash(Url) + Cgi;
    return WithSlash(Url);
}

std::u16string CLVAccessData::GetRootUrl() const
{
    // Joined without a separator, relying on the slash SetServerUrl puts at the end of the
    // address.
    return settings != NULL && settings->VirtualRoot ? serverAddress + virtualRoot : serverAddress;
}

void CLVAccessData::CopyRequestEndpoint(const CClientRequest& request)
{
    protocol = WString_Text(request.Scheme);
    ipAddress = WString_Text(request.Address);
    hostName = WString_Text(request.Host);
    port = (DWORD)request.Port;
}

void CLVAccessData::ReadServerVersion(const CHttpMessageHeader& answer)
{
    // An answer without a version keeps what an earlier one told.
    if (answer.LvVersion.empty())
        return;
    DWORD Kind = 0;
    versionNumber = ParseLvVersion(answer.LvVersion.c_str(), &Kind, &revision);
    DWORD Major = versionNumber >> 16;
    // Clears as well as sets, so a lower version in a later answer takes flags back. The
    // comparisons use the packed form: 0x20002 is 2.2, so 2.3 (0x20003) is the first minor version
    // above it.
    auto Set = [&](DWORD bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); };
    Set(FlagAboveLv10, versionNumber > 0x10000);
    Set(FlagLv2OrNoLv15, Major >= 2 || noLv15);
    Set(FlagAboveLv22, versionNumber > 0x20002);
    Set(FlagLv3, Major >= 3);
}

void CLVAccessData::NoteWebAuthChallenge(const CHttpMessageHeader& answer)
{
    // Once web authentication is on, an answer without a challenge doesn't switch it off.
    if (settings == NULL || !settings->AutoSetWWWAuth || WebAuthOn())
        return;
    if (answer.GetAuthScheme(0) != 0)
        flags |= FlagWebAuth;
    else
        flags &= ~FlagWebAuth;
}

DWORD CLVAccessData::GetUserKey() const
{
    return UserKeyOf(GatewayApp.GetServerIdEqualsUserId());
}

DWORD CLVAccessData::UserKeyOf(DWORD serverIdEqualsUserId) const
{
    if (serverMapId != 0 && serverIdEqualsUserId != 0) {
        if (serverIdEqualsUserId != 2)
            return (DWORD)serverMapId;
        char Name[32];
        // The map id is written in hexadecimal: 31 looks up "AlternateId-1F". If the value is
        // missing, the map id itself is the key.
        snprintf(Name, sizeof Name, "AlternateId-%X", (unsigned)serverMapId);
        std::u16string WideName(Name, Name + strlen(Name));
        DWORD Alternate = 0;
        if (LVClientRegistryKey(u"LvOstra\\User\\CacheAccess").QueryValue(WideName.c_str(), &Alternate) ==
            ERROR_SUCCESS)
            return Alternate;
        return (DWORD)serverMapId;
    }
    std::string Value = HttpCookieString(cookieText.c_str()).GetCookieValue(SessionCookie);
    DWORD Sum = 0;
    // Adds each character and its position: "AB" gives (0 + 65) + (1 + 66) = 132. The signed char
    // cast makes bytes above 0x7F count as negative, and changing that would change the keys of
    // existing users.
    for (size_t i = 0; i < Value.size(); i++)
        Sum += (DWORD)i + (DWORD)(LONG)(signed char)Value[i];
    return Sum;
}

void CLVAccessData::ResetSession(BOOL full)
{
    // The handle goes in every case, so the user counts as logged out even where the return below
    // keeps the cookie.
    userHandle = 0;
    if (full)
        serverMapId = 0;
    else if ((flags & FlagWebAuth) && ((flags >> 8) & 0xF) == 6)
        return;
    ClearSessionCookie(FALSE);
}

void CLVAccessData::ClearSessionCookie(BOOL all)
{
    if (all) {
        cookieText.clear();
    } else {
        HttpCookieList List(cookieText.c_str());
        // Other cookies survive, and the text is rebuilt only if a session cookie was really
        // removed.
        if (List.RemoveByName(SessionCookie) != 0)
            cookieText = List.ToText();
    }
    cachedToken.clear();
}

// New cookies replace current ones of the same name: a=1 and b=2 merged with b=3 leave a=1 and
// b=3. NULL empties the text and answers TRUE; otherwise the answer tells whether a cookie is
// left.
BOOL CLVAccessData::MergeCookieText(const char* text)
{
    if (text == NULL) {
        cookieText.clear();
        return TRUE;
    }
    HttpCookieList Current(cookieText.c_str()), New(text);
    HttpCookieList Merged;
    auto Keep = [&](const HttpCookie& cookie) {
        auto* Copy = new (std::nothrow) HttpCookie(cookie);
        // Merged owns the copy once Add succeeds; a refused copy is still ours to delete.
        if (Copy != NULL && FAILED(Merged.Add(Copy)))
            delete Copy;
    };
    for (int i = 0; i < Current.GetCapacity(); i++) {
        HttpCookie* Cookie = NULL;
        // A current cookie gives way even to an expired new one, which the next loop then drops
        // too. That is how a server deletes a cookie.
        if (Current.GetAt(i, &Cookie) == S_OK && !Cookie->IsExpired() && New.FindByName(Cookie->Name.c_str()) == NULL)
            Keep(*Cookie);
    }
    for (int i = 0; i < New.GetCapacity(); i++) {
        HttpCookie* Cookie = NULL;
        if (New.GetAt(i, &Cookie) != S_OK || Cookie->IsExpired())
            continue;
        bool Later = false;
        // Of several new cookies with one name, ignoring case, the last wins, even if it has
        // expired.
        for (int j = i + 1; j < New.GetCapacity() && !Later; j++) {
            HttpCookie* Other = NULL;
            Later = New.GetAt(j, &Other) == S_OK && strcasecmp(Other->Name.c_str(), Cookie->Name.c_str()) == 0;
        }
        if (!Later)
            Keep(*Cookie);
    }
    cookieText = Merged.ToText();
    return !cookieText.empty();
}

void CLVAccessData::TakeLoginCookies(const CHttpMessageHeader& answer)
{
    DWORD Number = answer.GetLvHandle(NULL);
    // The old user's session cookie goes before the merge, which would otherwise keep it if the
    // answer brings none of that name. The test needs the old handle, so it precedes the
    // assignment.
    if (userHandle != 0 && Number != userHandle && !answer.SetCookie.empty())
        ClearSessionCookie(FALSE);
    userHandle = Number;
    MergeCookieText(answer.SetCookie.c_str());
}

void CLVAccessData::TakeLoginAnswer(const CHttpMessageHeader& answer)
{
    std::u16string User = Narrow_ToWide(answer.LvUser.c_str(), CP_ACP);
    if (User != userName) {
        DWORD Number = 0;
        // A name such as "jo (User-42)" yields 42. Without such a part the handle becomes 0, but
        // the session cookie isn't cleared here.
        size_t Open = User.find(u'(');
        if (Open != std::u16string::npos && User.compare(Open + 1, 5, u"User-") == 0)
            NumberAfterUser(User.substr(Open + 1), &Number);
        if (Number != 0 && Number != userHandle)
            ClearSessionCookie(FALSE);
        userHandle = Number;
    }
    MergeCookieText(answer.SetCookie.c_str());
}
