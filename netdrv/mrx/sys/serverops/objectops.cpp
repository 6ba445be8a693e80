#include "objectops.h"

#include "autodefer.h"
#include "changeops.h"
#include "entryrecord.h"
#include "eventlog.h"
#include "fshelp.h"
#include "logname.h"
#include "netquery.h"
#include "openrules.h"
#include "pathutil.h"
#include "pool.h"
#include "propfind.h"
#include "propparse.h"
#include "querystep.h"
#include "reloginwrap.h"
#include "serveropshooks.h"
#include "sessionstate.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"

namespace {

// The activity kind of a refused rename.
constexpr ULONG ActivityRenameRefused = 17;

// A pool operation of Kind on Handle for the request; NULL when it cannot be had.
PlvServerOp* NewOp(PRX_CONTEXT RxContext, ULONG Kind, PCWSTR Handle)
{
    auto* Op = static_cast<PlvServerOp*>(Pool_Alloc(sizeof(PlvServerOp), PLV_TAG_MISC));
    if (Op != NULL && !PlvServerOp_InitForContext(Kind, Op, RxContext, Handle)) {
        PlvServerOp_Free(Op);
        Pool_Free(Op);
        return NULL;
    }
    return Op;
}

// The network status from the result, then the operation and its property list freed.
void EndOp(PRX_CONTEXT RxContext, PlvServerOp* Op)
{
    PlvServerOp_UpdateNetworkStatusForContext(&Op->Result, RxContext);
    PtrVector_FreeItemsWith(&Op->PropertyList, NameValue_DeleteItem);
    PlvServerOp_FreeStrings(&Op->Result);
    PlvServerOp_Free(Op);
    Pool_Free(Op);
}

BOOLEAN UsageEventsOn()
{
    return (PlvEventLogOptions & EVENTLOG_SYSTEM_LOG) != 0 && (PlvTroubleshootOptions & 0xFF) != 0;
}

// The usage event of an operation: a size (0 but for uploads), the open's
// flags, kind and writer, the request's file object, and the text.
template <typename... Args>
void UsageEvent(PCWSTR Routine, NTSTATUS Status, ULONG Size, PRX_CONTEXT RxContext, const PlvFobxExtension* Open,
                PCSTR Format, Args... Values)
{
    if (!UsageEventsOn())
        return;
    ULONG FileObject = (ULONG)(ULONG_PTR)(RxContext != NULL ? RxContext->pRelevantFileObject : NULL);
    PLVSYSLOGPRINTF(Routine, Status, Size, Open != NULL ? Open->OpenFlags & 0xFF : 0, Open != NULL ? Open->OpenKind : 0,
                    Open != NULL ? (ULONG)Open->ProcessId : 0, FileObject, Format, Values...);
}

// One property record, CDATA when the value needs it.
NTSTATUS AddProperty(PlvServerOp* Op, PCSTR Name, PCSTR Value)
{
    NameValue* Property = NameValue_New();
    if (Property == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!AString_Assign(&Property->Name, Name, -1) || !AString_Assign(&Property->Value, Value, -1) ||
        PtrVector_Add(&Op->PropertyList, Property, NULL) != S_OK) {
        NameValue_Delete(Property);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (Str_HasInvalidPropChars(Value))
        Property->Flags |= PLV_PROPERTY_CDATA;
    return STATUS_SUCCESS;
}

// The open's name holds a character the server's name has where a file
// name cannot: '^', or a back-quote.
BOOLEAN NameWasMadeValid(const PlvFobxExtension* Open)
{
    for (PCSTR C = Open->NameUtf8; *C != 0; C++)
        if (*C == '^' || *C == '`')
            return TRUE;
    return FALSE;
}

// The server object's last-write time and read-only state on the work file.
// The open's handle is asked for the current attributes and then closed, so
// the path can be changed; the open takes what was set, keeping its lock bit.
NTSTATUS ApplyToWorkFile(PlvFobxExtension* Open, const PlvDirEntry* Entry)
{
    if (Open->WorkFileHandle == NULL || Open->WorkFileHandle == PLV_NO_WORK_FILE)
        return STATUS_INVALID_HANDLE;
    FILE_BASIC_INFORMATION Current{};
    IO_STATUS_BLOCK Iosb;
    NTSTATUS Status =
        ZwQueryInformationFile(Open->WorkFileHandle, &Iosb, &Current, sizeof Current, FileBasicInformation);
    ZwClose(Open->WorkFileHandle);
    Open->WorkFileHandle = NULL;
    Open->WorkFileInvalid = 1;
    if (!NT_SUCCESS(Status))
        return Status;
    FILE_BASIC_INFORMATION Basic{};
    TIME_FIELDS Fields = Entry->LastWriteTime;
    if (!RtlTimeFieldsToTime(&Fields, &Basic.LastWriteTime))
        return STATUS_INVALID_NETWORK_RESPONSE;
    ULONG Attributes = Current.FileAttributes & ~FILE_ATTRIBUTE_ARCHIVE;
    if ((Entry->Attributes & FILE_ATTRIBUTE_READONLY) != 0)
        Attributes = (Attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
    // Zero would leave the attributes as they are, the archive bit included.
    Basic.FileAttributes = Attributes != 0 ? Attributes : FILE_ATTRIBUTE_NORMAL;
    Status = Filesys_SetBasicInfo(Open->WorkFilePath, &Basic);
    if (Status == STATUS_SUCCESS) {
        Open->BasicInfo.LastWriteTime = Basic.LastWriteTime;
        Open->BasicInfo.FileAttributes =
            Basic.FileAttributes | (Open->BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED);
    }
    return Status;
}

}  // namespace

NTSTATUS PlvNetMoveLVObject(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PlvFcbExtension* Fcb,
                            PCUNICODE_STRING Destination, PCUNICODE_STRING Path)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetMoveLVObject Start: %S; SourceHandle=%S, DestinationHandle=%wZ; Path='%wZ'",
                  Fcb->ObjectHandle, Fcb->ParentHandle, Destination, Path);
    if (Fcb->ObjectHandle[0] == 0)
        return STATUS_INVALID_HANDLE;
    PlvServerOp* Op = NewOp(RxContext, PLVOP_MOVE, Fcb->ObjectHandle);
    AString Source{}, Target{};
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (Op != NULL && AString_AssignWide(&Source, Fcb->ParentHandle, -1) && AString_AssignUniStr(&Target, Destination)) {
        PlvServerOp_SetSourceHandle(Op, Source.Buffer);
        Op->NamePattern = Target.Buffer;
        Status = PlvHttp_MOVE(RxContext, Op);
    }
    if (Op != NULL)
        EndOp(RxContext, Op);
    AString_Free(&Source);
    AString_Free(&Target);
    UsageEvent(u"LVMove", Status, 0, RxContext, Open, "%S->%wZ; %S", Fcb->ParentHandle, Destination, Fcb->ObjectHandle);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetMoveLVObject Stop: Status=%s (%X)", Log_NtStatusName(Status), Status);
    return Status;
}

NTSTATUS PlvNetSetProp(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCWSTR Handle, PCSTR Name, PCSTR Value)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetSetProp Start: %S; %s='%s'", Handle, Name, Value);
    PlvServerOp* Op = NewOp(RxContext, PLVOP_SETPROPS, Handle);
    NTSTATUS Status = Op != NULL ? AddProperty(Op, Name, Value) : STATUS_INSUFFICIENT_RESOURCES;
    if (Status == STATUS_SUCCESS)
        Status = PlvHttp_PROPPATCH(RxContext, Op);
    if (Op != NULL)
        EndOp(RxContext, Op);
    UsageEvent(u"LVSetProp", Status, 0, RxContext, Open, "%S; PROP=%s", Handle, Name);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetSetProp Stop: Status=%s (%X)", Log_NtStatusName(Status), Status);
    return Status;
}

NTSTATUS PlvNetRenameLVObject(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCWSTR Handle,
                              PFILE_RENAME_INFORMATION Rename)
{
    UNICODE_STRING Given = {(USHORT)Rename->FileNameLength, (USHORT)Rename->FileNameLength, Rename->FileName};
    UNICODE_STRING Title;
    if (!UniStr_GetFileName(&Given, &Title) || Title.Length == 0)
        return STATUS_INVALID_PARAMETER;
    PlvLog_Printf(TRACE_TRANSPORT, 2,
                  "PlvNetRenameLVObject Start: Handle=%S, NewTitle='%wZ' (RootDirectory=%p, ReplaceIfExists=%d)", Handle,
                  &Title, Rename->RootDirectory, Rename->ReplaceIfExists);
    if (NameWasMadeValid(Open)) {
        AString ServerName{};
        NTSTATUS Status = PlvNetRename_QueryTarget(RxContext, Handle, &ServerName);
        if (Status == STATUS_SUCCESS && Str_Compare(ServerName.Buffer, Open->NameUtf8, TRUE) != 0) {
            PlvLog_Printf(TRACE_TRANSPORT, 1, "Rename disallowed due to incompatible LV object name on server: %s",
                          ServerName.Buffer);
            Status = STATUS_ACCESS_DENIED;
        }
        AString_Free(&ServerName);
        if (Status != STATUS_SUCCESS) {
            UNICODE_STRING HandleView;
            RtlInitUnicodeString(&HandleView, Handle);
            ServerOpHooks_PostForPath(RxContext, &HandleView, NULL, ActivityRenameRefused, (ULONG)Status);
            return Status;
        }
    }
    PlvServerOp* Op = NewOp(RxContext, PLVOP_RENAME, Handle);
    AString Utf8{};
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (Op != NULL && AString_AssignUniStrUtf8(&Utf8, &Title)) {
        Status = AddProperty(Op, "displayname", Utf8.Buffer);
        if (Status == STATUS_SUCCESS) {
            // A display name always goes as CDATA.
            static_cast<NameValue*>(Op->PropertyList.Items[0])->Flags |= PLV_PROPERTY_CDATA;
            Status = PlvHttp_PROPPATCH(RxContext, Op);
        }
        if (Status == STATUS_SUCCESS) {
            RtlZeroMemory(Open->NameUtf8, sizeof Open->NameUtf8);
            ULONG Bytes = Utf8.Length < PLV_OPEN_NAME_UTF8_BYTES ? Utf8.Length : PLV_OPEN_NAME_UTF8_BYTES - 1;
            RtlCopyMemory(Open->NameUtf8, Utf8.Buffer, Bytes);
        }
    }
    if (Op != NULL)
        EndOp(RxContext, Op);
    AString_Free(&Utf8);
    UsageEvent(u"LVRename", Status, 0, RxContext, Open, "%S '%wZ'", Handle, &Title);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetRenameLVObject Stop: Status=%s (%X)", Log_NtStatusName(Status), Status);
    return Status;
}

NTSTATUS PlvNetRenameForClose(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCWSTR Handle,
                              PCUNICODE_STRING NewName)
{
    UString Own{};
    UNICODE_STRING Name = {};
    if (NewName != NULL && NewName->Length != 0)
        Name = *NewName;
    else if (UString_AssignUtf8(&Own, Open->NameUtf8, -1))
        Name = {Own.Length, Own.MaximumLength, Own.Buffer};
    ULONG Size = FIELD_OFFSET(FILE_RENAME_INFORMATION, FileName) + Name.Length;
    auto* Rename = static_cast<PFILE_RENAME_INFORMATION>(Pool_Alloc(Size, PLV_TAG_MISC));
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (Rename != NULL) {
        Rename->ReplaceIfExists = TRUE;
        Rename->FileNameLength = Name.Length;
        RtlCopyMemory(Rename->FileName, Name.Buffer, Name.Length);
        Status = PlvNetRenameLVObject(RxContext, Open, Handle, Rename);
        Pool_Free(Rename);
    }
    AString_Free(&Own);
    return Status;
}

NTSTATUS PlvNetDeleteLVObject(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PlvFcbExtension* Fcb, PCWSTR Handle,
                              PCUNICODE_STRING Name)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetDeleteLVObject Start: Parent=%S, Handle=%S, Name='%wZ'", Fcb->ParentHandle,
                  Handle, Name);
    if (Handle == NULL || Handle[0] == 0)
        return STATUS_INVALID_HANDLE;
    PlvServerOp* Op = NewOp(RxContext, PLVOP_DELETE, Handle);
    AString Parent{};
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (Op != NULL && AString_AssignWide(&Parent, Fcb->ParentHandle, -1)) {
        if (Parent.Length != 0)
            PlvServerOp_SetSourceHandle(Op, Parent.Buffer);
        Status = PlvHttp_DELETE(RxContext, Op);
    }
    if (Op != NULL)
        EndOp(RxContext, Op);
    AString_Free(&Parent);
    UsageEvent(u"LVDelete", Status, 0, RxContext, Open, "%S\\%S", Fcb->ParentHandle, Handle);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetDeleteLVObject Stop: Status=%s (%X)", Log_NtStatusName(Status), Status);
    return Status;
}

NTSTATUS PlvNetLockLVObject(PRX_CONTEXT RxContext, PCWSTR Handle, PlvFobxExtension* Open, BOOLEAN Lock)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetLockLVObject Start: Handle=%S, NewLockState=%d", Handle, Lock ? 1 : 0);
    if (Handle == NULL || Handle[0] == 0)
        return STATUS_NO_SUCH_FILE;
    PlvServerOp* Op = NewOp(RxContext, Lock ? PLVOP_LOCK : PLVOP_UNLOCK, Handle);
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (Op != NULL) {
        PlvServerOp_SetNewLockState(Op, Lock);
        Status = PlvHttp_LockForContext(RxContext, Op);
        if (Status == STATUS_SUCCESS && Open != NULL) {
            // The owner the server names is not taken: the lock is the caller's.
            ULONG User = RxContext_GetUserNumber(RxContext);
            Open->LockOwnerId = Lock ? User : 0;
            PlvHttp_ComputeAttributes(RxContext_GetUserFlags(PlvDevice, RxContext), FALSE, Open->OwnerId,
                                      Open->LockOwnerId, User, Open->BasicInfo.FileAttributes,
                                      &Open->BasicInfo.FileAttributes);
        }
        EndOp(RxContext, Op);
    }
    UsageEvent(Lock ? u"LVLock" : u"LVUnlock", Status, 0, RxContext, Open, "%S", Handle);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetLockLVObject Stop: Status=%s (%X)", Log_NtStatusName(Status), Status);
    return Status;
}

NTSTATUS PlvNetResyncWorkFileAttributes(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCWSTR Handle)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetResyncWorkFileAttributes Start: LVHandle=%S, FileHandle=%p, Path=%S",
                  Handle, Open->WorkFileHandle, Open->WorkFilePath);
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PlvServerOp* Op;
    PlvDirEntry* Entry = NULL;
    NTSTATUS Status = PlvQuery_Start(PLVOP_RESYNCPROPS, Session, Handle, 0, 0, &Op);
    if (NT_SUCCESS(Status)) {
        Status = PlvQuery_TakeFirst(Op, PlvHttp_Propfind(RxContext, Op), &Entry);
        PlvQuery_Finish(Op, Status, Session, PlvDevice);
    }
    if (Status == STATUS_SUCCESS)
        Status = ApplyToWorkFile(Open, Entry);
    if (Entry != NULL)
        Pool_Free(Entry);
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetResyncWorkFileAttributes Stop: Status=%s (%X), FileSize=%I64d",
                  Log_NtStatusName(Status), Status, Open->StandardInfo.EndOfFile.QuadPart);
    return Status;
}

NTSTATUS PlvNetUploadLVFileVersion1(PRX_CONTEXT RxContext, PCWSTR Parent, PCWSTR WorkPath, PCUNICODE_STRING Title,
                                    PLONGLONG Size, PlvFobxExtension* Open)
{
    UNICODE_STRING Name = {};
    if (Title != NULL && Title->Length != 0) {
        Name = *Title;
    } else {
        UNICODE_STRING Path;
        RtlInitUnicodeString(&Path, WorkPath);
        UniStr_GetFileName(&Path, &Name);
    }
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetUploadLVFileVersion1: LVParentHandle=%S, WorkFile='%S', Title='%wZ'",
                  Parent, WorkPath, &Name);
    if (RxContext_IsUnsafeApp(RxContext))
        return STATUS_NETWORK_ACCESS_DENIED;
    if (*Size == -1 && !Filesys_QueryFileSize(WorkPath, Size))
        return STATUS_REQUEST_ABORTED;
    AString Utf8{};
    PlvServerOp* Op = NULL;
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (AString_AssignUniStrUtf8(&Utf8, &Name) && (Op = NewOp(RxContext, PLVOP_UPLOADVERSION, Parent)) != NULL)
        Status = STATUS_SUCCESS;
    ULONG Flags = RxContext_GetUserFlags(PlvDevice, RxContext);
    if (Status == STATUS_SUCCESS && (Flags & PLV_USER_CHECKIN_DIALOG) != 0)
        Status = PlvNetUploadLVFileVersion2_CheckAutoDefer(RxContext, &Utf8, Parent, WorkPath, *Size, Open, Op);
    if (Status == STATUS_SUCCESS) {
        Op->SourceText = WorkPath;
        Op->NamePattern = Utf8.Buffer;
        Op->UploadSize = (ULONGLONG)*Size;
        Op->VersionMode = PLV_VERSION_MODE_NEW_OBJECT;
        Status = PlvHttp_UploadFileWithRelogin(RxContext, Op);
    }
    if (Status == STATUS_SUCCESS) {
        // The open now stands for the new document, the caller's own and unlocked.
        ULONG User = RxContext_GetUserNumber(RxContext);
        Open->BasicInfo.CreationTime.QuadPart = Op->ServerDate;
        Open->BasicInfo.LastWriteTime.QuadPart = Op->ServerDate;
        Open->VersionNumber = 1;
        Open->OwnerId = User;
        Open->LockOwnerId = 0;
        PlvHttp_ComputeAttributes(Flags, FALSE, User, 0, User, Open->BasicInfo.FileAttributes & ~FILE_ATTRIBUTE_HIDDEN,
                                  &Open->BasicInfo.FileAttributes);
    }
    if (Op != NULL)
        EndOp(RxContext, Op);
    UsageEvent(u"LVUploadV1", Status, (ULONG)*Size, RxContext, Open, "%S '%wZ'", Parent, &Name);
    AString_Free(&Utf8);
    return Status;
}
