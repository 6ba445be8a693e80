// What the shell extension does not do yet; each refuses plainly.
#pragma once

#include "itemcat.h"
#include "lvservermap.h"

#include "win32/win32.h"

class PLvContextMenuImpl;
class PLvFolderDropMenuImpl;

// The copy with the check-in form: E_NOTIMPL, nothing copied.
HRESULT CopyWithCheckinForm(PLvFolderDropMenuImpl& menu);

// Check-in: E_NOTIMPL, nothing stored.
HRESULT CmdCheckinOfflineFolder(HWND owner, const WCHAR* selection);
HRESULT CmdCheckinOfflineFile(HWND owner, const WCHAR* selection);
