// The commands that take items out of the offline library, cut or follow
// their server link, or delete the linked server item. List entries go
// only after the local rename or deletion succeeded, so a failed file
// operation leaves list and disk alike.
#pragma once

#include "itemcat.h"

#include "win32/win32.h"

// Deletes the offline document of the selection: 0, E_INVALIDARG (no
// entry), E_ACCESSDENIED (the delete failed).
HRESULT CmdDeleteOfflineFile(const WCHAR* selection);
// The offline copy of a server document made plain, and on the user's Yes
// deleted: 0, E_INVALIDARG (no offline copy), E_FAIL.
HRESULT CmdRemoveOfflineCopy(HWND owner, IItemObj* item);
// Deletes the offline folder of the selection: 0, E_INVALIDARG, E_ABORT,
// E_ACCESSDENIED.
HRESULT CmdDeleteOfflineFolder(HWND owner, const WCHAR* selection);
// Cuts the server link of an offline item: 0, 1 (no entry), or the failure
// of the server-path query or of the unlink.
HRESULT CmdRemoveServerLink(HWND owner, const WCHAR* selection);
// Deletes the linked server item after asking, then on the user's Yes the
// offline copy too: 0, 1 (server item gone, offline copy kept), E_ABORT,
// E_INVALIDARG, the local deletion's result or the server-path failure.
HRESULT CmdDeleteLinkedServerItem(HWND owner, const WCHAR* selection, BOOL isFolder);
// Shows the linked server item selected in its folder (openFolder 0) or
// opens it (1): 0, E_INVALIDARG, the shell's failure or the server-path
// query's.
HRESULT CmdGoToServerItem(HWND owner, const WCHAR* selection, BOOL openFolder);
