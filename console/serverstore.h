// The server maps of the user's store as the console finds them: by name,
// by the driver's record of a map, by map handle.
#pragma once

#include "lvservermap.h"
#include "netdrv/mrx/inc/plvmrxio.h"

#include <functional>

// The map of a loaded store whose InstanceId is Handle: the store's Find.
HRESULT FindServerByInstanceId(IStore* Store, ULONG Handle, IServer** Out);
// The store object, in-process.
HRESULT CreateServerStore(IStore** Out);
// The store object, loaded: S_OK, else a failure and no store.
HRESULT LoadServerStore(IStore** Out);
// The first map whose server name (in the ANSI code page) equals Name
// case-insensitively, or the first map for an empty name: S_OK, E_FAIL
// none (or the store would not load), E_UNEXPECTED no store.
HRESULT FindServerMapByName(const char* Name, IServer** Out);
// The loaded store's map of the record's Handle: the store's result.
HRESULT OpenServerOfMap(const PlvServerMap* Record, IServer** Out);
// The map of Handle: S_OK, E_INVALIDARG none, E_UNEXPECTED no store.
HRESULT OpenServerByMapHandle(ULONG Handle, IServer** Out);
// Each map of a loaded store in order, until Visit returns false: the
// result of the store's Reset. A failing Next ends the walk.
HRESULT ForEachServerMap(IStore* Store, const std::function<bool(IServer*)>& Visit);
