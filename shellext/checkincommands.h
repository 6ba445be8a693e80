// The check-in of new versions and documents through the drive: the
// check-in forms take the files and properties, the properties go to side
// files for the driver, and the shell copies the local files onto the
// drive while the driver's editor tracking is suspended.
#pragma once

#include "itemcat.h"
#include "lvservermap.h"

#include "win32/win32.h"

class LvFileCollection;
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

// The collection's files copied to target by the shell under the suspended
// editor tracking, the side files deleted after: the file operation's
// result, and whether any part was aborted.
int CopyCollection(LvFileCollection& collection, const WCHAR* target, IServer* server, IItemObj* folder,
                   BOOL* aborted);
// The text of a failed copy's result, with the check-in failure caption.
void ShowCopyFailure(HWND owner, int result);
