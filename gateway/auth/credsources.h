// The Windows credential store as the gateway's sessions use it: the realm
// key a credential is filed under, its lookup, and writing a credential the
// user typed into the prompt.
#pragma once

#include "win32/win32.h"

#include <string>

// The prompt's block: what the user typed and how he was asked.
struct CredPromptBlock {
    WCHAR Target[128];
    WCHAR Realm[40];
    WCHAR User[80];
    WCHAR Password[40];
    BOOL Save;
    DWORD Flags;
};

// The text into a slot of that many characters, cut and zero-filled.
void CopyWide(WCHAR* slot, size_t chars, const std::u16string& text);
// The host of an "http" address; any other text as it is.
std::u16string HostPart(const std::u16string& server);
// Whether stored credentials persist for the enterprise (LogonMode 5)
// rather than for the logon session.
BOOL LogonModeIsEnterprise();
// The key of a kind's credentials for a server: the server (the host part
// of an "http" address), "~PLV-HTTP-GATEWAY" and the kind's suffix; for
// kind 7 "PLV@" and the server.
void MakeRealmKey(int kind, std::u16string& out, const std::u16string& server);
// The first generic credential filed under the key: 0 found, 0x80070490
// none, E_UNEXPECTED an empty password, E_FAIL the store failed. Domain
// and user are filled only where the caller's are empty.
HRESULT FindStoredWebCredential(const std::u16string& server, std::u16string& domain, int kind,
                                std::u16string& user, std::u16string& password, std::u16string& target,
                                std::u16string& realm);
// The prompt's credential into the store: persistent for the enterprise
// with persist, else for the logon session.
HRESULT WriteStoredWebCredential(const CredPromptBlock& block, BOOL persist);
// 1 for an empty name, 0 deleted, 0x80070490 none, E_FAIL otherwise.
HRESULT DeleteStoredWebCredential(const std::u16string& target);
