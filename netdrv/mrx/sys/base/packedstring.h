// Strings of the records the driver exchanges with user mode or writes to its
// own files: one pool block with a fixed head and a string area behind it.
// Each string is located by a PackedString in the head and is followed by
// one zero character, also when empty. Writers keep a cursor counted in
// characters from the start of the area; the record is allocated zero-filled,
// so the packing routines never write the zero characters themselves.
#pragma once

#include "nt/nt.h"

struct PackedString {
    USHORT Length;  // bytes, without the terminator
    USHORT Offset;  // characters (bytes or WCHARs) from the start of the area
};
static_assert(sizeof(PackedString) == 4);
static_assert(offsetof(PackedString, Length) == 0 && offsetof(PackedString, Offset) == 2);

// Packs a narrow string (NULL packs an empty one) at the cursor and moves the
// cursor past it and its zero character.
void PackedString_PutAString(PCANSI_STRING Text, PackedString* Packed, PVOID Area, PULONG Cursor);
// The same for UTF-16: the copy goes to Area + 2 * cursor.
void PackedString_PutUniStr(PCUNICODE_STRING Text, PackedString* Packed, PVOID Area, PULONG Cursor);
// Views into the record; they live as long as the record.
void PackedString_GetAnsi(PANSI_STRING View, const PackedString* Packed, PVOID Area);
void PackedString_GetUniStr(PUNICODE_STRING View, const PackedString* Packed, PVOID Area);
