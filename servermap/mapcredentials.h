// A map's password and web credential, which the crypt object keeps under
// its credential targets, never in the server list or the shared block.
// Nothing here logs or shows a credential text.
#pragma once

#include "servermap/mapinfo.h"

struct ILvCryptHelper;
class LvServerMapBaseStore;

// The texts the crypt object handed out and the object itself, made on
// first use; Release gives the texts back and zeroes the secret.
class CredentialWork {
public:
    CredentialWork() = default;
    CredentialWork(const CredentialWork&) = delete;
    CredentialWork& operator=(const CredentialWork&) = delete;
    ~CredentialWork() { Release(); }

    // Makes the crypt object when there is none yet.
    HRESULT Create();
    // Makes the crypt object and reads the user's own credential ("PLVMRX")
    // into the record; E_UNEXPECTED when either fails.
    HRESULT Open();
    // Reads a target's credential into the record, replacing what it held;
    // account1 and account2 are handed in (NULL for none).
    HRESULT Read(const WCHAR* target, const WCHAR* account1, const WCHAR* account2);
    // Gives the texts back (the secret zeroed first); the object stays.
    void FreeTexts();
    void Release();

    ILvCryptHelper* Crypt = NULL;
    LPWSTR Account1 = NULL;
    LPWSTR Account2 = NULL;
    BYTE* Secret = NULL;
    DWORD SecretLength = 0;
};

// Data bit 13: the map logs on to its web server.
constexpr WORD MapDataWebAuth = 0x2000;

// The web authentication method field of a map's State (bits 4 to 7).
DWORD MapWebMethod(const LVSERVERMAPINFO& map);
void SetMapWebMethod(LVSERVERMAPINFO& map, DWORD method);

// The map's password (target "PLV@" + ServerName); clears the AuthToken.
HRESULT CryptReadMapPassword(LVSERVERMAPINFO& map, BSTR* password);
// E_INVALIDARG without a password or without the map's UserHandle.
HRESULT CryptSaveMapPassword(LVSERVERMAPINFO& map, const WCHAR* password);
// The server's web credential (target "PLVWWWAUTH@" + BaseURL); a stored
// method name sets the map's method field. S_FALSE when the field is still
// 0 and the domain is empty. Clears the AuthToken.
HRESULT CryptReadWebCredential(LVSERVERMAPINFO& map, BSTR* user, BSTR* domain, BSTR* password, BSTR* realm);
// The reads of a map's entry: the password, and the web credential with
// S_FALSE when it holds no password (the password out stays NULL).
HRESULT ReadEntryMapPassword(LVSERVERMAPINFO& map, BSTR* password);
HRESULT ReadEntryWebCredential(LVSERVERMAPINFO& map, BSTR* user, BSTR* domain, BSTR* password, BSTR* realm);
// Written under "PLVWWWAUTH:" method "@" BaseURL ["\n" realm] by the map's
// method field; E_NOTIMPL for a method that cannot be written.
HRESULT CryptSaveWebCredential(LVSERVERMAPINFO& map, const WCHAR* account1, const WCHAR* account2,
                               const WCHAR* password, const WCHAR* realm);

// Empties the web logon credential of the map's entry in the shared block.
void ClearMapWebCredential(const LVSERVERMAPINFO& map, LvServerMapBaseStore& store);
