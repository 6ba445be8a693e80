// The user's stored server passwords and web-login credentials removed
// when they must not be used any more: after a refused login, when a map
// goes, when the Windows password changed, and at start-up for servers no
// longer mapped. Credentials are the server-map library's "PLV@<map>" and
// the gateway's "<host>~PLV-HTTP-GATEWAY<method suffix>".
#pragma once

#include "console/driveframe.h"
#include "lvservermap.h"
#include "support/gatewaytarget.h"

// Host (128 characters), port and secure flag of an http:// or https://
// address with a host.
bool ParseServerHostPort(IServer* Server, WCHAR* Host, ULONG* Port, BOOL* Secure);

// The map's credentials and the driver's cached ones; 1 when an imported
// map keeps them this once.
HRESULT ClearCredentialCache(ProtoFrame* Frame, IServer* Server);
HRESULT DeleteServerCredentials(ProtoFrame* Frame, IServer* Server);
// The gateway credentials of every drive map; the server ones stay.
HRESULT SystemCredman_ResetWWWCred(ProtoFrame* Frame);
// 1 when Target is the "PLV@" name (ByName, without the prefix) or a
// gateway target of one of the loaded store's drive maps. The clean-up
// loads the store once, so that a store that fails to load keeps every
// credential instead of finding none in use.
int IsMappedServerCredTarget(IStore* Store, const WCHAR* Target, BOOL ByName);
// Credentials of servers no drive map of the store names. A store that
// cannot be loaded deletes nothing.
HRESULT SystemCredman_ClearObsoleteLVCreds(ProtoFrame* Frame);
// After Server left the store: the login engine's state of its host,
// unless another map of the store is on that host (1). E_UNEXPECTED for an
// address without a usable host.
HRESULT ClearAuthMap(ProtoFrame* Frame, IStore* Store, IServer* Server);
