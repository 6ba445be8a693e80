// The item's local file (property 0x80000002) and the download progress
// that the other operations share.
#pragma once

#include "items/itemobj.h"

// The path becomes the item's local file.
HRESULT PutLocalFile(const WCHAR* path, CItemObj* item);

// 0 when the item has a local file: with check an existing plain file
// whose size goes to *size when given; else 1.
int GetLocalFileSize(CItemObj* item, bool check, ULONGLONG* size);

int LocalFolderMissing(CItemObj* item);

// A worker copy with a status UI has the handler normalise its
// progress for a collection download: 0 nothing done, 1 or 2 (it was
// on already) for the restore.
int ForceProgressNormalisation(CItemObj* workerItem, IGatewayHandler* handler);

void RestoreProgressNormalisation(IGatewayHandler* handler, int value);
