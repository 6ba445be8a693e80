/*
 * Turns web-logon data into what a map stores: a method name into its number, a CDATA reply into
 * its content, and a token into the map's method and saved credential. The functions share no
 * state; the caller passes in the map or the strings.
 */
#include "servermap/weblogon.h"

#include "servermap/mapcredentials.h"

#include "support/bstring.h"
#include "support/wstring.h"

#include <string>

DWORD WebAuthMethodFromName(const WCHAR* name)
{
    static const WCHAR* const Names[] = {u"NTLM", u"Kerberos", u"Negotiate", u"Basic", u"Digest", u"J5"};
    if (name == NULL)
        return 0;
    // The number is the position plus one, so "Basic" at index 3 gives 4; reordering the table
    // would change the numbers.
    for (DWORD i = 0; i < sizeof Names / sizeof Names[0]; i++)
        if (_wcsicmp(name, Names[i]) == 0)
            return i + 1;
    return 0;
}

HRESULT UnwrapCData(BSTR* reply, BSTR* out)
{
    LvBstr Text;
    Text.Attach(*reply);
    *reply = NULL;
    SysFreeString(*out);
    *out = NULL;
    const WCHAR* Start = Text.Get() != NULL ? wcsstr(Text.Get(), u"![CDATA[") : NULL;
    if (Start != NULL) {
        // The marker is 8 characters long. In "<![CDATA[ab]]>" Content is at index 9 and Last at
        // 12, so 12 - 1 - 9 = 2 characters are copied.
        const WCHAR* Content = Start + 8;
        const WCHAR* Last = wcsrchr(Text.Get(), u']');
        // An empty section has its "]]" at the content's start: no content.
        if (Last != NULL && Last - 1 > Content && Last[-1] == u']') {
            *out = SysAllocStringLen(Content, (UINT)(Last - 1 - Content));
            return *out != NULL ? S_OK : E_OUTOFMEMORY;
        }
    }
    *out = Text.Detach();
    return S_FALSE;
}

HRESULT ApplyWebLogonToken(LVSERVERMAPINFO& map, const WCHAR* token)
{
    if ((map.Get<WORD>(MapDataLow) & MapDataWebAuth) == 0 || token == NULL)
        return S_OK;
    std::u16string Copy = token;
    DWORD Method = 0;
    LvBstr User, Domain, Password, Realm;
    if (ParseWebLogonToken(Copy.data(), &Method, User.Put(), Domain.Put(), Password.Put(), Realm.Put()) == S_OK) {
        DWORD Before = MapWebMethod(map);
        SetMapWebMethod(map, Method);
        if (CryptSaveWebCredential(map, User.Get(), Domain.Get(), Password.Get(), Realm.Get()) != S_OK)
            SetMapWebMethod(map, Before);
    }
    // Both wipes run whether or not parsing succeeded.
    ZeroSecret(Copy.data(), Copy.size() * sizeof(WCHAR));
    WipeBstr(&Password.Bstr);
    return S_OK;
}
