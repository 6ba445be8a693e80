// A one-time copy of the maps of the shared store, for callers in the same
// process that want no COM object: GetServerMapSnaps.
#pragma once

#include "servermap/mapinfo.h"

#include "support/bstring.h"
#include "support/objlist.h"
#include "support/wstring.h"

class LvServerMapSnap {
public:
    BYTE MapBlock[MapNumericSize];
    DWORD TokenChecksum;
    WString Title;
    WString Second;
    WString BaseURL;
    WString UserName;
    WString Proxy;
    WString Sixth;
    WString ClassSchemaVersion;
    CppObjList<BString> Locales;
};

class LvServerMapSnaps : public CppObjList<LvServerMapSnap> {
public:
    DWORD Reserved = 0;
    DWORD Unprotected = 0;
    DWORD LockCount = 0;
};

// S_OK with a new list in *snaps; S_FALSE when no other process had the
// block open (*snaps untouched); E_FAIL when it cannot be opened.
HRESULT ServerMapSnaps_Take(LvServerMapSnaps** snaps);
