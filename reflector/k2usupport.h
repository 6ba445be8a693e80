// Small helpers the reflector's parts share.
#pragma once

#include "reflector/logoninfo.h"
#include "support/extlibrary.h"
#include "support/wstring.h"
#include "win32/win32.h"

// A text of the client's message library, chosen by the client's settings:
// with a LangId (client key "LvOstra\Settings") the satellite
// "PATRONSatellite.dll" of the Programs folder (client key "Location") when
// it exists, else "LVGateway.dll" there. The library is loaded once, at
// construction; its failure stays in LastError.
class TExternalResString : public WString, public ExternalLibrary {
public:
    TExternalResString();
    // The library's text Id into the string; its length, 0 (the string
    // empty) when there is none.
    int LoadText(UINT Id);

    WORD LanguageId = 0;
};

// Entries of the reflector's string table.
constexpr UINT K2UTEXT_PRODUCT = 101;

// A text of the reflector's string table; 0 when there is none.
int k2uLoadText(UINT Id, WString& Out);

// The item object's HandleNum and TypeNum; 0 without an object or when it
// does not answer.
ULONG GetItemHandleNum(IDispatch* Item);
ULONG GetItemTypeNum(IDispatch* Item);
// A class and a number in 32 bits: class << 24 | (number & 0xFFFFFF).
inline DWORD k2uTypedHandle(ULONG Class, ULONG Number)
{
    return (Class << 24) | (Number & 0xFFFFFF);
}


// The text of a fixed-width map field.
template <size_t N> WString MapFieldText(const WCHAR (&field)[N])
{
    return WString(field, MapFieldLength(field));
}

// System time in seconds (the test clock's).
ULONGLONG k2uNowSeconds();
