// The file-activity events of the server operations: each becomes a change
// notice for the request's server map, of kind PLV_K2U_EVENT_ACTIVITY with
// the event's own kind and value as its first two values (the open's events
// carry their code as the kind); it feeds the activity history too.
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

// The open's file: its handle text, its name (UTF-8 in the open) and the
// request's path, with the code as the event's kind.
void PostForServerMap(PRX_CONTEXT RxContext, PlvMapSession* Session, PlvFobxExtension* Open, ULONG Code)
{
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, Open->ObjectHandle);
    UString Name{};
    UString_AssignUtf8(&Name, Open->NameUtf8, -1);
    UNICODE_STRING NameView = {Name.Length, Name.MaximumLength, Name.Buffer};
    UNICODE_STRING Path = RequestPath(RxContext);
    K2uRequest_ChangeNotification(PlvDevice, Session != NULL ? Session->ServerMap : NULL, &Handle, &NameView, &Path,
                                  Code, 0, 0, 0, 0);
    AString_Free(&Name);
}

}  // namespace

void K2uActivity_SetHooks()
{
    PlvServerOpHooks.ActivityPostForServerMap = PostForServerMap;
    PlvServerOpHooks.ActivityPostForPath = PostForPath;
    PlvServerOpHooks.ActivityPostForOpen = PostForOpen;
    PlvServerOpHooks.ActivityPostForQuery = PostForQuery;
    PlvServerOpHooks.ActivityPostForServerQuery = PostForServerQuery;
}
