// The outside components an item's selection is made with: the
// container-browse library and the document-management provider's numbers
// (the selection-dialog object and the provider's class are in
// outside/outside.idl). They lie outside the system: only what the item
// library calls is declared, so that their doubles need nothing else of
// the library.
#pragma once

#include "com/com.h"
#include "outside.h"
#include "win32/win32.h"

// The container-browse library and its export: the user's folder into
// *folder (an item object, the caller's), the status as the result.
#define LVCMS_LIBRARY u"LVCMS32.DLL"
#define LVCMS_BROWSE_EXPORT "LVCMS_BrowseFolder"
typedef LONG (*LvcmsBrowseFolderProc)(IDispatch** folder, HWND owner, LONG reserved);

// The document-management provider's registration key.
#define LVODMA_PROVIDER_KEY u"ODMA32\\LVODMA"
// The document id of the provider's global settings block.
#define LVODMA_GLOBAL_ID "::LVODMGLOBAL::"
