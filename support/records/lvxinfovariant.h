// Record values and VARIANTs, both ways, by the value type of the property:
// raw bytes as byte arrays, flags as VT_BOOL, integers as VT_I4, reals as
// VT_R8, dates (FILETIME high then low half, both 0 for none) as VT_DATE and
// texts as BSTRs. References, their lists and record-list entries are
// objects from outside (lvxobjectvalues.h).
#pragma once

#include "support/records/lvxinfoeditor.h"

// S_OK when a VARIANT of the type fits values of the value type (a
// reference type needs an object as well), E_FAIL when it does not,
// E_INVALIDARG for an unknown value type.
HRESULT LvxValueTypeMatchesVariant(int valueType, VARTYPE type, IUnknown* object);
// The empty VARIANT of the value type: an empty byte array, an empty BSTR,
// VT_EMPTY for flags, integers and reals, the date 0, a new object for the
// object types (E_FAIL when it cannot be made); E_INVALIDARG for an
// unknown one.
HRESULT LvxValueType_EmptyVariant(int valueType, VARIANT* out);

// The property's first value: S_OK, 1 without a value, E_FAIL for a value
// that cannot be read, E_OUTOFMEMORY. A text value is converted to the
// wanted type (a text type: VT_BSTR; 4 VT_BOOL, true unless it begins with
// "0"; 5 VT_I4; 6 VT_R8; 8 VT_DATE from an HTTP date when it begins with a
// capital letter, else from "yyyy-mm-ddThh:mm:ss"; 18 a record-list object
// of its "@" form); the texts of id 0xE0000040 come as one text array.
HRESULT LvxInfoEditor_GetValueAsVariant(const LvxInfoEditor* editor, const LvxProperty* property, DWORD id,
                                        int valueType, int wantedType, VARIANT* out);
// Every text value as VT_ARRAY | VT_BSTR.
HRESULT LvxInfoEditor_GetTextArray(const LvxInfoEditor* editor, const LvxProperty* property, VARIANT* out);
// Overwrites the value at index (an item list gives its first item);
// value type 0 takes the type the VARIANT has (VT_I4 5, VT_R8 6, VT_DATE 8, VT_BSTR 2, VT_BOOL 4; others
// E_INVALIDARG). S_OK, E_INVALIDARG for an index outside the values or an
// unknown type, E_OUTOFMEMORY.
HRESULT LvxInfoEditor_SetValueFromVariant(LvxInfoEditor* editor, LvxProperty* property, int index, int valueType,
                                          const VARIANT* value);
// Appends the value (a text array: one value per text); value type 0 is
// raw bytes.
HRESULT LvxInfoEditor_AppendValuesFromVariant(LvxInfoEditor* editor, LvxProperty* property, int valueType,
                                              const VARIANT* value);
