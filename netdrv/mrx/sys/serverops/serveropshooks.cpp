// The record the later layers fill at driver entry.
#include "serveropshooks.h"

PlvServerOpServices PlvServerOpHooks;

VOID ServerOpHooks_PostForPath(PRX_CONTEXT RxContext, PCUNICODE_STRING Path, PCUNICODE_STRING Name, ULONG Kind,
                               ULONG Value)
{
    if (PlvServerOpHooks.ActivityPostForPath != NULL)
        PlvServerOpHooks.ActivityPostForPath(RxContext, Path, Name, Kind, Value);
}

VOID ServerOpHooks_PostForOpen(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Name, ULONG Kind,
                               ULONG Value, ULONG Options, ULONG Filter)
{
    if (PlvServerOpHooks.ActivityPostForOpen != NULL)
        PlvServerOpHooks.ActivityPostForOpen(RxContext, Folder, Name, Kind, Value, Options, Filter);
}

VOID ServerOpHooks_PostForQuery(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Pattern, ULONG Kind,
                                NTSTATUS Status)
{
    if (PlvServerOpHooks.ActivityPostForQuery != NULL)
        PlvServerOpHooks.ActivityPostForQuery(RxContext, Folder, Pattern, Kind, Status);
}

VOID ServerOpHooks_PostForServerQuery(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING Handle,
                                      PCUNICODE_STRING Path, PCUNICODE_STRING Prefix, ULONG Kind, ULONG Value,
                                      ULONGLONG Value3, ULONGLONG Option)
{
    if (PlvServerOpHooks.ActivityPostForServerQuery != NULL)
        PlvServerOpHooks.ActivityPostForServerQuery(State, Session, Handle, Path, Prefix, Kind, Value, Value3, Option);
}
