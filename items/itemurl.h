// The item's address on the server's web interface.
#pragma once

#include "items/itemobj.h"

// The content part of an address: a text type's subtype, another type
// whole (slashes as backslashes when asked); S_FALSE and "" for
// content elements.
HRESULT GetContentURL(BSTR* text, CItemObj* item, bool backslashes);
