// Save-temporary names: the "~$" owner file an office-type application
// creates beside an open document, and the pattern derived from it that
// matches the document's own name. The rules per extension come from the
// office extension table (officeext.h). Plain functions without state or
// lock; any IRQL at or below APC_LEVEL.
#pragma once

#include "nt/nt.h"

struct UString;

// TRUE when the last component of Name (after its last '\') is a
// save-temporary name: at least 6 characters, "~$" in front, an extension
// (from the last '.') that has a row in the office extension table whose
// Flags lack PLV_OFFICE_EXT_NO_OWNER_FILES.
// With Pattern (an empty UString on entry) the upper-cased pattern of the
// document's name, owned by the caller (AString_Free); an owner file of a
// '$' row without its second '$' gives TRUE and an empty pattern, which
// matches nothing. FALSE, and Pattern left empty, when memory is short.
BOOLEAN PlvIsSaveTempName(PCUNICODE_STRING Name, UString* Pattern);

// TRUE when Name (upper-cased character by character) matches the pattern
// of PlvIsSaveTempName: '?' matches any one character; a leading '*' (only
// in patterns of 11 or 12 characters) stands for zero to two leading
// characters. An empty pattern matches nothing.
BOOLEAN PlvNameMatchesPattern(PCUNICODE_STRING Pattern, PCUNICODE_STRING Name);
