// The calls the directory and object queries and the object operations make
// upward: the file-activity events of the user-mode channel. Its module
// fills every slot at driver entry (PlvDriver_SetHooks); a slot left NULL
// posts nothing (the wrappers below).
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "devstate.h"

struct PlvMapSession;

struct PlvServerOpsServices {
    // Activity event of a request: the path (empty when none) and the name
    // (the request's file name when none), with Kind and Value.
    VOID (*PostForPath)(PRX_CONTEXT RxContext, PCUNICODE_STRING Path, PCUNICODE_STRING Name, ULONG Kind, ULONG Value);
    // Activity event of a child query: the folder, the name and the
    // request's path, with the query's options and entry filter.
    VOID (*PostForOpen)(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Name, ULONG Kind,
                        ULONG Value, ULONG Options, ULONG Filter);
    // Activity event of a failed folder listing: the folder, the pattern
    // and the request's path, with the status.
    VOID (*PostForQuery)(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Pattern, ULONG Kind,
                         NTSTATUS Status);
    // Activity event of a query without a request: the folder handle, the
    // folder path and the prefix text, with Kind, Value and Option.
    VOID (*PostForServerQuery)(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING Handle,
                               PCUNICODE_STRING Path, PCUNICODE_STRING Prefix, ULONG Kind, ULONG Value,
                               ULONGLONG Value3, ULONGLONG Option);
};
extern PlvServerOpsServices PlvServerOpsHooks;

VOID ServerOpsHooks_PostForPath(PRX_CONTEXT RxContext, PCUNICODE_STRING Path, PCUNICODE_STRING Name, ULONG Kind,
                                ULONG Value);
VOID ServerOpsHooks_PostForOpen(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Name, ULONG Kind,
                                ULONG Value, ULONG Options, ULONG Filter);
VOID ServerOpsHooks_PostForQuery(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Pattern, ULONG Kind,
                                 NTSTATUS Status);
VOID ServerOpsHooks_PostForServerQuery(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING Handle,
                                       PCUNICODE_STRING Path, PCUNICODE_STRING Prefix, ULONG Kind, ULONG Value,
                                       ULONGLONG Value3, ULONGLONG Option);
