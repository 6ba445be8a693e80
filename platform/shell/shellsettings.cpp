// SHGetSettings (shell.h): the user's view settings as his registry keeps
// them.
#include "shell/shell.h"

namespace {
// The DWORD value, or Default when it is missing.
DWORD AdvancedValue(LPCWSTR Name, DWORD Default)
{
    HKEY Key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced", 0,
                      KEY_READ, &Key) != ERROR_SUCCESS)
        return Default;
    DWORD Type = REG_NONE, Value = 0, Size = sizeof Value;
    // A value of another type counts as missing, and so does one longer than four bytes, because
    // the query then fails.
    bool Found = RegQueryValueExW(Key, Name, NULL, &Type, (LPBYTE)&Value, &Size) == ERROR_SUCCESS && Type == REG_DWORD;
    RegCloseKey(Key);
    return Found ? Value : Default;
}
}

void SHGetSettings(SHELLFLAGSTATE* psfs, DWORD dwMask)
{
    if (psfs == NULL)
        return;
    *psfs = {};
    // Only 1 means show; the default 2 makes a missing value read as FALSE.
    if ((dwMask & SSF_SHOWALLOBJECTS) != 0)
        psfs->fShowAllObjects = AdvancedValue(u"Hidden", 2) == 1;
    // The value says hide and the field says show, so the test is inverted: a missing value reads
    // as 1 and gives FALSE.
    if ((dwMask & SSF_SHOWEXTENSIONS) != 0)
        psfs->fShowExtensions = AdvancedValue(u"HideFileExt", 1) == 0;
    if ((dwMask & SSF_DOUBLECLICKINWEBVIEW) != 0)
        psfs->fDoubleClickInWebView = AdvancedValue(u"DoubleClickToOpen", 1) != 0;
}
