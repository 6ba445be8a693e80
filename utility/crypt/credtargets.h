// The crypt object's credential targets: "PLVMRX" (the driver's logon
// credentials of the user), "PLV@server[\domain...]" (the user's server map
// of that server in the driver), "PLVWWWAUTH:scheme@url[\nrealm]" (a web
// credential entry of the user in the driver) and file paths (the
// credential store). Targets are compared ignoring case. The driver is
// asked through its control device, opened for each call; each driver
// target is tried with the identity modes 1 to 4 in turn.
//
// Nothing here logs or keeps a credential; the driver gives map passwords
// only to their owner.
#pragma once

#include "com/com.h"

#include <string>

// Web authentication schemes and their bits, which are those of a map's
// logon kinds; a name matches when the text begins with it (case ignored)
// and the end or "@" follows. 0 and "" for none.
DWORD CredTarget_SchemeBits(const char* text);
const char* CredTarget_SchemeName(DWORD bits);

// The current identity: the user is the value UserName of
// HKCU\Software\Pelam\LumavaultDrive\UserInfo (environment strings
// expanded), else the Windows user name; the domain by mode: 1 that key's
// Domain value (found when non-empty), 2 USERDOMAIN, 3 USERDNSDOMAIN (found
// when set), 4 the workstation's LAN group (always found, even empty).
// Sizes are in characters; texts are cut to fit. Whether the mode's domain
// was found.
BOOL GetUserIdentity(WCHAR* user, DWORD userSize, WCHAR* domain, DWORD domainSize, int mode);
// The identity of the first mode that gives a non-empty domain (mode 4's
// even when empty); buffers of size characters.
void CredTarget_CurrentIdentity(WCHAR* user, WCHAR* domain, DWORD size);

// A copy of a text in a global block; out is left alone when none can be made.
HRESULT CredTarget_NewText(const std::u16string& text, LPWSTR* out);

// ReadCredential and WriteCredential of ILvCryptHelper. Results are
// zero-filled global blocks (texts terminated). An incoming domain or user
// of ReadCredential stays the caller's: the pointer is set to NULL once it
// has been read (a "PLV@" or "PLVWWWAUTH:" target) and then to the result.
// "PLVMRX" gives the logon's domain and user and an empty secret: the
// digest of the logon password, which the driver answers too, is wiped
// and not handed out. "PLV@" gives the map's domain and user and an empty
// text as secret: the driver keeps map passwords scrambled and answers
// them only so.
HRESULT CredTarget_Read(LPCWSTR target, LPWSTR* domain, LPWSTR* user, BYTE** secret, DWORD* secretLength);
HRESULT CredTarget_Write(LPCWSTR target, LPCWSTR domain, LPCWSTR user, const BYTE* secret, DWORD secretLength);
