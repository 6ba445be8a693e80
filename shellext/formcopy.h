// The drop menu's copy with the check-in form: new files and folders get
// their properties from the server's bulk check-in form, replaced files a
// version comment, and the shell copies them onto the drive with the
// property side files the driver applies.
#pragma once

#include "itemcat.h"
#include "lvservermap.h"

#include "support/comptr.h"
#include "win32/win32.h"

#include <vector>

class PLvFolderDropMenuImpl;

// The whole command: S_OK after the copy, E_UNEXPECTED without items,
// E_ACCESSDENIED when the logon fails, E_ABORT when a question is
// cancelled, else the first error.
HRESULT CopyWithCheckinForm(PLvFolderDropMenuImpl& menu);
// The source items (one per dropped path) and the counters; the replace
// question when names clash: S_OK or E_ABORT.
HRESULT ClassifyDroppedItems(PLvFolderDropMenuImpl& menu, IServer* server, IItemObj* folder, IEnumObj* sources);
// The files in dropped folders that are new or replace server files: the
// mode 5, 6 or 7 and 1, or 0 without files.
int ScanDroppedFolders(PLvFolderDropMenuImpl& menu);
// The "BulkCheckin" form for the items, its answers copied back onto
// them (an enumeration holds copies): S_OK to go on, S_FALSE to end
// without copying, E_ABORT, or an error (shown).
HRESULT BulkCheckinWithForm(PLvFolderDropMenuImpl& menu, const std::vector<LvComPtr<IItemObj>>& items,
                            IItemObj* folder, IServer* server, BOOL asTemplate);
HRESULT PrepareNewFileDefaults(PLvFolderDropMenuImpl& menu, IItemObj* folder, IServer* server);
HRESULT PrepareVersionDefaults(PLvFolderDropMenuImpl& menu, IServer* server);
// The user's shared option word of the configuration object (0 when it
// cannot be read), and its bit 0 set.
DWORD ReadOstraGlobalFlags();
void SetOstraGlobalFlagsBit0();
