// The commands that edit the drive's More Places of a server: collections
// and workspaces (folder maps, with a shortcut in the server's shortcut
// store) and documents (file maps, a removed one remembered under
// History\FileMaps), and the refresh of their display names from the
// server's titles. 0 when a map was added, replaced or removed; 1 when the
// driver held it unchanged or had none to remove; E_ABORT when the dialog
// was cancelled; E_FAIL after a refusal shown to the user.
#pragma once

#include "itemcat.h"

#include "win32/win32.h"

HRESULT CmdMapCollection(HWND window, IItemObj* item);
HRESULT CmdRemoveCollectionMap(IItemObj* item);
HRESULT CmdMapFile(HWND window, IItemObj* item);
HRESULT CmdRemoveFileMap(IItemObj* item);
// Each map of the path's server renamed to its object's current title;
// E_INVALIDARG when the path has no server.
HRESULT RefreshFolderMapTitles(const WCHAR* path);
HRESULT RefreshFileMapTitles(const WCHAR* path);
