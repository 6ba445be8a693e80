// The record the later layers fill at driver entry.
#include "serveropshooks.h"

// Carries the file-activity events of the server operations to later layers through one global
// table of routine pointers, so this layer calls them without knowing who implements them. Each
// wrapper tests its own slot and, when it is set, passes its arguments on unchanged and in the
// same order. The table has static storage and so starts zeroed: a call made before driver entry
// has filled a slot finds NULL and does nothing. Slots are read without a lock, once for the test
// and again for the call, so a filled slot must not be cleared while requests can run.
PlvServerOpServices PlvServerOpHooks;

// The slot has no result, so the caller cannot learn whether an event went out.
VOID ServerOpHooks_PostForPath(PRX_CONTEXT RxContext, PCUNICODE_STRING Path, PCUNICODE_STRING Name, ULONG Kind,
                               ULONG Value)
{
    if (PlvServerOpHooks.ActivityPostForPath != NULL)
        PlvServerOpHooks.ActivityPostForPath(RxContext, Path, Name, Kind, Value);
}

// The last four arguments are all ULONG: a swapped pair still compiles, so their order must follow
// the slot's.
VOID ServerOpHooks_PostForOpen(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Name, ULONG Kind,
                               ULONG Value, ULONG Options, ULONG Filter)
{
    if (PlvServerOpHooks.ActivityPostForOpen != NULL)
        PlvServerOpHooks.ActivityPostForOpen(RxContext, Folder, Name, Kind, Value, Options, Filter);
}

// Status is payload, the listing's failure to be shown; the caller keeps its own copy as its
// result.
VOID ServerOpHooks_PostForQuery(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Pattern, ULONG Kind,
                                NTSTATUS Status)
{
    if (PlvServerOpHooks.ActivityPostForQuery != NULL)
        PlvServerOpHooks.ActivityPostForQuery(RxContext, Folder, Pattern, Kind, Status);
}

// Value3 and Option are both 64-bit and adjacent, so check their order at each call.
VOID ServerOpHooks_PostForServerQuery(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING Handle,
                                      PCUNICODE_STRING Path, PCUNICODE_STRING Prefix, ULONG Kind, ULONG Value,
                                      ULONGLONG Value3, ULONGLONG Option)
{
    if (PlvServerOpHooks.ActivityPostForServerQuery != NULL)
        PlvServerOpHooks.ActivityPostForServerQuery(State, Session, Handle, Path, Prefix, Kind, Value, Value3, Option);
}

// Success does not prove that an event was posted. The slot is tested before the request is looked
// at, so a request without a SRV_OPEN gives STATUS_SUCCESS here while the slot is empty and
// STATUS_INVALID_PARAMETER once it is filled.
NTSTATUS ServerOpHooks_PostForRxContext(PRX_CONTEXT RxContext, ULONG Kind, ULONG Value1, ULONG Value2,
                                        ULONGLONG Value3, ULONGLONG Value4)
{
    if (PlvServerOpHooks.ActivityPostForRxContext == NULL)
        return STATUS_SUCCESS;
    return PlvServerOpHooks.ActivityPostForRxContext(RxContext, Kind, Value1, Value2, Value3, Value4);
}

NTSTATUS ServerOpHooks_PostForFobxPath(PRX_CONTEXT RxContext, PCUNICODE_STRING Extra, ULONG Kind)
{
    if (PlvServerOpHooks.ActivityPostForFobxPath == NULL)
        return STATUS_SUCCESS;
    return PlvServerOpHooks.ActivityPostForFobxPath(RxContext, Extra, Kind);
}

NTSTATUS ServerOpHooks_PostForSrvOpen(PRX_CONTEXT RxContext, PlvFobxExtension* Open, ULONG Kind)
{
    if (PlvServerOpHooks.ActivityPostForSrvOpen == NULL)
        return STATUS_SUCCESS;
    return PlvServerOpHooks.ActivityPostForSrvOpen(RxContext, Open, Kind);
}

// Both names have the same type. Passing "b" before "a" for a rename of a to b would compile and
// show "b::a".
NTSTATUS ServerOpHooks_PostForRename(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING OldName, PCUNICODE_STRING NewName,
                                     PCUNICODE_STRING Path, ULONG Kind)
{
    if (PlvServerOpHooks.ActivityPostForRename == NULL)
        return STATUS_SUCCESS;
    return PlvServerOpHooks.ActivityPostForRename(SrvOpen, OldName, NewName, Path, Kind);
}

// Only the pointer to Entry is handed on, so the entry must stay valid until the call returns.
NTSTATUS ServerOpHooks_PostForEntry(PMRX_SRV_OPEN SrvOpen, const PlvDirEntry* Entry, PCUNICODE_STRING Path,
                                    ULONG Kind)
{
    if (PlvServerOpHooks.ActivityPostForEntry == NULL)
        return STATUS_SUCCESS;
    return PlvServerOpHooks.ActivityPostForEntry(SrvOpen, Entry, Path, Kind);
}

// There is no Value3 parameter because the slot builds that value from Handle: number 5 and type 2
// give 0x200000005. Handle must end in a NUL, as it carries no length.
NTSTATUS ServerOpHooks_PostForHandle(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Handle,
                                     PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text, ULONG Kind,
                                     ULONG Value1, ULONG Value2, ULONGLONG Value4)
{
    if (PlvServerOpHooks.ActivityPostForHandle == NULL)
        return STATUS_SUCCESS;
    return PlvServerOpHooks.ActivityPostForHandle(State, Session, Handle, Name, Path, Text, Kind, Value1, Value2,
                                                  Value4);
}

// Takes a counted handle, so a UNICODE_STRING without a terminator can be given here but not to
// ServerOpHooks_PostForHandle.
NTSTATUS ServerOpHooks_PostForCheckin(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING Handle,
                                      PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text, ULONG Kind,
                                      ULONG Value1, ULONG Value2, ULONGLONG Value4)
{
    if (PlvServerOpHooks.ActivityPostForCheckin == NULL)
        return STATUS_SUCCESS;
    return PlvServerOpHooks.ActivityPostForCheckin(State, Session, Handle, Name, Path, Text, Kind, Value1, Value2,
                                                   Value4);
}

// Value4 is absent because the slot fills it with the open's flags.
NTSTATUS ServerOpHooks_PostForDelete(PRX_CONTEXT RxContext, ULONG Kind, ULONG Value1, ULONG Value2)
{
    if (PlvServerOpHooks.ActivityPostForDelete == NULL)
        return STATUS_SUCCESS;
    return PlvServerOpHooks.ActivityPostForDelete(RxContext, Kind, Value1, Value2);
}

// Text may be NULL; it is passed on as NULL and the slot then chooses the FCB's handle text.
NTSTATUS ServerOpHooks_PostForFcbHandle(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PCUNICODE_STRING Path,
                                        PCUNICODE_STRING Text, ULONG Kind, ULONG Value1, ULONG Value2,
                                        ULONGLONG Value4)
{
    if (PlvServerOpHooks.ActivityPostForFcbHandle == NULL)
        return STATUS_SUCCESS;
    return PlvServerOpHooks.ActivityPostForFcbHandle(SrvOpen, Name, Path, Text, Kind, Value1, Value2, Value4);
}

// Name and Path are NUL-terminated here, unlike the counted strings of
// ServerOpHooks_PostForFcbHandle.
NTSTATUS ServerOpHooks_PostForFcbName(PMRX_SRV_OPEN SrvOpen, PCWSTR Name, PCWSTR Path, ULONG Kind, ULONG Value1, ULONG Value2,
                                      ULONGLONG Value4)
{
    if (PlvServerOpHooks.ActivityPostForFcbName == NULL)
        return STATUS_SUCCESS;
    return PlvServerOpHooks.ActivityPostForFcbName(SrvOpen, Name, Path, Kind, Value1, Value2, Value4);
}

NTSTATUS ServerOpHooks_PostForFcbPath(PMRX_SRV_OPEN SrvOpen, PCWSTR Name, PCWSTR Path, ULONG Kind)
{
    if (PlvServerOpHooks.ActivityPostForFcbPath == NULL)
        return STATUS_SUCCESS;
    return PlvServerOpHooks.ActivityPostForFcbPath(SrvOpen, Name, Path, Kind);
}

NTSTATUS ServerOpHooks_PostForFcb(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text,
                                  ULONG Kind)
{
    if (PlvServerOpHooks.ActivityPostForFcb == NULL)
        return STATUS_SUCCESS;
    return PlvServerOpHooks.ActivityPostForFcb(SrvOpen, Name, Path, Text, Kind);
}

NTSTATUS ServerOpHooks_PostForUser(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Handle,
                                   PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text, ULONG Kind)
{
    if (PlvServerOpHooks.ActivityPostForUser == NULL)
        return STATUS_SUCCESS;
    return PlvServerOpHooks.ActivityPostForUser(State, Session, Handle, Name, Path, Text, Kind);
}
