// The administrator's configuration document of a server: where the map
// records it, and its settings applied as the map's "AdminCfg" custom
// properties and, for global ones the user confirmed, as the client's
// machine-wide settings. The document is read whole into memory, at most
// AdminConfigMaxBytes, and parsed without DTD or entities.
#pragma once

#include "lvservermap.h"

// A larger document is not read.
constexpr DWORD AdminConfigMaxBytes = 1024 * 1024;

// What the settings are applied for: the map, the owner of the question
// (NULL: a topmost box) and the header of the question (empty or NULL: no
// question is asked).
struct AdminConfigContext {
    IServer* Server;
    HWND Owner;
    const WCHAR* Header;
};

// Records path (NULL: removes the record) as the "AdminConfig" property of
// the map's "SDKProps" collection: the save's result; E_FAIL without the
// collection, S_FALSE when the property can be neither found nor added.
HRESULT AdminConfig_SetPath(IServer* server, const WCHAR* path);
// Applies every setting of the document in order: S_OK; without a readable
// document of at most AdminConfigMaxBytes with "configurations", its
// failure, and nothing is applied.
HRESULT AdminConfig_ApplyFile(const AdminConfigContext& context, const WCHAR* path);
// Applies one setting: the save's result of "AdminCfg"; S_FALSE when it is
// skipped (presented before with this value) or its property can be
// neither found nor added; E_ABORT when the user declines or global
// settings are disabled; E_FAIL without the collection.
HRESULT AdminConfig_ApplySetting(const AdminConfigContext& context, const WCHAR* id, const WCHAR* value,
                                 const WCHAR* type, const WCHAR* scope, const WCHAR* description);
