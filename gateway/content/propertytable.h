// The gateway's record of item properties in transit: the server names a
// request asks for, the names its results appear under, and their value
// blocks, display names and value flags. Every text is a wide text in a
// global block the table owns.
#pragma once

#include "com/com.h"

#include <string>
#include <vector>

class CItemProperties;

// Global-block texts of the tables and item properties. A value block is
// one or more terminated texts (see ValueBlock_Chars); NULL is no text.
WCHAR* GatewayText_Copy(const WCHAR* text);
WCHAR* GatewayText_CopyChars(const WCHAR* text, SIZE_T chars);
void GatewayText_Free(WCHAR** text);

// Characters of a value block with its inner parts and terminators, as its
// flags tell them: a date its display text and its time text; more values
// (low 16 bits) the first value, the count field and the counted remainder,
// or with 0x10000 that many terminated values and the closing terminator.
// Neither reads past the block's allocation.
SIZE_T ValueBlock_Chars(const WCHAR* block, DWORD flags);
// The texts of a value block: a date's display and time texts, or all its
// values in either form; FALSE without a block.
BOOL ValueBlock_Split(const WCHAR* block, DWORD flags, std::vector<std::u16string>& out);
// A new block of a multi-valued block's values in the counted form, the one
// the record builder reads; NULL without memory.
WCHAR* ValueBlock_CountedCopy(const WCHAR* block, DWORD flags);

struct PropertyTable {
    PropertyTable() = default;
    ~PropertyTable() { Destroy(); }
    PropertyTable(const PropertyTable&) = delete;
    PropertyTable& operator=(const PropertyTable&) = delete;

    // n zeroed entries of every array; FALSE for 0 or without memory (the
    // table is then empty).
    BOOL Allocate(DWORD n);
    BOOL InitForLineage();
    BOOL SetName(DWORD index, const WCHAR* text);
    // The text as the value; a string id not 0 puts that text of the
    // gateway's string table into the display names.
    BOOL SetValue(DWORD index, const WCHAR* text, UINT stringId);
    SIZE_T ValueLength(DWORD index) const;
    // A date as "display,high:low", more values joined by ",", else the text.
    BOOL FlattenedValue(DWORD index, std::u16string& out) const;
    // Query and result names from the selection flags of an item type and
    // a comma-separated list of further names; with values wanted also the
    // empty value arrays.
    BOOL ParseProperties(int itemType, DWORD standardFlags, DWORD classFlags, const WCHAR* extraNames,
                         BOOL valuesWanted);
    // One property per name, each taking the name over; E_FAIL when an add fails.
    HRESULT ToItemProperties(CItemProperties* collection);
    // The collection's properties in order: their texts copied, or taken
    // over when copy is FALSE, and their flags.
    HRESULT FromItemProperties(CItemProperties* collection, BOOL copy);
    void Free();
    void Destroy() { Free(); }

    DWORD QueryCount = 0;
    DWORD EntryCount = 0;
    WCHAR** QueryNames = NULL;
    WCHAR** Names = NULL;
    WCHAR** Values = NULL;
    WCHAR** DisplayNames = NULL;
    DWORD* Flags = NULL;
};

// The record builder's LvxInfo_Build of the table's names, values and flags
// into *block, its multi-valued blocks handed over in the counted form.
int PropertyTable_BuildInfo(const PropertyTable& table, BYTE** block);
// A new packed record (global memory, the caller's) from the table's names,
// values and flags, of the given record type; a size too large for the
// record's size field is kept as the named property "LVCLIENT GCL64". 0,
// or the record builder's failure.
int PropertyTable_BuildRecord(const PropertyTable& table, WORD recordType, BYTE** block);
