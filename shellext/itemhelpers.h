// Small shortcuts on item objects and times that the pages and commands
// share: the item's kind, its server dates, and a date as the user reads it.
#pragma once

#include "itemcat.h"
#include "lvservermap.h"

#include "win32/win32.h"

#include <string>

// The item's TypeNum, 0 when it cannot be read.
LONG GetItemTypeNum(IItemObj* item);
// BaseTypeNum 2 (collection) or 20 (workspace).
BOOL IsCollectionOrWorkspace(IItemObj* item);
// The server's modification and creation dates of the item: 0 with the
// date, else the failure.
HRESULT ReadModifiedDate(IItemObj* item, SYSTEMTIME* time);
HRESULT ReadCreatedDate(IItemObj* item, SYSTEMTIME* time);
// The user's short date, a blank and the time without seconds; 0 on failure.
int FormatDateTime(const SYSTEMTIME& time, std::u16string& text);

// The item's server map: E_FAIL when it has none.
HRESULT GetItemServer(IItemObj* item, IServer** server);
