// The main window's side of the tray menus (its SysTrayContextMenuExtraItems
// operations): which items the frame's state leaves, and the mapped servers
// of the server-map store as menu items.
#pragma once

#include "console/systrayicon.h"

#include <vector>

// EnableTrayMenuItems for the frame's flags. Mode -1 (the full menu):
// without offline-library integration (0x4) item 15 goes. Mode -2 (the
// default menu): item 17 is greyed until the drives started (0x10000);
// without integration item 15 and then the menu's last item go. The
// edit-session popups of the full menu are the caller's. 0.
int TrayMenus_EnableItems(DWORD Flags, HMENU Menu, int Mode);

// UpdateServerListMenu: the servers of folder type 1 in the store's order,
// each with the id BaseId + n and at position n (n counting every such
// entry, shown or not) in place of the popup's placeholder; one without
// address or named "(Unspecified)" is logged and left out. In the search
// list (BaseId 300) every server is greyed until the search connector
// listens (0x100). Bitmap 1 for an https address, else 2 for a
// web-authenticated server, else 0; 3 more for a server whose InstanceId is
// non-zero and in Offline, when that index is below Count. A store that
// cannot be made, loaded or counted leaves the placeholder.
void TrayMenus_UpdateServerList(ProtoFrame* Frame, HMENU Menu, UINT BaseId, HBITMAP* Bitmaps, int Count,
                                const std::vector<LONG>& Offline);
