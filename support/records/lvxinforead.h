// The commonly needed texts of an item record. Missing properties read as
// empty texts.
#pragma once

#include "support/wstring.h"

// The first value of the named property's group 16, pointing into the
// block: 0, 1 when the property has no (readable) value, E_FAIL when the
// property or its values are missing, E_UNEXPECTED for an unreadable block.
HRESULT LvxInfo_GetString(BYTE* block, const WCHAR* name, const WCHAR** text);
// The text of a property id (handle-like ids: the first handle's text, ""
// for a handle without id; 0x10000: the named property "client_data"): 0
// when the property and its values exist, else 1.
int LvxInfo_GetPropertyText(BYTE* block, DWORD id, WString& text);
// The text of the named property "client_data", as LvxInfo_GetPropertyText
// reads id 0x10000.
int LvxInfo_GetClientData(BYTE* block, WString& text);
// The first value of property 0x2, pointing into the block; "" without one.
const WCHAR* LvxInfo_GetTitle(BYTE* block);
// Each output is optional and starts empty. Owner: of 0x200 for class 4
// records, else 0x40 ("" for id 0); document name: 0x80000002, else
// 0x80000200; address by item kind: logo (2), content type (3, 4, 11, 12,
// 18) or URL.
void LvxInfo_ReadHeader(BYTE* block, WString* title, WString* summary, WString* owner, WString* documentName,
                        WString* lockedBy, WString* address);
// The header's class, or a custom class's base class.
int LvxInfo_ItemKind(const BYTE* block);
