// Names of file-system request values for trace lines.
#pragma once

#include "nt/nt.h"

struct AString;

// "(Unknown)" for a value outside 0..5.
PCSTR Log_CreateDispositionName(ULONG Disposition);
// Append "+"-joined names of the set bits to Text (normally empty) and return
// its buffer: "(None)" for 0 ("(NA)" for attributes); unknown bits are not
// named. Never NULL: "" when nothing could be appended.
PCSTR Log_CreateOptionsText(ULONG CreateOptions, AString* Text);
PCSTR Log_AccessMaskText(ACCESS_MASK Access, AString* Text);
PCSTR Log_ShareAccessText(ULONG ShareAccess, AString* Text);
PCSTR Log_FileAttributesText(ULONG Attributes, AString* Text);
// The STATUS_ name without its prefix; "" for a code without a name, never NULL.
PCSTR Log_NtStatusName(NTSTATUS Status);
