// The table that maps file extensions to MIME types for uploads.
#pragma once

#include "nt/nt.h"

struct AString;

typedef struct _MIME_TYPE_ROW {
    CHAR Extension[6];    // dot included, NUL-padded
    CHAR Type[80];        // NUL-padded
} MIME_TYPE_ROW;
static_assert(sizeof(MIME_TYPE_ROW) == 86);

extern const MIME_TYPE_ROW MimeTypeTable[];
extern const ULONG MimeTypeCount;

// Where an extension has two rows the first one wins; no extension or no row
// gives "application/octet-stream".
BOOLEAN Mime_TypeFromExtension(PCSTR FileName, AString* Type);
// Index of the first row whose extension, without its first Skip characters,
// equals Extension (any case); -1 when none.
LONG Mime_ExtensionIndex(ULONG Skip, PCANSI_STRING Extension);
