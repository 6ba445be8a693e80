// Typed access to the properties of an item record by id or name, their
// removal, and the helpers around record values. Record-level operations
// open an editor on the record, serialise the change into a new block and
// replace *block with it (the old block freed); a record that cannot be
// opened gives 1 (E_UNEXPECTED where stated) and is left as it is.
#pragma once

#include "support/records/lvxinfoeditor.h"
#include "support/wstring.h"

// 0 when the property is there, 1 when not; id 0x10000 is the named
// "client_data". E_UNEXPECTED for a record that cannot be opened.
HRESULT LvxInfo_HasProp(BYTE* block, DWORD id);
HRESULT LvxInfo_HasNamedProp(BYTE* block, const WCHAR* name);
// The property's first value as a 32-bit value: 0, or 1 when there is none.
HRESULT LvxInfo_GetInt(BYTE* block, DWORD id, LONG* value);
// A named property's first value as a number; a text is read as the
// number it writes (Algorithms of the record library): 0, 1 unset (an
// empty text or no values), E_FAIL without the property or its values,
// E_UNEXPECTED for a record that cannot be opened.
HRESULT LvxInfo_GetNamedInt(BYTE* block, const WCHAR* name, LONG* value);
// 0 removed, 1 absent or a record that cannot be opened.
HRESULT LvxInfo_RemoveProp(BYTE** block, DWORD id);
HRESULT LvxInfo_RemoveNamedProp(BYTE** block, const WCHAR* name);

// The reference properties in the order the user-reference routines walk
// them: handle, parents, entityowner, modified_by, locked_by.
// The first reference of the last of them in the mask that has a value:
// 0, or 1 when none has; a handle of -1 reads as 0 with an empty name.
HRESULT LvxInfo_GetUserRef(BYTE* block, DWORD mask, DWORD* id, LONG* type, LONG* handle, WString* name);
// Flags of LvxInfo_SetUserRef: which of type, handle and name are given.
constexpr DWORD LvxRefTypeGiven = 0x1;
constexpr DWORD LvxRefHandleGiven = 0x2;
constexpr DWORD LvxRefNameGiven = 0x4;
// Writes the reference as the first value of the first reference property
// the record has whose id is in the ordinary mask (ids below 0x10000000) or
// the class mask (the others); a value given neither way keeps the stored
// one, and the stored name stays only while type and handle do. A later
// value of the given type and handle changes places with the first. 0, or
// 1 when no such property is there or the record cannot be opened.
HRESULT LvxInfo_SetUserRef(DWORD ordinaryMask, DWORD classMask, DWORD* id, DWORD flags, LONG type, LONG handle,
                           const WCHAR* name, BYTE** block);
// The property's value made empty by its value type: 0, 1 for a type
// without an empty form or a record that cannot be opened.
HRESULT LvxInfo_ClearProp(BYTE** block, DWORD id);
HRESULT LvxInfo_ClearNamedProp(BYTE** block, const WCHAR* name, int type);
// The OLE date (0: no date) as the named property's date value.
HRESULT LvxInfo_SetNamedDate(BYTE** block, const WCHAR* name, DATE date);
// A date property as an OLE date, 0 for no date: 0, 1 when there is none.
HRESULT LvxInfoEditor_GetVariantTime(BYTE* block, DWORD id, DATE* date);

// The value types held as texts: 1, 2, 3, 7, 9 and 14.
bool LvxInfo_IsTextType(int type);
// The item type a property id belongs to, from its class code.
int LvxInfo_ItemTypeOfId(DWORD id);
// Exactly 16 hexadecimal digits, the real's bytes from the last to the
// first: S_OK, or E_INVALIDARG.
HRESULT LvHexToDouble(const WCHAR* text, int length, double* value);

// The property's first value in the form of its value type as text: S_OK,
// 1 without a value, E_NOTIMPL for references, passwords and types past 14,
// E_FAIL for a value that cannot be read.
HRESULT LvxInfoEditor_GetValueAsText(const LvxInfoEditor* editor, const LvxProperty* property, int valueType,
                                     WString& text);
// 1 when the first value of the property's type group is -1, 0 otherwise,
// E_UNEXPECTED without one.
HRESULT LvxInfoEditor_IsUnsetType(const LvxInfoEditor* editor, const LvxProperty* property);
