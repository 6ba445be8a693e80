// The office extension table: per document extension, how an application's
// "~$" owner file stands for a document of that extension (savetemp.h reads
// it), and a Flags word that user mode reads and sets as parameter 40.
//
// Twenty built-in rows in the driver's data. Only Flags changes (one 32-bit
// store per row), so the table is read and written without a lock.
#pragma once

#include "nt/nt.h"

// OwnerMarker values.
constexpr USHORT PLV_OWNER_MARKER_NONE = 0;       // "~$" followed by the full name
constexpr USHORT PLV_OWNER_MARKER_PREFIX = '?';   // long names lose OwnerPrefixLength leading characters
constexpr USHORT PLV_OWNER_MARKER_DOLLAR = '$';   // "~$$" and a '~' after the document's dot

// Flags: owner files of the extension are not treated as owner files. No
// other bit is read.
constexpr ULONG PLV_OFFICE_EXT_NO_OWNER_FILES = 0x1;

constexpr ULONG PLV_OFFICE_EXT_ROWS = 20;

struct PlvOfficeExtRow {
    PCWSTR Extension;  // with its leading '.'
    USHORT OwnerMarker;
    USHORT OwnerPrefixLength;
    ULONG Flags;
};

// The row whose Extension equals Extension, case ignored; NULL when none.
// The row stays valid for the driver's life.
const PlvOfficeExtRow* PlvOfficeExtTable_Find(PCUNICODE_STRING Extension);

// Parameter 40. A row matches when its Extension equals Extension (case
// ignored), a '$' row also when Extension without its first character
// equals the row's Extension without its first two (".vsdx" for ".~vsdx");
// the first match in table order counts.
// Get: the row's Flags; STATUS_NO_SUCH_FILE without a match.
NTSTATUS PlvOfficeExtTable_Get(PCUNICODE_STRING Extension, PULONG Flags);
// Set: the row's Flags := Value without bit 31. Without a match
// STATUS_NOT_IMPLEMENTED when bit 31 was set (rows are never added), else
// STATUS_NO_SUCH_FILE.
NTSTATUS PlvOfficeExtTable_Set(PCUNICODE_STRING Extension, ULONG Value);

// Puts every row's Flags back to its built-in value.
void PlvOfficeExtTable_Reset();
