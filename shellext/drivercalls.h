// The shell extension's calls on the driver's control device: the folder,
// file and handle-visibility maps that the driver merges into listings,
// its parameters, web check-outs and the pending edits of a server map.
// Each call is one request on an open of its own; a device or call failure
// is the Windows error as an HRESULT unless said otherwise. Every text and
// record of an answer is checked against the bytes answered.
#pragma once

#include "support/objlist.h"
#include "support/stringprop.h"

#include "win32/win32.h"

#include <string>

enum DriverMapKind { DriverFolderMaps, DriverFileMaps, DriverVisMaps };

// Adds the entry (handle at most 79 characters): 0 when it was added or
// replaced one, 1 when the driver already held it unchanged.
HRESULT DriverAddMap(DriverMapKind kind, const WCHAR* handle, ULONG map, const WCHAR* name);
HRESULT DriverAddFolderMap(const WCHAR* handle, ULONG map, const WCHAR* name);
HRESULT DriverAddFileMap(const WCHAR* handle, ULONG map, const WCHAR* name);
HRESULT DriverAddVisMap(const WCHAR* handle, ULONG map, const WCHAR* name);
// Takes the driver's entry of the handle out again, its display name into
// name (may be NULL): 0 when it was removed, 1 when the driver had none.
HRESULT DriverRemoveMap(DriverMapKind kind, const WCHAR* handle, ULONG map, std::u16string* name);
HRESULT DriverRemoveFolderMap(const WCHAR* handle, ULONG map, std::u16string* name);
HRESULT DriverRemoveFileMap(const WCHAR* handle, ULONG map, std::u16string* name);
HRESULT DriverRemoveVisMap(const WCHAR* handle, ULONG map, std::u16string* name);
// S_OK when the driver's file map of the handle holds exactly that handle,
// E_UNEXPECTED when it holds another.
HRESULT DriverGetFileMap(const WCHAR* handle, ULONG map);
// Every entry of the map as a pair (display name, handle); 0, or the first
// failing call's error.
HRESULT DriverEnumMaps(DriverMapKind kind, ULONG map, CppObjList<WStringProp>& list);
HRESULT DriverEnumFolderMaps(ULONG map, CppObjList<WStringProp>& list);
HRESULT DriverEnumFileMaps(ULONG map, CppObjList<WStringProp>& list);
HRESULT DriverEnumVisMaps(ULONG map, CppObjList<WStringProp>& list);
// Whether the driver shows the object: 1 or 0 from its answer, E_FAIL for
// an unknown one, E_UNEXPECTED for an answer without its valid bit,
// E_ACCESSDENIED when the device or the call fails.
HRESULT DriverQueryVisMap(const WCHAR* handle, ULONG map);
// A parameter of the driver for this user.
HRESULT DriverGetParam(ULONG id, ULONG* value);
// Empties the driver's lists of this user.
HRESULT DriverClearUserLists();
// Suspends (begin) or lifts the driver's editor tracking of this process
// for a copy of count items into the item (a folder or document) of the
// map: 0 or the error.
HRESULT DriverReportChange(ULONG map, LONG handleNumber, LONG typeNumber, BOOL begin, LONG count);
// Gives back the web check-outs of the map.
HRESULT DriverUndoWebCheckouts(ULONG map);
// The offline state the driver keeps of an object of the server map, with
// the text it answers (text goes in when not empty and comes back).
HRESULT QueryOfflineState(const WCHAR* serverName, const WCHAR* handle, const WCHAR* parent, const WCHAR* name,
                          std::u16string& text, ULONG* state);
// The documents being edited and the changes not checked in of a server
// map, as pairs (display text, object handle); with a folder handle only
// those whose cached parent is that folder. An answer whose records or
// texts overrun it is ERROR_INVALID_DATA.
HRESULT ListPendingEdits(const WCHAR* serverName, ULONG map, const WCHAR* folderHandle,
                         CppObjList<WStringProp>& list);
