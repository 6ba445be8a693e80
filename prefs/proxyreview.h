// After a proxy change on the Network page: each server map's proxy as the
// current settings give it, compared with the driver's copy of the map,
// which the driver loads afresh when the map's share is enumerated.
#pragma once

#include "lvservermap.h"
#include "netdrv/mrx/inc/plvmrxio.h"

#include <string>

// 0; 1 when the maps cannot be loaded, E_UNEXPECTED without a store.
HRESULT ReviewServerProxySettings(HWND Owner);
// Enumerates "\\PLV@<server>\<share>": 0 or the network error, shown.
DWORD LoadServerShare(HWND Owner, const WCHAR* Server, const WCHAR* Share);
// The differences shown for one map: 0, or the error of reading the driver's map.
DWORD NotifyProxyChange(HWND Owner, IServer* Server);
// The lines of the differences between a map's proxy setting (the current
// first) and the driver's copy, parted by line breaks; empty when none.
std::u16string ProxyChangeLines(LONG UseProxy, const WCHAR* ProxyAddress, const PlvServerMap& Copy);
