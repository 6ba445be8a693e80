// A map's custom property collections as their users reach them: one
// collection loaded, and a property of it found or added.
#pragma once

#include "lvservermap.h"

// The map's collection of the id, loaded (a failed load leaves it empty):
// S_OK, else E_FAIL.
HRESULT MapCustomProps_Open(IServer* server, const WCHAR* id, IPropCollection** out);
// The property of the id, found or added: S_OK, S_FALSE when it can be
// neither, E_OUTOFMEMORY.
HRESULT MapCustomProps_FindOrAdd(IPropCollection* collection, const WCHAR* id, ICustomProp** out);
// The property's value becomes the text (VT_BSTR).
HRESULT MapCustomProps_PutText(ICustomProp* prop, const WCHAR* text);
