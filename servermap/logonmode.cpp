/*
 * Reads the logon mode and carries out what depends on it: the encrypted root folder of mode 3 and
 * the single-password test of modes 4 and 5. The mode is read from the registry at each call, so a
 * changed preference takes effect without a restart. CredentialWork supplies the crypt object and
 * the user's stored account text.
 */
#include "servermap/logonmode.h"

#include "servermap/mapcredentials.h"
#include "servermap/mapstore.h"

#include "cipherkit.h"

#include "support/regkey.h"

DWORD GetLogonMode()
{
    return RegistryKey(HKEY_CURRENT_USER, u"Software\\Pelam\\LumavaultDrive\\Preferences\\Network")
        .QueryDword(u"LogonMode", 0);
}

HRESULT SetRootFolder(const WCHAR* text)
{
    if (GetLogonMode() != 3)
        return E_ACCESSDENIED;
    CredentialWork Work;
    LPWSTR Sealed = NULL;
    if (FAILED(Work.Create()) || FAILED(Work.Crypt->EncryptString(text, &Sealed)) || Sealed == NULL)
        return E_FAIL;
    LVClientRegistryKey Key(u"LvKvt\\RootFolder");
    LSTATUS Error = Key.Create();
    if (Error == ERROR_SUCCESS)
        Key.SetString(Sealed, u"UserData");
    Work.Crypt->FreeMemory(Sealed);
    // Wraps the registry error as a Win32 HRESULT: error 5 becomes 0x80070005.
    return Error == ERROR_SUCCESS ? S_OK : (HRESULT)(0x80070000 | (Error & 0xFFFF));
}

HRESULT GetRootFolder(LvServerMapBaseStore* store, WCHAR (&folder)[RootFolderChars])
{
    folder[0] = 0;
    if (GetLogonMode() != 3)
        return E_ACCESSDENIED;
    // Happens in mode 3 even when no folder turns out to be stored.
    if (store != NULL)
        store->SetSpareEntryTime(0, NULL);
    WCHAR Sealed[400] = {};
    LVClientRegistryKey(u"LvKvt\\RootFolder").QueryStringOrEmpty(u"UserData", 400, Sealed);
    CredentialWork Work;
    LPWSTR Clear = NULL;
    if (Sealed[0] == 0 || FAILED(Work.Create()) || FAILED(Work.Crypt->DecryptString(Sealed, &Clear)) ||
        Clear == NULL)
        return S_FALSE;
    DWORD N = 0;
    // Stops at index 79 at the latest, which leaves the last of the 80 elements for the
    // terminator.
    while (N < RootFolderChars - 1 && Clear[N] != 0) {
        folder[N] = Clear[N];
        N++;
    }
    folder[N] = 0;
    Work.Crypt->FreeMemory(Clear);
    return S_OK;
}

HRESULT CompareWindowsUserName(const CredentialWork& work)
{
    WCHAR User[128];
    DWORD Chars = 128;
    if (!GetUserNameW(User, &Chars))
        return E_FAIL;
    size_t Length = 0;
    while (Length < 128 && User[Length] != 0)
        Length++;
    if (work.Account2 == NULL || work.Account2[0] == 0 || Length == 0)
        return 2;
    // Only the length of the Windows name is compared: for user "anna" the account "Annabel" also
    // gives 0.
    return _wcsnicmp(work.Account2, User, Length) == 0 ? 0 : 1;
}

int CheckSinglePasswordMode(const LVSERVERMAPINFO& map, int* singleMode)
{
    DWORD Mode = GetLogonMode();
    // Set before the credential is checked, so the flag can be 1 while the method returns 0.
    if (singleMode != NULL)
        *singleMode = Mode == 4 || Mode == 5;
    if (Mode != 4 && Mode != 5)
        return 0;
    CredentialWork Work;
    if (FAILED(Work.Open()) || CompareWindowsUserName(Work) != 0)
        return 0;
    // Mode 5 skips this title test. Unlike the user name comparison, it is case-sensitive and
    // covers the whole text.
    if (Mode == 4 && wcscmp(map.Text(SlotTitle).GetText(), Work.Account2 != NULL ? Work.Account2 : u"") != 0)
        return 0;
    return 1;
}
