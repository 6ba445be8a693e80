// Opening a server map's folder from the tray: its drive is mounted on
// demand first, a letter another device holds is settled with the user,
// the network path is tested and the driver loads the server.
#pragma once

#include "console/driveframe.h"
#include "support/wstring.h"

#include "lvservermap.h"

// 0 mounted and loaded, 1 a logon of the reflector is in progress, E_ABORT
// the user cancelled, E_ACCESSDENIED the driver could not load the server.
// Letter (may be NULL): the drive letter, 0 for none, -1 for the UNC path,
// which is also what a mount that failed or was cancelled hands out.
HRESULT EnsureDriveMount(ProtoFrame* Frame, IStore* Store, IServer* Server, int* Letter);

// 1 the server's address is an IPv4 literal, 0 its host (or its proxy's)
// resolves, E_ACCESSDENIED it does not resolve to IPv4, E_UNEXPECTED an
// address without "://".
HRESULT TestNetConnectivity(ProtoFrame* Frame, IServer* Server);

// The host of a URL: after "://" up to the first '/', at most 127
// characters, without its port; FALSE without "://".
BOOL UrlHostText(const WCHAR* Url, char (&Host)[128]);

// 1 when the map's letter is connected to its "Home" share.
int IsServerDriveConnected(ProtoFrame* Frame, IServer* Server);

// Tray commands 200-299 (the Index-th drive map) and 300-399 (the
// Index-th map's search).
HRESULT OpenServerFolder(ProtoFrame* Frame, int Index);
HRESULT OpenSearchFolder(ProtoFrame* Frame, int Index);

// 1 and the matched title when a logon dialog of the reflector was
// brought to the front.
int BringReflectorDialogsToFront(WString& Title);
