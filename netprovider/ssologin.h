// The stages of the built-in single-sign-on domain's login: the portal's
// validation page, its sign-in page answered with Kerberos tokens, its
// final token and the script page back to the server. SendPrepared (1237)
// means: send *Next.
#pragma once

#include "netprovider/sspistate.h"
#include "netprovider/weblogin.h"

// The validation page: the sign-in page of its site for the page's target.
DWORD PlvNp_SsoPageStep(const PlvNpUrl* Current, const PlvNpAnswer* Answer, PlvNpRequest* Next);
// A 401 Negotiate: the next token for the current URL's host, with a state
// made on the first call (the map's Windows-logon credentials when its
// state has 0x80000000).
DWORD PlvNp_NegotiateStep(const PlvServerMap* Map, const PlvNpUrl* Current, const PlvNpAnswer* Answer,
                          PlvSspiState** State, PlvNpRequest* Next);
// The server's last token: 0 once the context is complete with mutual
// authentication, 1317 when it is not; 6 without a state, 87 without the
// header, 13 for another scheme.
DWORD PlvNp_TakeFinalNegotiateToken(const PlvNpAnswer* Answer, PlvSspiState* State);
// The script page: 0 when it sends back to the target's site, 1317 when
// elsewhere, 13 when it is not that page.
DWORD PlvNp_ParseScriptRedirect(const PlvNpUrl* Target, const PlvNpAnswer* Answer);
