// Texts made safe for the XML that property values are written into: the
// result is well-formed whatever the value holds. Characters XML 1.0 does
// not allow at all (control characters other than tab, line feed and
// carriage return, unpaired surrogates, U+FFFE and U+FFFF) become "_".
#pragma once

#include "support/wstring.h"

// Appends the text with & < > " ' as entities (for content and attribute
// values alike); 0 when memory is short.
int XmlText_AppendEscaped(WString& out, const WCHAR* text);
// Appends the text as CDATA sections, a "]]>" inside it split across two.
int XmlText_AppendCData(WString& out, const WCHAR* text);
// True for a name usable as an element name: ASCII letters, digits, "_",
// "-" and ".", beginning with a letter or "_".
bool XmlText_IsName(const WCHAR* name);
