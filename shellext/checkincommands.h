// The check-in of new versions and documents through the drive: the
// check-in forms take the files and properties, the properties go to side
// files for the driver, and the shell copies the local files onto the
// drive while the driver's editor tracking is suspended.
#pragma once

#include "itemcat.h"
#include "lvservermap.h"

#include "win32/win32.h"

class PLvContextMenuImpl;

// Command 9 on the selected drive file: 0, E_ABORT, E_FAIL, E_UNEXPECTED,
// 1 (the form asked to stop), 0x80070013 or a failing step's result.
HRESULT CmdCheckinNewVersion(PLvContextMenuImpl* menu, HWND owner, IItemObj* item);
// Command 10 on the selected drive folder: 0 in all outcomes but a
// read-only server (0x80070013), a refused replacement (E_ABORT), the
// version dialog's result and a side file's failure.
HRESULT CmdCheckinDocuments(PLvContextMenuImpl* menu, HWND owner, IServer* server, IItemObj* folder);
// 1 when the two files' extensions are equal or the user wants the change.
int ConfirmFileTypeChange(const WCHAR* source, const WCHAR* target);
