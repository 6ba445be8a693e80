// After a map was logged on or off, added, removed or changed: shell change
// notices for its items in the client's namespace, and the event handed to
// the outside change notifier.
#pragma once

#include "servermap/mapinfo.h"

#include "shell/shellfolder.h"

// Event flags of a map change.
constexpr DWORD MapEventLogon = 0x1;
constexpr DWORD MapEventLogoff = 0x2;
constexpr DWORD MapEventAdded = 0x4;
constexpr DWORD MapEventRemoved = 0x8;
constexpr DWORD MapEventOwnerWindow = 0x80000000;

// Whether shell32 reports version 4.7 or later through DllGetVersion.
BOOL IsNewShell();

// Notifies the parent's children that belong to the map whose full list is
// given (kind 1 of its Handle, kinds 2 and 20 of it as host) and the parent,
// or for an added map the map's list and the parent. 0 when a child or the
// added map was notified, else 1.
int RefreshShellItems(LPCITEMIDLIST mapList, DWORD flags, LPCITEMIDLIST parentList, IShellFolder* parent,
                      IMalloc* malloc);
// The map's item, built in the allocator's memory.
HRESULT MakeMapShellItem(const LVSERVERMAPINFO& map, IMalloc* malloc, LPITEMIDLIST* item);
// The refresh under the namespace root. *status: 6 (no root answered) or 5
// (no root) with S_FALSE; 1 when nothing was notified; -200 or 5 for a
// failure after the root was found, which is returned.
HRESULT RefreshMapShellItems(const LVSERVERMAPINFO& map, DWORD flags, LONG* status);
// Hands the change to the outside change notifier: (kind, mode) by the low
// byte of the flags, the map's Handle, the owner window (with
// MapEventOwnerWindow: owner, else the active window) and BaseURL. *status
// -300 when the notifier cannot be made, -2 for flags it does not know, 0
// when it was told.
HRESULT NotifyMapChange(const LVSERVERMAPINFO& map, DWORD flags, HWND owner, LONG* status);
