// The outside components an item's selection is made with: the
// container-browse library, the selection-dialog object and the
// document-management provider's numbers. They lie outside the system:
// only what the item library calls is declared here (this library's own
// vtable for the dialog object), so that their doubles need nothing else
// of the library.
#pragma once

#include "com/com.h"
#include "win32/win32.h"

// The container-browse library and its export: the user's folder into
// *folder (an item object, the caller's), the status as the result.
#define LVCMS_LIBRARY u"LVCMS32.DLL"
#define LVCMS_BROWSE_EXPORT "LVCMS_BrowseFolder"
typedef LONG (*LvcmsBrowseFolderProc)(IDispatch** folder, HWND owner, LONG reserved);

// The selection-dialog object.
inline const CLSID CLSID_SelectDialogObject = {
    0xFD69393E, 0xD5A5, 0x4B06, {0xAA, 0x2D, 0x7B, 0xC4, 0x95, 0xE5, 0xE1, 0x4F}};
inline const IID IID_ISelectDialogObject = {
    0x04881EEB, 0xA8CE, 0x40DA, {0x93, 0x95, 0xCF, 0x38, 0x8C, 0xAD, 0xE8, 0x27}};
struct ISelectDialogObject : IUnknown {
    // Lets the user pick an object like the item (IItemObj) and copies the
    // choice into it; the gateway status into *status (0 chosen, -1
    // cancelled).
    virtual HRESULT SelectItem(HWND owner, IDispatch* item, LONG flags, LONG* status) = 0;
};

// The document-management provider's class and registration key.
inline const CLSID CLSID_LvOdmaProvider = {
    0xA0483601, 0xA25D, 0x11D1, {0xBD, 0xB2, 0x00, 0x00, 0x86, 0x13, 0x9E, 0x6F}};
#define LVODMA_PROVIDER_KEY u"ODMA32\\LVODMA"
// The document id of the provider's global settings block.
#define LVODMA_GLOBAL_ID "::LVODMGLOBAL::"
