/*
 * Maps a document extension to its owner-file rule and holds a changeable Flags word for it. Table
 * starts as a copy of the constant BuiltIn rows. PlvOfficeExtTable_Find compares the extension as
 * it stands, while Get and Set go through FindForParam, which also accepts the plain form of a '$'
 * row's extension. Set and Reset write Flags alone, so the other columns keep their built-in
 * values.
 */
#include "officeext.h"

#include "textutil.h"

namespace {

struct Rows {
    PlvOfficeExtRow Row[PLV_OFFICE_EXT_ROWS];
};

constexpr Rows BuiltIn = {{
    {u".docx", PLV_OWNER_MARKER_PREFIX, 2, 0},
    {u".doc", PLV_OWNER_MARKER_PREFIX, 2, 0},
    {u".xlsx", PLV_OWNER_MARKER_NONE, 0, 0},
    {u".xls", PLV_OWNER_MARKER_NONE, 0, 0},
    {u".pptx", PLV_OWNER_MARKER_NONE, 0, 0},
    {u".ppt", PLV_OWNER_MARKER_NONE, 0, PLV_OFFICE_EXT_NO_OWNER_FILES},
    {u".~vsdx", PLV_OWNER_MARKER_DOLLAR, 0, 0},
    {u".~vsd", PLV_OWNER_MARKER_DOLLAR, 0, 0},
    {u".docm", PLV_OWNER_MARKER_PREFIX, 2, 0},
    {u".dotx", PLV_OWNER_MARKER_PREFIX, 2, 0},
    {u".dotm", PLV_OWNER_MARKER_PREFIX, 2, 0},
    {u".dot", PLV_OWNER_MARKER_PREFIX, 2, 0},
    {u".xlsm", PLV_OWNER_MARKER_NONE, 0, 0},
    {u".xlsb", PLV_OWNER_MARKER_NONE, 0, 0},
    {u".pptm", PLV_OWNER_MARKER_NONE, 0, 0},
    {u".potx", PLV_OWNER_MARKER_NONE, 0, 0},
    {u".potm", PLV_OWNER_MARKER_NONE, 0, 0},
    {u".pot", PLV_OWNER_MARKER_NONE, 0, 0},
    {u".ppsm", PLV_OWNER_MARKER_NONE, 0, 0},
    {u".pps", PLV_OWNER_MARKER_NONE, 0, 0},
}};

Rows Table = BuiltIn;

constexpr ULONG AddRowBit = 0x80000000;

// Text (Skip characters dropped) equals Row (RowSkip characters dropped),
// case ignored.
BOOLEAN EqualsFrom(PCUNICODE_STRING Text, ULONG Skip, PCWSTR Row, ULONG RowSkip)
{
    ULONG Chars = Text->Length / sizeof(WCHAR), RowChars = WStr_Length(Row);
    // Short texts are refused first because the subtractions are unsigned and would wrap. For
    // ".vsdx" against ".~vsdx" with skips 1 and 2, 5 - 1 and 6 - 2 both give 4, and "vsdx" is
    // compared with "vsdx".
    if (Chars < Skip || RowChars < RowSkip || Chars - Skip != RowChars - RowSkip)
        return FALSE;
    UNICODE_STRING A = {(USHORT)((Chars - Skip) * sizeof(WCHAR)), (USHORT)((Chars - Skip) * sizeof(WCHAR)),
                        Text->Buffer + Skip};
    return UniStr_CompareWide(&A, Row + RowSkip, (LONG)((RowChars - RowSkip) * sizeof(WCHAR)), TRUE) == 0;
}

PlvOfficeExtRow* FindForParam(PCUNICODE_STRING Extension)
{
    for (PlvOfficeExtRow& Row : Table.Row) {
        if (EqualsFrom(Extension, 0, Row.Extension, 0))
            return &Row;
        // Both forms are tried on a row before the next row is looked at, so table order decides
        // between them.
        if (Row.OwnerMarker == PLV_OWNER_MARKER_DOLLAR && EqualsFrom(Extension, 1, Row.Extension, 2))
            return &Row;
    }
    return NULL;
}

}  // namespace

const PlvOfficeExtRow* PlvOfficeExtTable_Find(PCUNICODE_STRING Extension)
{
    for (const PlvOfficeExtRow& Row : Table.Row)
        if (EqualsFrom(Extension, 0, Row.Extension, 0))
            return &Row;
    return NULL;
}

NTSTATUS PlvOfficeExtTable_Get(PCUNICODE_STRING Extension, PULONG Flags)
{
    const PlvOfficeExtRow* Row = FindForParam(Extension);
    if (Row == NULL)
        return STATUS_NO_SUCH_FILE;
    *Flags = Row->Flags;
    return STATUS_SUCCESS;
}

NTSTATUS PlvOfficeExtTable_Set(PCUNICODE_STRING Extension, ULONG Value)
{
    PlvOfficeExtRow* Row = FindForParam(Extension);
    if (Row == NULL)
        return (Value & AddRowBit) != 0 ? STATUS_NOT_IMPLEMENTED : STATUS_NO_SUCH_FILE;
    // Bit 31 is a request, not a flag: 0x80000001 stores 1.
    Row->Flags = Value & ~AddRowBit;
    return STATUS_SUCCESS;
}

void PlvOfficeExtTable_Reset()
{
    for (ULONG i = 0; i < PLV_OFFICE_EXT_ROWS; i++)
        Table.Row[i].Flags = BuiltIn.Row[i].Flags;
}
