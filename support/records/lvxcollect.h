// Item records collected into property sets, property id by property id,
// with the XML forms of their values: references, access-control entries,
// dates, numbers and the class schema. Every text put into a set is XML
// content already, except single string and text values, which the set
// escapes when it writes them (support/lvxpropset.h).
#pragma once

#include "support/records/lvxinfoeditor.h"
#include "support/records/lvxpropset.h"

// Server versions from which rights are written one by one.
constexpr DWORD LvxDetailedRightsVersion = 0x60002;

// The text of one value as the server reads it (numbers, dates, references
// and access-control entries as XML); "" for types without a text form.
// Stored texts come as they are.
int LvxInfo_ValueText(int valueType, const BYTE* value, DWORD serverVersion, WString& out);
// The values of a property from index (-1: all; else that one) as one
// text: the first alone unless the property is multi-valued, the others
// as <value> elements (text values in CDATA); binary values as their
// embedded text or "|*|length|" and hexadecimal. Texts with characters
// outside ASCII are percent-escaped UTF-8 (*converted set). Never fails
// but for memory (0).
int LvxPropertySet_ValuesText(BOOL* converted, const LvxInfoEditor* editor, const LvxProperty* property,
                              DWORD typeWord, int index, BOOL single, DWORD serverVersion, WString& out);
// Appends one element of a property definition (group type as in the
// record); nothing for an absent or empty group.
int LvxInfo_SchemaItemText(WString& text, const LvxInfoEditor* editor, const LvxProperty* definition,
                           LONG groupType);
// Adds the entries of one property id; 0 when it cannot be collected. The
// item object (the item library's, read through IDispatch by name) gives
// the handle (0x20), the owner (0x40) and the server's version (0x800);
// names flags as for LvxInfo_NameTable.
int LvxPropertySet_CollectProperty(DWORD id, IUnknown* itemObject, const LvxInfoEditor* editor, DWORD namesFlags,
                                   LvxPropertySet* set);

// The item object's record (its GetPropStruct) copied into a new global
// block: S_OK, E_FAIL when the item hands out none or one whose size field
// does not fit its array, E_OUTOFMEMORY.
HRESULT LvxInfo_FromItemObject(IUnknown* itemObject, BYTE** block);
// Failures of the collection of an item's record.
constexpr int LvxCollectNoRecord = -501;
constexpr int LvxCollectFailed = -230;
// What an upload says of its item besides the masks.
struct LvxUploadItem {
    int ItemClass = 0;
    DWORD ParentId = 0;  // 0: no "parent" entry
    int ParentClass = 0;
    DWORD NamesFlags = 0;
    BOOL NewItem = FALSE;
};
// The item's record collected for the two masks: first "parent" (with a
// parent id), "file1_name" (with a parent or for a new item that is no
// collection or mail message, unless the class mask asks for the file name)
// and a rendition's "content_type"; for a new item "title" and
// "content_type" unless the masks ask for them; then for every bit from 0x1
// upwards, the common mask's bit as that id and the class mask's bit (of
// its low 28 bits) with the class mask's class code. 1, or 0 with *error
// LvxCollectNoRecord when the record cannot be had or opened, or
// LvxCollectFailed (the set emptied) when an id cannot be collected.
int CollectItemUploadProperties(DWORD coreMask, DWORD classMask, IUnknown* itemObject, LvxPropertySet* set,
                                int* error, const LvxUploadItem& item = LvxUploadItem());
