// A map's side of web-logon tokens (written and read in
// support/weblogontoken.h): method names, CDATA replies and a token's
// credential taken into a map.
#pragma once

#include "com/com.h"
#include "support/weblogontoken.h"

// The web authentication method of a name ("NTLM" 1 to "J5" 6, case
// ignored), 0 for any other name.
DWORD WebAuthMethodFromName(const WCHAR* name);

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
