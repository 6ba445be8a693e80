// Item records from the server's property lists, and single named
// properties set in place. Each call opens an editor for its duration.
#pragma once

#include "support/records/lvxinfoblock.h"

// Failures of the builder.
constexpr int LvxBuildUnreadable = -201;    // the previous block cannot be opened, or nothing was written
constexpr int LvxBuildNoMemory = -202;

// A new record from the previous one (NULL for none) and count names with
// their value texts (support/propertyvalue.h; a NULL text is skipped) and
// optional flags words. 0 with *block the new record (the previous one
// stays the caller's); on failure *block is unchanged.
int LvxInfo_Build(const WCHAR* const* names, const WCHAR* const* values, int count, const DWORD* flags, BYTE** block);
// A named property with one text value: value type 0 counts as 1; types 1,
// 2, 3, 7, 9, 10 and 14 are taken, others give E_INVALIDARG. The record is
// written anew, the old block freed and *block replaced: 0, the write's
// error, or 1 when the block cannot be opened.
HRESULT LvxInfo_SetProperty(const WCHAR* name, const WCHAR* text, int valueType, BYTE** block);
