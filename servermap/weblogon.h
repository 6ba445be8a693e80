// Web-logon tokens, which carry a web credential into a map:
// "$WWWAuth$" method ["@" realm] ";" user "/" domain ":" password. They
// hold a password: nothing here logs one, and the texts that held it are
// zeroed before they are freed.
#pragma once

#include "com/com.h"

// The web authentication method of a name ("NTLM" 1 to "J5" 6, case
// ignored), 0 for any other name.
DWORD WebAuthMethodFromName(const WCHAR* name);

// Splits a writable token in place (its separators become terminators) and
// fills the outs that are given: S_OK; S_FALSE when "/" or ":" is missing
// (empty domain and password); E_INVALIDARG without the prefix (no out set).
HRESULT ParseWebLogonToken(WCHAR* token, DWORD* method, BSTR* user, BSTR* domain, BSTR* password, BSTR* realm);

// The token that ParseWebLogonToken reads back as these values; the realm
// is left out when empty. E_INVALIDARG when the user, domain or realm holds
// ";", "/" or ":" (the parser's separators) or a text is missing.
HRESULT BuildWebLogonToken(DWORD method, const WCHAR* realm, const WCHAR* user, const WCHAR* domain,
                           const WCHAR* password, BSTR* token);

// Zeroes memory that held a secret.
void ZeroSecret(void* bytes, size_t length);
// Zeroes a text that held a secret and frees it; the pointer becomes NULL.
void WipeBstr(BSTR* text);

// The content of the first CDATA section of a reply. The reply is taken
// over (freed, *reply set to NULL): the content is a new text in *out, or,
// without a section, the reply itself is handed on in *out with S_FALSE.
HRESULT UnwrapCData(BSTR* reply, BSTR* out);

class LVSERVERMAPINFO;

// For a map with a web logon (Data bit 13): the token's method goes into
// the map's method field and its credential to the crypt object; a failed
// write puts the old method back. Always S_OK; the copy of the token that
// was parsed is zeroed.
HRESULT ApplyWebLogonToken(LVSERVERMAPINFO& map, const WCHAR* token);
