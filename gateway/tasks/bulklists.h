// The item lists of the bulk transfers: local paths found by a pattern or
// a folder's file filter, and packed item records (LvxInfoBlock, back to
// back, each beginning with its size) made from entry texts through the
// item library's enumerator.
#pragma once

#include "com/com.h"

#include <string>
#include <vector>

// Every match of a pattern (a path with "*" or "?" below an existing
// folder) or of an existing folder with filter appended, as folder and
// name; names ending in "." are left out. 0; LVOSTR_E_BADPARAM for an
// unusable path, LVOSTR_E_FAIL for a match longer than 259 characters,
// LVOSTR_NOCHANGE without a match.
int ExpandLocalPaths(const WCHAR* path, const WCHAR* filter, std::vector<std::u16string>& out);

// count entries, each an optional "[size{time}]" and then a handle (with
// handles: class, hyphen, number, then after a space or a comma the title)
// or a local path (its last part the title), as packed records in a
// malloc'd buffer the caller frees (NULL for a count of 0 or less). 0;
// LVOSTR_E_PARSEDATA for an entry that cannot be read, LVOSTR_E_SYSRES
// when the items or the buffer cannot be had.
int BuildItemInfoList(int count, const std::vector<std::u16string>& entries, BOOL handles, BYTE** list,
                      DWORD* size);
