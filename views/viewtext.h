// Small helpers of the item views: texts of the resource module formatted
// with arguments, a stream read as narrow text, a display scale, a time in
// seconds since 1970, a message pump for waits and a registry-backed text.
#pragma once

#include "support/narrowstring.h"
#include "support/wstring.h"

#include "com/com.h"

// The length in 96-dpi units scaled to the display's pixels per inch.
int ScaleForDisplay(int length);
// The string-table text of the id formatted with the arguments in a new
// BSTR sized for it; NULL when there is no such text.
BSTR FormatResourceText(UINT id, ...);
// The same, narrow (the ANSI code page), into out; 0 when there is no such
// text. The result is sized for what the arguments give.
int FormatResourceTextA(AString& out, UINT id, ...);
// The stream's whole content as narrow text: a UTF-16 text (FF FE first)
// converted to the ANSI code page, anything else as it is. E_INVALIDARG
// for 4 GiB or more, E_OUTOFMEMORY, E_FAIL for a short read.
HRESULT ReadStreamText(IStream* stream, AString& out);
// Seconds since 1970-01-01 00:00 of the time (UTC).
ULONGLONG SystemTimeToUnixSeconds(const SYSTEMTIME& time);
// Dispatches every pending message of the thread: 0 when the queue ran
// empty; -1 when a close or shutdown message came, which is posted back
// to its window for the caller's own loop.
int PumpMessages();

// A text value of a subkey of the client key, at most 511 characters, or
// the default when the key or the value is not there.
class RegistryEntryString : public WString {
public:
    RegistryEntryString(const WCHAR* subKey, const WCHAR* valueName, const WCHAR* defaultText);
};

// The text becomes the string's wide text (empty without memory).
void SetWideText(AStringW& target, const WCHAR* text);
