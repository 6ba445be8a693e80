/*
 * Packs strings one after another into a shared area and later makes views of them without
 * copying, so a view is valid only as long as the area. Offset counts characters but Length counts
 * bytes, so a string must be read back with the character width it was stored with.
 */
#include "packedstring.h"

namespace {

// Cursor moves one character past the string, and that gap is not written here. Two WCHARs put at
// Cursor 5 get Offset 5 and Length 4, land at byte 10 and leave Cursor at 8.
void Packed_Put(const void* Bytes, ULONG Length, ULONG CharSize, PackedString* Packed, PVOID Area, PULONG Cursor)
{
    Packed->Offset = (USHORT)*Cursor;
    Packed->Length = (USHORT)Length;
    if (Length != 0)
        RtlCopyMemory((PUCHAR)Area + (SIZE_T)*Cursor * CharSize, Bytes, Length);
    *Cursor += Length / CharSize + 1;
}

}  // namespace

void PackedString_PutAString(PCANSI_STRING Text, PackedString* Packed, PVOID Area, PULONG Cursor)
{
    if (Text == NULL || Text->Buffer == NULL)
        Packed_Put(NULL, 0, 1, Packed, Area, Cursor);
    else
        Packed_Put(Text->Buffer, Text->Length, 1, Packed, Area, Cursor);
}

void PackedString_PutUniStr(PCUNICODE_STRING Text, PackedString* Packed, PVOID Area, PULONG Cursor)
{
    if (Text == NULL || Text->Buffer == NULL)
        Packed_Put(NULL, 0, sizeof(WCHAR), Packed, Area, Cursor);
    else
        Packed_Put(Text->Buffer, Text->Length, sizeof(WCHAR), Packed, Area, Cursor);
}

void PackedString_GetAnsi(PANSI_STRING View, const PackedString* Packed, PVOID Area)
{
    View->Buffer = (PCHAR)Area + Packed->Offset;
    View->Length = Packed->Length;
    View->MaximumLength = Packed->Length;
}

void PackedString_GetUniStr(PUNICODE_STRING View, const PackedString* Packed, PVOID Area)
{
    View->Buffer = (PWCH)Area + Packed->Offset;
    View->Length = Packed->Length;
    View->MaximumLength = Packed->Length;
}
