// QUERYOFFLINE: what server object and state stand behind a path of an
// offline copy. The question runs on a private request of its own: a
// session on a copy of the caller's server map, of the offline-files kind,
// that keeps no HTTP connection once it is done. A caller asks for the
// user he may act for only.
#include "ctlinput.h"

#include "entryrecord.h"
#include "localpaths.h"
#include "mapsession.h"
#include "netroot.h"
#include "openfile.h"
#include "pathresolve.h"
#include "pool.h"
#include "servermap.h"
#include "settings.h"
#include "textutil.h"

namespace {

constexpr WCHAR NetRootPrefix[] = u"\\PLV@";
constexpr WCHAR NetRootShare[] = u"\\Home";
constexpr ULONG NetRootNameChars =
    ARRAYSIZE(NetRootPrefix) - 1 + PLV_OFFLINE_MAP_NAME_CHARS - 1 + ARRAYSIZE(NetRootShare) - 1;

// The private request in one pool block.
struct OfflineRequest {
    RX_CONTEXT Rx;
    FCB Fcb;
    FOBX Fobx;
    SRV_OPEN SrvOpen;
    V_NET_ROOT VNetRoot;
    NET_ROOT NetRoot;
    PlvMapSession Session;
    PlvFcbExtension FcbExt;
    PlvFobxExtension FobxExt;
    UNICODE_STRING NetRootName;
    WCHAR NetRootText[NetRootNameChars + 1];
    BOOLEAN SessionReady;  // the session holds the map copy and is set up
    PlvMapSelector Selector;
    WCHAR SelectorTail[PLV_OFFLINE_MAP_NAME_CHARS];  // the selector's name runs on here
};

// A fixed field whose text ends inside it.
BOOLEAN FieldText(const WCHAR* Field, ULONG Chars, PUNICODE_STRING Text)
{
    *Text = UniStr_SlotView(Field, Chars);
    return Text->Length < Chars * sizeof(WCHAR);
}

// The request's texts, each ending inside its field and the path inside
// the input; the folder the path is relative to must be a handle (or empty:
// the drive root).
NTSTATUS ReadRequest(const PlvIoctlCall* C, const PlvOfflineQueryRequest* In, PUNICODE_STRING MapName,
                     PUNICODE_STRING Folder, PUNICODE_STRING Path)
{
    UNICODE_STRING Object, Preferred;
    if (!FieldText(In->MapName, PLV_OFFLINE_MAP_NAME_CHARS, MapName) || MapName->Length == 0 ||
        !FieldText(In->ObjectHandle, PLV_OFFLINE_HANDLE_CHARS, &Object) ||
        !FieldText(In->FolderHandle, PLV_OFFLINE_HANDLE_CHARS, &Preferred) ||
        !FieldText(In->Path, (C->InLength - offsetof(PlvOfflineQueryRequest, Path)) / sizeof(WCHAR), Path))
        return STATUS_INVALID_PARAMETER;
    *Folder = Preferred.Length != 0 ? Preferred : Object;
    if (Folder->Length != 0 && !PlvLocalStore_IsSafeHandle(Folder))
        return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
}

// The request, session and extensions around a pool copy of Map; the
// caller releases it with FreeRequest.
NTSTATUS BuildRequest(OfflineRequest* R, const PlvServerMap* Map, PCUNICODE_STRING Folder, PCUNICODE_STRING Path)
{
    auto* Copy = static_cast<PlvServerMap*>(Pool_Duplicate(Map, sizeof *Map, PLV_TAG_MISC));
    if (Copy == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    MapSession_InitStandalone(&R->Session, Copy);
    R->SessionReady = TRUE;
    R->Session.NetRootKind = PlvNetRoot_OfflineFiles;
    R->Session.Flags |= PLV_MAP_SESSION_NEVER_SAVE_CONNECTIONS;

    UNICODE_STRING Name = UniStr_SlotView(Map->ServerName, ARRAYSIZE(Map->ServerName));
    R->NetRootName.Buffer = R->NetRootText;
    R->NetRootName.MaximumLength = sizeof R->NetRootText;
    RtlAppendUnicodeToString(&R->NetRootName, NetRootPrefix);
    RtlAppendUnicodeStringToString(&R->NetRootName, &Name);
    RtlAppendUnicodeToString(&R->NetRootName, NetRootShare);

    R->NetRoot.pNetRootName = &R->NetRootName;
    R->VNetRoot.pNetRoot = &R->NetRoot;
    R->VNetRoot.Context = &R->Session;
    R->FcbExt.NodeTypeCode = PLV_NTC_FCB_EXTENSION;
    R->FcbExt.NodeByteSize = sizeof R->FcbExt;
    RtlCopyMemory(R->FcbExt.ParentHandle, Folder->Buffer, Folder->Length);
    R->FobxExt.NodeTypeCode = PLV_NTC_FOBX_EXTENSION;
    R->FobxExt.NodeByteSize = sizeof R->FobxExt;
    R->FobxExt.PathDepth = 0;
    R->Fcb.pNetRoot = &R->NetRoot;
    R->Fcb.Context = &R->FcbExt;
    R->SrvOpen.pFcb = &R->Fcb;
    R->SrvOpen.pVNetRoot = &R->VNetRoot;
    R->Fobx.pSrvOpen = &R->SrvOpen;
    R->Fobx.Context = &R->FobxExt;
    R->Rx.MajorFunction = IRP_MJ_DEVICE_CONTROL;
    R->Rx.pFcb = &R->Fcb;
    R->Rx.pRelevantSrvOpen = &R->SrvOpen;
    R->Rx.pFobx = &R->Fobx;
    AString Utf8;
    AString_Init(&Utf8);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (AString_AssignUniStrUtf8(&Utf8, Path)) {
        // A name the open's record cannot hold is refused rather than cut.
        Status = STATUS_INVALID_PARAMETER;
        if (Utf8.Length < sizeof R->FobxExt.NameUtf8) {
            RtlCopyMemory(R->FobxExt.NameUtf8, Utf8.Buffer, Utf8.Length);
            Status = STATUS_SUCCESS;
        }
    }
    AString_Free(&Utf8);
    return Status;
}

void FreeRequest(OfflineRequest* R)
{
    if (R == NULL)
        return;
    if (R->SessionReady)
        MapSession_Free(&R->Session, TRUE);
    RtlZeroMemory(R, sizeof *R);
    Pool_Free(R);
}

BOOLEAN ConnectionBroken(const OfflineRequest* R)
{
    return R->Session.ServerMap != NULL && (R->Session.ServerMap->StateFlags & SERVERMAP_STATE_LOGIN_FAILED) != 0;
}

LONGLONG TimeOf(const TIME_FIELDS& Fields)
{
    TIME_FIELDS Copy = Fields;
    LARGE_INTEGER Time;
    return RtlTimeFieldsToTime(&Copy, &Time) ? Time.QuadPart : 0;
}

// The reply; STATUS_NAME_TOO_LONG (nothing written) for a handle its field
// cannot hold.
NTSTATUS WriteReply(PlvIoctlCall* C, const PlvDirEntry* Entry, BOOLEAN Broken)
{
    PlvOfflineQueryReply Reply;
    RtlZeroMemory(&Reply, sizeof Reply);
    Reply.Size = sizeof Reply;
    if (Entry == NULL) {
        Reply.Flags = PLV_OFFLINE_NOT_FOUND | (Broken ? 0 : PLV_OFFLINE_CONNECTION_STATE);
    } else {
        UNICODE_STRING Handle = PlvDirEntry_Text(Entry, Entry->ObjectHandle);
        if (Handle.Length >= sizeof Reply.ObjectHandle)
            return STATUS_NAME_TOO_LONG;
        Reply.Flags = PLV_OFFLINE_FOUND | (Entry->LockOwnerId != 0 ? PLV_OFFLINE_LOCKED : 0) |
                      (Broken ? PLV_OFFLINE_CONNECTION_STATE : 0);
        Reply.CreationTime = TimeOf(Entry->CreationTime);
        Reply.LastWriteTime = TimeOf(Entry->LastWriteTime);
        Reply.EndOfFile = Entry->EndOfFile;
        Reply.OwnerId = Entry->OwnerId;
        Reply.LockOwnerId = Entry->LockOwnerId;
        RtlCopyMemory(Reply.ObjectHandle, Handle.Buffer, Handle.Length);
    }
    RtlCopyMemory(C->Out, &Reply, sizeof Reply);
    C->Information = sizeof Reply;
    return STATUS_SUCCESS;
}

BOOLEAN IsMiss(NTSTATUS Status) { return Status == STATUS_OBJECT_NAME_NOT_FOUND || Status == STATUS_NO_SUCH_FILE; }

}  // namespace

NTSTATUS PlvIoctlQueryOffline(PlvIoctlCall* C)
{
    // The input is read before the reply, which shares its buffer, is
    // written; the table lets no input shorter than the record through.
    auto* In = static_cast<PlvOfflineQueryRequest*>(Pool_Duplicate(C->In, C->InLength, PLV_TAG_MISC));
    auto* R = static_cast<OfflineRequest*>(Pool_Alloc(sizeof(OfflineRequest), PLV_TAG_MISC));
    PlvDirEntry* Entry = NULL;
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    UNICODE_STRING MapName, Folder, Path;
    PlvServerMap Map;
    if (In == NULL || R == NULL)
        goto Exit;
    RtlZeroMemory(R, sizeof *R);
    RtlZeroMemory(&Map, sizeof Map);
    Status = STATUS_ACCESS_DENIED;
    if (!PlvCaller_MayActFor(C->State, C->Caller, &In->SysuserId))
        goto Exit;
    Status = ReadRequest(C, In, &MapName, &Folder, &Path);
    if (!NT_SUCCESS(Status))
        goto Exit;
    R->Selector.SysuserId = In->SysuserId;
    R->Selector.LookupFlags = MAPSELECT_SERVER_NAME;
    RtlCopyMemory(R->Selector.Name, MapName.Buffer, MapName.Length);
    Status = STATUS_INVALID_PARAMETER;
    if (ServerMap_FindIndex(C->State, &R->Selector, &Map) < 0)
        goto Exit;
    Status = BuildRequest(R, &Map, &Folder, &Path);
    RtlZeroMemory(&Map, sizeof Map);
    if (!NT_SUCCESS(Status))
        goto Exit;
    {
        WCHAR Start[PLV_OFFLINE_HANDLE_CHARS];
        RtlZeroMemory(Start, sizeof Start);
        RtlCopyMemory(Start, Folder.Buffer, Folder.Length);
        Status = PlvResolvePath(&R->Rx, Start, &Path, FALSE, PlvDirectoryCacheLevel != 0, 0, NULL, &Entry);
        if (IsMiss(Status) && !ConnectionBroken(R))
            Status = PlvResolvePath(&R->Rx, Start, &Path, TRUE, FALSE, 0, NULL, &Entry);
    }
    if (NT_SUCCESS(Status))
        Status = WriteReply(C, Entry, ConnectionBroken(R));
    else if (IsMiss(Status))
        Status = WriteReply(C, NULL, ConnectionBroken(R));
Exit:
    Pool_Free(Entry);
    FreeRequest(R);
    if (In != NULL) {
        RtlZeroMemory(In, C->InLength);
        Pool_Free(In);
    }
    return Status;
}
