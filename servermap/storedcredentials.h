// A map's logon in the Windows credential store and its prompt, used in
// the single-password logon modes (4 and 5). The map entry is "PLV@" +
// ServerName under the account Domain\UserName, "Lumavault\UserName" when
// the map has no domain; the gateway entry is named after the server host
// and the web authentication method. No password is logged.
#pragma once

#include "servermap/mapinfo.h"

#include <string>

// The save mark: bit 0 of the State high half.
constexpr WORD MapSaveMark = 0x1;

// The account text of the map's entries.
std::u16string StoredCredentialAccount(const LVSERVERMAPINFO& map);

// Drops what the prompt holds for the map (nothing is kept).
void ConfirmStoredCredential(const LVSERVERMAPINFO& map);
// The map entry, or without one the legacy entry; 0x80070490 when neither
// exists, E_INVALIDARG without ServerName or UserName.
HRESULT DeleteStoredCredential(const LVSERVERMAPINFO& map);
// The map entry's password into *password (replaced); entries written under
// "\UserName" are found too. 0x80070490 when there is none, E_UNEXPECTED
// when its secret is empty.
HRESULT ReadStoredPassword(const LVSERVERMAPINFO& map, BSTR* password);
// The credential dialog for the map entry, shown again until the user text
// fits the map; the map takes a user name it lacked and the save mark when
// the box is ticked. E_ABORT when cancelled (*password untouched).
HRESULT PromptForCredentials(LVSERVERMAPINFO& map, BOOL confirm, HWND owner, BSTR* password);
// With the save mark the prompt's held credential is confirmed; otherwise
// (or when it held none) the map entry is written, lasting with persist,
// else for the session.
HRESULT WriteStoredCredential(BOOL persist, const LVSERVERMAPINFO& map, const BSTR* password);

// Host (or URL) + "~PLV-HTTP-GATEWAY" + the method's suffix, cut to the
// buffer; its length.
int BuildGatewayTarget(const WCHAR* url, int bufferChars, WCHAR* buffer, DWORD method);
HRESULT DeleteGatewayCredential(const LVSERVERMAPINFO& map);
HRESULT WriteGatewayCredential(const LVSERVERMAPINFO& map, const BSTR* password);

// The map's password from the crypt store or, in mode 4 or 5, the Windows
// store: S_FALSE when found, E_FAIL when not.
HRESULT ReadMapPassword(LVSERVERMAPINFO& map, BSTR* password, BOOL askCrypt);
// In mode 4 or 5: into the crypt store and the map entry.
void SaveMapCredential(LVSERVERMAPINFO& map, const BSTR* password);
// Clears the AuthToken; in mode 4 or 5 deletes the map entry too.
void DeleteMapCredentials(LVSERVERMAPINFO& map);
