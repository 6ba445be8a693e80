// The list core the folder, file and visibility maps share: records of the
// map layout in a device-state list, in insertion order, a node the list
// link and a byte copy of the record, keyed by (MapHandle, ObjectHandle)
// compared exactly. Every access holds PlvGlobalLock. Each list brings its
// own record check; the kinds are the folder maps' only.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"

struct PlvDeviceState;
struct PlvServerMap;

struct PlvMapList {
    PLIST_ENTRY Head;
    BOOLEAN HasKinds;
    ULONG UnknownAttributes;  // of a map the server does not answer for
    // STATUS_SUCCESS for a record of InputLength bytes the list takes (to
    // add, else to remove).
    NTSTATUS (*Check)(const PlvMapRecord* Record, ULONG InputLength, BOOLEAN Adding);
};

// The operations of the lists' headers, on one list.
NTSTATUS PlvMapList_Add(PlvDeviceState* State, const PlvMapList& List, const PlvMapRecord* Record, ULONG InputLength,
                        PULONG Reply);
NTSTATUS PlvMapList_Remove(PlvDeviceState* State, const PlvMapList& List, const PlvMapRecord* Record,
                           ULONG InputLength, PULONG Reply);
NTSTATUS PlvMapList_RemoveAll(PlvDeviceState* State, const PlvMapList& List, const PlvServerMap* Map);
ULONG PlvMapList_Count(PlvDeviceState* State, const PlvMapList& List, const PlvServerMap* Map, ULONG KindMask);
NTSTATUS PlvMapList_Enumerate(PlvDeviceState* State, const PlvMapList& List, const PlvServerMap* Map,
                              PCUNICODE_STRING Name, BOOLEAN ByName, ULONG KindMask, ULONG Index, PVOID Output,
                              ULONG OutputLength, PULONG Size);
// The first record of Map (of a kind in the mask) whose ObjectHandle is Name
// exactly (ByHandle), else whose DisplayName is Name as file names compare;
// a pool copy in Copy unless Copy is NULL. STATUS_OBJECT_NAME_NOT_FOUND
// leaves Copy as it was.
NTSTATUS PlvMapList_Find(PlvDeviceState* State, const PlvMapList& List, const PlvServerMap* Map,
                         PCUNICODE_STRING Name, BOOLEAN ByHandle, ULONG KindMask, PlvMapRecord** Copy);
void PlvMapList_Clear(PlvDeviceState* State, const PlvMapList& List);
