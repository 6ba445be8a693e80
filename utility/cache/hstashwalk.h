// The hierarchy cache's walks: entries of an open cache file turned into
// item objects of the item library (one item, a container with its
// children, the path down to a collection, a subtree) and item objects
// stored into entries, with the marking, detaching and sweeping that keep
// items filed in several collections right. They run within one controller
// call on its HStashFile; a failure is returned and nothing is committed.
#pragma once

#include "utility/cache/hstashfile.h"
#include "utility/cache/itemcalls.h"

struct HStashItemKey;

// The key a caller's record names (the record normalised already); FALSE
// when the item is not cached.
BOOL HStashWalk_RecordKey(const HStashItemKey& record, DWORD* key);
// (parent type, or 2 for 0) | parent handle << 8 of an entry.
DWORD HStashWalk_ParentKey(const HStashEntry& entry);

HRESULT HStashWalk_LoadEntryInto(HStashFile& file, IItemObj* item, LONG index);
HRESULT HStashWalk_LoadItem(HStashFile& file, const HStashItemKey& record, IDispatch** out);
HRESULT HStashWalk_LoadContainer(HStashFile& file, const HStashItemKey& record, IDispatch** out);
HRESULT HStashWalk_LoadPath(HStashFile& file, const HStashItemKey& record, IDispatch** out);
HRESULT HStashWalk_ListChildren(HStashFile& file, const HStashItemKey& record, IDispatch** out);
HRESULT HStashWalk_ListSubtree(HStashFile& file, const HStashItemKey& record, IDispatch** out);

// S_FALSE when the item is not cached (a handle of 2^24 or more).
HRESULT HStashWalk_StoreItem(HStashFile& file, IItemObj* item, BOOL complete);
// Skipped counts the listed items that are not cached.
HRESULT HStashWalk_StoreEnumeration(HStashFile& file, IEnumObj* items, const HStashItemKey& record, DWORD putFlags,
                                    LONG* skipped);
// 1 when every child of a container item has an entry, else 0; or an error.
HRESULT HStashWalk_ChildrenComplete(HStashFile& file, IItemObj* item);
HRESULT HStashWalk_UpdateCompleteFlags(HStashFile& file, IEnumObj* items);

HRESULT HStashWalk_InvalidateOne(HStashFile& file, const HStashItemKey& record, DWORD mode);
HRESULT HStashWalk_Invalidate(HStashFile& file, const HStashItemKey& record, BOOL clearMarked);
HRESULT HStashWalk_SweepUnlisted(HStashFile& file, const HStashItemKey* record);
void HStashWalk_ClearOrMarkAll(HStashFile& file, BOOL clear);
