#include "serveropshooks.h"

PlvServerOpsServices PlvServerOpsHooks;

VOID ServerOpsHooks_PostForPath(PRX_CONTEXT RxContext, PCUNICODE_STRING Path, PCUNICODE_STRING Name, ULONG Kind,
                                ULONG Value)
{
    if (PlvServerOpsHooks.PostForPath != NULL)
        PlvServerOpsHooks.PostForPath(RxContext, Path, Name, Kind, Value);
}

VOID ServerOpsHooks_PostForOpen(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Name, ULONG Kind,
                                ULONG Value, ULONG Options, ULONG Filter)
{
    if (PlvServerOpsHooks.PostForOpen != NULL)
        PlvServerOpsHooks.PostForOpen(RxContext, Folder, Name, Kind, Value, Options, Filter);
}

VOID ServerOpsHooks_PostForQuery(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Pattern, ULONG Kind,
                                 NTSTATUS Status)
{
    if (PlvServerOpsHooks.PostForQuery != NULL)
        PlvServerOpsHooks.PostForQuery(RxContext, Folder, Pattern, Kind, Status);
}

VOID ServerOpsHooks_PostForServerQuery(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING Handle,
                                       PCUNICODE_STRING Path, PCUNICODE_STRING Prefix, ULONG Kind, ULONG Value,
                                       ULONGLONG Value3, ULONGLONG Option)
{
    if (PlvServerOpsHooks.PostForServerQuery != NULL)
        PlvServerOpsHooks.PostForServerQuery(State, Session, Handle, Path, Prefix, Kind, Value, Value3, Option);
}
