// Shared by the trace log and the journals.
#pragma once

#include "nt/nt.h"
#include "crt/crt.h"

// The formatted text in a new pool block (tag PvMs) sized by the format
// estimate; a too small estimate cuts the text. NULL when the format cannot
// be sized or memory is short.
PCHAR Log_FormatText(PCSTR Format, va_list Args, PULONG Length);

// TraceLog_WriteLine for a text whose secrets are masked already: the dumps
// mask their whole data before they cut it into lines, and masking a piece
// again could mask more than the whole would.
BOOLEAN TraceLog_WriteMaskedLine(ULONG Category, ULONG Level, PCSTR Text, ULONG Length, BOOLEAN AddLineEnd);
