// What the compound contents give their parts: the local file and the
// referrer.
#pragma once

#include "items/itemobj.h"

// The element takes the path's last component as its file, and as its
// referrer the element of the list whose relative path is the path's
// inner folder, else the owner.
void SetReferrerByPath(const std::u16string& path, CItemObj* element, CEnumObj* list, CItemObj* owner);

// The target without a local file takes the item's, its relative file
// name and MIME type.
void InheritLocalFile(CItemObj* from, CItemObj* to);
