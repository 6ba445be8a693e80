// The description of a file extension as the pages' lists show it.
#pragma once

#include "support/wstring.h"

// The description of the class HKEY_CLASSES_ROOT\<extension> names, else
// "<EXTENSION> Datei".
WString FileTypeDescription(const WCHAR* Extension);
