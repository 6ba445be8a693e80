// The item's persist record.
#pragma once

#include "items/itemobj.h"

// Reads one persist record into the item from the stream's start or its
// position; sameProcess when the transfer table vouched for the stream
// (only then are AutoDelete and a content stream by reference taken).
HRESULT LoadFromStream(CItemObj* item, IStream* stream, bool fromStart, bool sameProcess);

// No record, or one without handle, local file and display name.
bool IsEmptyItem(CItemObj* item);
