// The commands that put server documents into the offline library and
// bring an offline copy up to date. Server names, handles and titles become
// path components only as safe local names, and a path that would leave
// the offline folder is refused.
#pragma once

#include "itemcat.h"

#include "win32/win32.h"

#include <string>

// The document of selection (a drive path) into the offline library: its
// folder's handle becomes the item's parent, then CmdGetLatestVersion.
// E_UNEXPECTED when the folder's handle cannot be read.
HRESULT CmdIncludeFileOffline(HWND owner, IItemObj* item, const WCHAR* selection, std::u16string* outDrivePath);
// Downloads the server's document beside the offline copy and replaces the
// copy only once the download succeeded: 0, E_ABORT (the user declined),
// E_FAIL, E_ACCESSDENIED (no offline folder, or a path that leaves it),
// E_HANDLE (no handle or parent handle).
HRESULT CmdGetLatestVersion(HWND owner, IItemObj* item, const WCHAR* selection, std::u16string* outDrivePath);
// Copies the drive folder of the selection into the offline library and
// links it; an existing offline copy takes the copy in. 0 also after a
// reported copy failure or a cancel (a copy that failed leaves the folder
// under its linked name again), E_ABORT (the user keeps a plain folder of
// the name), E_FAIL (a relinking rename failed), E_ACCESSDENIED (no offline
// folder of the server, or a path that leaves it), E_UNEXPECTED (no folder
// part), or the handle query's failure.
HRESULT CmdIncludeFolderOffline(HWND owner, IItemObj* item, const WCHAR* selection);
// A file or folder chosen below the selection's server share, taken
// offline: the result of the include command, E_INVALIDARG (no server),
// E_ABORT (nothing chosen), or a shell failure.
HRESULT CmdGetFileFromServer(HWND owner, const WCHAR* selection);
