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
