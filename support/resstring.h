// A string whose text comes from the module's string table.
#pragma once

#include "support/wstring.h"

class TResString : public WString {
public:
    // The text of string id; empty when the table has no such string.
    explicit TResString(UINT id);
    using WString::Format;
    // String id formatted with the arguments (printf-style); 0 when the
    // table has no such string.
    int Format(UINT id, ...);
};
