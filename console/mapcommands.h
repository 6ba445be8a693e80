// The tray's map and disconnect commands: a new server mapped through the
// server-map library's wizard, mapped servers chosen in the store's
// selection dialog and removed with what belongs to them (the driver's
// copy, the search connector, the credentials). Both run on the console
// window's thread; frame flag 0x1 keeps them from running twice.
#pragma once

#include "console/driveframe.h"
#include "console/mrxman.h"
#include "console/networkdrive.h"
#include "lvservermap.h"

// 1 when a command runs already; else the last HRESULT.
HRESULT DlgMapServer(ProtoFrame* Frame, DriveMappingState& State);
// 0; 1 when a command runs already; E_UNEXPECTED without a store.
HRESULT DlgDisconnect(ProtoFrame* Frame);

// The driver forgets the map (DELMAP) and the certificates it cached for
// an https server: 0, the device's error as an HRESULT, or the failure of
// the record's filling.
HRESULT MrxRemoveServerMap(ProtoFrame* Frame, IServer* Server);
// 1 for a server that is not https (nothing sent), E_UNEXPECTED for an
// address without a host, E_FAIL for a failed call; else 1 when bit 0x40
// of the answer is clear, 0 when it is set.
HRESULT MrxRemoveServerMapEntries(ProtoFrame* Frame, MrxDevice& Device, IServer* Server);

// The proxy field of the server-map dialogs: the machine's policy when it
// is 0 or more, else the user's Console "ProxyMapUI", else 0.
int ReadProxyMapUIPolicy();
