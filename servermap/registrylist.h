// The user's server maps for good: the entries "Server<n>" of the client
// key's server list, read into the shared store and written back from it.
#pragma once

#include "servermap/mapinfo.h"
#include "servermap/persistmaps.h"

#include <string>
#include <vector>

// Store header flags: the block was filled from the registry; the registry
// holds maps that did not fit the block, so a save deletes no entry.
constexpr WORD StoreFlagFilled = 0x0001;
constexpr WORD StoreFlagIncomplete = 0x0002;

// One entry found under the server list: its key name and its number.
struct PersistRegistryServerMap {
    std::u16string Name;
    int Number = 0;

    // S_OK with status 0, or 3 without a Handle; S_FALSE with status -3 when
    // the entry's key cannot be opened; E_UNEXPECTED for an entry without a
    // title, which is rejected.
    HRESULT Read(const WCHAR* listKey, LVSERVERMAPINFO& map, LONG* status) const;
    // With flags bit 0 only MapDataVersion is written.
    HRESULT Write(const WCHAR* listKey, const LVSERVERMAPINFO& map, DWORD flags, LONG* status) const;
};

// The entry of the map's index.
PersistRegistryServerMap ServerMapRegistry_EntryOf(const LVSERVERMAPINFO& map);
// Writes that one value: E_INVALIDARG when the entry's key cannot be had,
// E_FAIL when the value cannot be written.
HRESULT ServerMapRegistry_WriteClassSchemaVersion(const WCHAR* listKey, const PersistRegistryServerMap& entry,
                                                  const WCHAR* text);

// The entries in registry order; ERROR_FILE_NOT_FOUND without the key.
LSTATUS ServerMapRegistry_Enumerate(const WCHAR* listKey, std::vector<PersistRegistryServerMap>& entries);
// Refills the data area from the registry and sets the header flags.
HRESULT ServerMapRegistry_LoadAll(const WCHAR* listKey, PersistIpcServerMaps& list, WORD* flags, LONG* status);
// Writes every map of the area back, then Count; entries of maps no longer
// in the area go, unless the area is incomplete.
HRESULT ServerMapRegistry_SaveAll(const WCHAR* listKey, PersistIpcServerMaps& list, WORD flags, LONG* status);
