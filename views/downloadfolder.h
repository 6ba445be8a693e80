// Where the item views put local copies of item contents: a folder of the
// user's own under the client's Cache folder, and the file names that may
// be written into it.
#pragma once

#include "com/com.h"

#include <string>

// "<Cache>\DocView\<user name>", made when missing; empty when the client
// has no Cache folder or it cannot be made.
std::u16string DocViewDownloadFolder();

// TRUE for a name that stays inside its folder: not empty, ".", ".." or
// holding a path separator or a drive colon.
BOOL IsPlainFileName(const WCHAR* name);

// TRUE for a file name whose type a shell launch would run as a program or
// script rather than open in a viewer.
BOOL IsLaunchedAsProgram(const WCHAR* name);
