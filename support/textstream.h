// Text streams handed on as narrow text.
#pragma once

#include "com/com.h"

// A stream of UTF-16 text (FF FE first) as a new memory stream of its
// UTF-8 text, committed and rewound; any other stream rewound and handed
// back, or with copy a new memory stream of all its bytes. E_UNEXPECTED
// for a short write.
HRESULT LvTextStreamToAnsi(IStream* stream, IStream** out, BOOL copy);
