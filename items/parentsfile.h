// The parents of an item kept between operations in a structured-storage
// file of the Cache folder: the enumerator in the stream "Enum1", then per
// item a stream named by its handle text with the item, and one named by
// that text and "_children" with its child list.
#pragma once

#include "items/enumobj.h"

// "<Cache>\<server-map id>_<parent handle>.parents" (the id in upper-case
// hex); the length, 0 when the name does not fit in 260 characters. A
// parent handle that would leave the Cache folder gives no name.
int LvParentsCacheFile(CItemObj* item, WCHAR* buffer);
// Writes the file anew (transacted, exclusive) and commits it; the first
// failure.
HRESULT LvSaveParents(CEnumObj* enumerator, const WCHAR* file);
// A new enumerator (the caller's) with its items and their child lists.
HRESULT LvLoadParents(const WCHAR* file, CEnumObj** enumerator);
// The Win32 error as an HRESULT.
HRESULT LvDeleteParentsFile(const WCHAR* file);
