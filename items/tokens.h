// Tokens of the form name(value) in an item's texts: client properties and
// the icon text hold them (for example "OutlookFolderClass(IPF.Note)").
#pragma once

#include "com/com.h"

#include <string>

constexpr int TokenValueChars = 40;

// The value of the first token named pattern that starts the text or
// follows a blank or a comma: 0 with *start and *end bounding the text
// between its "(" and ")"; 1 when there is none; E_UNEXPECTED when a
// name has no "(" after it, E_INVALIDARG when a "(" has no ")".
HRESULT LvFindDelimitedToken(const WCHAR* text, const WCHAR* pattern, const WCHAR** start, const WCHAR** end);
// The value copied into a buffer of TokenValueChars characters; E_FAIL
// for a value too long for it, else the search's answer.
HRESULT LvCopyDelimitedToken(const WCHAR* text, const WCHAR* pattern, WCHAR* buffer);
// The item's icon text: its client data, else its keywords (16); "" for none.
std::u16string LvIconTextOfBlock(BYTE* block);
