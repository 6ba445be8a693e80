// The item and icon references that tray menu item texts carry:
// "handle" or "handle,rest", "[handle|detail]" and "[hex]".
#pragma once

#include "support/wstring.h"

// The class number of the handle before the first comma (the whole text
// without one); *rest is the text after the comma, NULL without one.
int ParseItemHandleSpec(const WCHAR* text, const WCHAR** rest);
// Looks at the first length characters for "[" ... "]": 0 without them,
// the outputs left alone. Inside, the handle text before "|" (all of it
// without one); the handle's class decides what follows "|": class 2 (a
// collection) a decimal value, class 3 (a document) an icon file, class 0
// "@file" (value -2 and the file) or a decimal value. Then 1.
int ParseIconSpec(const WCHAR* text, int length, WString& handle, WString& iconFile, int* value);
// "[" hex digits "]" in the first length characters: 1 and the number, else 0.
int ParseHexBracket(const WCHAR* text, int length, DWORD* value);
