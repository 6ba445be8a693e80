// The content type of a file by its extension: what the registry's
// classes say, then the MIME database, then the built-in table.
#pragma once

#include "com/com.h"

// The content type of the extension (with its dot) into the buffer of size
// characters, "" when none is known; returns the buffer.
WCHAR* LvGetExtensionContentType(const WCHAR* extension, WCHAR* buffer, int size);
// The same for the extension of the path's last component: from its last
// dot, when something follows it and it holds no blank.
WCHAR* LvGetContentTypeOfFile(const WCHAR* path, WCHAR* buffer, int size);
