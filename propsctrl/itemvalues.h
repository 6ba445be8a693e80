// Moving values between the rows and item objects: standard and
// class-specific properties by their property id through the item's own
// members, multi-valued custom properties through its property list.
#pragma once

#include "com/com.h"

#include "itemcat.h"

// The property ids read or written here (the item library's property bits).
enum CorePropertyId : ULONG {
    PropIdDisplayName = 0x2,
    PropIdSummary = 0x4,
    PropIdDescription = 0x8,
    PropIdKeywords = 0x10,
    PropIdHandle = 0x20,
    PropIdEntityOwner = 0x40,
    PropIdCreationDate = 0x80,
    PropIdLastModified = 0x100,
    PropIdModifiedBy = 0x200,
    PropIdParents = 0x400,
    PropIdSubscriptions = 0x4000,
    PropIdChildren = 0x8000,
    PropIdExpirationDate = 0x40000,
    PropIdYear = 0x30000002,
    PropIdMonth = 0x30000004,
    PropIdDay = 0x30000008,
    PropIdStart = 0x30000010,
    PropIdEnd = 0x30000020,
    PropIdLogo = 0x40000002,
    PropIdBackgroundImage = 0x40000004,
    PropIdSortOrder = 0x40000008,
    PropIdMemberLength = 0x40000010,
    PropIdDocument = 0x80000002,
    PropIdContentType = 0x80000004,
    PropIdAuthor = 0x80000008,
    PropIdMaxVersions = 0x80000010,
    PropIdContentLength = 0x80000040,
    PropIdAbstract = 0x80000080,
    PropIdLockDiscovery = 0x80000800,
};

// The value of the property into out (given the property's VARIANT type, left
// empty of it when the item call fails); dates the item gives in local time
// are given in UTC. E_FAIL, out untouched, for an id it does not read.
HRESULT ReadCoreValue(IItemObj* item, VARIANT* out, ULONG propertyId);

// Writes the value into the item: 1 when written, or for an id whose value
// is not written back; 0, the item untouched, for an id that is not
// writable, a value of another type than the property's, or an object that
// cannot be made. Dates are taken in UTC, as the read gives them, so a date
// written and read again is the same.
int WriteCoreValue(IItemObj* item, const VARIANT& value, ULONG propertyId);

// The values of the item's custom property of that name (case-insensitive)
// as a VT_ARRAY|VT_VARIANT, lower bound 0: S_OK; E_INVALIDARG when the item
// has no such property, or the failure of the item's calls.
HRESULT ReadMultiValuedCustomProp(IItemObj* item, const WCHAR* name, VARIANT* out);

// Replaces the values of the item's custom property of that name with the
// array's elements, in order. A property the item does not have is not made.
void WriteMultiValuedCustomProp(IItemObj* item, const WCHAR* name, const VARIANT& values);
