// From a drive path to the server objects the commands act on: the user's
// server map of the path (logged on with the credentials the driver keeps),
// the map written back to the driver, the map of a server name, and the
// small server and item queries the commands and pages share.
#pragma once

#include "lvservermap.h"
#include "itemcat.h"
#include "netdrv/mrx/inc/plvmrxio.h"

#include "win32/win32.h"

// The map of the user's store that the path (at least 4 characters) lies
// on; with loadCredentials the driver's credentials are taken over unless
// it is logged on. E_INVALIDARG for a short path, E_UNEXPECTED when the
// store cannot be made or loaded, E_FAIL when no map matches.
HRESULT OpenServerStoreEntry(const WCHAR* path, BOOL loadCredentials, IServer** server);
// 1 when the server is logged on already, else LoadServerCredentialsFromDriver.
HRESULT EnsureServerCredentials(IServer* server);
// The domain, account, password, logon token and user handle the driver
// keeps with the map, saved into the server; a stored web login becomes the
// map's web-logon token. E_ACCESSDENIED without the device, E_FAIL when the
// driver does not answer the map.
HRESULT LoadServerCredentialsFromDriver(IServer* server);
// The web login the driver's copy of a map keeps (login method 1 or 4 in
// its AccessFlags) as a web-logon token; S_FALSE (NULL) without one.
HRESULT StoredWebLogonToken(const PlvServerMap& map, BSTR* token);
// The server's logon token (and the password, when given) into the driver's
// copy of the map. E_INVALIDARG for a password of 40 characters or more,
// E_UNEXPECTED without the device, E_FAIL when the driver refuses.
HRESULT SaveServerMapToDriver(IServer* server, const WCHAR* password);

// The item object of the server object a drive path is, bound to the map of
// the path (its credentials loaded when asked): E_INVALIDARG without a map,
// 0x80070002 for a file the driver does not know, E_ACCESSDENIED when the
// driver cannot say which object the path is, E_UNEXPECTED when the item
// cannot be made.
HRESULT ResolveServerObject(BOOL loadCredentials, const WCHAR* path, IItemObj** item);

// The first map of the store whose name is the text, without regard to
// case; FALSE (and NULL) when none.
BOOL FindServerByName(const WCHAR* name, IServer** server);
// The server's name, read as the map stores it.
HRESULT ReadServerName(IServer* server, BSTR* name);
// The server's domain, "Lumavault" when it has none.
HRESULT ServerDomainOrDefault(IServer* server, BSTR* domain);

LONG IsServerReadOnly(IServer* server);
// Shows the item (or an enumeration of items) in the server map's browser object.
HRESULT CreateBrowserObject(IServer* server, IDispatch* item);
// The first child of the enumeration equal to the item, copied into it: its
// CopyTo result; 1 when none, E_FAIL when a comparison fails.
HRESULT FindChildByName(IEnumObj* children, IItemObj* item);
