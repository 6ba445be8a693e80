// The local file name under which an item is kept on disk (work files,
// downloads, item-list entries): at most 259 characters, never a control
// character nor any of : \ / * ? " < > | (each becomes "^"). Results lie in
// one buffer of the module, valid until the next call; calls come from one
// thread at a time.
#pragma once

#include "com/com.h"

constexpr int LocalNameChars = 260;

// 0 when the record has neither title nor document name and the short
// form is not asked for, else 1.
int LvxInfo_GetLocalFileName(BYTE* block, const WCHAR** name, BOOL shortForm);
// 1 when the name was built from the texts, 0 for the fallback of class
// name and id.
int LvxInfo_LocalName(const WCHAR** name, const WCHAR* title, const WCHAR* fileName, const WCHAR* contentType,
                      int classNumber, int id, int version, BOOL isFile, BOOL isCollection, BOOL shortForm);
// The title's extension, or the file name's where the title's is missing
// or not a plausible one: its length, *extension and *fromFileName.
int LvChooseFileExtension(const WCHAR* title, const WCHAR* fileName, const WCHAR** extension, BOOL* fromFileName);
// ".ext": letters, digits and at most one of $ _ ~ (".~" may lead), one letter at least.
BOOL LvxInfo_IsPlausibleExtension(const WCHAR* text, int length);
