// Objects saved through IPersistStream into global memory and loaded back
// from a part of a stream, as item records travel between threads and
// processes.
#pragma once

#include "com/com.h"

// The object's saved form (flags passed as Save's clear-dirty argument) in
// a new global block that becomes the caller's, with its size.
HRESULT LvSaveObjectToHGlobal(IUnknown* object, DWORD flags, HGLOBAL* block, ULONG* size);
// Exactly n bytes of the stream, from its position, loaded into the object:
// E_FAIL when the stream holds fewer.
HRESULT LvLoadObjectFromStream(IStream* stream, ULONG n, IUnknown* object);
