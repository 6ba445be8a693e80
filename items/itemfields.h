// The item's property operations: typed reads and writes of one property
// of the item's record by property id, and of its header fields. Every
// writer serialises a new record and frees the old one; none edits the
// record in place.
#pragma once

#include "items/itemobj.h"

#include "support/wstring.h"

#include <string>

// Property ids of the accessors.
constexpr DWORD ItemPropTitle = 0x2;                 // displayname
constexpr DWORD ItemPropSummary = 0x4;
constexpr DWORD ItemPropDescription = 0x8;
constexpr DWORD ItemPropKeywords = 0x10;
constexpr DWORD ItemPropHandle = 0x20;               // reference
constexpr DWORD ItemPropOwner = 0x40;                // entityowner, reference
constexpr DWORD ItemPropCreated = 0x80;              // creationdate
constexpr DWORD ItemPropModified = 0x100;            // getlastmodified
constexpr DWORD ItemPropModifiedBy = 0x200;          // reference
constexpr DWORD ItemPropParents = 0x400;             // reference list
constexpr DWORD ItemPropPrivate = 0x2000;
constexpr DWORD ItemPropExpiration = 0x40000;
constexpr DWORD ItemPropIsRecord = 0x80000;
constexpr DWORD ItemPropDeclareReady = 0x100000;
constexpr DWORD ItemPropContentType = 0x80000004;
constexpr DWORD ItemPropAuthor = 0x80000008;
constexpr DWORD ItemPropMaxVersions = 0x80000010;
constexpr DWORD ItemPropContentLength = 0x80000040;
constexpr DWORD ItemPropAbstract = 0x80000080;
constexpr DWORD ItemPropComment = 0x80000100;        // file1_comment
constexpr DWORD ItemPropFilename = 0x80000200;       // lumavault_filename
constexpr DWORD ItemPropHighestVersion = 0x80000400;
constexpr DWORD ItemPropLockedBy = 0x80000800;       // reference
constexpr DWORD ItemPropLogo = 0x40000002;
constexpr DWORD ItemPropBackgroundImage = 0x40000004;
constexpr DWORD ItemPropSortOrder = 0x40000008;
constexpr DWORD ItemPropUrl = 0xA0000002;
constexpr DWORD ItemPropServerReadOnly = 0xE0000002;
constexpr DWORD ItemPropUserName = 0x10000080;
// A user's password lives only in memory: left out of every saved record
// and rendering.
constexpr DWORD ItemPropUserPassword = 0x10000100;

// The object type of user references the accessors create.
constexpr LONG ItemUserType = 14;

// Flags of PutReferenceProps: what is given.
constexpr DWORD ItemRefTypeGiven = 0x1;
constexpr DWORD ItemRefNumberGiven = 0x2;
constexpr DWORD ItemRefNameGiven = 0x4;

// A name as part of an address: UTF-8, every byte but the unreserved
// characters of RFC 3986 percent-encoded.
std::u16string ItemUrl_EncodeName(const WCHAR* name);

// The user display text "%s (User-%d)" of a name and number.
WString ItemUser_DisplayText(const WCHAR* name, LONG number);
// A display text with "(User-": its trimmed name and the number after it;
// false for a plain name.
bool ItemUser_Parse(const WCHAR* text, WString& name, LONG* number);

// Replaces the whole record by a copy of block (the caller's): S_OK with
// status 0; S_FALSE with status 14 when the copy fails, the item then
// being without a record.
HRESULT SetInfoBlock(CItemObj* item, LONG* status, const BYTE* block);

// Reads give 0 when the
// property was found, 1 when not; the item must have a record.
int GetNumberProp(CItemObj* item, DWORD id, LONG* value);

int GetStringProp(CItemObj* item, DWORD id, WString& text);

// The first reference of the reference properties in mask that has a
// value: its number (a stored -1 as 0 with an empty name) and name.
int GetUserProp(CItemObj* item, DWORD mask, LONG* number, WString& name);

// Rewrites the first value of the first reference property the masks
// select (flags: ItemRef*Given); 0, or 1 when there is none.
HRESULT PutReferenceProps(CItemObj* item, const WCHAR* name, LONG number, DWORD coreMask,
                          DWORD classMask, DWORD flags, LONG type);

// Property id with the one reference (type, number, name).
HRESULT PutReferenceProp(CItemObj* item, const WCHAR* name, LONG number, DWORD id, LONG type);

HRESULT PutNumberProp(CItemObj* item, DWORD id, LONG value);

// A NULL text removes the property.
HRESULT PutStringProp(CItemObj* item, const WCHAR* text, DWORD id);

// The OLE date (0: none) as the property's date value, stored as given.
HRESULT PutDateProp(CItemObj* item, DWORD id, DATE date);

HRESULT RemoveProp(CItemObj* item, DWORD id);

// A header field of 2 or 4 bytes; the put writes a new record.
DWORD GetHeader(CItemObj* item, DWORD at, int bytes);

// 0 when the item's custom class (33 to 255) is a container class of its
// server, else 1 (also without a Server object).
int IsCustomClassContainer(CItemObj* item);

HRESULT PutHeader(CItemObj* item, DWORD at, int bytes, DWORD value);

// Documents keep the lock state (-1 locked, 0 not) in the version word.
void SetLockState(CItemObj* item, LONG state);
