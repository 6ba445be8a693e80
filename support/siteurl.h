// Comparisons of a page's URL with a server's address: the same page or
// one below it, and pages of another site (scheme, host or port).
#pragma once

#include "win32/win32.h"

// The port of a host text ("host:port"), else 443 for the scheme
// "https://" exactly and 80 for any other; the host cut before the ":"
// when asked for.
int GetUrlPort(const WCHAR* scheme, const WCHAR* host, WCHAR* bareHost = NULL, int capacity = 0);
// The page is the address (ignoring case) or lies below it: a longer page
// that begins with the address followed by "/". A null page matches only a
// null address.
bool UrlMatches(const WCHAR* page, const WCHAR* address);
// The page's scheme, host or port differs from the address's (ignoring
// case); false when either has no "://".
bool IsOtherServer(const WCHAR* address, const WCHAR* page);
