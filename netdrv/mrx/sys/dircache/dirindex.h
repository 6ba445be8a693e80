// The child index of a cached folder: a hash of (ParentHandles text, upcased
// LongName) and one of (ParentHandles text, upcased ShortName) over the
// folder's children, and one of the ParentHandles text over the children of
// a single parent (those of several parents are kept on one side list), so
// that finding a child by name, or the children of a folder, does not walk
// every entry the folder caches. The list stays the truth: the index only narrows
// the candidates, each of which is compared in full, and among several the
// one nearest the list's head answers, as a walk of the list would.
//
// Every routine that puts a child into a folder's list or takes one out
// keeps the index in step (DirIndex_Add, DirIndex_Remove, DirCache_Replace);
// an entry's links live in its own block and point back to the index that
// holds it, so taking it out needs no folder. A folder whose index could
// not be allocated has none and is walked.
//
// Locking: PlvGlobalLock is held by the caller of every routine here.
#pragma once

#include "nt/nt.h"

struct PlvDirIndex;
struct PlvUserListNode;
struct PlvCachedEntry;
struct PlvDirEntry;

// The links of one cached entry: unlinked (pointing to themselves) and
// without index until DirIndex_Add.
struct PlvDirIndexLinks {
    LIST_ENTRY ByLong;
    LIST_ENTRY ByShort;
    LIST_ENTRY ByParent;  // or on the index's list of entries of several parents
    PlvDirIndex* Index;
    ULONGLONG Order;  // larger is nearer the list's head
};

// A new, empty index for the folder; Folder->Index stays NULL when memory
// is short.
void DirIndex_Create(PlvUserListNode* Folder);
// Frees the folder's index; its children are freed by the caller.
void DirIndex_Free(PlvUserListNode* Folder);
// Sets a new entry's links unlinked.
void DirIndex_InitEntry(PlvCachedEntry* Child);
// Indexes a child just inserted at the head of the folder's list.
void DirIndex_Add(PlvUserListNode* Folder, PlvCachedEntry* Child);
// Takes a child out of its index, if any; call before it leaves the list.
void DirIndex_Remove(PlvCachedEntry* Child);
// New takes Old's place and order in Old's index (the list place is the
// caller's); New may be Old, for an entry rewritten in place.
void DirIndex_ReplaceEntry(PlvCachedEntry* Old, PlvCachedEntry* New);
// The child nearest the list's head whose ParentHandles equals Parent
// exactly (NULL or empty: an empty ParentHandles), that shares a bit with a
// non-zero AttributeMask, and whose LongName equals Name ignoring case or,
// for a name of at most 12 characters, whose ShortName does. NULL when none.
// The folder must have an index.
PlvCachedEntry* DirIndex_FindChild(PlvUserListNode* Folder, PCUNICODE_STRING Parent, PCUNICODE_STRING Name,
                                   ULONG AttributeMask);
// Calls Visit once for each child of Parent by membership
// (PlvDirEntry_HasParent), in no particular order, and returns how many
// there were. Visit must not add, remove or rename entries. The folder must
// have an index.
ULONG DirIndex_VisitChildren(PlvUserListNode* Folder, PCUNICODE_STRING Parent,
                             void (*Visit)(PlvCachedEntry* Child, PVOID Context), PVOID Context);
