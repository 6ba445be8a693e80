// A loaded XML text and a read position, read element by element by plain
// text search: no entity decoding, no nesting. For the small files the
// console writes itself.
#pragma once

#include "support/narrowstring.h"

class AStringXML : public AString {
public:
    using AString::AString;

    // After "<name>" from the read position: 1 and the position just
    // behind it, else 0 and the position unchanged.
    int FindTag(const char* name);
    // The text between "<name>" and "</name>" (both searched from the read
    // position), tabs, line feeds and blanks skipped at both ends, a CDATA
    // wrapper dropped, then blanks trimmed: 1 and the position behind
    // "</name>"; else 0 with value and position untouched.
    int ReadElement(const char* name, AString& value);

    int ReadPosition = 0;
};
