// The server side of the offline library: the local copy's size and times,
// and its comparison with the server document.
#pragma once

#include "support/comptr.h"

#include "itemcat.h"
#include "lvservermap.h"

HRESULT GetFileSizeAndTimes(const WCHAR* path, ULONGLONG* size, FILETIME* creationTime, FILETIME* lastWriteTime);
// The item's TimeCreated or TimeModified in UTC (the item's UTC option on
// for the read).
HRESULT Item_GetTimeUtc(IItemObj* item, BOOL created, FILETIME* time);
// 0 when the local copy and the server document are within 300 s of each
// other, 1 when they differ, else a failure (E_HANDLE not a document,
// 0x80070002 gone, E_ACCESSDENIED, E_ABORT, E_INVALIDARG no such server).
HRESULT CompareOfflineFileWithServer(const WCHAR* handle, const WCHAR* server, const WCHAR* localPath);
