// The user's server maps as the pages walk them: the store object, loaded,
// each map in order, and a map's server name.
#pragma once

#include "lvservermap.h"
#include "support/comptr.h"

#include <functional>
#include <string>

// The store object; Loaded is the store's load status (-1 without one).
LvComPtr<IStore> LoadServerStore(LONG& Loaded);
// Each map of a loaded store in order, until Visit returns false: the
// result of the store's Reset.
HRESULT ForEachServerMap(IStore* Store, const std::function<bool(IServer*)>& Visit);
// The name a map gives while its option 0x800000 is set (its server's
// name); the options are put back.
std::u16string ServerMapName(IServer* Server);
