// The file-activity events of the lower layers. Those of the server
// operations become a change notice for the request's server map, of kind
// PLV_K2U_EVENT_ACTIVITY with the event's own kind and value as its first
// two values (the open's events carry their code as the kind); the others
// keep their kind and carry the object's number and type as their third
// value. Every notice feeds the activity history too.
#include "plvk2u.h"

#include "direntry.h"
#include "mapsession.h"
#include "objhandle.h"
#include "openfile.h"
#include "pathutil.h"
#include "pool.h"
#include "serveropshooks.h"

namespace {

// Turns file events into change notices for user mode. Each function finds the server map, gathers
// up to three texts and four values, and ends in K2uRequest_ChangeNotification, directly or
// through PlvActivity_PostForHandle or PlvActivity_PostForUser, which add the object key. Variants
// differ in what they start from: a request, a SRV_OPEN, an open's extension or a directory entry.
// Other code reaches them through PlvServerOpHooks, which K2uActivity_SetHooks fills. Most texts
// are views into memory owned by the FCB, FOBX or caller, and only converted or joined names are
// allocated and freed here.
const PlvServerMap* MapOf(PRX_CONTEXT RxContext)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    return Session != NULL ? Session->ServerMap : NULL;
}

// The request's remaining path, empty without an FCB.
UNICODE_STRING RequestPath(PRX_CONTEXT RxContext)
{
    UNICODE_STRING Path = {};
    // Only the descriptor is copied. The characters stay with the request's file object, so the
    // result must not be freed or kept beyond the request.
    if (RxContext != NULL && RxContext->pFcb != NULL)
        Path = *RxContext_GetRemainingName(RxContext);
    return Path;
}

VOID PlvActivity_PostForPath(PRX_CONTEXT RxContext, PCUNICODE_STRING Path, PCUNICODE_STRING Name, ULONG Kind,
                             ULONG Value)
{
    UNICODE_STRING FileName = {};
    // Without a name the last part of the request's own path is used. FileName is declared outside
    // this block because Name points to it until the call below.
    if (Name == NULL) {
        UNICODE_STRING Own = RequestPath(RxContext);
        UniStr_GetFileName(&Own, &FileName);
        Name = &FileName;
    }
    K2uRequest_ChangeNotification(PlvDevice, MapOf(RxContext), NULL, Name, Path, PLV_K2U_EVENT_ACTIVITY, Kind, Value,
                                  0, 0);
}

VOID PlvActivity_PostForOpen(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Name, ULONG Kind,
                             ULONG Value, ULONG Options, ULONG Filter)
{
    // The folder is the first text, the name the second and the request's own path the third.
    // Options and Filter fill the two 64-bit values.
    UNICODE_STRING Path = RequestPath(RxContext);
    K2uRequest_ChangeNotification(PlvDevice, MapOf(RxContext), Folder, Name, &Path, PLV_K2U_EVENT_ACTIVITY, Kind, Value,
                                  Options, Filter);
}

VOID PlvActivity_PostForQuery(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Pattern, ULONG Kind,
                              NTSTATUS Status)
{
    UNICODE_STRING Path = RequestPath(RxContext);
    // The status travels as its raw 32 bits, so a failure code arrives as a large unsigned number,
    // not a negative one.
    K2uRequest_ChangeNotification(PlvDevice, MapOf(RxContext), Folder, Pattern, &Path, PLV_K2U_EVENT_ACTIVITY, Kind,
                                  (ULONG)Status, 0, 0);
}

VOID PlvActivity_PostForServerQuery(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING Handle,
                                    PCUNICODE_STRING Path, PCUNICODE_STRING Prefix, ULONG Kind, ULONG Value,
                                    ULONGLONG Value3, ULONGLONG Option)
{
    // State and session come from the caller because no request is at hand here. The texts are
    // passed on in another order than the parameters: handle, prefix, path.
    K2uRequest_ChangeNotification(State, Session != NULL ? Session->ServerMap : NULL, Handle, Prefix, Path,
                                  PLV_K2U_EVENT_ACTIVITY, Kind, Value, Value3, Option);
}


// Kinds whose first value is replaced by the check-in outcome code.
constexpr ULONG CheckinOutcomeKinds = 0x30000;
constexpr ULONG CheckinOutcomeValue = 13;

// Number | type << 32 of the object; 0 without a handle.
ULONGLONG HandleKey(PCWSTR Handle)
{
    PlvHandleNumber Number;
    HandleType_Lookup(Handle, &Number);
    // The type is widened before the shift so that it lands in the upper half: number 0x12 with
    // type 3 gives 0x300000012.
    return Number.ObjectNumber | (ULONGLONG)Number.TypeNumber << 32;
}

// A missing SRV_OPEN gives no session, and the posting functions then pass a null map.
PlvMapSession* SessionOf(PMRX_SRV_OPEN SrvOpen) { return SrvOpen != NULL ? VNetRoot_GetMapSession(SrvOpen->pVNetRoot) : NULL; }

PCWSTR HandleOf(PMRX_SRV_OPEN SrvOpen)
{
    PlvFcbExtension* Extension = SrvOpen != NULL ? Fcb_GetExtension(SrvOpen->pFcb) : NULL;
    // The text belongs to the FCB extension and is not copied. NULL is a normal result;
    // RtlInitUnicodeString turns it into an empty string.
    return Extension != NULL ? Extension->ObjectHandle : NULL;
}

// A request the open routines may post for: one with its SRV_OPEN and the
// FOBX's extension.
BOOLEAN HasOpen(PRX_CONTEXT RxContext)
{
    // The functions that read the FOBX's name and extension call this first and do not repeat the
    // null checks.
    return RxContext != NULL && RxContext->pRelevantSrvOpen != NULL && RxContext_GetFobxExtension(RxContext) != NULL;
}

UNICODE_STRING ParentPathOf(PRX_CONTEXT RxContext)
{
    UNICODE_STRING Parent = {};
    // The parent is a view into the FOBX's name. This reads pFobx without a test, so HasOpen must
    // have succeeded before.
    UniStr_GetParentPath(Fobx_GetRemainingName(RxContext->pFobx), &Parent);
    return Parent;
}

NTSTATUS PlvActivity_PostForUser(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Handle, PCUNICODE_STRING Name,
                                 PCUNICODE_STRING Path, PCUNICODE_STRING Text, ULONG Kind)
{
    // Here the kind is passed as it is, not wrapped in PLV_K2U_EVENT_ACTIVITY. Both 32-bit values
    // are 0, and the object key is the third value.
    return K2uRequest_ChangeNotification(State, Session != NULL ? Session->ServerMap : NULL, Text, Name, Path, Kind, 0,
                                         0, HandleKey(Handle), 0);
}

// The open's file: its handle text, its name (UTF-8 in the open) and the
// request's parent path, with the code as the event's kind.
void PlvActivity_PostForServerMap(PRX_CONTEXT RxContext, PlvMapSession* Session, PlvFobxExtension* Open, ULONG Code)
{
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, Open->ObjectHandle);
    UString Name{};
    // The name needs a buffer of its own because it is converted from UTF-8. If that fails the
    // notice is dropped, and the caller is not told, since the function returns nothing.
    if (!UString_AssignUtf8(&Name, Open->NameUtf8, -1))
        return;
    UNICODE_STRING Request = RequestPath(RxContext), Path = {};
    UniStr_GetParentPath(&Request, &Path);
    PlvActivity_PostForUser(PlvDevice, Session, Open->ObjectHandle, &Name, &Path, &Handle, Code);
    // The converted name is freed only after the post, which still reads it.
    AString_Free(&Name);
}

NTSTATUS PlvActivity_PostForHandle(PlvDeviceState* State, PlvMapSession* Session, PCWSTR Handle, PCUNICODE_STRING Name,
                                   PCUNICODE_STRING Path, PCUNICODE_STRING Text, ULONG Kind, ULONG Value1, ULONG Value2,
                                   ULONGLONG Value4)
{
    // One matching bit is enough: kind 0x20000 meets the mask 0x30000 and its first value becomes
    // 13, while kind 0x40000 keeps the caller's value. This also applies to callers that arrive
    // through the FCB and check-in variants.
    if ((Kind & CheckinOutcomeKinds) != 0)
        Value1 = CheckinOutcomeValue;
    return K2uRequest_ChangeNotification(State, Session != NULL ? Session->ServerMap : NULL, Text, Name, Path, Kind,
                                         Value1, Value2, HandleKey(Handle), Value4);
}

// The counted handle is looked up in a terminated copy.
NTSTATUS PlvActivity_PostForCheckin(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING Handle,
                                    PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text, ULONG Kind,
                                    ULONG Value1, ULONG Value2, ULONGLONG Value4)
{
    // HandleKey takes a plain pointer and so needs a terminator, which a counted string need not
    // have. The copy serves only the lookup; the text shown in the notice is passed separately.
    UString Wide{};
    if (!UString_AssignUniStr(&Wide, Handle))
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS Status =
        PlvActivity_PostForHandle(State, Session, Wide.Buffer, Name, Path, Text, Kind, Value1, Value2, Value4);
    AString_Free(&Wide);
    return Status;
}

NTSTATUS PlvActivity_PostForFcbHandle(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text,
                                      ULONG Kind, ULONG Value1, ULONG Value2, ULONGLONG Value4)
{
    UNICODE_STRING Own = {};
    // Without a text the open's own handle stands in, or an empty string if it has none. Own sits
    // outside the block because Text points to it during the call.
    if (Text == NULL) {
        RtlInitUnicodeString(&Own, HandleOf(SrvOpen));
        Text = &Own;
    }
    // The session and the object key both come from SrvOpen, even when the caller supplies a
    // different text.
    return PlvActivity_PostForHandle(PlvDevice, SessionOf(SrvOpen), HandleOf(SrvOpen), Name, Path, Text, Kind, Value1,
                                     Value2, Value4);
}

NTSTATUS PlvActivity_PostForFcb(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PCUNICODE_STRING Path, PCUNICODE_STRING Text,
                                ULONG Kind)
{
    UNICODE_STRING Own = {};
    // The same default as in PlvActivity_PostForFcbHandle, but this way leads to
    // PlvActivity_PostForUser, so the notice carries no values besides the object key.
    if (Text == NULL) {
        RtlInitUnicodeString(&Own, HandleOf(SrvOpen));
        Text = &Own;
    }
    return PlvActivity_PostForUser(PlvDevice, SessionOf(SrvOpen), HandleOf(SrvOpen), Name, Path, Text, Kind);
}

NTSTATUS PlvActivity_PostForFcbName(PMRX_SRV_OPEN SrvOpen, PCWSTR Name, PCWSTR Path, ULONG Kind, ULONG Value1, ULONG Value2,
                                    ULONGLONG Value4)
{
    UNICODE_STRING NameView, PathView;
    // The views only measure the terminated strings; nothing is allocated. The NULL text below
    // makes the callee fill in the open's handle.
    RtlInitUnicodeString(&NameView, Name);
    RtlInitUnicodeString(&PathView, Path);
    return PlvActivity_PostForFcbHandle(SrvOpen, &NameView, &PathView, NULL, Kind, Value1, Value2, Value4);
}

NTSTATUS PlvActivity_PostForFcbPath(PMRX_SRV_OPEN SrvOpen, PCWSTR Name, PCWSTR Path, ULONG Kind)
{
    UNICODE_STRING NameView, PathView;
    RtlInitUnicodeString(&NameView, Name);
    RtlInitUnicodeString(&PathView, Path);
    // The variant for events without values; as above, the NULL text selects the open's handle.
    return PlvActivity_PostForFcb(SrvOpen, &NameView, &PathView, NULL, Kind);
}

NTSTATUS PlvActivity_PostForRxContext(PRX_CONTEXT RxContext, ULONG Kind, ULONG Value1, ULONG Value2, ULONGLONG Value3,
                                      ULONGLONG Value4)
{
    // An incomplete request is refused before anything is allocated.
    if (!HasOpen(RxContext))
        return STATUS_INVALID_PARAMETER;
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, Open->ObjectHandle);
    UString Name{};
    if (!UString_AssignUtf8(&Name, Open->NameUtf8, -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    UNICODE_STRING Path = ParentPathOf(RxContext);
    // The caller supplies all four values. No object key is computed and the check-in replacement
    // does not apply, because this bypasses PlvActivity_PostForHandle.
    NTSTATUS Status = K2uRequest_ChangeNotification(PlvDevice, MapOf(RxContext), &Handle, &Name, &Path, Kind, Value1,
                                                    Value2, Value3, Value4);
    AString_Free(&Name);
    return Status;
}

NTSTATUS PlvActivity_PostForFobxPath(PRX_CONTEXT RxContext, PCUNICODE_STRING Extra, ULONG Kind)
{
    if (!HasOpen(RxContext))
        return STATUS_INVALID_PARAMETER;
    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, Open->ObjectHandle);
    UNICODE_STRING Path = ParentPathOf(RxContext);
    // Extra takes the place of the name. The open's handle is used twice, as the first text and
    // for the object key.
    return PlvActivity_PostForUser(PlvDevice, RxContext_GetMapSession(RxContext), Open->ObjectHandle, Extra, &Path,
                                   &Handle, Kind);
}

NTSTATUS PlvActivity_PostForSrvOpen(PRX_CONTEXT RxContext, PlvFobxExtension* Open, ULONG Kind)
{
    if (RxContext == NULL || RxContext->pRelevantSrvOpen == NULL || Open == NULL)
        return STATUS_INVALID_PARAMETER;
    // The session comes from the SRV_OPEN, while name and handle come from the Open passed in.
    // Success only says that the arguments were usable, because the call reports no result.
    PlvActivity_PostForServerMap(RxContext, SessionOf(RxContext->pRelevantSrvOpen), Open, Kind);
    return STATUS_SUCCESS;
}

NTSTATUS PlvActivity_PostForDelete(PRX_CONTEXT RxContext, ULONG Kind, ULONG Value1, ULONG Value2)
{
    if (!HasOpen(RxContext))
        return STATUS_INVALID_PARAMETER;
    // Name and parent path are two views into the same remaining name, so neither is freed.
    PUNICODE_STRING Remaining = Fobx_GetRemainingName(RxContext->pFobx);
    UNICODE_STRING Name = {}, Path = {};
    UniStr_GetFileName(Remaining, &Name);
    UniStr_GetParentPath(Remaining, &Path);
    // The open's flags become the fourth value. The extension can be read without a test because
    // HasOpen has already found it.
    return PlvActivity_PostForFcbHandle(RxContext->pRelevantSrvOpen, &Name, &Path, NULL, Kind, Value1, Value2,
                                        RxContext_GetFobxExtension(RxContext)->OpenFlags);
}

// The name is written as old name, "::", new name.
NTSTATUS PlvActivity_PostForRename(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING OldName, PCUNICODE_STRING NewName,
                                   PCUNICODE_STRING Path, ULONG Kind)
{
    if (SrvOpen == NULL)
        return STATUS_INVALID_PARAMETER;
    UString Name{};
    // The status starts as the failure and is replaced only once the whole name is built, so a
    // failed step at any point reports lack of memory.
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    // The steps stop at the first failure. Renaming a.txt to b.txt posts the name a.txt::b.txt;
    // the 2 is the number of characters added.
    if (UString_AssignUniStr(&Name, OldName) && UString_Append(&Name, u"::", 2) &&
        UString_AppendUniStr(&Name, NewName))
        Status = PlvActivity_PostForFcb(SrvOpen, &Name, Path, NULL, Kind);
    // This also releases a name that was only partly built.
    AString_Free(&Name);
    return Status;
}

NTSTATUS PlvActivity_PostForEntry(PMRX_SRV_OPEN SrvOpen, const PlvDirEntry* Entry, PCUNICODE_STRING Path, ULONG Kind)
{
    if (SrvOpen == NULL || Entry == NULL)
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING Name, Handle;
    // Name and handle are views into the entry's text area, so the entry must stay unchanged until
    // the post returns. The cast only drops const for the parameter type.
    PackedString_GetUniStr(&Name, &Entry->LongName, (PVOID)PlvDirEntry_TextArea(Entry));
    PackedString_GetUniStr(&Handle, &Entry->ObjectHandle, (PVOID)PlvDirEntry_TextArea(Entry));
    // The handle text is the entry's, but the object key is still computed from the handle of
    // SrvOpen.
    return PlvActivity_PostForFcb(SrvOpen, &Name, Path, &Handle, Kind);
}

}  // namespace

// Fills the hook table with the functions above, which have internal linkage and so can be called
// from other sources only through these pointers. The stores are plain and take no lock, so this
// belongs before the server operations start posting. Running it again writes the same values.
void K2uActivity_SetHooks()
{
    PlvServerOpHooks.ActivityPostForServerMap = PlvActivity_PostForServerMap;
    PlvServerOpHooks.ActivityPostForPath = PlvActivity_PostForPath;
    PlvServerOpHooks.ActivityPostForOpen = PlvActivity_PostForOpen;
    PlvServerOpHooks.ActivityPostForQuery = PlvActivity_PostForQuery;
    PlvServerOpHooks.ActivityPostForServerQuery = PlvActivity_PostForServerQuery;
    PlvServerOpHooks.ActivityPostForRxContext = PlvActivity_PostForRxContext;
    PlvServerOpHooks.ActivityPostForFobxPath = PlvActivity_PostForFobxPath;
    PlvServerOpHooks.ActivityPostForSrvOpen = PlvActivity_PostForSrvOpen;
    PlvServerOpHooks.ActivityPostForRename = PlvActivity_PostForRename;
    PlvServerOpHooks.ActivityPostForEntry = PlvActivity_PostForEntry;
    PlvServerOpHooks.ActivityPostForHandle = PlvActivity_PostForHandle;
    PlvServerOpHooks.ActivityPostForCheckin = PlvActivity_PostForCheckin;
    PlvServerOpHooks.ActivityPostForDelete = PlvActivity_PostForDelete;
    PlvServerOpHooks.ActivityPostForFcbHandle = PlvActivity_PostForFcbHandle;
    PlvServerOpHooks.ActivityPostForFcbName = PlvActivity_PostForFcbName;
    PlvServerOpHooks.ActivityPostForFcbPath = PlvActivity_PostForFcbPath;
    PlvServerOpHooks.ActivityPostForFcb = PlvActivity_PostForFcb;
    PlvServerOpHooks.ActivityPostForUser = PlvActivity_PostForUser;
}
