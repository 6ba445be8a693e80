// Item id lists: the names shell folders give their items, item ids back to
// back, each leading with its 16-bit size, ended by a size of 0. The data
// object and the shell both take them.
#pragma once

#include "com/com.h"

typedef struct _SHITEMID {
    USHORT cb;
    BYTE abID[1];
} SHITEMID;
typedef struct _ITEMIDLIST {
    SHITEMID mkid;
} ITEMIDLIST;
typedef const ITEMIDLIST* PCUITEMID_CHILD;
