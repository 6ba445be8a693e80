// The process-wide RAM cache of class schema enumerators, keyed by server
// (its HostServer, else its InstanceId) and class type number. An entry is
// valid while no schema cache file of its server and class
// ("SCHEMA-<InstanceId>-<class name>.dat" in the client cache folder) was
// written after it. All list access runs under the item lock; the cache
// files are listed before it is taken.
#pragma once

#include "itemcat.h"

#include "support/wstring.h"

class LvItemSchemaRamCache {
public:
    // S_OK with a valid enumerator (AddRef'd); S_FALSE when the entry was
    // stale (it is removed); E_FAIL for none; E_INVALIDARG without a
    // server; E_UNEXPECTED when the class has no name or the entry no
    // enumerator. *enumerator is NULL unless S_OK.
    static HRESULT Find(IDispatch* server, DWORD classType, IEnumSchema** enumerator);
    // Appends an entry stamped now (S_OK, E_OUTOFMEMORY); a NULL enumerator
    // removes the entry of the server and class (S_OK, or S_FALSE for none).
    // E_INVALIDARG without a server.
    static HRESULT Add(IEnumSchema* enumerator, IDispatch* server, DWORD classType);
    // Removes the entry holding the enumerator: S_OK, or S_FALSE for none.
    static HRESULT RemoveEnumerator(IEnumSchema* enumerator);
    // Removes every entry, releasing its enumerator.
    static void Clear();
    // Clears the cache when no cached enumerator is referenced from outside
    // it; true when it did (or was empty).
    static bool ClearIfUnused();
};

// The schema cache file of a server's InstanceId and a class name (made a
// plain file name as the server-map library writes it); false when it does
// not fit in 259 characters.
bool LvSchemaCacheFilePath(LONG instanceId, const WCHAR* className, WString& path);
// The class name of a class type number (custom classes by their
// registered names), at most 80 characters; false when there is none.
bool LvSchemaClassName(DWORD classType, WString& name);
