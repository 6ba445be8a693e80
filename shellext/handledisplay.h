// The two folder commands on lists the driver keeps per user: handles
// appended to the file names shown in a folder, and the web check-outs of a
// server map given back.
#pragma once

#include "itemcat.h"

#include "win32/win32.h"

// E_NOTIMPL when the driver does not offer handle display (the menu grays
// the command), 0 when the folder's handles are shown, else another value.
HRESULT GetHandleDisplayState(const WCHAR* folderPath);
// Toggles the folder's handle display: the driver's result, E_ACCESSDENIED
// while a file of the folder is being edited, E_FAIL for a document.
HRESULT CmdShowHandle(IItemObj* item, HWND owner);
// After the user's Yes, gives back every web check-out of the item's
// server map: 0 or the driver's error; 1 when the user declines.
HRESULT CmdUndoWebCheckout(HWND owner, IItemObj* item);
