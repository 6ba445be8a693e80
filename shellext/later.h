// Commands of the menus that are not built yet. Each refuses plainly with
// E_NOTIMPL and changes nothing.
#pragma once

#include "itemcat.h"
#include "lvservermap.h"

#include "win32/win32.h"

class PLvContextMenuImpl;

// More Places.
HRESULT CmdMapCollection(HWND window, IItemObj* item);
HRESULT CmdRemoveCollectionMap(IItemObj* item);
HRESULT CmdMapFile(HWND window, IItemObj* item);
HRESULT CmdRemoveFileMap(IItemObj* item);
// A More Places entry whose server object is gone: nonzero ends the removal.
HRESULT RemoveCollectionFromMorePlaces(const WCHAR* path);
HRESULT RemoveFileFromMorePlaces(const WCHAR* path);

// Check-in.
HRESULT CmdCheckinNewVersion(PLvContextMenuImpl* menu, HWND owner, IItemObj* item);
HRESULT CmdCheckinDocuments(PLvContextMenuImpl* menu, HWND owner, IServer* server, IItemObj* folder);
HRESULT CmdCheckinOfflineFolder(HWND owner, const WCHAR* selection);
HRESULT CmdCheckinOfflineFile(HWND owner, const WCHAR* selection);
