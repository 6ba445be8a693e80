// The logon mode of the user's network preferences: 3 enables the root
// folder; 4 and 5 keep a map's password in the Windows credential store too.
#pragma once

#include "win32/win32.h"

// Read on every call; 0 when the value is missing or unreadable.
DWORD GetLogonMode();
// In logon mode 3 (else E_ACCESSDENIED): the root folder, encrypted by the
// crypt object, as "UserData" of the client's LvKvt\RootFolder key. E_FAIL
// when it cannot be encrypted, a registry error as its HRESULT.
HRESULT SetRootFolder(const WCHAR* text);

class CredentialWork;
class LVSERVERMAPINFO;
class LvServerMapBaseStore;

// Characters of the root folder handed out, with the terminator.
constexpr DWORD RootFolderChars = 80;
// In logon mode 3 (else E_ACCESSDENIED): the root folder, cut to 79
// characters, into folder (always terminated, empty first); S_FALSE when
// none is stored or it cannot be decrypted. Clears the store's free
// entry's second time stamp.
HRESULT GetRootFolder(LvServerMapBaseStore* store, WCHAR (&folder)[RootFolderChars]);

// Whether the user's own credential (its second account text) begins with
// the Windows user name, case ignored: 0 it does, 1 not, 2 when either is
// empty, E_FAIL when the Windows user name cannot be had.
HRESULT CompareWindowsUserName(const CredentialWork& work);
// 1 when the single-password mode applies to the map: mode 4 or 5 (the out
// flag), the user's own credential is the Windows user's and, in mode 4,
// names the map's title exactly.
int CheckSinglePasswordMode(const LVSERVERMAPINFO& map, int* singleMode);
