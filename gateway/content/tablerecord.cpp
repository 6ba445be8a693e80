// A property table as the packed record an item object takes.
#include "gateway/content/propertytable.h"

#include "support/records/lvxinfobuild.h"
#include "support/records/propertyvalue.h"

#include <string>
#include <vector>

namespace {
// The record's size field of a size it cannot hold.
constexpr DWORD UnknownSize = 0x7FFFFFFF;
}  // namespace

// Values starts as a copy of the table's pointers, so swapping in a counted copy for a
// multi-valued entry changes this build only and the table keeps its own text. Made remembers just
// the copies, and they are freed whether or not the build succeeded.
int PropertyTable_BuildInfo(const PropertyTable& table, BYTE** block)
{
    std::vector<WCHAR*> Values(table.Values, table.Values + table.EntryCount);
    std::vector<WCHAR*> Made;
    int Result = 0;
    for (DWORD i = 0; i < table.EntryCount; i++) {
        if (Values[i] == NULL || !(table.Flags[i] & ValueFlagsMultiValued))
            continue;
        Values[i] = ValueBlock_CountedCopy(Values[i], table.Flags[i]);
        if (Values[i] == NULL) {
            Result = LvxBuildNoMemory;
            break;
        }
        Made.push_back(Values[i]);
    }
    if (Result == 0)
        Result = LvxInfo_Build(table.Names, Values.data(), (int)table.EntryCount, table.Flags, block);
    for (WCHAR*& Copy : Made)
        GatewayText_Free(&Copy);
    return Result;
}

int PropertyTable_BuildRecord(const PropertyTable& table, WORD recordType, BYTE** block)
{
    BYTE* Record = NULL;
    int Result = PropertyTable_BuildInfo(table, &Record);
    if (Result != 0)
        return Result;
    // With a size the field cannot hold, the first "size" entry that flattens is stored in the
    // record as text instead.
    if (Lvx_Get32(Record + LvxAtCount) == UnknownSize) {
        for (DWORD i = 0; i < table.EntryCount; i++) {
            std::u16string Size;
            if (table.Names[i] == NULL || _wcsicmp(table.Names[i], u"size") != 0 || !table.FlattenedValue(i, Size))
                continue;
            // Record goes in by address, so the pointer used afterwards is the one this call left.
            if (LvxInfo_SetProperty(u"LVCLIENT GCL64", Size.c_str(), 0, &Record) != S_OK) {
                GlobalFree(Record);
                return LvxBuildNoMemory;
            }
            break;
        }
    }
    // The caller's block is set only after the last step that can fail.
    Lvx_Put16(Record + LvxAtClass, recordType);
    *block = Record;
    return 0;
}
