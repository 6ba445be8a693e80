// Troubleshoot journals: one small text file per entry in a kind-specific
// subfolder of the log folder, written for trace lines whose level word names
// a kind. Secrets are masked as in every dump (tracedump.h).
#pragma once

#include "nt/nt.h"
#include "crt/crt.h"

// Kinds 1..4 of level bits 28-30 and their subfolders of the log folder.
constexpr ULONG JOURNAL_KIND_COUNT = 4;
constexpr ULONG JOURNAL_PATH_CHARS = 520;
constexpr ULONG JOURNAL_HEADER_SIZE = 80;
// The last entry number of each kind, 0 at driver load.
extern LONG volatile PlvJournalEntryCounts[JOURNAL_KIND_COUNT];
// One entry file "[ENTRY<n>]<name>.txt"; no category or trace switch test.
void PLVTROUBLESHOOTJOURNAL_VPRINTF(ULONG LevelWord, PCSTR Format, va_list Args);
// The entry's full path (JOURNAL_PATH_CHARS) and header line
// (JOURNAL_HEADER_SIZE bytes); takes the kind's next entry number. FALSE
// when no path could be built.
BOOLEAN Journal_OpenEntryFile(ULONG LevelWord, PCSTR Message, PWCHAR Path, PCHAR Header);

// Points the trace log's journal hook at PLVTROUBLESHOOTJOURNAL_VPRINTF.
void Journal_SetHooks();
