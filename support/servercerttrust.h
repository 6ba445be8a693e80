// Server certificates a person trusted for one server alone. When the
// gateway refuses a server's certificate because its authority is unknown,
// it notes that certificate under the server's host and port; the person's
// "Retry" turns the note into trust for that host and port only, and only
// for that very certificate. Nothing here accepts another name, an expired
// certificate or any other server.
#pragma once

#include "win32/win32.h"

#include <string>

// "host:port" of a URL, the host in lower case, the port 443 for https
// without one and 80 otherwise; FALSE without "://" or a host.
BOOL ServerCertTrust_KeyOfUrl(const WCHAR* ServerUrl, std::u16string& Key);
// The gateway refused this certificate (DER) of the server for its authority.
void ServerCertTrust_NoteRefused(const char* Host, int Port, const BYTE* Der, DWORD Length);
// The certificate last refused for the URL's server becomes the one trusted
// there: S_OK, E_INVALIDARG for a URL without a server, S_FALSE when
// nothing was refused for it.
HRESULT ServerCertTrust_TrustRefused(const WCHAR* ServerUrl);
// The person trusted exactly this certificate for this host and port.
BOOL ServerCertTrust_IsTrusted(const char* Host, int Port, const BYTE* Der, DWORD Length);
