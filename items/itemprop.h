// Prop's access to one property of the item by id, and the conversion
// of a value to a property's type.
#pragma once

#include "items/itemobj.h"

// Mode bits of GetPropById: 0x1 a menu's stored
// index, 0x2 that index as a number, 0x10 text wanted. E_NOTIMPL for
// ids without a fixed accessor or value type.
HRESULT GetPropById(CItemObj* item, DWORD id, VARIANT* value, DWORD mode);

HRESULT SetPropById(CItemObj* item, DWORD id, const VARIANT* value);

// A value turned into a boolean, number or date of the property id:
// texts by the item's own rules, others by the system's conversion.
// E_NOTIMPL for other targets, E_INVALIDARG when it does not convert.
HRESULT CoerceValue(DWORD id, const VARIANT* value, VARTYPE target, VARIANT* out);
