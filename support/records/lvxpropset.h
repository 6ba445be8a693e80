// The (name, value, type) entries from which the gateway writes an item's
// properties as XML, one element per entry: the opening text with its
// attributes, the value text and the closing name. Values of string and
// text entries (types 1 and 2, not multi-valued) are raw texts, escaped
// when written (support/xmlvalue.h); every other entry holds XML content
// already (the collectors of support/lvxcollect.h escape what they put
// there).
#pragma once

#include "support/wstring.h"

// Type word of an entry.
constexpr DWORD LvxEntryValueType = 0x0000FFFF;
constexpr DWORD LvxEntryReference = 0x01000000;    // the value is a handle written as a reference
constexpr DWORD LvxEntryDeclaration = 0x10000000;  // the opening text declares the type
constexpr DWORD LvxEntryMultiValued = 0x80000000;
constexpr DWORD LvxEntryLink = 0x0100000B;         // "link." entries
constexpr DWORD LvxEntryUnused = 0xFFFFFFFF;

// A value to add; with Convert, a value with characters outside ASCII is
// stored as its percent-escaped UTF-8 and the set marked converted.
struct LvxPropertyValue {
    DWORD Type;
    const WCHAR* Name;
    const WCHAR* Value;
    BOOL Convert;
};

class LvxPropertySet {
public:
    LvxPropertySet();
    ~LvxPropertySet();
    LvxPropertySet(const LvxPropertySet&) = delete;
    LvxPropertySet& operator=(const LvxPropertySet&) = delete;

    // Copies of name and value; 0 when memory is short.
    int AddValue(const LvxPropertyValue& value);
    // A copy of the name, and the value buffer (from WString_AllocChars)
    // taken over (*value cleared); declaration adds LvxEntryDeclaration.
    int AddOwned(WCHAR** value, DWORD type, const WCHAR* name, BOOL declaration);
    // Names with empty values (type 1), to remove those properties.
    int AddNames(int count, const WCHAR* const* names);
    int AddName(const WCHAR* name);
    // NUL-separated names and values; type 0: LvxEntryLink for "link."
    // names (without case), else 1; type 11 counts as LvxEntryLink. 0, or
    // -202 when memory is short.
    int AddFromMultiString(int count, const WCHAR* names, const WCHAR* values, DWORD type);

    int Count;
    WCHAR** Names;
    WCHAR** Values;
    DWORD* Types;
    BOOL Converted;
    int Capacity;
    // What the writers hand out, valid until their next call.
    WString OpenText;
    WString ValueText;
    WString CloseName;
};

// Empty the set (Free releases every entry).
void LvxPropertySet_Init(LvxPropertySet* set);
void LvxPropertySet_Free(LvxPropertySet* set);
// The target's entries freed, the source's handed over, the source empty.
void LvxPropertySet_MoveTo(LvxPropertySet* source, LvxPropertySet* target);
// A new set with the source's entries (the source left empty); NULL when
// memory is short.
LvxPropertySet* LvxPropertySet_Clone(LvxPropertySet* source);
// Room for count entries, cleared; 0 when memory is short.
int LvxPropertySet_Reserve(LvxPropertySet* set, int count);
// The set without the entry; 0 for an index outside it.
int LvxPropertySet_RemoveAt(LvxPropertySet* set, int index);

// The opening element text: declarations with their type (and
// ismultivalued), "link.NAME.DIRECTION" as NAME direction="DIRECTION"
// ("source" without one), access-control lists with the item's handle,
// passwords with encoding="text"; attribute values escaped.
const WCHAR* LvxPropertySet_WriteTypes(LvxPropertySet* set, int index, int itemClass, DWORD itemId);
// The closing element name. With check, a "link." entry whose value is a
// handle of a class above 1 (not 16) with a number is marked a reference.
const WCHAR* LvxPropertySet_WriteLinks(int index, LvxPropertySet* set, BOOL check);
// The value text: references as <lvref handle="..."></lvref>, string and
// text values escaped under the escape flags, the rest as they are.
const WCHAR* LvxPropertySet_WriteRef(int index, LvxPropertySet* set);

// The class name as the gateway writes it in URLs and handles ("File" for 3).
const WCHAR* LvxInfo_UrlClassName(int classNumber, WCHAR* buffer, int size);
