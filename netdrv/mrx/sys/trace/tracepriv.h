// Shared by the trace log and the journals.
#pragma once

#include "nt/nt.h"
#include "nt/ntsec.h"
#include "crt/crt.h"

// The formatted text in a new pool block (tag PvMs) sized by the format
// estimate; a too small estimate cuts the text. NULL when the format cannot
// be sized or memory is short.
PCHAR Log_FormatText(PCSTR Format, va_list Args, PULONG Length);

// TraceLog_WriteLine for a text whose secrets are masked already: the dumps
// mask their whole data before they cut it into lines, and masking a piece
// again could mask more than the whole would.
BOOLEAN TraceLog_WriteMaskedLine(ULONG Category, ULONG Level, PCSTR Text, ULONG Length, BOOLEAN AddLineEnd);

// The log holds every user's folder and document names and server user
// handles: its files are created for SYSTEM and the administrators alone.
struct TraceLogSecurity {
    SECURITY_DESCRIPTOR Descriptor;
    ULONG Acl[24];  // the list and its two entries, ULONG-aligned
};
void TraceLog_InitSecurity(TraceLogSecurity* Security);
// Opens (creating when missing) a log file for appending, with that security.
NTSTATUS TraceLog_OpenForAppend(PCWSTR FileName, PHANDLE File);
