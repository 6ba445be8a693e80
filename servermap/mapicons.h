// The icon of a server map or of a mapped collection, chosen from its item
// type and state words and loaded from the library's resources.
#pragma once

#include "win32/win32.h"

// The icon index: 0 to 9 closed, 10 to 19 open. flags holds the map's
// State word in its high half and its Data word in its low half.
int ServerMapIcon_Index(SHORT itemType, DWORD flags, BOOL openForm);
// The resource ids of the large and the small icon of an index.
WORD ServerMapIcon_LargeId(int index);
WORD ServerMapIcon_SmallId(int index);
// The large and small icon of a map (copies the caller destroys; NULL where
// one cannot be loaded), from the satellite, else from the module; the index.
int ServerMapIcon_Load(SHORT itemType, DWORD flags, BOOL openForm, HICON* largeIcon, HICON* smallIcon);
