// The editable view of one packed item record (support/lvxinfoblock.h).
// Opening parses the block without copying a value: every value record
// points into the block. Added values are records of their own on the heap
// until the next write lays the whole view out again as a new block, whose
// exact size the editor keeps all along, and points every value into it.
//
// Written order: numbered properties by id as a signed number, then named
// properties by name without case; groups by type as a signed number;
// values in the order they were added.
//
// An editor and its block are used by one thread at a time. The caller owns
// the blocks; Close never frees one. Value pointers obtained before a write
// are not used after it.
#pragma once

#include "support/records/lvxinfoblock.h"

// One group: its type and its value records (u32 length and the bytes).
struct LvxValueList {
    LONG Type;
    BYTE** Records;
    int Count;
    int Capacity;
};

// The groups of one property in ascending type.
struct LvxProperty {
    LvxValueList** Groups;
    int Count;
    int Capacity;
};

struct LvxNumberedEntry {
    LONG Id;
    LvxProperty* Property;
};

struct LvxInfoEditor {
    BYTE* Block;
    DWORD Size;    // what the next write produces, exactly
    LvxNumberedEntry* Numbered;
    int NumberedCount;
    int NumberedCapacity;
    LvxProperty** Named;    // keyed by the first value of their group 2
    int NamedCount;
    int NamedCapacity;
    BOOL Changed;
};

// A block of its size field or less than the header opens empty (size 40).
// NULL when memory is short, or when the block's table, groups or values do
// not fit inside its size field, or hold more than it says (a property
// record or value list shared by two entries): such a block is refused
// whole rather than read in part.
LvxInfoEditor* LvxInfoEditor_Open(BYTE* block);
// The first value of the values group of the numbered property id, read in
// place: false when LvxInfoEditor_Open would refuse the block, else
// *present tells whether the property has that group and *value is its
// first value (NULL for none).
bool LvxInfo_FindValue(const BYTE* block, DWORD id, const BYTE** value, bool* present);
// Frees the view and every value record not inside the block. NULL is ignored.
void LvxInfoEditor_Close(LvxInfoEditor* editor);
DWORD LvxInfoEditor_BlockSize(const LvxInfoEditor* editor);
// Writes the view into buffer (BlockSize bytes at least), points every value
// into it and frees the heap records it copied, makes it the editor's
// block; the bytes written, 0 for no editor or buffer.
DWORD LvxInfoEditor_WriteBlock(LvxInfoEditor* editor, BYTE* buffer);
// The view in a new zeroed GlobalAlloc block that replaces *block (the
// previous one freed with GlobalFree); 0, E_OUTOFMEMORY, or E_FAIL when
// nothing was written. On failure *block is left as it was.
HRESULT LvxInfoEditor_Serialise(LvxInfoEditor* editor, BYTE** block);

// Names ordered by their characters upper-cased, a prefix first; either
// may lie at an odd address.
int LvxInfo_CompareNoCase(const WCHAR* a, const WCHAR* b);

LvxProperty* LvxInfoEditor_FindPropertyById(const LvxInfoEditor* editor, DWORD id);
LvxProperty* LvxInfoEditor_FindProperty(const LvxInfoEditor* editor, const WCHAR* name);
// Found or created; NULL when memory is short. A new named property has its
// name in group 2.
LvxProperty* LvxInfoEditor_Insert(LvxInfoEditor* editor, DWORD id);
LvxProperty* LvxInfoEditor_NewProperty(LvxInfoEditor* editor, const WCHAR* name);
int LvxInfoEditor_NamedCount(const LvxInfoEditor* editor);
// The walk over the named properties: First gives the position of the
// first (0 when there are none); Next gives the property there and its name
// (NULL without one) and moves on, to 0 after the last.
int LvxInfoEditor_FirstProperty(const LvxInfoEditor* editor);
LvxProperty* LvxInfoEditor_NextProperty(const LvxInfoEditor* editor, const WCHAR** name, int* position);
// The walk over the numbered properties in id order: the property at the
// cursor (0 first) and its id, the cursor moved on; NULL after the last.
LvxProperty* LvxInfoEditor_StepProperty(const LvxInfoEditor* editor, int* cursor, DWORD* id);

// Drops every group of the property but a named property's name, with its
// values.
void LvxInfoEditor_ClearValues(LvxInfoEditor* editor, LvxProperty* property);
// Removes the numbered (named) property with its groups: 1, or 0 when the
// editor has none such.
int LvxInfoEditor_RemoveProperty(LvxInfoEditor* editor, DWORD id);
int LvxInfoEditor_RemoveNamedProperty(LvxInfoEditor* editor, const WCHAR* name);

LvxValueList* LvxInfoEditor_GetValues(const LvxInfoEditor* editor, const LvxProperty* property, LONG groupType);
LvxValueList* LvxInfoEditor_AddProperty(LvxInfoEditor* editor, LvxProperty* property, LONG groupType);
void LvxInfoEditor_EmptyValueList(LvxInfoEditor* editor, LvxValueList* list);
int LvxInfoEditor_ValueCount(const LvxValueList* list);
// NULL outside the list.
const BYTE* LvxInfoEditor_ValueAt(const LvxValueList* list, int index);

// Record accessors. Each checks the fields against the record's length and
// a text for its NUL inside it, and fails (false, NULL) otherwise. Values
// lie back to back without padding: a text after a binary value of odd
// length is at an odd address.
const BYTE* LvxInfo_ValueData(const BYTE* record, DWORD* length);
const WCHAR* LvxInfoEditor_GetText(const BYTE* record);
bool LvxInfo_ValueDword(const BYTE* record, DWORD* value);
bool LvxInfo_ValueDouble(const BYTE* record, double* value);
bool LvxInfo_HandleFields(const BYTE* record, int* classNumber, DWORD* id, const WCHAR** text);
bool LvxInfo_PairFields(const BYTE* record, DWORD* first, DWORD* second);
// A record-list entry: its two texts and the flag and two reals of its
// last 20 bytes.
bool LvxInfoEditor_GetRecordParts(const BYTE* record, const WCHAR** text1, const WCHAR** text2, DWORD* flag,
                                  double* real1, double* real2);
bool LvxInfo_AceFields(const BYTE* record, int* classNumber, DWORD* id, const WCHAR** name, DWORD* rights);
// The header fields that follow the first of a numbered property's count
// values (its handle, owner, parents, count or dates), written into the
// record's header.
void LvxInfo_UpdateHeader(BYTE* header, DWORD id, const BYTE* first, DWORD count);

// Adders: one record appended to the list; 1, or 0 when memory is short.
int LvxInfoEditor_AddString(LvxInfoEditor* editor, LvxValueList* list, const WCHAR* text);
int LvxInfoEditor_AddInt(LvxInfoEditor* editor, LvxValueList* list, LONG value);
int LvxInfoEditor_AddDouble(LvxInfoEditor* editor, LvxValueList* list, double value);
int LvxInfoEditor_AddText(LvxInfoEditor* editor, LvxValueList* list, WORD classNumber, DWORD id, const WCHAR* text);
// Dates: FILETIME high half, then low half.
int LvxInfoEditor_AddRange(LvxInfoEditor* editor, LvxValueList* list, DWORD first, DWORD second);
int LvxInfoEditor_AddAce(LvxInfoEditor* editor, LvxValueList* list, WORD classNumber, DWORD id, const WCHAR* name,
                         DWORD rights);
int LvxInfoEditor_AddServerRecord(LvxInfoEditor* editor, LvxValueList* list, const WCHAR* text1, const WCHAR* text2,
                                  DWORD flag, const BYTE* bytes1, const BYTE* bytes2);

// Appends a value of the bytes: 1, or 0 when memory is short.
int LvxInfoEditor_AppendBytes(LvxInfoEditor* editor, LvxValueList* list, const BYTE* bytes, DWORD length);
// Setters: the value at index becomes a new record of the form's size (a
// record inside the block is left untouched, one of the heap freed): 1, or
// 0 for an index outside the list or when memory is short.
int LvxInfoEditor_SetBytesAt(LvxInfoEditor* editor, LvxValueList* list, int index, const BYTE* bytes, DWORD length);
int LvxInfoEditor_SetIntAt(LvxInfoEditor* editor, LvxValueList* list, int index, LONG value);
int LvxInfoEditor_SetDoubleAt(LvxInfoEditor* editor, LvxValueList* list, int index, double value);
int LvxInfoEditor_SetIntPairAt(LvxInfoEditor* editor, LvxValueList* list, int index, DWORD first, DWORD second);
int LvxInfoEditor_SetTextAt(LvxInfoEditor* editor, LvxValueList* list, int index, const WCHAR* text);
int LvxInfoEditor_SetRefAt(LvxInfoEditor* editor, LvxValueList* list, int index, WORD classNumber, DWORD id,
                           const WCHAR* text);

// Text parsers: 1 when a value was added, 0 when the text was refused.
// A handle text read by the prefix parser, the name as the value's text.
int LvxInfoEditor_AddHandleFromText(LvxInfoEditor* editor, LvxValueList* list, const WCHAR* name,
                                    const WCHAR* handleText);
// "Title (Handle)".
int LvxInfoEditor_AddHandleFromTitle(LvxInfoEditor* editor, LvxValueList* list, const WCHAR* text);
// "\"name\"(Handle):rights words".
int LvxInfoEditor_AddAceFromText(LvxInfoEditor* editor, LvxValueList* list, const WCHAR* text);
// "text1@text2@flag@hex64@hex64", flag 0 or 1.
int LvxInfoEditor_AddServerRecordFromText(LvxInfoEditor* editor, LvxValueList* list, const WCHAR* text);
