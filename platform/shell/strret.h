// Display names that shell folders hand back: a STRRET holds the text as an
// allocated wide string, as ANSI text inside the item id, or as ANSI text
// inside itself; StrRetToStrW makes every form a wide copy of the task
// allocator's.
#pragma once

#include "com/com.h"
#include "ole/idlist.h"

#define STRRET_WSTR 0x0000
#define STRRET_OFFSET 0x0001
#define STRRET_CSTR 0x0002

typedef struct _STRRET {
    UINT uType;
    union {
        LPWSTR pOleStr;
        UINT uOffset;
        char cStr[260];
    };
} STRRET;

// The text in a new CoTaskMemAlloc block; a STRRET_WSTR hands its own block
// over (and keeps none). E_INVALIDARG for a missing argument, an offset
// form without item id or an unknown type; E_OUTOFMEMORY.
HRESULT StrRetToStrW(STRRET* pstr, PCUITEMID_CHILD pidl, LPWSTR* ppsz);
