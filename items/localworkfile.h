// The local work file an item gets in the Cache folder before a download
// or a copy.
#pragma once

#include "items/itemobj.h"

// Gives the item a local file in the Cache folder:
// the last part of the content file's path, the item's bare local file
// name, a URL's last part, or its title made a file name with the
// extension of its MIME type; a temporary name when there is none. A
// local file that is a path already is kept. The property write's answer.
HRESULT MakeLocalWorkFile(CItemObj* item, bool fromContentPath);
