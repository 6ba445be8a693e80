/*
 * Carries out changes to server objects (move, property set, rename, delete, lock, upload, folder
 * creation) and downloads a document into an open's work file. Most routines take an operation
 * from NewOp, attach their strings or properties, send it through one PlvHttp_ call and hand it to
 * EndOp, which records the network outcome and frees everything. What a reply implies is written
 * to the open extension between the send and EndOp, because the reply's strings die there. Owner,
 * lock and time fields of the open change only on STATUS_SUCCESS. Uploads close the open's work
 * file handle first, while a download writes through that handle and leaves it open.
 */
#include "objectops.h"

#include "autodefer.h"
#include "changeops.h"
#include "checkinanswer.h"
#include "contentops.h"
#include "defaultprops.h"
#include "entryrecord.h"
#include "eventlog.h"
#include "fshelp.h"
#include "logname.h"
#include "netquery.h"
#include "openrules.h"
#include "openversion.h"
#include "pathutil.h"
#include "pool.h"
#include "propfind.h"
#include "propparse.h"
#include "querystep.h"
#include "reloginwrap.h"
#include "sequploader.h"
#include "serveropshooks.h"
#include "sessionstate.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"

namespace {

// The activity kind of a refused rename.
constexpr ULONG ActivityRenameRefused = 17;
// The reopen of a closed file's work file for its upload: read data and
// attributes, synchronised.
constexpr ACCESS_MASK UploadReopenAccess = SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_READ_DATA;
// The work-file list's mark of a work file being uploaded (PLV_WORK_SET_UPLOADING).
constexpr ULONG WorkFileUploading = 0x4;

// A pool operation of Kind on Handle for the request; NULL when it cannot be had.
PlvServerOp* NewOp(PRX_CONTEXT RxContext, ULONG Kind, PCWSTR Handle)
{
    // A failed init still goes through PlvServerOp_Free before the block is released, so a caller
    // gets either an initialised operation or NULL and has nothing half-built to clean up.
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
    // The network status is taken from Op->Result, so this must come before the result's strings
    // are freed. Callers copy what they need from the reply, such as the new object's handle,
    // before calling here, and free their own strings that the operation points at, such as
    // NamePattern, only afterwards.
    PlvServerOp_UpdateNetworkStatusForContext(&Op->Result, RxContext);
    PtrVector_FreeItemsWith(&Op->PropertyList, NameValue_DeleteItem);
    PlvServerOp_FreeStrings(&Op->Result);
    PlvServerOp_Free(Op);
    Pool_Free(Op);
}

// Two values mean "no work file", NULL and PLV_NO_WORK_FILE, and neither may reach a Zw call.
// WorkFileInvalid is a separate mark that callers test themselves.
BOOLEAN HasWorkFile(const PlvFobxExtension* Open)
{
    return Open->WorkFileHandle != NULL && Open->WorkFileHandle != PLV_NO_WORK_FILE;
}

// Whole clusters of the work file's volume, one more than the end of file fills.
LONGLONG AllocationFor(LONGLONG EndOfFile)
{
    // The division drops the remainder and one cluster is then added: 10000 gives 2 * 4096 + 4096
    // = 12288, 0 gives 4096, and an exact 4096 gives 8192.
    return EndOfFile / 4096 * 4096 + 4096;
}

// Called once a new version of an existing document is stored. A new document has no earlier
// content that could be cached, so it skips this. Without the hook nothing happens.
void ReleaseReadCaches(PRX_CONTEXT RxContext, PCWSTR Handle)
{
    if (PlvServerOpHooks.ReadCacheReleaseForContext != NULL)
        PlvServerOpHooks.ReadCacheReleaseForContext(RxContext, Handle);
}

// Both settings must agree: the system log bit, and a non-zero low byte of the troubleshooting
// options. An option value of 0x100 alone therefore leaves the events off.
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
    // Only the output is skipped here; the arguments were already evaluated by the caller, so they
    // have to be valid even with events off. Open may be NULL, as for a lock taken without one,
    // and its columns are then 0.
    if (!UsageEventsOn())
        return;
    // Cut to 32 bits, so on a 64-bit system this is a tag for matching events and not a usable
    // pointer.
    ULONG FileObject = (ULONG)(ULONG_PTR)(RxContext != NULL ? RxContext->pRelevantFileObject : NULL);
    PLVSYSLOGPRINTF(Routine, Status, Size, Open != NULL ? Open->OpenFlags & 0xFF : 0, Open != NULL ? Open->OpenKind : 0,
                    Open != NULL ? (ULONG)Open->ProcessId : 0, FileObject, Format, Values...);
}

// One property record, CDATA when the value needs it.
NTSTATUS AddProperty(PlvServerOp* Op, PCSTR Name, PCSTR Value)
{
    // Until PtrVector_Add succeeds the record belongs to this function, which deletes it on any
    // failure. After that it belongs to the operation's list and EndOp frees it.
    NameValue* Property = NameValue_New();
    if (Property == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (!AString_Assign(&Property->Name, Name, -1) || !AString_Assign(&Property->Value, Value, -1) ||
        PtrVector_Add(&Op->PropertyList, Property, NULL) != S_OK) {
        NameValue_Delete(Property);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The list holds the pointer, so a flag set after the add still reaches the request.
    if (Str_HasInvalidPropChars(Value))
        Property->Flags |= PLV_PROPERTY_CDATA;
    return STATUS_SUCCESS;
}

// The open's name holds a character the server's name has where a file
// name cannot: '^', or a back-quote.
BOOLEAN NameWasMadeValid(const PlvFobxExtension* Open)
{
    // Comparing single bytes is enough in UTF-8: every byte of a multi-byte character is 0x80 or
    // above, so it cannot be mistaken for either mark. A hit is only a hint, which the rename then
    // checks against the server.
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
    // The attributes have to be read while the handle is still open. A failure is looked at only
    // after the close, so past the first check the open loses its handle on every path.
    NTSTATUS Status =
        ZwQueryInformationFile(Open->WorkFileHandle, &Iosb, &Current, sizeof Current, FileBasicInformation);
    ZwClose(Open->WorkFileHandle);
    Open->WorkFileHandle = NULL;
    // Makes TakeWorkFileSize reopen the file before a later upload instead of using the closed
    // handle.
    Open->WorkFileInvalid = 1;
    if (!NT_SUCCESS(Status))
        return Status;
    // The creation, access and change times stay zero, which in FILE_BASIC_INFORMATION means
    // "leave unchanged"; only the last-write time and the attributes are set.
    FILE_BASIC_INFORMATION Basic{};
    TIME_FIELDS Fields = Entry->LastWriteTime;
    // Fields that do not form a real date, such as month 13, make the conversion fail. The reply
    // is then rejected before the file on disk is touched.
    if (!RtlTimeFieldsToTime(&Fields, &Basic.LastWriteTime))
        return STATUS_INVALID_NETWORK_RESPONSE;
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it goes when read-only is added: 0x80
    // becomes 0x01. A file with just the archive bit, 0x20, becomes 0 for a writable object and is
    // then written as 0x80.
    ULONG Attributes = Current.FileAttributes & ~FILE_ATTRIBUTE_ARCHIVE;
    if ((Entry->Attributes & FILE_ATTRIBUTE_READONLY) != 0)
        Attributes = (Attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY;
    // Zero would leave the attributes as they are, the archive bit included.
    Basic.FileAttributes = Attributes != 0 ? Attributes : FILE_ATTRIBUTE_NORMAL;
    Status = Filesys_SetBasicInfo(Open->WorkFilePath, &Basic);
    if (Status == STATUS_SUCCESS) {
        // The open follows the file only when the file was really changed. PLV_ATTRIBUTE_LOCKED is
        // carried over from the open, since the attributes read from the disk file are not its
        // source.
        Open->BasicInfo.LastWriteTime = Basic.LastWriteTime;
        Open->BasicInfo.FileAttributes =
            Basic.FileAttributes | (Open->BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED);
    }
    return Status;
}

}  // namespace

// Sends one MOVE for the object, with the parent folder as source and the destination folder's
// handle as target. Path serves the trace only. An object without a handle is refused before any
// request or usage event.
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
        // For a move NamePattern carries the destination handle, not a name. The operation only
        // borrows the buffer, so Target is freed after EndOp.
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

// Sends a single property in one PROPPATCH. If the record cannot be built no request goes out, but
// EndOp and the usage event still run.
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
    // Both strings are views into the caller's Rename buffer, so nothing is allocated and the
    // buffer must stay valid until the end. Only the last component of the given name becomes the
    // title; this routine does not move the object to another folder.
    UNICODE_STRING Given = {(USHORT)Rename->FileNameLength, (USHORT)Rename->FileNameLength, Rename->FileName};
    UNICODE_STRING Title;
    if (!UniStr_GetFileName(&Given, &Title) || Title.Length == 0)
        return STATUS_INVALID_PARAMETER;
    PlvLog_Printf(TRACE_TRANSPORT, 2,
                  "PlvNetRenameLVObject Start: Handle=%S, NewTitle='%wZ' (RootDirectory=%p, ReplaceIfExists=%d)", Handle,
                  &Title, Rename->RootDirectory, Rename->ReplaceIfExists);
    // A name holding one of these marks may not be what the server calls the object, so the server
    // is asked first. A different name gives STATUS_ACCESS_DENIED, and a failed query ends the
    // rename with its own status. Either way the activity event is posted and no PROPPATCH is
    // sent.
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
        // AddProperty sets the CDATA flag only for values that need it. The display name is the
        // one property added here, so it is found at Items[0] and flagged regardless of its
        // content.
        Status = AddProperty(Op, "displayname", Utf8.Buffer);
        if (Status == STATUS_SUCCESS) {
            // A display name always goes as CDATA.
            static_cast<NameValue*>(Op->PropertyList.Items[0])->Flags |= PLV_PROPERTY_CDATA;
            Status = PlvHttp_PROPPATCH(RxContext, Op);
        }
        if (Status == STATUS_SUCCESS) {
            RtlZeroMemory(Open->NameUtf8, sizeof Open->NameUtf8);
            // A title as long as the buffer or longer is cut to one byte less than the buffer, so
            // the last byte stays zero from the clearing above and ends the string.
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

// Wraps a name in a FILE_RENAME_INFORMATION so that a rename at close takes the same path, checks
// included, as one asked for by a program. NewName wins when it is not empty; otherwise the open's
// own UTF-8 name is used.
NTSTATUS PlvNetRenameForClose(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCWSTR Handle,
                              PCUNICODE_STRING NewName)
{
    UString Own{};
    UNICODE_STRING Name = {};
    // If the conversion fails Name stays empty, and PlvNetRenameLVObject then answers
    // STATUS_INVALID_PARAMETER without sending anything.
    if (NewName != NULL && NewName->Length != 0)
        Name = *NewName;
    else if (UString_AssignUtf8(&Own, Open->NameUtf8, -1))
        Name = {Own.Length, Own.MaximumLength, Own.Buffer};
    // No room for a terminator is needed, as FileNameLength gives the length in bytes: a
    // five-character name adds 10.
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
    // Name may be a view of Own's buffer, so this waits until the rename is done.
    AString_Free(&Own);
    return Status;
}

// Sends one DELETE for Handle. Name is used by the trace alone; the object is identified by its
// handle, and an empty one is refused before any request.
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
        // The parent tells the server which folder the object is deleted from; without one the
        // operation keeps no source handle rather than an empty one.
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

// Locks or unlocks the object, then brings the open in line with the result. Open may be NULL, in
// which case only the server's state changes.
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
            // 0 stands for "not locked". This has to be set before the attributes are computed,
            // because they are derived from the lock owner, the object's owner and the current
            // user. The attribute word is both input and output of that call.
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

// Fetches the object's current properties and puts its date and read-only state on the work file.
// After a failed query the work file handle is still open; once ApplyToWorkFile has got past its
// handle check it is closed, whatever the outcome.
NTSTATUS PlvNetResyncWorkFileAttributes(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCWSTR Handle)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetResyncWorkFileAttributes Start: LVHandle=%S, FileHandle=%p, Path=%S",
                  Handle, Open->WorkFileHandle, Open->WorkFilePath);
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    PlvServerOp* Op;
    PlvDirEntry* Entry = NULL;
    NTSTATUS Status = PlvQuery_Start(PLVOP_RESYNCPROPS, Session, Handle, 0, 0, &Op);
    if (NT_SUCCESS(Status)) {
        // The first entry of the reply becomes this routine's own pool block, so it outlives the
        // operation that PlvQuery_Finish ends and is freed below.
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

namespace {

// A checked-in open's last write is the server's date, unless a program
// gave it one: that goes on to the cached entry its close updates.
void TakeServerDate(PlvFobxExtension* Open, LARGE_INTEGER* Time, LONGLONG ServerDate)
{
    // A program's date is kept only when it is a real one. With TimesGiven set, a positive time
    // stays, while 0 or -1, which in NT calls mean "no change" and "stop updating", gives way to
    // the server's date.
    if (!Open->TimesGiven || Time->QuadPart <= 0)
        Time->QuadPart = ServerDate;
}

// An open that checked in its content reads that version from then on:
// the version it read before is no longer its own, and the next reply's
// ETag names the new one.
void ForgetVersionRead(PlvFobxExtension* Open) { RtlZeroMemory(Open->ETag, sizeof Open->ETag); }

// A new document (into the folder Handle) or a new version (of the document
// Handle) from the work file at WorkPath.
NTSTATUS UploadWorkFile(PRX_CONTEXT RxContext, PCWSTR Handle, PCWSTR WorkPath, PCUNICODE_STRING Title,
                        PLONGLONG Size, PlvFobxExtension* Open, BOOLEAN NewDocument, AString* NewHandle)
{
    // Without a title the document takes the work file's own name, the last component of WorkPath.
    // Name is only a view, so Title and WorkPath must stay valid up to the usage event.
    UNICODE_STRING Name = {};
    if (Title != NULL && Title->Length != 0) {
        Name = *Title;
    } else {
        UNICODE_STRING Path;
        RtlInitUnicodeString(&Path, WorkPath);
        UniStr_GetFileName(&Path, &Name);
    }
    if (NewDocument)
        PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetUploadLVFileVersion1: LVParentHandle=%S, WorkFile='%S', Title='%wZ'",
                      Handle, WorkPath, &Name);
    else
        PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetUploadLVFileVersion2: LVHandle=%S, WorkFile='%S', Title='%wZ'",
                      Handle, WorkPath, &Name);
    if (RxContext_IsUnsafeApp(RxContext))
        return STATUS_NETWORK_ACCESS_DENIED;
    // -1 asks for the size of the file on disk. It is written back through Size, so the caller
    // learns the size that was uploaded.
    if (*Size == -1 && !Filesys_QueryFileSize(WorkPath, Size))
        return STATUS_REQUEST_ABORTED;
    AString Utf8{};
    PlvServerOp* Op = NULL;
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (AString_AssignUniStrUtf8(&Utf8, &Name) && (Op = NewOp(RxContext, PLVOP_UPLOADVERSION, Handle)) != NULL)
        Status = STATUS_SUCCESS;
    ULONG Flags = RxContext_GetUserFlags(PlvDevice, RxContext);
    // The check gets the name and the operation by address and can change both, so it runs before
    // the name is attached. Any status but success stops the upload.
    if (Status == STATUS_SUCCESS && (Flags & PLV_USER_CHECKIN_DIALOG) != 0)
        Status = PlvNetUploadLVFileVersion2_CheckAutoDefer(RxContext, &Utf8, Handle, WorkPath, *Size, Open, Op);
    if (Status == STATUS_SUCCESS) {
        // The operation borrows both texts. Utf8.Buffer is read only now because the check above
        // may have replaced it.
        Op->SourceText = WorkPath;
        Op->NamePattern = Utf8.Buffer;
        Op->UploadSize = (ULONGLONG)*Size;
        Op->VersionMode = NewDocument ? PLV_VERSION_MODE_NEW_OBJECT : PLV_VERSION_MODE_REPLACE;
        Status = PlvHttp_UploadFileWithRelogin(RxContext, Op);
    }
    // The new handle lives in the operation's result and is gone after EndOp, so it is copied out
    // here.
    if (Status == STATUS_SUCCESS && NewHandle != NULL &&
        !AString_Assign(NewHandle, Op->Result.UserHandle.Buffer, Op->Result.UserHandle.Length))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    if (Status == STATUS_SUCCESS) {
        // The open now stands for the new content, the caller's and unlocked.
        ULONG User = RxContext_GetUserNumber(RxContext);
        TakeServerDate(Open, &Open->BasicInfo.LastWriteTime, Op->ServerDate);
        ForgetVersionRead(Open);
        // A new document gets its creation time, version 1 and owner from this upload. A new
        // version leaves those alone and records only who modified it.
        if (NewDocument) {
            Open->BasicInfo.CreationTime.QuadPart = Op->ServerDate;
            Open->VersionNumber = 1;
            Open->OwnerId = User;
        } else {
            Open->ModifierId = User;
            ReleaseReadCaches(RxContext, Handle);
        }
        Open->LockOwnerId = 0;
        // The lock owner is passed as 0, matching the field just cleared. The hidden bit is
        // removed from the input first, so it is not carried over from the open.
        PlvHttp_ComputeAttributes(Flags, FALSE, Open->OwnerId, 0, User,
                                  Open->BasicInfo.FileAttributes & ~FILE_ATTRIBUTE_HIDDEN,
                                  &Open->BasicInfo.FileAttributes);
    }
    if (Op != NULL) {
        // Frees the parts the check-in answer added to the operation; it must come first, as EndOp
        // releases the operation itself.
        PlvCheckinAnswer_FreeOpParts(Op);
        EndOp(RxContext, Op);
    }
    UsageEvent(NewDocument ? u"LVUploadV1" : u"LVUploadV2", Status, (ULONG)*Size, RxContext, Open, "%S '%wZ'", Handle,
               &Name);
    AString_Free(&Utf8);
    return Status;
}

// The closed file's work file, reopened when its handle is gone, gives the
// open its size; it is then marked as being uploaded and closed, since the
// upload reads it by its path.
NTSTATUS TakeWorkFileSize(PRX_CONTEXT RxContext, PlvFobxExtension* Open)
{
    if (!HasWorkFile(Open) || Open->WorkFileInvalid) {
        // A stream of the file reads it through a handle of its own.
        ULONG Share = Open->UploadJob != NULL ? FILE_SHARE_DELETE | FILE_SHARE_READ : FILE_SHARE_DELETE;
        auto* Reopen = PlvServerOpHooks.WorkFileOpenForUpload;
        // A missing hook and a failed reopen give the same STATUS_INTERNAL_ERROR. On success the
        // reopened handle is in Open->WorkFileHandle and is used just below.
        if (Reopen == NULL || !NT_SUCCESS(Reopen(PlvDevice, RxContext, UploadReopenAccess, 0, Share, Open)))
            return STATUS_INTERNAL_ERROR;
    }
    FILE_STANDARD_INFORMATION Standard{};
    IO_STATUS_BLOCK Iosb;
    NTSTATUS Status =
        ZwQueryInformationFile(Open->WorkFileHandle, &Iosb, &Standard, sizeof Standard, FileStandardInformation);
    if (NT_SUCCESS(Status)) {
        Open->StandardInfo.EndOfFile = Standard.EndOfFile;
        Open->StandardInfo.AllocationSize.QuadPart = AllocationFor(Standard.EndOfFile.QuadPart);
    } else {
        // The upload then takes the size of the file it reads.
        Open->StandardInfo.EndOfFile.QuadPart = -1;
        Open->StandardInfo.AllocationSize.QuadPart = 0;
    }
    PlvLog_Printf(TRACE_TRANSPORT, 2, " ZwQueryInformationFile returned: Status=%s (%X), EndOfFile=%I64d",
                  Log_NtStatusName(Status), Status, Open->StandardInfo.EndOfFile.QuadPart);
    // The mark is set before the handle is closed, so the file is already listed as uploading when
    // this open no longer holds it.
    if (PlvServerOpHooks.WorkFileListSetFlags != NULL)
        PlvServerOpHooks.WorkFileListSetFlags(PlvDevice, RxContext_GetVNetRoot(RxContext), Open, WorkFileUploading);
    ZwClose(Open->WorkFileHandle);
    Open->WorkFileHandle = NULL;
    Open->WorkFileInvalid = 1;
    // A failed size query still counts as success, since the size of -1 set above carries that
    // case on to the upload.
    return STATUS_SUCCESS;
}

// The downloaded document ends the work file: what an older, longer
// content left behind it goes.
NTSTATUS EndWorkFileAt(HANDLE File, LONGLONG Length)
{
    // With 9000 bytes left from an older version and 5000 just downloaded, the file is set to
    // 5000; otherwise the old bytes from 5000 to 8999 would follow the new content.
    FILE_END_OF_FILE_INFORMATION EndOfFile{};
    EndOfFile.EndOfFile.QuadPart = Length;
    IO_STATUS_BLOCK Iosb;
    return ZwSetInformationFile(File, &Iosb, &EndOfFile, sizeof EndOfFile, FileEndOfFileInformation);
}

// The content just downloaded is the open's version, or becomes it when
// the open has read none yet; one too long for the open is not kept.
BOOLEAN KeepETag(PlvFobxExtension* Open, const AString* ETag)
{
    // A tag exactly as long as the buffer counts as too long, because the terminating zero needs a
    // byte. This test only writes the trace; PlvOpen_TakeVersion decides, and FALSE from it fails
    // the download.
    if (ETag->Length >= sizeof Open->ETag)
        PlvLog_Printf(TRACE_TRANSPORT, 1, "PlvNetDownloadLVFile: ETag of %u bytes not kept", ETag->Length);
    return PlvOpen_TakeVersion(PlvDevice, Open, ETag->Buffer, ETag->Length);
}

}  // namespace

NTSTATUS PlvNetUploadLVFileVersion1(PRX_CONTEXT RxContext, PCWSTR Parent, PCWSTR WorkPath, PCUNICODE_STRING Title,
                                    PLONGLONG Size, PlvFobxExtension* Open, AString* NewHandle)
{
    return UploadWorkFile(RxContext, Parent, WorkPath, Title, Size, Open, TRUE, NewHandle);
}

// The document keeps its handle when it gets a new version, so there is no handle to return.
NTSTATUS PlvNetUploadLVFileVersion2(PRX_CONTEXT RxContext, PCWSTR Handle, PCWSTR WorkPath, PCUNICODE_STRING Title,
                                    PLONGLONG Size, PlvFobxExtension* Open)
{
    return UploadWorkFile(RxContext, Handle, WorkPath, Title, Size, Open, FALSE, NULL);
}

// Uploads a closed file's work file. NewHandle selects the kind: NULL stores a new version of
// Open->ObjectHandle, otherwise ObjectHandle is the folder that receives a new document, whose
// handle is returned.
NTSTATUS PlvNetUploadLVFile(PRX_CONTEXT RxContext, PlvFobxExtension* Open, AString* NewHandle, BOOLEAN AutoDefer)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetUploadLVFile: FileHandle=%p (Invalidated=%d), RelatedLVHandle=%S",
                  Open->WorkFileHandle, Open->WorkFileInvalid, Open->ObjectHandle);
    if (RxContext_IsUnsafeApp(RxContext))
        return STATUS_NETWORK_ACCESS_DENIED;
    NTSTATUS Status = TakeWorkFileSize(RxContext, Open);
    if (Status != STATUS_SUCCESS)
        return Status;
    // A negative status is an earlier failure recorded on the open, so its content is not sent.
    // The work file's handle has already been closed by this point.
    if (Open->ProcessingStatus < 0) {
        PlvLog_Printf(TRACE_TRANSPORT, 1, " Detected bad ProcessingStatus (%d)", Open->ProcessingStatus);
        return STATUS_REQUEST_ABORTED;
    }
    PlvServerOp* Op = NewOp(RxContext, PLVOP_UPLOAD, Open->ObjectHandle);
    if (Op == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    BOOLEAN Update = NewHandle == NULL;
    if (Update)
        Op->VersionMode = PLV_VERSION_MODE_REPLACE;
    // The answer comes either from the automatic check now or from a dialog run earlier by
    // PlvRunAdvanceCheckinUI. The stored answer passes to the operation, and the open's pointer is
    // cleared so that it is not used or freed a second time.
    if (AutoDefer) {
        Status = PlvNetUploadLVFile_CheckAutoDefer(RxContext, Open, Update, Op);
    } else if (Open->CheckinAnswer != NULL) {
        PlvCheckinAnswer_GiveTo(Open->CheckinAnswer, Op);
        Open->CheckinAnswer = NULL;
    }
    // A new document that streamed while it was written needs only its
    // tail. A stream that met a failure counts as this upload's first send:
    // its refusal or lost reply is the upload's result, and a failure the
    // sender would send again after makes this upload that re-send.
    BOOLEAN Streamed = FALSE;
    if (Status == STATUS_SUCCESS && !Update) {
        NTSTATUS Result;
        PlvStreamEnd End = PlvSequentialUploader_FinishWorkFile(RxContext, Open, Open->StandardInfo.EndOfFile.QuadPart,
                                                                NewHandle, &Op->ServerDate, &Result);
        // Stored and failed both settle the upload: Result becomes the status and the whole file
        // is not sent again. For any other end Result is ignored and the normal upload below runs,
        // marked SendOnce when it is already the repeat.
        Streamed = End == PlvStreamEnd_Stored || End == PlvStreamEnd_Failed;
        if (Streamed)
            Status = Op->Result.Status = Result;
        Op->SendOnce = End == PlvStreamEnd_Resend;
    }
    // Runs whatever the status so far, also for new versions and stopped uploads, but only after
    // the stream has had its chance to finish.
    PlvSequentialUploader_DropWorkFile(Open);
    if (Status == STATUS_SUCCESS && !Streamed) {
        Op->UploadSize = (ULONGLONG)Open->StandardInfo.EndOfFile.QuadPart;
        Op->NamePattern = Open->NameUtf8;
        Op->SourceText = Open->WorkFilePath;
        Status = PlvHttp_UploadFileForContext(RxContext, Op);
    }
    // A finished stream has already filled NewHandle, and the operation's own result holds no
    // handle then, so copying it would wipe the right one.
    if (Status == STATUS_SUCCESS && !Update && !Streamed &&
        !AString_Assign(NewHandle, Op->Result.UserHandle.Buffer, Op->Result.UserHandle.Length))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    if (Status == STATUS_SUCCESS) {
        ULONG User = RxContext_GetUserNumber(RxContext);
        // The date is valid for both ways of sending, because a finished stream wrote its server
        // date into this same operation.
        TakeServerDate(Open, &Open->BasicInfo.LastWriteTime, Op->ServerDate);
        ForgetVersionRead(Open);
        if (Update) {
            Open->ModifierId = User;
            ReleaseReadCaches(RxContext, Open->ObjectHandle);
        } else {
            Open->BasicInfo.CreationTime.QuadPart = Op->ServerDate;
            Open->VersionNumber = 1;
            Open->OwnerId = User;
        }
        Open->LockOwnerId = 0;
        PlvHttp_ComputeAttributes(RxContext_GetUserFlags(PlvDevice, RxContext), FALSE, Open->OwnerId, 0, User,
                                  Open->BasicInfo.FileAttributes, &Open->BasicInfo.FileAttributes);
    }
    PlvCheckinAnswer_FreeOpParts(Op);
    EndOp(RxContext, Op);
    UsageEvent(u"LVUpload", Status, (ULONG)Open->StandardInfo.EndOfFile.QuadPart, RxContext, Open, "%S '%s'",
               Open->ObjectHandle, Open->NameUtf8);
    return Status;
}

// Creates the folder named by the open inside the folder Open->ObjectHandle, with the configured
// default properties and class, and returns its handle. On success the open describes the new
// folder, owned by the caller and unlocked.
NTSTATUS PlvNetCreateLVFolder(PRX_CONTEXT RxContext, PlvFobxExtension* Open, AString* NewHandle)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetCreateLVFolder: Name=%s", Open->NameUtf8);
    PlvServerOp* Op = NewOp(RxContext, PLVOP_MKCOL, Open->ObjectHandle);
    AString ClassName{};
    NTSTATUS Status = STATUS_INSUFFICIENT_RESOURCES;
    if (Op != NULL) {
        Op->NamePattern = Open->NameUtf8;
        // Only a broken or unaffordable property source stops the creation.
        Status = PlvDefaultProps_Apply(PlvDevice, RxContext_GetMapSession(RxContext), Open, Op, &ClassName);
        // Any other failure to apply the defaults is dropped: MKCOL goes ahead and its status
        // replaces the earlier one.
        if (Status != STATUS_INSUFFICIENT_RESOURCES && Status != STATUS_FILE_CORRUPT_ERROR) {
            Op->ExtraPath = ClassName.Length != 0 ? ClassName.Buffer : NULL;
            Status = PlvHttp_MKCOL(RxContext, Op);
            // The text belongs to ClassName, which is freed separately, so the operation must not
            // still hold it when EndOp frees the operation.
            Op->ExtraPath = NULL;
        }
    }
    if (Status == STATUS_SUCCESS &&
        !AString_Assign(NewHandle, Op->Result.UserHandle.Buffer, Op->Result.UserHandle.Length))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    if (Status == STATUS_SUCCESS) {
        ULONG User = RxContext_GetUserNumber(RxContext);
        Open->BasicInfo.CreationTime.QuadPart = Op->ServerDate;
        Open->BasicInfo.LastWriteTime.QuadPart = Op->ServerDate;
        Open->OwnerId = User;
        Open->LockOwnerId = 0;
        PlvHttp_ComputeAttributes(RxContext_GetUserFlags(PlvDevice, RxContext), TRUE, User, 0, User,
                                  Open->BasicInfo.FileAttributes, &Open->BasicInfo.FileAttributes);
        // Set after the computation, which writes the whole attribute word, so the directory bit
        // is certain to be there.
        Open->BasicInfo.FileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
        Open->FolderCreated = 1;
        Open->WorkFileHandle = NULL;
    }
    if (Op != NULL)
        EndOp(RxContext, Op);
    AString_Free(&ClassName);
    // NewHandle has a meaningful value only on success; the event prints this empty string
    // otherwise.
    AString None{};
    UsageEvent(u"LVMKCOL", Status, 0, RxContext, Open, "%S '%s' (%Z)", Open->ObjectHandle, Open->NameUtf8,
               Status == STATUS_SUCCESS ? static_cast<PANSI_STRING>(NewHandle) : static_cast<PANSI_STRING>(&None));
    return Status;
}

// Replaces the content of the open's work file with the document's. The handle must be valid and
// stays open. The open's sizes change only when the transfer, the truncation and the version check
// have all succeeded.
NTSTATUS PlvNetDownloadLVFile(PRX_CONTEXT RxContext, PlvFobxExtension* Open, PCWSTR Handle)
{
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetDownloadLVFile Start: LVHandle=%S, FileHandle=%p, Path=%S", Handle,
                  Open->WorkFileHandle, Open->WorkFilePath);
    NTSTATUS Status = STATUS_INVALID_HANDLE;
    if (HasWorkFile(Open)) {
        PlvServerOp* Op = NewOp(RxContext, PLVOP_DOWNLOAD, Handle);
        Status = STATUS_INSUFFICIENT_RESOURCES;
        if (Op != NULL) {
            // The reply is written from the handle's position on.
            Op->ReplyFile = Open->WorkFileHandle;
            Status = Filesys_SetPosition(Open->WorkFileHandle, 0) ? PlvHttp_DownloadFile(RxContext, Op)
                                                                  : STATUS_INVALID_HANDLE;
            // For a download Results holds the number of bytes received, stored in a pointer-sized
            // field, and not an address. The file is cut before the version check, so a version
            // mismatch leaves the new content in the file while the open keeps its old sizes.
            if (Status == STATUS_SUCCESS)
                Status = EndWorkFileAt(Open->WorkFileHandle, (LONGLONG)(ULONG_PTR)Op->Results);
            // Another version than the open read before would mix with it.
            if (Status == STATUS_SUCCESS && !KeepETag(Open, &Op->Result.ETag))
                Status = STATUS_INVALID_NETWORK_RESPONSE;
            if (Status == STATUS_SUCCESS) {
                Open->StandardInfo.EndOfFile.QuadPart = (LONGLONG)(ULONG_PTR)Op->Results;
                Open->StandardInfo.AllocationSize.QuadPart = AllocationFor(Open->StandardInfo.EndOfFile.QuadPart);
            }
            EndOp(RxContext, Op);
        }
    }
    PlvLog_Printf(TRACE_TRANSPORT, 2, "PlvNetDownloadLVFile Stop: Status=%s (%X), FileSize=%I64d",
                  Log_NtStatusName(Status), Status, Open->StandardInfo.EndOfFile.QuadPart);
    return Status;
}

// Asks the user for the check-in details ahead of the upload and keeps the answer on the open. The
// operation is only a container for the dialog to fill: it is never sent, so it is freed directly
// and not through EndOp, and no network status is recorded.
NTSTATUS PlvRunAdvanceCheckinUI(PRX_CONTEXT RxContext, PlvFobxExtension* Open)
{
    auto* Op = static_cast<PlvServerOp*>(Pool_Alloc(sizeof(PlvServerOp), PLV_TAG_MISC));
    if (Op == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    PlvFcbExtension* Fcb = RxContext_GetFcbExtension(RxContext);
    // An object handle means the document already exists, so the dialog is told that this is a new
    // version.
    if (Fcb != NULL && Fcb->ObjectHandle[0] != 0)
        Op->VersionMode = PLV_VERSION_MODE_REPLACE;
    PlvLog_Printf(TRACE_TRANSPORT, 2,
                  "PlvRunAdvanceCheckinUI: %S\\%S (%s); Size=%I64d, Version=%d; FileHandle=%p (Invalidated=%d)",
                  Open->ObjectHandle, Fcb != NULL ? Fcb->ObjectHandle : u"", Open->NameUtf8,
                  Open->StandardInfo.EndOfFile.QuadPart, Open->VersionNumber, Open->WorkFileHandle, Open->WorkFileInvalid);
    auto* Dialog = PlvServerOpHooks.CheckinDlg;
    // Without a dialog hook the result is STATUS_NOT_FOUND, and an answer already stored on the
    // open stays.
    NTSTATUS Status = Dialog != NULL ? Dialog(RxContext_GetMapSession(RxContext), Open, Op) : STATUS_NOT_FOUND;
    if (Status == STATUS_SUCCESS) {
        PlvCheckinAnswer* Answer = PlvCheckinAnswer_Take(Op);
        if (Answer != NULL) {
            // An open holds one answer at a time: the older one is freed before the new one takes
            // its place. PlvNetUploadLVFile uses it up when called without AutoDefer.
            PlvCheckinAnswer_Free(Open->CheckinAnswer);
            Open->CheckinAnswer = Answer;
        } else {
            Status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    // Runs on every path past the dialog and frees whatever parts are still attached to the
    // operation, including those of a dialog that failed.
    PlvCheckinAnswer_FreeOpParts(Op);
    Pool_Free(Op);
    UsageEvent(u"AdvanceCheckinUI", Status, 0, RxContext, Open, "%S '%s'", Open->ObjectHandle, Open->NameUtf8);
    return Status;
}
