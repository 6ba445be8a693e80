// The paths from an object up to the root of its repository, as the server
// lists them under "paths_to_root": one "path_to_root" per path, an "lvref"
// per folder with its display name and position, the parent first.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "astring.h"
#include "buffers.h"
#include "packedstring.h"

// One element of a path: a pool block of TotalLength bytes, the texts
// (UTF-8, each with a NUL) in the area behind the head.
struct PlvObjectRef {
    ULONG TotalLength;  // PLV_OBJECT_REF_HEAD + both texts' lengths
    USHORT Position;    // 0xFFFF when the server gives none
    USHORT Orphan;      // 0 or 1
    PackedString DisplayName;
    PackedString Handle;
};
// The head, the two terminators and room to spare.
constexpr ULONG PLV_OBJECT_REF_HEAD = 22;
inline PCHAR PlvObjectRef_Texts(PlvObjectRef* Ref) { return reinterpret_cast<PCHAR>(Ref + 1); }
// Paths read at most.
constexpr ULONG PLV_PATHS_TO_ROOT_MAX = 16;

// Appends an element; STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvLvref_AddToList(PtrVector* List, PCANSI_STRING DisplayName, PCANSI_STRING Handle, USHORT Position,
                            USHORT Orphan);
// The "lvref" elements of one path [Start, End) into a new list, root first.
// STATUS_NO_SUCH_FILE when First (optional) is not the handle of the path's
// first element; STATUS_OBJECT_NAME_NOT_FOUND for a path without elements
// or whose first element has no handle (a later one without stops the path there).
NTSTATUS PlvLvref_Parse(PCSTR Start, PCSTR End, PCANSI_STRING First, PtrVector** List);
// The first of at most 16 "path_to_root" elements of [Start, End) that
// PlvLvref_Parse accepts; STATUS_NO_SUCH_FILE when it skipped every one,
// STATUS_OBJECT_NAME_NOT_FOUND when there is none.
NTSTATUS PlvPathToRoot_Parse(PCSTR Start, PCSTR End, PCANSI_STRING First, PtrVector** List);
// "\name" per element, each name a valid file name ('^' for the invalid
// characters). STATUS_INVALID_PARAMETER without a list.
NTSTATUS PlvPathToRoot_Join(PtrVector* List, UString* Path);

// The path of the object (the first path beginning at First when given),
// root first, the object itself last.
NTSTATUS PlvNetQueryPathsToRoot(PRX_CONTEXT RxContext, PCWSTR Handle, PCWSTR First, PtrVector** List);
NTSTATUS PlvNetGetPathToRoot(PRX_CONTEXT RxContext, PCWSTR Handle, PCWSTR First, UString* Path);
