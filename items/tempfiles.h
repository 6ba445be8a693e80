// The names the item library gives its files in the client's Cache folder:
// unique temporary names (the item-list files that the gateway fills and
// the enumerator reads among them), per-thread list file names and plain
// cache paths. Paths are at most 259 characters with the terminator in a
// buffer of TempNameChars.
#pragma once

#include "com/com.h"

#include <string>

constexpr int TempNameChars = 260;

// "<Cache>\ENM-<counter>-<process>-<thread><suffix>" in upper-case hex; the
// process-wide counter grows with every name, so no two names of a process
// are alike. The suffix may be NULL. The length, 0 when it does not fit.
int LvNewUniqueTempName(WCHAR* buffer, const WCHAR* suffix);
// The same as a new BSTR (the caller's); NULL when out of memory.
BSTR LvNewItemListFileName(const WCHAR* suffix);
// "<Cache>\ENM-<process>-<thread>.LST": the same name for every request of
// one thread. The length, 0 when it does not fit.
int LvNewThreadListName(WCHAR* buffer);
BSTR LvNewTempFileName();
// The Cache folder, a separator unless it ends with one, and the name, cut
// to 259 characters; the length.
int LvCachePath(WCHAR* buffer, const WCHAR* name);

// A name from outside (a URL's last part, a server's title) reduced to one
// path component of the Cache folder: the text after its last "/" or "\",
// never "." or ".." nor a drive, empty when nothing is left.
std::u16string LvCacheComponent(const std::u16string& name);
// The unique-name counter back to 0 (tests).
void TempFiles_Reset();
