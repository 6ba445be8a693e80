// The value types whose VARIANT forms are objects from outside the record
// library: a reference (11, 12) is a new item object of the item library,
// a list of them (13 with an access value each, 19) a new item list, and
// record-list entries (18) the outside record-list object. The item
// library's objects are made by class id and driven through IDispatch by
// member name (TypeNum, HandleNum, Title, AccessControlGrants; newItem,
// reset, Next), the record-list object through its list interface.
#pragma once

#include "support/moduleids.h"
#include "support/records/lvxinfoeditor.h"

#include <vector>

extern const CLSID CLSID_RecordListObject;
// The record-list object's interfaces are this library's numbers.
extern const IID IID_IRecordList;
extern const IID IID_IRecordListEntry;

struct IRecordListEntry : IUnknown {
    // Fields in order: text, text, flag (VT_BOOL), real, real.
    virtual HRESULT put_Field(LONG index, VARIANT value) = 0;
};

struct IRecordList : IUnknown {
    // A new entry at the end, with a reference.
    virtual HRESULT Append(IRecordListEntry** entry) = 0;
};

// True for 11, 12, 13, 18 and 19.
bool LvxValueType_IsObject(int valueType);
// The VARIANT of the values: a reference's first value, every value of the
// list types. S_OK; E_FAIL for an object that cannot be made or a value
// that cannot be read; E_OUTOFMEMORY.
HRESULT LvxObjectValues_ToVariant(const LvxValueList* values, int valueType, VARIANT* out);
// The empty object of the type: a new item object, item list or
// record-list object; E_FAIL when it cannot be made.
HRESULT LvxObjectValues_Empty(int valueType, VARIANT* out);
// The value entries (their bytes) that an object gives: an item object one
// reference, an item list one per item (13 with its access value). E_FAIL
// for an object of another kind, E_UNEXPECTED for one whose fields cannot
// be read, E_INVALIDARG for a type these are not written for.
HRESULT LvxObjectValues_FromVariant(int valueType, const VARIANT* value, std::vector<std::vector<BYTE>>& entries);

// "text@text@number@16 hex digits@16 hex digits" as a record-list object
// of one entry: the texts, the number as a flag (non-zero) and the two
// reals (LvHexToDouble). E_INVALIDARG for a missing separator or digits
// that are not 16 hexadecimal ones, E_FAIL when the object cannot be made.
HRESULT LvParseRecordListText(const WCHAR* text, VARIANT* out);
