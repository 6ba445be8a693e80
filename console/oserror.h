// The system's message text of a Win32 error, in the user's default
// language, without the trailing line break; empty when the system has none.
#pragma once

#include "support/wstring.h"

class TOSErrorString : public WString {
public:
    explicit TOSErrorString(DWORD error);
};
