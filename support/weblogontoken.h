// Web-logon tokens, which carry a web credential to a server map:
// "$WWWAuth$" method ["@" realm] ";" user "/" domain ":" password. Every
// module that writes one writes it here, so that all of them read back the
// same way. They hold a password: nothing here logs one, and the texts
// that held it are zeroed before they are freed.
#pragma once

#include "com/com.h"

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
