// A text of another module's string table, taken from the product's
// satellite module when the user chose a language.
#pragma once

#include "support/extlibrary.h"
#include "support/wstring.h"
#include "win32/win32.h"

// The module is chosen and loaded at construction and unloaded by the
// destructor: with the Programs folder of the product's installer key the
// satellite "PATRONSatellite.dll" there when a language id (client key
// "LvOstra\Settings", "LangId") is set and the file exists, else the module
// of that name in the folder; without the folder the module by its bare
// name. A load failure stays in LastError; texts then are not found.
class TExternalResString : public WString, public ExternalLibrary {
public:
    explicit TExternalResString(const WCHAR* moduleFileName);

    // The module's text Id into the string: its length, 0 (the string
    // empty) when there is none.
    int LoadText(UINT Id);

    DWORD LanguageId;
};
