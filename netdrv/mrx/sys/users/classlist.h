// Custom object classes per server: which of a server's classes behave as
// documents, collections or workspaces. Kept in PlvDeviceState::ClassEntries
// under PlvGlobalLock and keyed by the server key "host:port/path" (compared
// case-insensitively); class names are compared case-sensitively.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

struct AString;
struct UString;
struct PlvDeviceState;
struct PlvServerMap;

// Base types that select a server's list.
constexpr ULONG CLASSLIST_BASE_DOCUMENT = 3;
constexpr ULONG CLASSLIST_BASE_COLLECTION = 2;
constexpr ULONG CLASSLIST_BASE_WORKSPACE = 20;

// One server's entry: the server key, then the document, collection and
// workspace class lists, each NUL-terminated; offsets count from Texts.
struct PlvClassEntry {
    LIST_ENTRY Link;
    USHORT RecordSize;
    USHORT DocumentOffset;
    USHORT CollectionOffset;
    USHORT WorkspaceOffset;
    USHORT EndOffset;
    CHAR Texts[1];
};

// Stores a server's three comma lists (NULL is an empty list).
NTSTATUS ClassList_Add(PlvDeviceState* State, PCSTR ServerKey, PCSTR Documents, PCSTR Collections, PCSTR Workspaces);
// 0 when the server has an entry; Copy (optional) receives a pool copy of it.
NTSTATUS ClassList_Find(PlvDeviceState* State, PCSTR ServerKey, PlvClassEntry** Copy);
// An owned copy of the comma list of the base type.
NTSTATUS ClassList_Get(PlvDeviceState* State, PCSTR ServerKey, ULONG BaseType, AString* Text);
NTSTATUS ClassList_Contains(PlvDeviceState* State, PCSTR ServerKey, ULONG BaseType, PCSTR ClassName);
// The first class of the list whose position-weighted byte sum is Number.
NTSTATUS ClassList_FindByHash(PlvDeviceState* State, PCSTR ServerKey, ULONG BaseType, ULONG Number, UString* ClassName);
NTSTATUS PlvObjectClassList_AddClassEntry(PlvDeviceState* State, PCSTR ServerKey, ULONG BaseType, PCSTR ClassName);
// NULL or an empty class empties the base type's list.
NTSTATUS PlvObjectClassList_RemoveClassEntry(PlvDeviceState* State, PCSTR ServerKey, ULONG BaseType, PCSTR ClassName);
// Adds each name of a comma list, stopping at the first failure.
NTSTATUS ClassList_AddList(PlvDeviceState* State, PCSTR ServerKey, ULONG BaseType, PCSTR List);
// Copies the list with its NUL into Buffer; Length receives the list length
// plus one, also when the buffer is too small (STATUS_BUFFER_TOO_SMALL).
NTSTATUS ClassList_GetIoctl(PlvDeviceState* State, PCSTR ServerKey, ULONG BaseType, PVOID Buffer, ULONG BufferSize,
                            PULONG Length);
void ClassList_FreeAll(PlvDeviceState* State);
// The server key "host:port/path" of a server URL, into Key (empty on
// entry); STATUS_INSUFFICIENT_RESOURCES when the URL does not parse.
NTSTATUS ClassList_ServerKey(PCWSTR Url, AString* Key);
// The same for the map's ServerAddress.
NTSTATUS ClassList_ServerKeyOfMap(const PlvServerMap* Map, AString* Key);
// Adds the class part of the handle (before its last "-") to the base
// type's list of the server of the request's map session; 0 when the
// handle has no class part.
NTSTATUS ClassList_AddFromItem(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG BaseType, PCWSTR Handle);
