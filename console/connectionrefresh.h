// Connections to the servers made fresh: each map's proxy detected again
// and handed to the components that run at low integrity, and the store's
// shared block copied, without its secrets, into the twin those read.
#pragma once

#include "console/driveframe.h"
#include "console/serverstatustable.h"

#include "lvservermap.h"

class PlvSearchConnector;

// 1 when the server's proxy use or address changed (the low-integrity
// proxy record, when it exists, then holds the new one), else 0.
int DetectServerProxy(ProtoFrame* Frame, IServer* Server);
// The store's block into its "~LOWPI" twin through
// ServerMapBlock_CopyWithoutSecrets: 0, else the Win32 error of the step
// that failed.
DWORD UpdateLowIntegrityIpcServerStore(ProtoFrame* Frame);

// Tray command 10: the user's question, then (Yes) the driver's file read
// cache and the inactive work files, the certificates, both reloads, the
// search connector and the driver's cached connection state.
void RefreshConnection(ProtoFrame* Frame, ServerStatusTable& Table, PlvSearchConnector& Search);
// Each map's proxy detected and the map loaded by the driver: the store's
// HRESULT, 1 for no maps.
HRESULT ReloadProxyConfiguration(ProtoFrame* Frame);
// Each map's status entry reset to 0, then the driver loads those still at
// 0 and gets their auto-refresh intervals; 1 without a store or maps.
HRESULT ReloadServerConfiguration(ProtoFrame* Frame, ServerStatusTable& Table);
