// Shared by the trace log and the journals.
#pragma once

#include "nt/nt.h"
#include "crt/crt.h"

// The formatted text in a new pool block (tag PvMs) sized by the format
// estimate; a too small estimate cuts the text. NULL when the format cannot
// be sized or memory is short.
PCHAR Log_FormatText(PCSTR Format, va_list Args, PULONG Length);
