/*
 * Converts between a web-logon token and its parts. ParseWebLogonToken finds the separators,
 * overwrites them with terminators in the caller's buffer and copies the pieces into BSTRs.
 * BuildWebLogonToken refuses values that would move those separators, then measures and fills a
 * single BSTR. ZeroSecret and WipeBstr clear memory that held such texts.
 */
#include "support/weblogontoken.h"

#include "support/comerror.h"
#include "support/wstring.h"

#include <cstring>

namespace {

const WCHAR TokenPrefix[] = u"$WWWAuth$";
const DWORD TokenPrefixLength = 9;

WCHAR* FindChar(WCHAR* text, WCHAR c)
{
    for (; *text != 0; text++)
        if (*text == c)
            return text;
    return NULL;
}

bool HoldsSeparator(const WCHAR* text)
{
    for (; *text != 0; text++)
        if (*text == u';' || *text == u'/' || *text == u':')
            return true;
    return false;
}

}  // namespace

HRESULT ParseWebLogonToken(WCHAR* token, DWORD* method, BSTR* user, BSTR* domain, BSTR* password, BSTR* realm)
{
    // Compared character by character, so that a short token is not read past its end.
    for (DWORD i = 0; i < TokenPrefixLength; i++)
        if (token == NULL || token[i] != TokenPrefix[i])
            return E_INVALIDARG;
    // _wtoi stops at the first character that is not a digit, so the number ends at "@" or ";" by
    // itself.
    DWORD Method = (DWORD)_wtoi(token + TokenPrefixLength);
    // The separators are located before one is overwritten, because FindChar stops at the first
    // zero.
    WCHAR* Semicolon = FindChar(token, u';');
    WCHAR* Slash = FindChar(token, u'/');
    WCHAR* Colon = FindChar(token, u':');
    const WCHAR* User = NULL;
    const WCHAR* Realm = u"";
    if (Semicolon != NULL) {
        WCHAR* At = FindChar(token, u'@');
        // An "@" after the semicolon is part of the user, domain or password and does not start a
        // realm.
        if (At != NULL && At < Semicolon) {
            *At = 0;
            Realm = At + 1;
        }
        User = Semicolon + 1;
        *Semicolon = 0;
    }
    const WCHAR* Domain = u"";
    const WCHAR* Password = u"";
    HRESULT Result = S_FALSE;
    if (Slash != NULL && Colon != NULL) {
        if (Semicolon != NULL)
            *Slash = 0;
        Domain = Slash + 1;
        Password = Colon + 1;
        *Colon = 0;
        Result = S_OK;
    }
    if (method != NULL)
        *method = Method;
    // Without a semicolon the user is NULL, whereas a missing domain, password or realm comes back
    // as an empty BSTR.
    if (user != NULL)
        *user = User != NULL ? SysAllocString(User) : NULL;
    if (domain != NULL)
        *domain = SysAllocString(Domain);
    if (password != NULL)
        *password = SysAllocString(Password);
    if (realm != NULL)
        *realm = SysAllocString(Realm);
    return Result;
}

HRESULT BuildWebLogonToken(DWORD method, const WCHAR* realm, const WCHAR* user, const WCHAR* domain,
                           const WCHAR* password, BSTR* token)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(token));
    if (user == NULL || domain == NULL || password == NULL)
        return E_INVALIDARG;
    if (realm == NULL)
        realm = u"";
    // The password may hold separators: it comes last and the parser takes the first of each, so
    // user u, domain d and password a:b read back unchanged.
    if (HoldsSeparator(user) || HoldsSeparator(domain) || HoldsSeparator(realm))
        return E_INVALIDARG;
    WString Method;
    if (!Method.Format(u"%u", method))
        return E_OUTOFMEMORY;
    // An empty realm makes both its own part and the "@" empty, so neither adds a character.
    const WCHAR* Parts[] = {TokenPrefix, Method.GetText(), *realm != 0 ? u"@" : u"", realm, u";", user, u"/",
                            domain, u":", password};
    size_t Total = 0;
    for (const WCHAR* Part : Parts)
        Total += wcslen(Part);
    // Sized exactly, with room for the terminator added by the allocator: method 1, user u, domain
    // d and password p give 9 + 1 + 6 = 16 characters. The password is copied straight into this
    // BSTR, with no temporary in between.
    BSTR Out = SysAllocStringLen(NULL, (UINT)Total);
    if (Out == NULL)
        return E_OUTOFMEMORY;
    WCHAR* Cursor = Out;
    for (const WCHAR* Part : Parts) {
        size_t N = wcslen(Part);
        memcpy(Cursor, Part, N * sizeof(WCHAR));
        Cursor += N;
    }
    *Cursor = 0;
    *token = Out;
    return S_OK;
}

void ZeroSecret(void* bytes, size_t length)
{
    // Through a volatile pointer, so that a store before a free is kept.
    volatile BYTE* Cursor = (volatile BYTE*)bytes;
    for (size_t i = 0; i < length; i++)
        Cursor[i] = 0;
}

void WipeBstr(BSTR* text)
{
    if (*text == NULL)
        return;
    // The length is read from the BSTR itself, so characters after an embedded zero are wiped too.
    // This has to come before the free.
    ZeroSecret(*text, SysStringLen(*text) * sizeof(WCHAR));
    SysFreeString(*text);
    *text = NULL;
}
