// Texts in records that other programs send the console.
#pragma once

#include "win32/win32.h"

#include <string>

// The UTF-16 text at Offset, which must end with its NUL inside the first
// Limit bytes of the record; FALSE when it does not.
bool RecordText(const BYTE* Data, DWORD Limit, DWORD Offset, std::u16string& Out);
