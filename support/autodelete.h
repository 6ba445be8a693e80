// What an item's AutoDelete option may remove when the item goes: a file
// the client made for it, never any path an item record happened to name.
#pragma once

#include "com/com.h"

// True for an absolute path "X:\..." without "/" and without "." or ".."
// components that lies below the client's Work folder (when it is known)
// or the temporary folder.
bool LvAutoDelete_Allowed(const WCHAR* path);
// Deletes the file when allowed; true when it was deleted.
bool LvAutoDelete_Remove(const WCHAR* path);
