// An item's selection through the outside selection components: the
// container browse, the namespace browse dialog, the document-management
// provider (one document into the item, or several into a list) and the
// selection-dialog object. Each writes the gateway status to *status and
// answers S_OK when it is 0, else S_FALSE.
#pragma once

#include "items/itemobj.h"
#include "items/selectcomponents.h"

class CEnumObj;

// LVSelect's flags.
constexpr LONG SelectNewDocument = 0x1;          // the provider makes a new document
constexpr LONG SelectStartAtParent = 0x2;
constexpr LONG SelectNotDocument = 0x80;         // added for non-containers that are not documents
constexpr LONG SelectNoServerMapId = 0x200;
constexpr LONG SelectContainerBrowse = 0x2000;
constexpr LONG SelectNoNamespaceOrProvider = 0x4000;
constexpr LONG SelectAsContainer = 0x10000;
// The item's Options bit that keeps the namespace and the provider away:
// the bit of ItemOptStoreKeyAttribute, which LVSelect reads so as well.
constexpr DWORD ItemOptNoSelectComponents = ItemOptStoreKeyAttribute;

HRESULT LvSelectByContainerBrowse(CItemObj* item, LONG* status);
HRESULT LvSelectByNamespaceBrowse(CItemObj* item, LONG flags, LONG* status);
HRESULT LvSelectViaDocumentProvider(CItemObj* item, LONG flags, LONG* status);
// Several documents, each a new item of the list (emptied first).
HRESULT LvSelectViaDocumentManager(CEnumObj* list, LONG flags, LONG* status);
HRESULT LvSelectByDialogObject(CItemObj* item, LONG flags, LONG* status);

// A number the provider gave as text: decimal, optionally negative, read
// after a "-" that follows the first character ("Document-17" is 17).
// False for anything else, or a value beyond 32 bits.
bool LvOdmaNumber(const char* text, LONG* value);
