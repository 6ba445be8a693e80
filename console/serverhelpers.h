// Plain values of a server-map object (IServer of the server-map library)
// that may be missing: each helper answers for no server too.
#pragma once

#include "lvservermap.h"

// The map's InstanceId; 0 for no server.
ULONG GetServerInstanceId(IServer* server);
// The map's folder class: 1 for none (or no server); a custom class (33
// to 255) resolved to its built-in base type when it has one other than
// 16, else the custom number itself; any other value unchanged.
int GetServerFolderClass(IServer* server);
// ConnectionParam 31 of the map.
ULONG GetServerConnectionParam31(IServer* server);
// The map's full name (its Name with option 0x800000), a heap text the
// caller frees with free(); NULL for no server.
WCHAR* GetServerFullName(IServer* server);
// 1 when the map's "UserInfo" custom properties hold a date
// "passwordExpiration".
int HasPasswordExpiration(IServer* server);
