// The listings of a container's members and what they share.
#pragma once

#include "items/itemobj.h"
#include "lvgateway.h"

// Load flags of an item-list file: the walk that picks its records.
constexpr LONG LvLoadDefault = 0;         // container, parents and direct members
constexpr LONG LvLoadDirectMembers = 14;
constexpr LONG LvLoadAllVersions = 16;
constexpr LONG LvLoadContainerOnly = 32;
constexpr LONG LvLoadAllMembers = 78;

// The item type whose properties the low 28 bits of a property-id mask
// select, by its top four bits: -1 for 0xF, 0 for a selector of none.
LONG LvTypeOfPropIdSelector(DWORD mask);
// Adds a named property to the properties the handler's listings query.
HRESULT LvAddQueriedProperty(IGatewaySettings* settings, const WCHAR* name);
// Removes the container record and its parents' records that begin a
// listing loaded whole. E_UNEXPECTED when the list cannot be reset.
HRESULT LvDropContainerRecords(IEnumObj* list);

// A new list of the item's loaded from an item-list file with the flags.
HRESULT LvLoadListFile(CItemObj* item, const WCHAR* file, LONG flags, IEnumObj** list);
// Updates the item from the container record of an item-list file, and
// gives it the container's parents; the record item when asked for.
HRESULT LvLoadContainerRecord(const WCHAR* file, CItemObj* item, IItemObj** container, LONG* status);

// The server's XML reply in file turned into the item's new child list:
// direct members, or (deep) every member below the item but itself.
// Status -235 for a reply the filter cannot parse (the old list stays).
HRESULT LvLoadListingReply(const WCHAR* file, CItemObj* item, IGatewayHandler* handler, LONG* status);
HRESULT LvLoadDeepListingReply(const WCHAR* file, CItemObj* item, IGatewayHandler* handler, LONG* status);

// The listing back-ends of the base types; each replaces the child list
// only after the server answered, and leaves the gateway status in
// *status. cache: the hierarchy cache is consulted for this item.
HRESULT LoadContainerChildren(CItemObj* item, IGatewayHandler* handler, LONG handleOverride,
                              bool useOverride, bool cache, LONG* status);

HRESULT LoadChildrenList(LONG* status, IGatewayHandler* handler, CItemObj* item, LONG baseType, bool cache);

// The list file of a group's members stays until the thread's next
// group listing.
HRESULT LoadGroupMembers(CItemObj* item, IGatewayHandler* handler, LONG* status);

HRESULT LoadChildrenByQuery(IGatewayHandler* handler, CItemObj* item, LONG* status);

HRESULT LoadChildrenWithDepth(IGatewayHandler* handler, CItemObj* item, LONG* status);

HRESULT LoadSavedQueryResults(IGatewayHandler* handler, CItemObj* item, LONG* status);

// A mail message's parts, read with its properties, become its child list
// (the old one is dropped first); status -202 when no list could be made.
HRESULT LoadAttachedParts(IGatewayHandler* handler, CItemObj* item, LONG* status);

// The client root's children: one Server item per map of the server-map
// store, made by the map itself; the list is rebuilt from the start.
// Status -202 when a map makes no item.
HRESULT LoadServerMaps(CItemObj* item, LONG* status);
