// The browser's version and the lowest one the Web check-out page needs (browserversion.h).
#include "prefs/browserversion.h"

#include "support/productkeys.h"

namespace {
// The leading decimal number of a version value; FALSE when it is missing.
BOOL LeadingNumber(RegistryKey& Key, const WCHAR* Name, DWORD& Out)
{
    WCHAR Text[80] = {};
    if (Key.QueryString(Name, 80, Text) != ERROR_SUCCESS)
        return FALSE;
    Out = 0;
    for (const WCHAR* C = Text; *C >= u'0' && *C <= u'9'; C++)
        Out = Out * 10 + (DWORD)(*C - u'0');
    return TRUE;
}
}

DWORD GetBrowserVersion()
{
    RegistryKey Key(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer");
    DWORD Version = 0;
    if (!LeadingNumber(Key, u"svcVersion", Version))
        LeadingNumber(Key, u"Version", Version);
    return Version;
}

DWORD ReadMinBrowserVersion() { return CommonSettingsKey(u"WebCheckout").QueryDword(u"MinIEVersion", 10); }
