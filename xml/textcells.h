// Text cells: a NUL-terminated wide text in its own zeroed global block,
// or NULL for no text.
#pragma once

#include "com/com.h"

// Frees the cell's block, then stores a copy (NULL copies ""): 0, or 1
// when the copy cannot be allocated (the cell is then NULL).
int SetGlobalText(WCHAR** cell, const WCHAR* text);
// Copies first and frees the old block only after: 1, or 0 with the old
// text kept.
int ReplaceGlobalText(WCHAR** cell, const WCHAR* text);
// A new copy of the source cell (NULL copies "") without freeing anything: 1 or 0.
int DuplicateGlobalText(WCHAR** target, WCHAR* const* source);
// Frees the cell's block and clears the cell.
void FreeGlobalText(WCHAR** cell);
WCHAR* CopyGlobalText(const WCHAR* text);

// Decimal numbers from the leading sign and digits of a text (0 without
// any digit; NULL reads as ""), and the floating value of a text.
long long Text_ToInt64(const WCHAR* text);
inline LONG Text_ToLong(const WCHAR* text) { return (LONG)Text_ToInt64(text); }
double Text_ToDouble(const WCHAR* text);
// Whether the text holds any of the characters.
bool Text_HasAnyOf(const WCHAR* text, const WCHAR* characters);
