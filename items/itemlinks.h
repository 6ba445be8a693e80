// The names a linked file of an HTML document may give.
#pragma once

#include "items/itemobj.h"

// A name a link may give: one path component,
// not "." or "..", without a separator or drive.
bool IsLinkComponent(const WCHAR* name);
