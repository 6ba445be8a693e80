// The open continuation and the work-file fetch (opencontinue.h).
#include "opencontinue.h"

#include "apprules.h"
#include "checkininfo.h"
#include "createhelpers.h"
#include "dircacheupdate.h"
#include "dirnotify.h"
#include "editorcheckout.h"
#include "editsession.h"
#include "entryrecord.h"
#include "logname.h"
#include "mapsession.h"
#include "objectops.h"
#include "objhandle.h"
#include "openhooks.h"
#include "openrules.h"
#include "pathtoroot.h"
#include "pathutil.h"
#include "plvdircache.h"
#include "pool.h"
#include "proclist.h"
#include "seqjob.h"
#include "serveropshooks.h"
#include "sequploader.h"
#include "settings.h"
#include "tempnames.h"
#include "textutil.h"
#include "trace.h"
#include "userconfig.h"
#include "usersessions.h"
#include "userflags.h"
#include "webcheckouts.h"
#include "workfile.h"
#include "workfileinfo.h"
#include "workfilelist.h"

namespace {

// Bracketed offline names are parsed only from this length on.
constexpr USHORT BracketNameMinBytes = 34;
// GeneralOptions bits read here.
constexpr ULONG GeneralNoSeqRead = 0x20;
// AdminOptions: a new empty file written sequentially may stream.
constexpr ULONG AdminStreamNewFiles = 0x8;
// FileBufferingOptions and TransportOptions of the prefetch that serves a
// large file instead of a whole download.
constexpr ULONG BufferingPrefetch = 0x2;
constexpr ULONG TransportPrefetch = 0x20000;
// The per-user bits that switch the save sessions of temporary saves off.
constexpr ULONG UserNoSaveSessions = 0x3D;
// Change filter of a lock taken for a reader: attributes and last write.
constexpr ULONG FilterLockChange = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_LAST_WRITE;
// GeneralOptions: no name counts as an application's temporary name.
constexpr ULONG GeneralNoTempNames = 0x800000;
// Binding mode of a writer's file object to its editor check-out.
constexpr ULONG EditorBindFileObject = 0x100;

// Activity events of a reader's lock.
constexpr ULONG ActivityLockFailed = 11;
constexpr ULONG ActivityOpened = 0x100;
constexpr ULONG ActivityEditorHeld = 0x1;

// Append access alone makes a writer too, so an open that can only extend the file still takes the
// writer's route.
constexpr ACCESS_MASK WriteAccess = FILE_WRITE_DATA | FILE_APPEND_DATA;

BOOLEAN IsWriter(const NT_CREATE_PARAMETERS* Params)
{
    return (Params->DesiredAccess & WriteAccess) != 0;
}

// Tells absence from failure. After one of these ContinueWriter fetches the document, and a reader
// of local content opens without a work file; with other failures both give up the open.
BOOLEAN IsMissing(NTSTATUS Status)
{
    return Status == STATUS_OBJECT_NAME_NOT_FOUND || Status == STATUS_OBJECT_PATH_NOT_FOUND ||
           Status == STATUS_NOT_FOUND;
}

// Work-file failures reach the caller only as refusals; anything else is
// the driver's fault.
NTSTATUS WorkFileStatus(NTSTATUS Status)
{
    // A full disk, for example, leaves here as STATUS_INTERNAL_ERROR, while a sharing violation
    // stays what it is, so the program can tell that somebody else has the file.
    if (NT_SUCCESS(Status) || Status == STATUS_ACCESS_DENIED || Status == STATUS_SHARING_VIOLATION)
        return Status;
    return STATUS_INTERNAL_ERROR;
}

// Two values mean that there is no handle: NULL, which FillOpen's zeroing leaves, and
// PLV_NO_WORK_FILE, which ContinueNew stores for a folder. Neither may reach the clean-up at the
// end of PlvCreateContinuation.
BOOLEAN HasRealHandle(const PlvFobxExtension* Open)
{
    return Open->WorkFileHandle != NULL && Open->WorkFileHandle != PLV_NO_WORK_FILE;
}

// Chars is the size of Target with its terminator and must not be 0. The zeroing supplies the
// terminator and turns a NULL source into an empty text. A longer source is cut silently: with
// Chars 4, ABCDE is stored as ABC.
void CopyText(PWCHAR Target, ULONG Chars, PCUNICODE_STRING Source)
{
    RtlZeroMemory(Target, Chars * sizeof(WCHAR));
    if (Source == NULL || Source->Buffer == NULL)
        return;
    ULONG Count = Source->Length / sizeof(WCHAR);
    if (Count >= Chars)
        Count = Chars - 1;
    RtlCopyMemory(Target, Source->Buffer, Count * sizeof(WCHAR));
}

// The last component in UTF-8, cut to whole characters of 256 bytes.
NTSTATUS SetNameUtf8(PlvFobxExtension* Open, PCUNICODE_STRING Component)
{
    ULONG Written = 0;
    RtlZeroMemory(Open->NameUtf8, sizeof Open->NameUtf8);
    // One byte less than the field holds is offered, so the zeroing above leaves a terminator even
    // when the name fills the rest.
    NTSTATUS Status = RtlUnicodeToUTF8N(Open->NameUtf8, sizeof Open->NameUtf8 - 1, &Written, Component->Buffer,
                                        Component->Length);
    // A lone surrogate, for example, is replaced during the conversion; the name is still good
    // enough to use.
    if (Status == STATUS_SOME_NOT_MAPPED)
        Status = STATUS_SUCCESS;
    // A conversion that stopped halfway must not leave part of a name behind. ContinueNew and
    // ContinueExisting fail the open on this status.
    if (!NT_SUCCESS(Status))
        RtlZeroMemory(Open->NameUtf8, sizeof Open->NameUtf8);
    return Status;
}

void Release(PRX_CONTEXT RxContext, const PlvFobxExtension* Open)
{
    // The hook is optional, and without an object handle there is nothing to release. Callers
    // therefore copy ObjectHandle into the open before they call this.
    if (PlvOpenHooks.ReadCacheReleaseForContext != NULL && Open->ObjectHandle[0] != 0)
        PlvOpenHooks.ReadCacheReleaseForContext(RxContext, Open->ObjectHandle);
}

// Explorer, a console application writing through without buffering, or
// an application listed for sequential writes.
BOOLEAN IsStreamingApp(PRX_CONTEXT RxContext, const PlvFobxExtension* Open, const NT_CREATE_PARAMETERS* Params)
{
    constexpr ULONG ThroughOptions = FILE_NO_INTERMEDIATE_BUFFERING | FILE_WRITE_THROUGH;
    if (Open->SilentCheckinApp && ImageName_Equals(u"explorer.exe", Open->ImageName))
        return TRUE;
    // Both option bits have to be present. One alone leaves the decision to the application list
    // below.
    if (!Open->SilentCheckinApp && Open->ConsoleApp && (Params->CreateOptions & ThroughOptions) == ThroughOptions)
        return TRUE;
    return RxContext_IsSeqWriteApp(RxContext, Open->ImageName);
}

// A writer that streams to the sequential uploader instead of a work file.
BOOLEAN IsStreamingOpen(PRX_CONTEXT RxContext, const PlvFobxExtension* Open, const NT_CREATE_PARAMETERS* Params)
{
    // Zero share access keeps other openers out while the data is streamed, and
    // FILE_SEQUENTIAL_ONLY is the program's word that it goes through the file in order. The
    // application test stands last, so it runs only for opens that have passed the plain bit
    // tests.
    return (PlvGeneralOptions & PLV_GENERAL_NO_STREAMING) == 0 && Params->ShareAccess == 0 &&
           (Params->CreateOptions & FILE_SEQUENTIAL_ONLY) != 0 && IsWriter(Params) &&
           IsStreamingApp(RxContext, Open, Params);
}

NTSTATUS StartUploader(PRX_CONTEXT RxContext, PlvFobxExtension* Open, const NT_CREATE_PARAMETERS* Params,
                       PCUNICODE_STRING Name)
{
    constexpr ULONG ThroughOptions = FILE_NO_INTERMEDIATE_BUFFERING | FILE_WRITE_THROUGH;
    if ((Params->CreateOptions & ThroughOptions) == ThroughOptions && PlvOpenHooks.ReadCacheReleaseOnOpenClose != NULL)
        PlvOpenHooks.ReadCacheReleaseOnOpenClose(RxContext, Open);
    // The upload carries the file's name, which also names its properties
    // file; the share path is no name.
    UNICODE_STRING FileName = PlvCreate_LastComponent(Name);
    return PlvSequentialUploader_Start(RxContext, Open, &FileName);
}

// An image that a background prefetch may serve: not the driver's own
// programs, the shell or the command interpreter.
BOOLEAN PrefetchMayServe(PCWSTR Image)
{
    static const PCWSTR Excluded[] = {u"plvdrive.exe", u"plvk2u.exe", u"explorer.exe", u"cmd.exe"};
    for (PCWSTR Name : Excluded)
        if (WStr_Compare(Image, Name, TRUE) == 0)
            return FALSE;
    return TRUE;
}

// Opens (creating when missing) the work file and adds the open to its record.
NTSTATUS OpenOrCreateRecorded(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvCreateDecision* D,
                              PlvFobxExtension* Open)
{
    // The record is added second, once there is an open work file to record. If adding fails, the
    // handle stays in Open and the failure path of PlvCreateContinuation deals with it.
    NTSTATUS Status = PlvWorkFile_OpenOrCreate(State, RxContext->pRelevantSrvOpen, D->Name, D->Params, Open);
    if (NT_SUCCESS(Status))
        Status = PlvWorkFileList_AddForOpen(State, RxContext->pRelevantSrvOpen, Open, D->Name);
    return Status;
}

// Initialises the RDBSS side of the FCB from the decision, then builds the driver's extension from
// nothing. Only the first open may run it, because the zeroing would wipe handles and flags that
// other opens of the file rely on. It also completes D->BasicInfo and D->ObjectTypeHint, which
// FillOpen copies, so it has to come before FillOpen.
void FinishFcb(PRX_CONTEXT RxContext, PlvCreateDecision* D)
{
    PlvDeviceState* State = PlvDevice;
    PMRX_FCB Fcb = RxContext->pFcb;
    PlvFcbExtension* FcbExt = Fcb_GetExtension(Fcb);
    BOOLEAN Folder = D->FileType == FileTypeDirectory;
    // The low 16 bits come from the caller and the high 16 stay as the create found them:
    // 0x00010020 with a request of 0x80 gives 0x00010080. Replacing the low half also drops the
    // directory bit, which is why it is put back for a folder.
    if (D->Params->FileAttributes != 0)
        D->BasicInfo.FileAttributes = (D->BasicInfo.FileAttributes & 0xFFFF0000) |
                                      (D->Params->FileAttributes & 0xFFFF) | (Folder ? FILE_ATTRIBUTE_DIRECTORY : 0);
    // The packet carries addresses, so the values behind them must be final before the call. The
    // end of file is given twice, as file size and as valid data length.
    FCB_INIT_PACKET Packet = {&D->BasicInfo.FileAttributes, &D->StandardInfo.NumberOfLinks,
                              &D->BasicInfo.CreationTime,   &D->BasicInfo.LastAccessTime,
                              &D->BasicInfo.LastWriteTime,  &D->BasicInfo.ChangeTime,
                              &D->StandardInfo.AllocationSize, &D->StandardInfo.EndOfFile,
                              &D->StandardInfo.EndOfFile};
    RxFinishFcbInitialization(Fcb, RDBSS_STORAGE_NTC(D->FileType), &Packet);

    RtlZeroMemory(FcbExt, sizeof *FcbExt);
    FcbExt->NodeTypeCode = PLV_NTC_FCB_EXTENSION;
    FcbExt->NodeByteSize = sizeof *FcbExt;
    if (D->ParentHandle != NULL && D->ParentHandle->Length != 0) {
        CopyText(FcbExt->ParentHandle, PLV_OPEN_HANDLE_CHARS, D->ParentHandle);
        if ((D->OpenFlags & PLV_CREATE_MULTI_PARENT) != 0)
            FcbExt->FcbFlags |= PLV_FCB_MULTI_PARENT;
    }
    // With the check-out folder as parent a handle A,B is stored as A, cut at its last comma;
    // under another parent the text stays whole.
    UNICODE_STRING Handle = D->HandleText != NULL ? *D->HandleText : UNICODE_STRING{0, 0, NULL};
    UNICODE_STRING Head, Tail;
    // A check-out folder's handle lists the document behind a ','.
    if (D->ParentHandle != NULL && UniStr_CompareWide(D->ParentHandle, PlvWebCheckoutsHandle, -1, FALSE) == 0 &&
        UniStr_SplitAtLastChar(&Handle, u',', &Head, &Tail))
        Handle = Head;
    // A file being created has no object yet, so its FCB keeps an empty handle. A deferred object
    // is the exception, because its handle is already known. ContinueExisting reads this field
    // later to find the document behind an open that came without a handle.
    if ((D->OpenFlags & PLV_CREATE_DEFERRED_OBJECT) != 0 ||
        (Handle.Length != 0 && D->CreateAction != FILE_CREATED))
        CopyText(FcbExt->ObjectHandle, PLV_OPEN_HANDLE_CHARS, &Handle);

    // The handle decides the type only when the create gave none. A folder-class name on something
    // opened as a file counts as a document. Other handles give the type number they carry, and
    // one that the lookup cannot resolve leaves the hint at 0.
    if (D->ObjectTypeHint == 0 && FcbExt->ObjectHandle[0] != 0) {
        PlvHandleNumber Number = {};
        PlvMapSession* Session = RxContext_GetMapSession(RxContext);
        if (ClassList_IsFolderName(State, FcbExt->ObjectHandle, Session))
            D->ObjectTypeHint = Folder ? PLV_OBJECT_TYPE_COLLECTION : PLV_OBJECT_TYPE_DOCUMENT;
        else if (HandleType_Lookup(FcbExt->ObjectHandle, &Number))
            D->ObjectTypeHint = (SHORT)Number.TypeNumber;
    }
    switch (D->ObjectTypeHint) {
    case PLV_OBJECT_TYPE_COLLECTION:
        FcbExt->FcbFlags |= PLV_FCB_COLLECTION;
        break;
    case PLV_OBJECT_TYPE_WORKSPACE:
        FcbExt->FcbFlags |= PLV_FCB_WORKSPACE;
        break;
    case PLV_OBJECT_TYPE_DOCUMENT:
        FcbExt->FcbFlags |= PLV_FCB_DOCUMENT;
        break;
    // Another type is marked only when the object has no content; otherwise the FCB shows no type
    // flag at all.
    default:
        if (D->OpenKind == PlvOpenKind_NoContent)
            FcbExt->FcbFlags |= PLV_FCB_NO_CONTENT_OBJECT;
        break;
    }
    if ((D->BasicInfo.FileAttributes & PLV_ATTRIBUTE_WEB_CHECKOUTS) != 0)
        FcbExt->FcbFlags |= PLV_FCB_WEB_CHECKOUT;
    D->OpenFlags |= PLV_CREATE_FCB_FINISHED;
}

// Zeroing the extension first gives the later steps their starting state: no work file, no change
// counted, no upload running, empty names. What the application rules add must therefore come
// after this call, or it would be lost.
void FillOpen(PlvFobxExtension* Open, const PlvCreateDecision* D)
{
    RtlZeroMemory(Open, sizeof *Open);
    Open->NodeTypeCode = PLV_NTC_FOBX_EXTENSION;
    Open->NodeByteSize = sizeof *Open;
    Open->QueryIndex = -1;
    Open->CreateAction = D->CreateAction;
    Open->CreateOptions = D->Params->CreateOptions;
    Open->DesiredAccess = D->Params->DesiredAccess;
    // The directory bit follows what the object is, not what the caller asked for.
    Open->RequestedAttributes = (USHORT)((D->Params->FileAttributes & ~FILE_ATTRIBUTE_DIRECTORY) |
                                         (D->StandardInfo.Directory ? FILE_ATTRIBUTE_DIRECTORY : 0));
    Open->ShareAccess = (USHORT)D->Params->ShareAccess;
    Open->OpenKind = D->OpenKind;
    Open->ObjectType = D->ObjectTypeHint;
    Open->PathDepth = (SHORT)D->PathDepth;
    Open->BasicInfo = D->BasicInfo;
    Open->StandardInfo = D->StandardInfo;
    if (D->Entry != NULL) {
        LARGE_INTEGER Write = {};
        // Time fields that form no valid date leave ServerWriteTime at 0.
        if (RtlTimeFieldsToTime(const_cast<PTIME_FIELDS>(&D->Entry->LastWriteTime), &Write))
            Open->ServerWriteTime = Write.QuadPart;
        Open->OwnerId = D->Entry->OwnerId;
        Open->ModifierId = D->Entry->ModifierId;
        Open->LockOwnerId = D->Entry->LockOwnerId;
    }
}

// A new document or folder: it exists only locally until close creates it.
NTSTATUS ContinueNew(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvCreateDecision* D, PlvFobxExtension* Open)
{
    // Once the name is stored there are four ways out: a local folder needs nothing more, another
    // folder gets a marker in place of a work file, a streaming writer gets the uploader, and any
    // other file gets a recorded work file.
    NTSTATUS Status;
    UNICODE_STRING Last = PlvCreate_LastComponent(D->Name);
    if ((D->Params->CreateOptions & FILE_DELETE_ON_CLOSE) != 0)
        Open->StandardInfo.DeletePending = 1;
    // A deferred object already has a handle, so the program hears of an open or overwrite instead
    // of a creation: FILE_OPEN_IF gives FILE_OPENED, FILE_OVERWRITE_IF gives FILE_OVERWRITTEN.
    // This replaces the answer that PlvCreateContinuation stored before.
    if ((D->OpenFlags & PLV_CREATE_DEFERRED_OBJECT) != 0) {
        CopyText(Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS, D->HandleText);
        Open->VersionNumber = PLV_VERSION_NONE;
        Open->CreateAction = D->Disposition == FILE_OVERWRITE_IF ? FILE_OVERWRITTEN
                             : D->Disposition == FILE_SUPERSEDE  ? FILE_SUPERSEDED
                                                                 : FILE_OPENED;
        RxContext->Create.ReturnedCreateInformation = Open->CreateAction;
    } else {
        // Until the object exists, the open's ObjectHandle names the folder it belongs in, not the
        // file itself. FinishFcb leaves the FCB's handle empty in this case, so code that needs
        // the document must not take this field for it.
        CopyText(Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS, D->ParentHandle);
    }
    if (Last.Length == 0)
        return STATUS_INTERNAL_ERROR;
    Status = SetNameUtf8(Open, &Last);
    if (!NT_SUCCESS(Status) || D->OpenKind == PlvOpenKind_LocalFolder)
        return Status;

    if (D->FileType == FileTypeDirectory) {
        if (!PlvCheckMetadataAccessForContext(RxContext, Open))
            return STATUS_NO_TXF_METADATA;
        Open->WorkFileHandle = PLV_NO_WORK_FILE;
        Open->WorkFileInvalid = 1;
        // Counts the folder as changed although nothing will be written to it.
        Open->ChangeCount = 1;
        return STATUS_SUCCESS;
    }

    MapSession_SetCallerSid(RxContext);
    // Streaming is tried before a work file is made, since the uploader takes its place. A start
    // that fails also fails the create; there is no fall back to a work file.
    if (D->OpenKind == PlvOpenKind_ServerObject && IsStreamingOpen(RxContext, Open, D->Params)) {
        Status = StartUploader(RxContext, Open, D->Params, D->Name);
        if (NT_SUCCESS(Status)) {
            Open->SeqUploadState = 1;
            PlvDirectoryQueryLock_Acquire(State, RxContext);
        }
        return Status;
    }
    Status = PlvWorkFile_Open(State, RxContext->pRelevantSrvOpen, D->Name, Open, D->Params);
    if (NT_SUCCESS(Status))
        Status = PlvWorkFileList_AddForOpen(State, RxContext->pRelevantSrvOpen, Open, D->Name);
    // Only a sharing violation is passed on as it is. This is stricter than WorkFileStatus, which
    // lets a denied access through as well.
    if (!NT_SUCCESS(Status))
        return Status == STATUS_SHARING_VIOLATION ? Status : STATUS_INTERNAL_ERROR;
    // A new file that stays empty has to reach the server too, so it counts as changed before the
    // first write.
    Open->ChangeCount = 1;
    // This test must stay ahead of the session branches below. A matching name changes OpenKind to
    // PlvOpenKind_TempName, so neither branch applies and no edit session is recorded for it.
    if ((PlvGeneralOptions & GeneralNoTempNames) == 0 &&
        Name_IsTempByAppPattern(State, &Last, Open->ImageName, Open->SilentCheckinApp))
        Open->OpenKind = PlvOpenKind_TempName;
    if (Open->OpenKind == PlvOpenKind_SaveTemp) {
        NTSTATUS Save = PlvEditSessionList_AddForSaveTempName(State, RxContext, D->ParentHandle, NULL, D->Name,
                                                              Open->ImageName, Open->ProcessId);
        // STATUS_NO_SUCH_FILE alone sends the name to the temporary-name list. Other results are
        // dropped, because the work file is open and recorded and the create has succeeded.
        if (Save == STATUS_NO_SUCH_FILE)
            PlvTempNameList_Add(State, RxContext->pRelevantSrvOpen, D->ParentHandle, NULL, D->Name, Open->ProcessId);
    } else if (Open->OpenKind == PlvOpenKind_ServerObject && ImageName_IsOfficeApp(Open->ImageName)) {
        PlvEditSessionList_AddForNewSaveTarget(State, RxContext, D->ParentHandle, D->Name, Open->ImageName,
                                               Open->ProcessId);
    }
    return STATUS_SUCCESS;
}

// An open that overwrote or superseded the document changed its content
// even when nothing is written afterwards: close uploads the empty file.
// An overwrite is a change the close must upload, and it empties the file
// for its other opens too: the FCB's size, by which they read, and the
// record, by which they find the work file that now holds the file,
// follow.
void CountTruncation(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvFobxExtension* Open)
{
    if (Open->CreateAction != FILE_OVERWRITTEN && Open->CreateAction != FILE_SUPERSEDED)
        return;
    // Only 0 is raised; a count that is already running is kept.
    if (Open->ChangeCount == 0)
        Open->ChangeCount = 1;
    PlvFcb_SetSizes(RxContext->pFcb, Open->StandardInfo.EndOfFile.QuadPart, Open->StandardInfo.EndOfFile.QuadPart);
    PlvWorkFileList_SetFlags(State, RxContext_GetVNetRoot(RxContext), Open, PLV_WORK_SET_CHANGED);
}

// A writer of an existing document: its work file, fetched when missing.
NTSTATUS ContinueWriter(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvCreateDecision* D, PlvFobxExtension* Open)
{
    // A streaming writer does without a work file, so this test stands before the call that would
    // create one.
    if (Open->OpenKind == PlvOpenKind_ServerObject && IsStreamingOpen(RxContext, Open, D->Params)) {
        NTSTATUS Status = StartUploader(RxContext, Open, D->Params, D->Name);
        if (NT_SUCCESS(Status))
            Open->SeqUploadState = 1;
        return Status;
    }
    // The open is recorded before the opens are counted below, so the count includes it: 1 means
    // that nobody else uses the work file, 2 that another open does and its content has to be
    // kept.
    NTSTATUS Status = OpenOrCreateRecorded(State, RxContext, D, Open);
    if (NT_SUCCESS(Status)) {
        // The kind changes only once a work file is there; from then on the open counts as one of
        // local content.
        if (Open->OpenKind == PlvOpenKind_ServerObject)
            Open->OpenKind = PlvOpenKind_LocalOnly;
        if (!ImageName_IsExplorerOrOutlook(Open->ImageName))
            PlvEditorCheckoutList_BindFileObject(RxContext, Open, EditorBindFileObject);
        if (Open->CreateAction == FILE_OPENED) {
            // A work file that another open uses, or whose closed changes
            // the server does not hold yet, holds what was written and not
            // yet checked in: no fetch replaces it. Any other is a version
            // of the past, however recent (another user may have saved
            // since): the edit starts from the server's, the one the
            // create's size and times are of.
            Open->WorkFileOutdated = PlvWorkFileList_CountOpens(State, RxContext_GetVNetRoot(RxContext), D->Name) < 2 &&
                                     !PlvWorkFile_IsPending(Open->WorkFilePath);
            Open->HasEditSession = PlvEditSessionList_ExistsForOpen(State, RxContext, Open) == STATUS_SUCCESS;
            if (Open->HasEditSession)
                PsNoteAnswerForProcess();
            // An edit session outweighs an outdated work file: the program goes on with the local
            // content, and the open takes over the recorded information. Only an outdated file
            // without a session is marked for a deferred fetch, and nothing is downloaded at this
            // point.
            if (!Open->WorkFileOutdated || Open->HasEditSession)
                PlvWorkFile_CopyInfoToOpen(State, RxContext, D->Name, D->ParentHandle, Open);
            else
                Open->DeferredFetch = 1;
            Create_RecordUserFile(State, RxContext);
        }
        CountTruncation(State, RxContext, Open);
        return STATUS_SUCCESS;
    }
    // Absence is the one failure with a remedy here. A refusal such as a sharing violation goes
    // back unchanged.
    if (!IsMissing(Status))
        return Status;
    // The action is passed along so that the fetch can leave out the download for a file that is
    // being overwritten.
    Status = PlvWorkFile_Fetch(RxContext, Open->CreateAction, D->Params, D->Name, D->ParentHandle, Open);
    if (NT_SUCCESS(Status)) {
        if (Open->OpenKind == PlvOpenKind_ServerObject)
            Open->OpenKind = PlvOpenKind_LocalOnly;
        // A fetch that downloaded the content recorded the open when it
        // reopened the work file; a second entry would outlive the close and
        // keep the record, which makes the next open a new local file.
        if (PlvWorkFileList_FindForOpen(State, RxContext_GetVNetRoot(RxContext), Open, D->Name, NULL) != STATUS_SUCCESS)
            Status = PlvWorkFileList_AddForOpen(State, RxContext->pRelevantSrvOpen, Open, D->Name);
        CountTruncation(State, RxContext, Open);
    }
    return Status;
}

// A reader of a web check-out entry that nobody holds checks it out.
void LockForReader(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvCreateDecision* D, PlvFobxExtension* Open)
{
    PlvFcbExtension* FcbExt = RxContext_GetFcbExtension(RxContext);
    // A lock that cannot be had does not fail the open. The event is posted and the reader goes on
    // without the lock, with attributes and caches untouched.
    if (!NT_SUCCESS(PlvNetLockLVObject(RxContext, Open->ObjectHandle, Open, TRUE))) {
        ServerOpHooks_PostForRxContext(RxContext, ActivityLockFailed, 0, 0, 0, 0);
        return;
    }
    Open->LockedByOpen = 1;
    // The bit has to be set before the steps below, because Changes carries this same attribute
    // word into the cached directory entry.
    Open->BasicInfo.FileAttributes |= PLV_ATTRIBUTE_LOCKED;
    PlvWebCheckout_UpdateOnOpen(State, RxContext, Open);
    SetCheckinInfo(State, RxContext, Open, Open->ObjectHandle, D->Name);
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, Open->ObjectHandle);
    PlvEntryChanges Changes = {NULL, -1, Open->BasicInfo.FileAttributes, 0, (LONG)Open->LockOwnerId, NULL};
    PlvDirectoryCache_UpdateByHandleForContext(State, RxContext, &Handle, &Changes);
    PlvReportChangeForFcb(RxContext_GetMapSession(RxContext), D->Name, FilterLockChange, FILE_ACTION_MODIFIED);
    // The report above covers the path that was opened. This call covers the object's entries by
    // parent folder, which can be several for a document with more than one parent.
    if (FcbExt != NULL)
        PlvCreate_CheckEntryChanged(RxContext, FcbExt, FilterLockChange, FILE_ACTION_MODIFIED);
    // The search gives an index, negative for no match. The event posted is 0x101 when an editor
    // check-out belongs to this open and 0x100 when none does.
    BOOLEAN Held = PlvEditorCheckoutList_FindForOpen(RxContext, Open, NULL) >= 0;
    ServerOpHooks_PostForSrvOpen(RxContext, Open, ActivityOpened | (Held ? ActivityEditorHeld : 0));
}

// An existing object, by its kind and the open's access.
NTSTATUS ContinueExisting(PlvDeviceState* State, PRX_CONTEXT RxContext, PlvCreateDecision* D,
                          PlvFobxExtension* Open)
{
    // The cases are sorted out in a fixed order, and each relies on the earlier ones having
    // returned: folders, kinds that need no object, files whose object is unknown, and last the
    // known documents, split into writers and readers.
    NTSTATUS Status = STATUS_SUCCESS;
    UNICODE_STRING Last = PlvCreate_LastComponent(D->Name);
    BOOLEAN HasHandle = D->HandleText != NULL && D->HandleText->Length != 0;
    if (Last.Length != 0 && !NT_SUCCESS(SetNameUtf8(Open, &Last)))
        return STATUS_NAME_TOO_LONG;
    if ((D->Params->CreateOptions & FILE_DELETE_ON_CLOSE) != 0)
        Open->StandardInfo.DeletePending = 255;
    if (D->FileType == FileTypeDirectory)
        return STATUS_SUCCESS;
    MapSession_SetCallerSid(RxContext);
    // Only a file without an object handle can become a temporary one. A document known by its
    // handle keeps its kind even if its name fits an application's pattern.
    if (!HasHandle && (PlvGeneralOptions & GeneralNoTempNames) == 0 &&
        Name_IsTempByAppPattern(State, &Last, Open->ImageName, Open->SilentCheckinApp))
        Open->OpenKind = PlvOpenKind_TempName;

    switch (Open->OpenKind) {
    case PlvOpenKind_NoContent:
    case PlvOpenKind_PseudoFile:
        return STATUS_SUCCESS;
    case PlvOpenKind_TempName:
    case PlvOpenKind_Hidden:
    case PlvOpenKind_SaveTemp:
        if (Open->CreateAction == FILE_OPENED || Open->CreateAction == FILE_OVERWRITTEN)
            Status = PlvWorkFile_OpenOrCreate(State, RxContext->pRelevantSrvOpen, D->Name, D->Params, Open);
        else
            Status = PlvWorkFile_Open(State, RxContext->pRelevantSrvOpen, D->Name, Open, D->Params);
        if (NT_SUCCESS(Status))
            Status = PlvWorkFileList_AddForOpen(State, RxContext->pRelevantSrvOpen, Open, D->Name);
        Status = WorkFileStatus(Status);
        // A session is started only for a save, that is an overwrite or an open with write access,
        // and only when no session of any mode covers the path yet, so that a second open adds no
        // duplicate. The result is ignored, as the open itself has succeeded.
        if (NT_SUCCESS(Status) && Open->OpenKind == PlvOpenKind_SaveTemp &&
            (Open->CreateAction == FILE_OVERWRITTEN || IsWriter(D->Params)) &&
            (RxContext_GetUserFlags(State, RxContext) & UserNoSaveSessions) == 0 &&
            PlvEditSessionList_CopyByPath(State, RxContext->pFcb->pNetRoot->pNetRootName, D->Name,
                                          PLV_EDIT_MODE_ANY, NULL) != STATUS_SUCCESS)
            PlvEditSessionList_AddForSaveTempName(State, RxContext, D->ParentHandle, NULL, D->Name,
                                                  Open->ImageName, Open->ProcessId);
        return Status;
    case PlvOpenKind_LocalFolder:
        CopyText(Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS, D->HandleText);
        return STATUS_SUCCESS;
    default:
        break;
    }

    // Another open of the file holds its work file: the name's record
    // answered the create, which so learnt no object; the FCB knows it when
    // the file is a document (opened as one, or made by a close of an
    // earlier open), and this open writes that document too.
    PlvFcbExtension* FcbExt = Fcb_GetExtension(RxContext->pFcb);
    if (!HasHandle && FcbExt->ObjectHandle[0] != 0 && (FcbExt->FcbFlags & (PLV_FCB_DOCUMENT | PLV_FCB_CREATED)) != 0) {
        UNICODE_STRING Known;
        RtlInitUnicodeString(&Known, FcbExt->ObjectHandle);
        CopyText(Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS, &Known);
        // A reader takes the work file as it stands, with the other open's writes in it. A writer
        // goes through ContinueWriter, which also decides whether that content is still current.
        return IsWriter(D->Params) ? ContinueWriter(State, RxContext, D, Open)
                                   : WorkFileStatus(OpenOrCreateRecorded(State, RxContext, D, Open));
    }
    if (!HasHandle) {
        // Content known only locally: close creates the object below its parent.
        CopyText(Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS, D->ParentHandle);
        Status = OpenOrCreateRecorded(State, RxContext, D, Open);
        if (!NT_SUCCESS(Status))
            return WorkFileStatus(Status);
        // Replaces the action taken from the decision. The server has no object for this content
        // yet, so both the open and the program see the file as new.
        Open->CreateAction = FILE_CREATED;
        RxContext->Create.ReturnedCreateInformation = FILE_CREATED;
        // Besides the tests of IsStreamingOpen the file must be empty, so no earlier content has
        // to be carried over into the stream.
        if ((PlvAdminOptions & AdminStreamNewFiles) != 0 && D->Disposition == FILE_OPEN_IF &&
            D->StandardInfo.EndOfFile.QuadPart == 0 && Open->OpenKind == PlvOpenKind_LocalOnly &&
            IsStreamingOpen(RxContext, Open, D->Params)) {
            Release(RxContext, Open);
            Status = StartUploader(RxContext, Open, D->Params, D->Name);
            if (NT_SUCCESS(Status))
                Open->SeqUploadState = 129;
        }
        return Status;
    }

    CopyText(Open->ObjectHandle, PLV_OPEN_HANDLE_CHARS, D->HandleText);
    if (IsWriter(D->Params))
        return ContinueWriter(State, RxContext, D, Open);
    if ((D->OpenFlags & PLV_CREATE_WORK_FILE) != 0 && Open->OpenKind == PlvOpenKind_ServerObject &&
        !Open->SilentCheckinApp && (D->BasicInfo.FileAttributes & PLV_ATTRIBUTE_LOCKED) != 0 &&
        (D->Disposition == FILE_OPEN || D->Disposition == FILE_OPEN_IF)) {
        NTSTATUS Refresh = STATUS_SUCCESS;
        // Two results come back. FALSE means that the call did not settle the open and the cases
        // below go on; TRUE means that it did, with the outcome in Refresh.
        if (PlvWorkFile_RefreshForReader(State, RxContext, D->Name, D->ParentHandle, D->Params, &D->BasicInfo,
                                         &D->StandardInfo, Open, &Refresh)) {
            Release(RxContext, Open);
            Open->RefreshedFromWorkFile = 1;
            if (NT_SUCCESS(Refresh)) {
                Open->OpenKind = PlvOpenKind_LocalOnly;
                PlvEditorCheckoutList_MatchOpen(RxContext, Open);
                return PlvWorkFileList_AddForOpen(State, RxContext->pRelevantSrvOpen, Open, D->Name);
            }
            // Only a lack of resources fails the open. After another failure the reader still gets
            // its open, with the kind left at PlvOpenKind_ServerObject.
            return Refresh == STATUS_INSUFFICIENT_RESOURCES ? Refresh : STATUS_SUCCESS;
        }
    }
    if (Open->OpenKind == PlvOpenKind_LocalOnly) {
        Status = OpenOrCreateRecorded(State, RxContext, D, Open);
        Release(RxContext, Open);
        // For a reader a missing work file is no error: the open succeeds without one.
        return IsMissing(Status) ? STATUS_SUCCESS : Status;
    }
    // The mask tests two bits at once: the web check-out bit has to be set and the locked bit
    // clear. Without the second half a reader would try to lock a document that somebody already
    // holds.
    if ((D->Params->DesiredAccess & FILE_READ_DATA) != 0 &&
        (D->BasicInfo.FileAttributes & (PLV_ATTRIBUTE_WEB_CHECKOUTS | PLV_ATTRIBUTE_LOCKED)) ==
            PLV_ATTRIBUTE_WEB_CHECKOUTS &&
        !Open->SilentCheckinApp && !Open->ConsoleApp && !AppList_IsFsFilterApp(RxContext))
        LockForReader(State, RxContext, D, Open);
    // Sequential reading is an extra for programs that announced it with FILE_SEQUENTIAL_ONLY. One
    // match among the excluded servers and applications leaves it off, and the open succeeds all
    // the same.
    if ((PlvGeneralOptions & GeneralNoSeqRead) == 0 && (D->Params->CreateOptions & FILE_SEQUENTIAL_ONLY) != 0 &&
        !PlvServerMapIsHttps(RxContext_GetVNetRoot(RxContext)) && !ImageName_IsOfficeApp(Open->ImageName) &&
        !ImageName_IsAcrobat(Open->ImageName) && !AppList_IsListed(State, PlvAppList_Safesave, Open->ImageName) &&
        !AppList_IsListed(State, PlvAppList_SyncRead, Open->ImageName))
        Open->SeqReadEnabled = 1;
    return STATUS_SUCCESS;
}

}  // namespace

// Carries out a create that has already been decided. The order is fixed: FinishFcb completes D,
// FillOpen copies D into the open, PlvCreate_ApplyAppRules adds to the filled open, and only then
// can ContinueNew or ContinueExisting judge the application behind it. Failures meet at the out
// label, where a work file that was opened is given up again.
NTSTATUS PlvCreateContinuation(PRX_CONTEXT RxContext, PlvCreateDecision* D)
{
    PlvDeviceState* State = PlvDevice;
    NTSTATUS Status;
    PlvFobxExtension* Open = NULL;
    PlvFcbExtension* FcbExt;
    // Read once at the start, because the FCB set-up and the Explorer mark further down must go by
    // the same answer.
    BOOLEAN FirstOpen = RxContext->pFcb->OpenCount == 0;

    if (RxCreateNetFobx(RxContext, RxContext->pRelevantSrvOpen) == NULL ||
        (Open = RxContext_GetFobxExtension(RxContext)) == NULL) {
        Status = STATUS_INSUFFICIENT_RESOURCES;
        goto out;
    }
    // A first answer only: ContinueNew replaces it for a deferred object, ContinueExisting for
    // content that the server does not know yet.
    RxContext->Create.ReturnedCreateInformation = D->CreateAction;
    if (FirstOpen)
        FinishFcb(RxContext, D);
    FcbExt = RxContext_GetFcbExtension(RxContext);
    FillOpen(Open, D);
    PlvCreate_ApplyAppRules(RxContext, Open, D->Name);
    if (D->FileType != FileTypeDirectory && Open->ImageName[0] != 0)
        UpdateProcessInfo(State, (HANDLE)(ULONG_PTR)Open->ProcessId, Open->ImageName, 0x1);
    // The mark tells who opened the file first; later opens by other programs leave it alone here.
    if (FirstOpen && FcbExt != NULL && Open_IsExplorer(Open))
        FcbExt->FcbFlags |= PLV_FCB_EXPLORER;

    if (D->CreateAction == FILE_CREATED) {
        Status = ContinueNew(State, RxContext, D, Open);
        // The name is in its folder from now on, as on a local disk: the
        // folder's cached entry takes the time at once, not only when the
        // close uploads the file, which comes after the program's close()
        // has returned and it may have asked for the folder's times.
        if (NT_SUCCESS(Status) && (D->OpenFlags & PLV_CREATE_DEFERRED_OBJECT) == 0)
            PlvDirectoryCache_AdjustChildCountForContext(State, RxContext, D->ParentHandle, 0);
    } else {
        Status = ContinueExisting(State, RxContext, D, Open);
    }

out:
    // The steps above simply return when they fail, for instance after a failed download, and
    // leave the handle in Open. The record has to go with the file: a leftover one would be
    // counted as another user, and the next writer would keep a work file that should be fetched
    // anew.
    if (!NT_SUCCESS(Status) && Open != NULL && HasRealHandle(Open)) {
        PlvWorkFile_Delete(Open, FALSE);
        PlvWorkFileList_RemoveForOpen(State, RxContext_GetVNetRoot(RxContext), Open, D->Name);
        Open->WorkFileHandle = NULL;
    }
    return Status;
}

// Splits names of the form [object@parent]rest into views of Path; nothing is copied, so the
// results live only as long as Path's buffer. With PathDepth above 0 the first component is parsed
// instead of the last, and its object part comes back as Parent, since that item contains whatever
// lies below it. On FALSE the outputs are untouched.
BOOLEAN PlvParseBracketName(PCUNICODE_STRING Path, LONG PathDepth, PUNICODE_STRING Parent, PUNICODE_STRING Object,
                            PUNICODE_STRING Rest)
{
    UNICODE_STRING Item, Tail = {0, 0, NULL};
    if (Path == NULL || Path->Buffer == NULL)
        return FALSE;
    if (PathDepth <= 0) {
        Item = PlvCreate_LastComponent(Path);
        // 34 bytes are 17 characters, brackets and file name included. The deeper form has no such
        // minimum.
        if (Item.Length < BracketNameMinBytes)
            return FALSE;
    } else {
        UNICODE_STRING Trimmed = *Path;
        // The backslash is dropped from the local copy only. Path itself stays whole, and the
        // length of the rest is measured from its real end.
        if (Trimmed.Length != 0 && Trimmed.Buffer[0] == u'\\') {
            Trimmed.Buffer++;
            Trimmed.Length -= sizeof(WCHAR);
            Trimmed.MaximumLength = Trimmed.Length;
        }
        UniStr_SplitFirstComponent(&Trimmed, &Item, &Tail);
    }
    ULONG Count = Item.Length / sizeof(WCHAR);
    if (Count == 0 || Item.Buffer[0] != u'[')
        return FALSE;
    LONG Close = -1, At = -1;
    // The last ']' and the first '@' count. In [A1@B2]x.doc they stand at 6 and 3, so the object
    // is the 2 characters from index 1, A1, and the parent the 2 from index 4, B2.
    for (ULONG I = 1; I < Count; I++) {
        if (Item.Buffer[I] == u']')
            Close = (LONG)I;
        if (Item.Buffer[I] == u'@' && At < 0)
            At = (LONG)I;
    }
    // An '@' behind the bracket does not count: [A1]b@c has it at 5 with the bracket at 3 and is
    // refused, which also keeps the lengths below from going negative.
    if (Close < 0 || At < 0 || At > Close)
        return FALSE;
    UNICODE_STRING ObjectPart = {(USHORT)((At - 1) * sizeof(WCHAR)), (USHORT)((At - 1) * sizeof(WCHAR)),
                                 Item.Buffer + 1};
    UNICODE_STRING ParentPart = {(USHORT)((Close - At - 1) * sizeof(WCHAR)),
                                 (USHORT)((Close - At - 1) * sizeof(WCHAR)), Item.Buffer + At + 1};
    PWCH RestStart = Item.Buffer + Close + 1;
    // Measured to the end of Path, not of Item: for \[A1@B2]Dir\x.doc the rest is Dir\x.doc, with
    // the folders below the item included.
    USHORT RestBytes = (USHORT)((PUCHAR)(Path->Buffer) + Path->Length - (PUCHAR)RestStart);
    *Rest = UNICODE_STRING{RestBytes, RestBytes, RestStart};
    if (PathDepth <= 0) {
        *Object = ObjectPart;
        *Parent = ParentPart;
    } else {
        *Object = UNICODE_STRING{0, 0, NULL};
        *Parent = ObjectPart;
    }
    return TRUE;
}

// Opens an entry that a local file stands behind. The decision is first cleared of what a server
// listing would supply and run through PlvCreateContinuation, which sets up the FCB and the open.
// Then the file at LocalPath is opened into that same open. Without a LocalPath the work ends
// after the continuation.
NTSTATUS PlvCreate_OpenContinuationEntry(PRX_CONTEXT RxContext, PlvCreateDecision* D, PCUNICODE_STRING LocalPath)
{
    UNICODE_STRING Parent = {0, 0, NULL}, Object = {0, 0, NULL}, Rest = {0, 0, NULL};
    BOOLEAN Parsed = FALSE;
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session != NULL && Session->NetRootKind == PlvNetRoot_OfflineFiles && LocalPath != NULL &&
        D->CreateAction != FILE_CREATED)
        Parsed = PlvParseBracketName(D->Name, D->PathDepth, &Parent, &Object, &Rest);
    D->ObjectTypeHint = 0;
    // A name that was not parsed leaves both texts empty, which the continuation takes as an open
    // without a known object.
    D->ParentHandle = &Parent;
    D->HandleText = &Object;
    D->Entry = NULL;
    D->OpenFlags = 0;
    NTSTATUS Status = PlvCreateContinuation(RxContext, D);
    if (!NT_SUCCESS(Status) || LocalPath == NULL)
        return Status;

    PlvFobxExtension* Open = RxContext_GetFobxExtension(RxContext);
    if (Open == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    CopyText(Open->WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, LocalPath);
    // Below a top-level item the stored name becomes everything behind the bracket, folders
    // included, in place of the last component that the continuation put there.
    if (Parsed && D->PathDepth > 0)
        SetNameUtf8(Open, &Rest);
    ULONG Options = D->Params->CreateOptions;
    ACCESS_MASK Access = D->Params->DesiredAccess;
    // Synchronous I/O on the handle is valid only with SYNCHRONIZE access.
    if ((Options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) == 0)
        Options |= FILE_SYNCHRONOUS_IO_NONALERT;
    Access |= SYNCHRONIZE;
    OBJECT_ATTRIBUTES Attributes;
    IO_STATUS_BLOCK Io;
    InitializeObjectAttributes(&Attributes, const_cast<PUNICODE_STRING>(LocalPath),
                               OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    LARGE_INTEGER Allocation = D->Params->AllocationSize;
    // The driver's private attribute bits are masked off before the local file system sees them.
    // The program's share access is passed through, so that file system finds sharing conflicts
    // itself.
    Status = ZwCreateFile(&Open->WorkFileHandle, Access, &Attributes, &Io, &Allocation,
                          D->BasicInfo.FileAttributes & ~PLV_ATTRIBUTES_PRIVATE, D->Params->ShareAccess,
                          D->Disposition, Options, NULL, 0);
    // NULL is the value that HasRealHandle takes for no work file, so nobody tries to use or close
    // a handle that was not opened.
    if (!NT_SUCCESS(Status))
        Open->WorkFileHandle = NULL;
    return Status;
}

// Works out where the work file belongs without opening it, which the prefetch in
// PlvWorkFile_Fetch needs beforehand. Once the name has been accepted, a failure leaves
// WorkFilePath empty instead of keeping an older path.
NTSTATUS PlvWorkFile_BuildPathForFcb(PMRX_SRV_OPEN SrvOpen, PCUNICODE_STRING Name, PCUNICODE_STRING ParentHandle,
                                     PlvFobxExtension* Open)
{
    UNICODE_STRING Last = PlvCreate_LastComponent(Name);
    UString Path;
    AString_Init(&Path);
    if (Last.Length == 0)
        return STATUS_INVALID_PARAMETER;
    RtlZeroMemory(Open->WorkFilePath, sizeof Open->WorkFilePath);
    if (!PlvBuildWorkFilePath(PlvDevice, SrvOpen->pVNetRoot, ParentHandle, &Last, &Path))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    NTSTATUS Status = STATUS_SUCCESS;
    // CopyText would cut a long path silently, and a cut path names a different file. A path that
    // leaves no room for the terminator is therefore refused.
    if (Path.Length / sizeof(WCHAR) >= PLV_OPEN_WORK_PATH_CHARS)
        Status = STATUS_OBJECT_NAME_NOT_FOUND;
    else
        CopyText(Open->WorkFilePath, PLV_OPEN_WORK_PATH_CHARS, &Path);
    AString_Free(&Path);
    return Status;
}

// Gets a work file for a document that has none, in one of two ways. A large file may be served by
// the prefetch hooks, and its work file is then opened at once with DeferredFetch set. Otherwise
// the content is put in place before the call returns, and the work file is opened again on it.
NTSTATUS PlvWorkFile_Fetch(PRX_CONTEXT RxContext, ULONG CreateAction, const NT_CREATE_PARAMETERS* Params,
                           PCUNICODE_STRING Name, PCUNICODE_STRING ParentHandle, PlvFobxExtension* Open)
{
    PlvDeviceState* State = PlvDevice;
    PMRX_FCB Fcb = RxContext->pFcb;
    PMRX_SRV_OPEN SrvOpen = RxContext->pRelevantSrvOpen;
    NTSTATUS Status;
    LONGLONG Size = Open->StandardInfo.EndOfFile.QuadPart;
    // A size of 4 GiB (0x100000000 bytes) or more qualifies whatever the threshold says; a smaller
    // file has to exceed PlvFileReadSLSThreshold. Both hooks must be present, because the second
    // is the fallback for the first.
    if (PlvTransport_Has(TransportPrefetch) && (PlvFileBufferingOptions & BufferingPrefetch) != 0 &&
        (Size >= 0x100000000LL || Size > (LONGLONG)PlvFileReadSLSThreshold) && PrefetchMayServe(Open->ImageName) &&
        PlvOpenHooks.PrefetchFind != NULL && PlvOpenHooks.PrefetchLoad != NULL) {
        LONGLONG Downloaded = 0;
        // Set ahead of the hooks, the first of which is given this open, and taken back below when
        // neither of them serves the file.
        Open->PrefetchStarted = 1;
        Status = PlvWorkFile_BuildPathForFcb(SrvOpen, Name, ParentHandle, Open);
        // A prefetch that is already there is looked for first; PrefetchLoad runs only when
        // PrefetchFind fails.
        if (NT_SUCCESS(Status) &&
            (NT_SUCCESS(PlvOpenHooks.PrefetchFind(State, RxContext_GetMapSession(RxContext), Fcb_GetExtension(Fcb),
                                                  Open, &Downloaded)) ||
             NT_SUCCESS(PlvOpenHooks.PrefetchLoad(RxContext, 0, 0)))) {
            Status = PlvWorkFile_Open(State, SrvOpen, Name, Open, Params);
            Open->DeferredFetch = 1;
            return Status;
        }
        Open->PrefetchStarted = 0;
    }
    Status = PlvWorkFile_Open(State, SrvOpen, Name, Open, Params);
    // After an overwrite the old content is not wanted, so the work file needs no download and is
    // returned as opened.
    if (!NT_SUCCESS(Status) || CreateAction != FILE_OPENED)
        return Status;
    // Downloading the whole file is the fallback, for when the hook is absent or reports a
    // failure.
    if (PlvOpenHooks.RangeMapFlushTempFile == NULL ||
        !NT_SUCCESS(PlvOpenHooks.RangeMapFlushTempFile(RxContext, Fcb_GetExtension(Fcb), Open))) {
        // A failed download reaches the caller as STATUS_NETWORK_ACCESS_DENIED, whatever the call
        // itself returned.
        if (!NT_SUCCESS(PlvNetDownloadLVFile(RxContext, Open, Open->ObjectHandle)))
            return STATUS_NETWORK_ACCESS_DENIED;
    }
    return PlvWorkFile_Reopen(State, SrvOpen, Open, Params, Name, TRUE);
}

// Reports a change of one entry of Folder. The report needs a path, which is built from the
// directory cache where possible, so a server request is made only for an entry that the cache
// cannot place.
NTSTATUS PlvCreate_RefreshEntry(PRX_CONTEXT RxContext, PCUNICODE_STRING Folder, PCUNICODE_STRING Handle, ULONG Filter,
                                ULONG Action)
{
    UString Path;
    AString_Init(&Path);
    NTSTATUS Status = PlvDirectoryCache_BuildLocalPathForContext(PlvDevice, RxContext, Folder, Handle, FALSE, &Path);
    // Only this status leads to the server; other failures end the call without a report. The
    // counted texts are copied into arrays first, which gives them the terminators they may lack.
    if (Status == STATUS_OBJECT_NAME_NOT_FOUND) {
        WCHAR Object[PLV_OPEN_HANDLE_CHARS], First[PLV_OPEN_HANDLE_CHARS];
        CopyText(Object, PLV_OPEN_HANDLE_CHARS, Handle);
        CopyText(First, PLV_OPEN_HANDLE_CHARS, Folder);
        Status = PlvNetGetPathToRoot(RxContext, Object, First, &Path);
    }
    // A report that returns FALSE becomes STATUS_UNSUCCESSFUL, so success means that the path was
    // found and the change passed on.
    if (NT_SUCCESS(Status) &&
        !PlvReportChangeForFcb(RxContext_GetMapSession(RxContext), &Path, Filter, Action))
        Status = STATUS_UNSUCCESSFUL;
    AString_Free(&Path);
    return Status;
}

// For an object with several parents the other folders are reported first and their results
// ignored. The FCB's own parent comes last, and its status is the one returned. If the cache has
// no entry for the object, that last report is the only one.
NTSTATUS PlvCreate_CheckEntryChanged(PRX_CONTEXT RxContext, const PlvFcbExtension* Fcb, ULONG Filter, ULONG Action)
{
    UNICODE_STRING Handle, Parent;
    PlvDirEntry* Entry = NULL;
    if (Fcb->ObjectHandle[0] == 0)
        return STATUS_INVALID_PARAMETER;
    RtlInitUnicodeString(&Handle, Fcb->ObjectHandle);
    RtlInitUnicodeString(&Parent, Fcb->ParentHandle);
    if ((Fcb->FcbFlags & PLV_FCB_MULTI_PARENT) != 0 &&
        NT_SUCCESS(PlvDirectoryCache_FindEntryForContext(PlvDevice, RxContext, &Handle, FALSE, &Entry))) {
        UNICODE_STRING List = PlvDirEntry_Text(Entry, Entry->ParentHandles), Head, Piece;
        while (List.Length != 0) {
            // Parents are taken from the end of the list: with A,B,C and B as the FCB's own
            // parent, the pieces are C, B and A; C and A are reported and B is left to the final
            // call. When no comma remains, the whole rest is the piece and the empty Head ends the
            // loop.
            if (!UniStr_SplitAtLastChar(&List, u',', &Head, &Piece)) {
                Piece = List;
                Head = UNICODE_STRING{0, 0, List.Buffer};
            }
            if (Piece.Length != 0 && !UniStr_Equal(&Piece, &Parent, FALSE))
                PlvCreate_RefreshEntry(RxContext, &Piece, &Handle, Filter, Action);
            List = Head;
        }
    }
    // List and Piece are views into the entry's text, so the entry can be freed only after the
    // loop.
    Pool_Free(Entry);
    return PlvCreate_RefreshEntry(RxContext, &Parent, &Handle, Filter, Action);
}
