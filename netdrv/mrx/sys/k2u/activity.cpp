// The file-activity events of the server operations: each becomes a change
// notice of kind PLV_K2U_EVENT_ACTIVITY for the request's server map, with
// the event's own kind and value as its first two values; it feeds the
// activity history too.
#include "plvk2u.h"

#include "mapsession.h"
#include "openfile.h"
#include "pathutil.h"
#include "serveropshooks.h"

namespace {

const PlvServerMap* MapOf(PRX_CONTEXT RxContext)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    return Session != NULL ? Session->ServerMap : NULL;
}

// The request's remaining path, empty without an FCB.
UNICODE_STRING RequestPath(PRX_CONTEXT RxContext)
{
    UNICODE_STRING Path = {};
    if (RxContext != NULL && RxContext->pFcb != NULL)
        Path = *RxContext_GetRemainingName(RxContext);
    return Path;
}

VOID PostForPath(PRX_CONTEXT RxContext, PCUNICODE_STRING Path, PCUNICODE_STRING Name, ULONG Kind, ULONG Value)
{
    UNICODE_STRING FileName = {};
    if (Name == NULL) {
        UNICODE_STRING Own = RequestPath(RxContext);
        UniStr_GetFileName(&Own, &FileName);
        Name = &FileName;
    }
    K2uRequest_ChangeNotification(PlvDevice, MapOf(RxContext), NULL, Name, Path, PLV_K2U_EVENT_ACTIVITY, Kind, Value,
                                  0, 0);
}

VOID PostForOpen(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Name, ULONG Kind, ULONG Value,
                 ULONG Options, ULONG Filter)
{
    UNICODE_STRING Path = RequestPath(RxContext);
    K2uRequest_ChangeNotification(PlvDevice, MapOf(RxContext), Folder, Name, &Path, PLV_K2U_EVENT_ACTIVITY, Kind, Value,
                                  Options, Filter);
}

VOID PostForQuery(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Pattern, ULONG Kind,
                  NTSTATUS Status)
{
    UNICODE_STRING Path = RequestPath(RxContext);
    K2uRequest_ChangeNotification(PlvDevice, MapOf(RxContext), Folder, Pattern, &Path, PLV_K2U_EVENT_ACTIVITY, Kind,
                                  (ULONG)Status, 0, 0);
}

VOID PostForServerQuery(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING Handle,
                        PCUNICODE_STRING Path, PCUNICODE_STRING Prefix, ULONG Kind, ULONG Value, ULONGLONG Value3,
                        ULONGLONG Option)
{
    K2uRequest_ChangeNotification(State, Session != NULL ? Session->ServerMap : NULL, Handle, Prefix, Path,
                                  PLV_K2U_EVENT_ACTIVITY, Kind, Value, Value3, Option);
}

}  // namespace

void K2uActivity_SetHooks()
{
    PlvServerOpsHooks.PostForPath = PostForPath;
    PlvServerOpsHooks.PostForOpen = PostForOpen;
    PlvServerOpsHooks.PostForQuery = PostForQuery;
    PlvServerOpsHooks.PostForServerQuery = PostForServerQuery;
}
