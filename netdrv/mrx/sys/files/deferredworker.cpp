// The workers of the deferred close and the deferred check-in and the steps
// they share: each runs on its job's own thread with the job's map session,
// so server commands need no lock; the lists it reads take their own.
#include "deferredclose.h"

#include "changeops.h"
#include "closehelpers.h"
#include "dircachectl.h"
#include "editsession.h"
#include "localpaths.h"
#include "logname.h"
#include "objhandle.h"
#include "pathutil.h"
#include "pool.h"
#include "pseudofolders.h"
#include "reloginwrap.h"
#include "savedconn.h"
#include "serveropshooks.h"
#include "sessionstate.h"
#include "settings.h"
#include "fshelp.h"
#include "textutil.h"
#include "trace.h"
#include "userlogin.h"
#include "workfile.h"

namespace {

constexpr ULONG TraceJobs = TRACE_TRANSPORT | TRACE_WORK_MANAGEMENT;
// Put into the open that describes a file to the check-in dialog, by OpenForSession and by the
// check-in worker alike.
constexpr ULONG ItemTypeDocument = 3;
// The change filter of a document the check-in created.
constexpr ULONG ChangeCreated = 0x40;

// Reads the state without waiting. Kill is a notification event, so once set it stays set and each
// later test in the worker sees it too.
BOOLEAN Killed(PlvDeferredJob* Job) { return KeReadStateEvent(&Job->Kill) != 0; }

// Waits for the listing or the kill; FALSE when the job is to end. A
// worker never frees its job before the starter listed it or gave it up.
BOOLEAN AwaitStart(PlvDeferredJob* Job)
{
    // Start is a synchronisation event, so this wait consumes it. Which of the two ended the wait
    // does not matter: Kill is read again afterwards, so a job that was both listed and killed
    // counts as killed.
    PVOID Objects[2] = {&Job->Start, &Job->Kill};
    KeWaitForMultipleObjects(2, Objects, WaitAny, Executive, KernelMode, FALSE, NULL, NULL);
    return !Killed(Job);
}

// The last call of both workers. The order matters: the log line still reads the job, and
// PlvDeferredClose_Unlink frees it, so nothing after that call may touch Job. Routine must
// therefore not point into the job; both workers pass a literal.
VOID EndJob(PlvDeferredJob* Job, PlvServerOp* Op, PCSTR Routine)
{
    Job->JobState = PLV_DEFERRED_ENDED;
    PlvLog_Printf(TraceJobs, 1, "%s Stop: Status=%s (%X)", Routine, Log_NtStatusName(Job->FinalStatus),
                  (ULONG)Job->FinalStatus);
    Pool_Free(Op);
    PlvDeferredClose_Unlink(Job->State, Job);
    // Does not return when it succeeds, so the log line below is reached only on failure.
    NTSTATUS Status = PsTerminateSystemThread(STATUS_SUCCESS);
    PlvLog_Printf(TraceJobs, 3, "%s ABEND: PsTerminateSystemThread failed (Status=%s (%X))", Routine,
                  Log_NtStatusName(Status), (ULONG)Status);
}

// What one upload operation left behind, for the next file.
VOID ClearOp(PlvServerOp* Op)
{
    // The property items, the extra path and the result strings are released while Op still points
    // to them. The final zeroing lets the block be prepared for the next operation and cleared
    // again without freeing anything twice.
    PtrVector_FreeItemsWith(&Op->PropertyList, NameValue_DeleteItem);
    if (Op->ExtraPath != NULL)
        Pool_Free((PVOID)Op->ExtraPath);
    PlvServerOp_FreeStrings(&Op->Result);
    PlvServerOp_Free(Op);
    RtlZeroMemory(Op, sizeof *Op);
}

// The record's cookie and user handle stand for the login of the closing
// session; without a cookie a login runs. The login's status.
NTSTATUS LoginForRecord(PlvDeferredJob* Job, const PlvCheckinFileInfo* Record)
{
    PlvMapSession* Session = Job->Session;
    // The only branch that asks the server: without a cookie the outcome of the login is the
    // result.
    if (Record->AuthCookie.Length == 0)
        return PlvNetNRExDoUserLoginExpress(PLVOP_LOGIN, Job->State, Session);
    if (!AString_AssignAnsi(&Session->CookieText, &Record->AuthCookie))
        return STATUS_INSUFFICIENT_RESOURCES;
    // The 64-bit key is split into its low and high halves: 0x0000000500000007 becomes {7, 5}.
    PlvHandleNumber User = {(ULONG)Record->UserObjectKey, (ULONG)(Record->UserObjectKey >> 32)};
    WCHAR Handle[PLV_OPEN_HANDLE_CHARS];
    // A key of 0, or one with no text form, leaves the user handle as it is and still counts as
    // success. Only a failed copy of the text is an error.
    if (Record->UserObjectKey != 0 && NT_SUCCESS(HandleName_ToLocalName(&User, Handle, PLV_OPEN_HANDLE_CHARS)) &&
        !AString_AssignWide(&Session->UserHandle, Handle, -1))
        return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

// The dialog's description of the session's file.
PlvFobxExtension* OpenForSession(const PlvEditSessionEntry* Edit)
{
    // The caller owns the block and frees it with Pool_Free; NULL means memory was short.
    auto* Open = (PlvFobxExtension*)Pool_AllocNonPaged(sizeof(PlvFobxExtension));
    if (Open == NULL)
        return NULL;
    // The copies below write no terminators. They rely on this zeroing for the end of the handle
    // and of the name.
    RtlZeroMemory(Open, sizeof *Open);
    UNICODE_STRING Handle = PlvEditSessionEntry_Text(Edit, Edit->ObjectHandle);
    // A file that is not on the server yet has no handle of its own, so its parent's handle stands
    // in.
    if (Handle.Length == 0)
        Handle = PlvEditSessionEntry_Text(Edit, Edit->ParentHandle);
    UNICODE_STRING Name = PlvEditSessionEntry_Text(Edit, Edit->Name);
    // One character less than the slot holds, so that a handle of any length leaves a terminating
    // zero.
    ULONG HandleBytes = (PLV_OPEN_HANDLE_CHARS - 1) * sizeof(WCHAR);
    RtlCopyMemory(Open->ObjectHandle, Handle.Buffer, Handle.Length < HandleBytes ? Handle.Length : HandleBytes);
    // Copies the whole source array, so Open's slot must be at least as large as the one in the
    // edit session.
    RtlCopyMemory(Open->WorkFilePath, Edit->WorkPath, sizeof Edit->WorkPath);
    AString Utf8;
    AString_Init(&Utf8);
    if (AString_AssignUniStrUtf8(&Utf8, &Name))
        RtlCopyMemory(Open->NameUtf8, Utf8.Buffer,
                      Utf8.Length < PLV_OPEN_NAME_UTF8_BYTES ? Utf8.Length : PLV_OPEN_NAME_UTF8_BYTES - 1);
    AString_Free(&Utf8);
    Open->StandardInfo.EndOfFile.QuadPart = Edit->FileSize;
    Open->ObjectType = (SHORT)ItemTypeDocument;
    Open->ProcessId = Edit->ProcessId;
    RtlCopyMemory(Open->ImageName, Edit->ImageName, sizeof Open->ImageName);
    return Open;
}

// The check-in dialog for Open into Op; user mode declining to be asked
// counts as consent.
NTSTATUS AskUser(PlvMapSession* Session, PlvFobxExtension* Open, PlvServerOp* Op)
{
    auto* Dialog = PlvServerOpHooks.CheckinDlg;
    // Without a registered dialog the result is STATUS_NOT_FOUND, which is not consent:
    // PlvDeferredFileClose_CheckinFile turns it into STATUS_CANCELLED, and the check-in worker
    // stops before its upload.
    NTSTATUS Status = Dialog != NULL ? Dialog(Session, Open, Op) : STATUS_NOT_FOUND;
    return Status == STATUS_REQUEST_ABORTED ? STATUS_SUCCESS : Status;
}

// The lock state of the document after the user's decision.
NTSTATUS SetLock(PlvDeferredJob* Job, PlvServerOp* Op, PCWSTR Handle, BOOLEAN Lock)
{
    // Op still holds the upload or the dialog's answer and is wiped first. Handle must therefore
    // not point into Op; the callers pass the record's handle or a copy of the new one.
    ClearOp(Op);
    Job->JobState = PLV_DEFERRED_PREPARING;
    if (!PlvServerOp_Init(PLVOP_LOCKDEFERRED, Op, Job->Session, Handle))
        return STATUS_INSUFFICIENT_RESOURCES;
    PlvServerOp_SetNewLockState(Op, Lock);
    Job->JobState = PLV_DEFERRED_RUNNING;
    NTSTATUS Status = PlvHttp_LockWithRelogin(Job->State, Job->Session, Op);
    // Replaces the status of an earlier upload, so the event posted afterwards carries the status
    // of the lock step. When the operation cannot be prepared, FinalStatus keeps its former value.
    Job->FinalStatus = Status;
    if (NT_SUCCESS(Status))
        Job->JobState = PLV_DEFERRED_DONE;
    PlvLog_Printf(TraceJobs, 1, "CheckinWorker %s: %S", Lock ? "LOCK" : "UNLOCK", Handle);
    return Status;
}

// A document the close made on the server for a deferred check-in (its
// work-file record says so) goes again when the user declines it. The mark
// is the server object's, whoever's record carries it: the job knows the
// map, not the local user whose store held the work file.
BOOLEAN MadeForCheckin(PlvDeferredJob* Job, PCUNICODE_STRING HomePath, PCWSTR Handle)
{
    UNICODE_STRING View;
    RtlInitUnicodeString(&View, Handle);
    ULONG Flags = 0;
    // The lock covers only the search. The flags come back by value, so they can be tested after
    // the release.
    ExAcquireFastMutex(&Job->State->PlvGlobalLock);
    NTSTATUS Status = PlvWorkFileList_FindByHandleOrName(Job->State, HomePath, NULL, &View, NULL, &Flags);
    ExReleaseFastMutex(&Job->State->PlvGlobalLock);
    // A document without a work-file record counts as not made for the check-in, so the caller
    // unlocks it rather than deleting it.
    return NT_SUCCESS(Status) && (Flags & PLV_WORK_DEFERRED_CLOSE) != 0;
}

// Reuses Op as SetLock does, so Handle must lie outside it. On failure CheckinRecord sets no
// outcome, and neither a folder change nor an event follows.
NTSTATUS DeleteDocument(PlvDeferredJob* Job, PlvServerOp* Op, PCWSTR Handle)
{
    ClearOp(Op);
    if (!PlvServerOp_Init(PLVOP_DELETE, Op, Job->Session, Handle))
        return STATUS_INSUFFICIENT_RESOURCES;
    Job->JobState = PLV_DEFERRED_RUNNING;
    NTSTATUS Status = PlvHttp_NRExDeleteWithRelogin(Job->State, Job->Session, Op);
    Job->FinalStatus = Status;
    if (NT_SUCCESS(Status))
        Job->JobState = PLV_DEFERRED_DONE;
    PlvLog_Printf(TraceJobs, 1, "CheckinWorker DELETE: %S", Handle);
    return Status;
}

// The upload of Edit's work file with Op prepared for it; the outcome bit.
ULONG Upload(PlvDeferredJob* Job, PlvServerOp* Op, const PlvEditSessionEntry* Edit, PCSTR Name, BOOLEAN NewDocument)
{
    // Op only points to the work path and, below, to the name. Both must outlive the upload;
    // CheckinRecord frees them after its last ClearOp.
    Op->SourceText = Edit->WorkPath;
    Op->UploadSize = ~0ULL;
    Op->NamePattern = Name;
    // Goes with the target Op was prepared for: the parent folder for a new document, the document
    // itself for a new version.
    Op->VersionMode = NewDocument ? PLV_VERSION_MODE_NEW_OBJECT : PLV_VERSION_MODE_REPLACE;
    Job->JobState = PLV_DEFERRED_RUNNING;
    NTSTATUS Status = PlvHttp_UploadFileWithReloginEx(Job->State, Job->Session, Op);
    Job->FinalStatus = Status;
    PlvLog_Printf(TraceJobs, 1, "CheckinWorker UPLOAD: %s (%S): Status=%s (%X)", Name, Edit->WorkPath,
                  Log_NtStatusName(Status), (ULONG)Status);
    if (!NT_SUCCESS(Status)) {
        // The content survives under its final name in the owner's folder.
        PlvDeferredClose_MoveWorkFile(Job->State, Job->Session, Edit);
        return NewDocument ? PLV_DEFERRED_DOCUMENT_FAILED : PLV_DEFERRED_VERSION_FAILED;
    }
    // The server has the content from here on. Whatever happens to the local work file below does
    // not change the outcome.
    Job->JobState = PLV_DEFERRED_DONE;
    UNICODE_STRING Handle = PlvEditSessionEntry_Text(Edit, Edit->ObjectHandle);
    // The entry's text is a counted string, while PlvDeferredClose_BuildWorkPath takes a
    // zero-terminated one, hence the copy.
    UString Key{};
    // Only STATUS_RETRY deletes the work file. On 0 it has already been renamed to the cache copy;
    // on another failure, or when the key could not be copied, it stays where it is.
    if (UString_AssignUniStr(&Key, &Handle) &&
        PlvDeferredClose_BuildWorkPath(Job->State, Job->Session, Key.Buffer, Edit->FileSize, Edit->WorkPath) ==
            STATUS_RETRY)
        Filesys_DeleteFile(Edit->WorkPath);
    AString_Free(&Key);
    return NewDocument ? PLV_DEFERRED_NEW_DOCUMENT : PLV_DEFERRED_NEW_VERSION;
}

// The parent path lies in the web check-outs folder, whose listing is made
// from the check-out list, not from cached folders.
BOOLEAN InWebCheckouts(PlvDeviceState* State, PCUNICODE_STRING Parent)
{
    // A local view of the same buffer: only its length is shortened, the caller's string stays
    // whole.
    UNICODE_STRING First = *Parent;
    // Starts at 1 to step over the leading backslash. For "\Web\Sub" the next one is at index 4,
    // so First becomes "\Web" with 8 bytes. A path with a single component is compared whole.
    for (USHORT I = 1; I < Parent->Length / sizeof(WCHAR); I++)
        if (Parent->Buffer[I] == u'\\') {
            First.Length = (USHORT)(I * sizeof(WCHAR));
            break;
        }
    return PlvMRxIsWebCheckoutsPath(State, &First);
}

// The folder change of a checked-in file: in its folder and in every
// further folder of its parent list.
VOID ReportFolders(PlvDeviceState* State, PlvMapSession* Session, PCUNICODE_STRING HomePath,
                   const PlvCheckinFileInfo* Record, PCUNICODE_STRING FileName, ULONG Outcome)
{
    ULONG Filter, Action;
    // The first matching bit decides, so a new version or a new document takes precedence over a
    // lock bit in the same outcome.
    if ((Outcome & PLV_DEFERRED_NEW_VERSION) != 0) {
        Filter = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
        Action = FILE_ACTION_MODIFIED;
    } else if ((Outcome & PLV_DEFERRED_NEW_DOCUMENT) != 0) {
        Filter = ChangeCreated;
        Action = FILE_ACTION_ADDED;
    } else if ((Outcome & PLV_DEFERRED_DELETED) != 0) {
        Filter = 0;
        Action = FILE_ACTION_REMOVED;
    } else if ((Outcome & (PLV_DEFERRED_LOCKED | PLV_DEFERRED_UNLOCKED)) != 0) {
        Filter = FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE;
        Action = FILE_ACTION_MODIFIED;
    } else {
        // Failures and a missing edit session change nothing in a folder. The caller still posts
        // its event for them.
        return;
    }
    UNICODE_STRING Path, Parent, Handle, List;
    // Text holds several zero-terminated strings: the path at its start, the parent handle at
    // ParentOffset and the list of further folders at ListOffset.
    RtlInitUnicodeString(&Path, Record->Text);
    if (UniStr_GetParentPath(&Path, &Parent) && Parent.Length != 0 && InWebCheckouts(State, &Parent))
        return;
    // Parent changes its meaning here: above it was the parent's path for the web check-outs test,
    // from now on it is the parent's handle.
    RtlInitUnicodeString(&Parent, Record->Text + Record->ParentOffset);
    RtlInitUnicodeString(&Handle, Record->ObjectHandle);
    PlvReportFolderChange(State, Session, HomePath, &Parent, &Handle, FileName, Filter, Action);
    // Offset 0 is where the path begins, so it can stand for "no list".
    if (Record->ListOffset == 0)
        return;
    RtlInitUnicodeString(&List, Record->Text + Record->ListOffset);
    // Walks the comma-separated handles. For "12,40" the first round has Start 0 and End 2, the
    // second Start 3 and End 5; then Start is 6, past the length of 5, and the loop ends.
    for (USHORT Start = 0, End = 0; Start < List.Length / sizeof(WCHAR); Start = End + 1) {
        End = Start;
        while (End < List.Length / sizeof(WCHAR) && List.Buffer[End] != u',')
            End++;
        // A view into the list without a terminator of its own: it ends by its length, not by a
        // zero.
        UNICODE_STRING Further = {(USHORT)((End - Start) * sizeof(WCHAR)), (USHORT)((End - Start) * sizeof(WCHAR)),
                                  List.Buffer + Start};
        // Skips the empty piece between two commas and the file's own folder, which was reported
        // above.
        if (Further.Length != 0 && !RtlEqualUnicodeString(&Further, &Parent, FALSE))
            PlvReportFolderChange(State, Session, HomePath, &Further, &Handle, FileName, Filter, Action);
    }
}

// One check-in record of a close job.
VOID CheckinRecord(PlvDeferredJob* Job, const PlvCheckinFileInfo* Record, PlvServerOp* Op)
{
    PlvDeviceState* State = Job->State;
    PlvMapSession* Session = Job->Session;
    Job->JobState = PLV_DEFERRED_PREPARING;
    // A map removed since the close: nothing to check in to.
    if (!NT_SUCCESS(ServerMap_CopyByHandle(State, Record->MapHandle, &Job->EmbeddedMap)))
        return;
    // From here on every way out passes the exit label, which releases these locals, Op and the
    // session's login strings.
    UString Home{};
    AString Name;
    AString_Init(&Name);
    PlvEditSessionEntry* Edit = NULL;
    ULONG Outcome = 0;
    UNICODE_STRING Path, FileName = {}, Parent = {};
    RtlInitUnicodeString(&Path, Record->Text);
    UniStr_GetFileName(&Path, &FileName);
    UniStr_GetParentPath(&Path, &Parent);
    // An empty object handle means the file has no document on the server yet. The operation is
    // then aimed at the parent folder, and the steps that delete or unlock are skipped, as there
    // is nothing to apply them to.
    BOOLEAN NewDocument = Record->ObjectHandle[0] == 0;
    PCWSTR Target = NewDocument ? Record->Text + Record->ParentOffset : Record->ObjectHandle;
    NTSTATUS Status = PlvDirectoryCache_HomePath(&Job->EmbeddedMap, &Home);
    // Without the home path the edit session cannot be looked up, so the record ends without an
    // event.
    if (!NT_SUCCESS(Status))
        goto exit;
    Status = LoginForRecord(Job, Record);
    Job->FinalStatus = Status;
    if (!NT_SUCCESS(Status)) {
        if (!NT_SUCCESS(PlvDeferredFileClose_QueryEditsession(Job, &Home, Record, &Edit))) {
            Outcome = PLV_DEFERRED_NO_SESSION;
        } else {
            PlvDeferredClose_MoveWorkFile(State, Session, Edit);
            Outcome = NewDocument ? PLV_DEFERRED_DOCUMENT_FAILED : PLV_DEFERRED_VERSION_FAILED;
        }
        goto report;
    }
    // Prepared before the user is asked, because the dialog works on this same Op and the upload
    // then continues with it.
    if (!PlvServerOp_Init(PLVOP_UPLOADDEFERRED, Op, Session, Target)) {
        Job->FinalStatus = STATUS_INSUFFICIENT_RESOURCES;
        goto exit;
    }
    Status = PlvDeferredFileClose_CheckinFile(Job, &Home, Session, Record, Op, &Edit, &Name);
    // Compared with STATUS_SUCCESS rather than tested with NT_SUCCESS: PLV_STATUS_EDIT_PARTIAL is
    // 128, which NT_SUCCESS would accept although Edit is NULL then. A status that neither branch
    // names, such as short memory, leaves the server alone and sets no outcome.
    if (Status == STATUS_SUCCESS) {
        Outcome = Upload(Job, Op, Edit, Name.Buffer, NewDocument);
    } else if (Status == STATUS_CANCELLED || Status == PLV_STATUS_EDIT_PARTIAL || Status == STATUS_NO_SUCH_FILE) {
        // Declined or nothing to upload: a document made for this check-in
        // goes, any other is not kept locked.
        if (!NewDocument && MadeForCheckin(Job, &Home, Record->ObjectHandle)) {
            // The outcome is set only when the server really deleted the document.
            if (NT_SUCCESS(DeleteDocument(Job, Op, Record->ObjectHandle)))
                Outcome = PLV_DEFERRED_DELETED;
        } else if (!NewDocument && NT_SUCCESS(SetLock(Job, Op, Record->ObjectHandle, FALSE))) {
            Outcome = PLV_DEFERRED_UNLOCKED;
        }
    }
report:
    if (Outcome != 0) {
        // FileName is a view into Record's text, so the record must stay allocated until both
        // reports are made; the worker frees it after this routine returns.
        ReportFolders(State, Session, &Home, Record, &FileName, Outcome);
        UNICODE_STRING Handle;
        RtlInitUnicodeString(&Handle, Target);
        ServerOpHooks_PostForCheckin(State, Session, &Handle, &FileName, &Parent, &Handle,
                                     Outcome | PLV_DEFERRED_OUTCOME_EVENT, (ULONG)Job->FinalStatus, 0, 0);
    }
exit:
    // Op goes first because it may still point to Edit's work path and to Name, which are freed
    // below.
    ClearOp(Op);
    // Cookie and user handle belong to this record's login. The next record may come from another
    // user or map and must not inherit them.
    AString_Free(&Session->CookieText);
    AString_Free(&Session->UserHandle);
    Pool_Free(Edit);
    AString_Free(&Name);
    AString_Free(&Home);
}

}  // namespace

NTSTATUS PlvDeferredClose_BuildWorkPath(PlvDeviceState* State, PlvMapSession* Session, PCWSTR ObjectHandle,
                                        LONGLONG FileSize, PCWSTR WorkPath)
{
    // A file of exactly the threshold size is kept; one byte less gives STATUS_RETRY. With the
    // option off the size does not matter.
    if ((PlvFileBufferingOptions & PLV_FILEBUFFERING_KEEP_UPLOADED) == 0 || FileSize < (LONGLONG)PlvFileReadSLSThreshold)
        return STATUS_RETRY;
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, ObjectHandle);
    UString CachePath{};
    // Stands when no cache path can be built. As it is not STATUS_RETRY, the caller leaves the
    // work file in place.
    NTSTATUS Status = STATUS_OBJECT_PATH_NOT_FOUND;
    // The user id of the session's server map selects whose folder receives the copy, and the
    // object handle with ".tmp" names it.
    if (PlvBuildUserWorkPath(State, Session, &Session->ServerMap->SysuserId, &Handle, u".tmp", &CachePath))
        Status = Filesys_RenameFile(WorkPath, CachePath.Buffer) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    AString_Free(&CachePath);
    return Status;
}

NTSTATUS PlvDeferredFileClose_QueryEditsession(PlvDeferredJob* Job, PCUNICODE_STRING HomePath,
                                               const PlvCheckinFileInfo* Record, PlvEditSessionEntry** Edit)
{
    *Edit = NULL;
    UNICODE_STRING Path;
    RtlInitUnicodeString(&Path, Record->Text);
    PlvEditSessionEntry* Copy = NULL;
    // Works on a copy, so the entry's data stays usable after it has left the list. The copy is
    // either handed to the caller or freed below.
    NTSTATUS Status = PlvEditSessionList_CopyByPath(Job->State, HomePath, &Path, PLV_EDIT_MODE_ANY, &Copy);
    if (NT_SUCCESS(Status)) {
        NTSTATUS Removed = PlvEditSessionList_RemoveByPath(Job->State, HomePath, &Path, PLV_EDIT_MODE_ANY);
        // Changes mean at least one counted close that is not marked Noticed: CloseCount 2 with
        // Noticed FALSE is handed over, CloseCount 0 gives 128. The removal comes before this
        // test, so a session without changes leaves the list as well.
        if (!NT_SUCCESS(Removed) || (Copy->CloseCount != 0 && !Copy->Noticed)) {
            UNICODE_STRING Handle = PlvEditSessionEntry_Text(Copy, Copy->ObjectHandle);
            PlvLog_Printf(TraceJobs, 1, "DestinationLVHandle=%wZ; WorkPath=%S", &Handle, Copy->WorkPath);
            *Edit = Copy;
        } else {
            Pool_Free(Copy);
            Status = PLV_STATUS_EDIT_PARTIAL;
        }
    }
    PlvLog_Printf(TraceJobs, 1, "PlvDeferredFileClose_QueryEditsession Stop: Status=%s (%X)",
                  Log_NtStatusName(Status), (ULONG)Status);
    return Status;
}

NTSTATUS PlvDeferredFileClose_CheckinFile(PlvDeferredJob* Job, PCUNICODE_STRING HomePath, PlvMapSession* Session,
                                          const PlvCheckinFileInfo* Record, PlvServerOp* Op,
                                          PlvEditSessionEntry** Edit, AString* Name)
{
    PlvFobxExtension* Open = NULL;
    NTSTATUS Status = PlvDeferredFileClose_QueryEditsession(Job, HomePath, Record, Edit);
    // Also stops on 128, which is no error code but comes with *Edit NULL.
    if (Status != STATUS_SUCCESS)
        goto exit;
    // Preset for the allocation below; each later step sets its own status.
    Status = STATUS_INSUFFICIENT_RESOURCES;
    Open = OpenForSession(*Edit);
    if (Open == NULL)
        goto exit;
    // A delayed close checks in on its own: nobody waits at a dialog.
    Status = Job->Delay != 0 ? STATUS_SUCCESS : AskUser(Session, Open, Op);
    // A refusal, a missing dialog and a dialog error all become STATUS_CANCELLED, on which
    // CheckinRecord deletes or unlocks the document.
    if (Status != STATUS_SUCCESS) {
        Status = STATUS_CANCELLED;
        goto exit;
    }
    // Read back from Open rather than from the edit session, since the dialog may have put a new
    // name there. It has to be copied before Open is freed.
    Status = AString_Assign(Name, Open->NameUtf8, -1) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
exit:
    Pool_Free(Open);
    // The caller gets an edit session only together with STATUS_SUCCESS. Clearing *Edit keeps
    // CheckinRecord's own Pool_Free from releasing it a second time.
    if (Status != STATUS_SUCCESS) {
        Pool_Free(*Edit);
        *Edit = NULL;
    }
    PlvLog_Printf(TraceJobs, 1, "PlvDeferredFileClose_CheckinFile Stop: Status=%s (%X)", Log_NtStatusName(Status),
                  (ULONG)Status);
    return Status;
}

VOID PlvDeferredFileClose_WorkerThread(PVOID Context)
{
    auto* Job = (PlvDeferredJob*)Context;
    PlvLog_Printf(TraceJobs, 1, "PlvDeferredFileClose_WorkerThread Start (TerminatedProcessId=%p)",
                  (PVOID)(ULONG_PTR)Job->ProcessId);
    // A failed allocation is acted on only after AwaitStart, because the job must not be freed
    // before the starter has listed it or given it up.
    auto* Op = (PlvServerOp*)Pool_AllocNonPaged(sizeof(PlvServerOp));
    if (!AwaitStart(Job))
        goto end;
    if (Op == NULL) {
        Job->FinalStatus = STATUS_INSUFFICIENT_RESOURCES;
        goto end;
    }
    // CheckinRecord's exit clears Op even when it was not prepared for that file, so the block has
    // to start out empty.
    RtlZeroMemory(Op, sizeof *Op);
    if (Job->Delay != 0) {
        PlvLog_Printf(TraceJobs, 1, "PlvDeferredFileClose delaying %I64d", Job->Delay);
        LARGE_INTEGER Timeout;
        Timeout.QuadPart = Job->Delay;
        // The delay is a wait on Kill with a timeout, so an unload need not sit it out. A Delay of
        // -50000000 is 5 seconds; STATUS_TIMEOUT means it ran its full length, STATUS_SUCCESS that
        // the job was stopped.
        NTSTATUS Wait = KeWaitForSingleObject(&Job->Kill, Executive, KernelMode, FALSE, &Timeout);
        PlvLog_Printf(TraceJobs, 1, "PlvDeferredFileClose delay completed: Status=%s (%X)", Log_NtStatusName(Wait),
                      (ULONG)Wait);
        // Stopped while waiting: every file keeps its work file and edit
        // session for a later check-in.
        if (Wait == STATUS_SUCCESS)
            goto end;
    }
    PlvSavedConnections_Init(Job->Session);
    // Takes the records from the end: with three files the indexes are 2, 1, 0. Kill is tested
    // between files only, so a running check-in is completed; records not reached stay in Files
    // and are freed with the job.
    while (Job->Files != NULL && Job->Files->Count > 0 && !Killed(Job)) {
        LONG Last = Job->Files->Count - 1;
        auto* Record = (PlvCheckinFileInfo*)Job->Files->Items[Last];
        CheckinRecord(Job, Record, Op);
        // Frees the record as well, so it must come after CheckinRecord, which holds pointers into
        // its text.
        PtrVector_RemoveAtWith(Job->Files, Last, PlvCheckinInfo_FreeRecord);
    }
    PlvSavedConnections_Reset(Job->Session, TRUE);
end:
    EndJob(Job, Op, "PlvDeferredFileClose_WorkerThread");
}

VOID PlvDeferredFileCheckin_WorkerThread(PVOID Context)
{
    auto* Job = (PlvDeferredJob*)Context;
    PlvDeviceState* State = Job->State;
    PlvMapSession* Session = Job->Session;
    // Lies behind the job in the same block, so it stays valid until EndJob and no longer.
    const PlvEditRecord* Record = Job->Edit;
    PlvLog_Printf(TraceJobs, 1, "PlvDeferredFileCheckin_WorkerThread Start (TerminatedProcessId=%p)",
                  (PVOID)(ULONG_PTR)Record->ProcessId);
    // One allocation for both: the operation first, directly behind it the open that describes the
    // file to the dialog.
    auto* Op = (PlvServerOp*)Pool_AllocNonPaged(sizeof(PlvServerOp) + sizeof(PlvFobxExtension));
    BOOLEAN NewDocument = (Record->Flags & PLV_EDIT_NO_OBJECT) != 0;
    BOOLEAN Uploaded = FALSE;
    AString Name, Handle;
    // The strings are set up before the first jump, since the end label frees them on every way
    // out.
    AString_Init(&Name);
    AString_Init(&Handle);
    UString NewHandle{}, Home{};
    ULONG Outcome = 0;
    if (!AwaitStart(Job))
        goto end;
    if (Op == NULL) {
        Job->FinalStatus = STATUS_INSUFFICIENT_RESOURCES;
        goto end;
    }
    {
        RtlZeroMemory(Op, sizeof(PlvServerOp) + sizeof(PlvFobxExtension));
        auto* Open = (PlvFobxExtension*)(Op + 1);
        // The sizes are those of Open's slots, so the record's arrays must be at least as long.
        RtlCopyMemory(Open->ObjectHandle, Record->Handle, sizeof Open->ObjectHandle);
        RtlCopyMemory(Open->WorkFilePath, Record->WorkPath, sizeof Open->WorkFilePath);
        RtlCopyMemory(Open->ImageName, Record->ImageName, sizeof Open->ImageName);
        Open->ProcessId = Record->ProcessId;
        Open->ObjectType = (SHORT)ItemTypeDocument;
        Open->StandardInfo.EndOfFile.QuadPart = -1;
        // The length must stay below the slot's size so that the zeroed byte behind the name ends
        // it. A failed conversion is reported with the same status. The jump goes to end, not
        // reset, because the saved connections are not set up yet.
        if (!AString_AssignWideUtf8(&Name, Record->Name, -1) || Name.Length >= PLV_OPEN_NAME_UTF8_BYTES) {
            Job->FinalStatus = STATUS_NAME_TOO_LONG;
            goto end;
        }
        RtlCopyMemory(Open->NameUtf8, Name.Buffer, Name.Length);
        Job->JobState = PLV_DEFERRED_PREPARING;
        PlvSavedConnections_Init(Session);
        // The job's session may already carry a user; a login runs only when it has none.
        if (Session->UserHandle.Length == 0) {
            Job->FinalStatus = PlvNetNRExDoUserLoginExpress(PLVOP_LOGIN, State, Session);
            if (!NT_SUCCESS(Job->FinalStatus))
                goto reset;
        }
        Job->FinalStatus = AskUser(Session, Open, Op);
        // Outcome is still 0 here, so a refusal posts no event. Unlike a close job, this one
        // neither deletes nor unlocks the document then.
        if (Job->FinalStatus != STATUS_SUCCESS)
            goto reset;
        // The dialog may have renamed the file.
        AString_Free(&Name);
        Job->FinalStatus = STATUS_INSUFFICIENT_RESOURCES;
        if (!AString_Assign(&Name, Open->NameUtf8, -1) ||
            !PlvServerOp_Init(PLVOP_CHECKINDEFERRED, Op, Session, Record->Handle))
            goto reset;
        // Work path and name are only pointed to: the path lives in the job's record, and Name is
        // freed after the last ClearOp.
        Op->SourceText = Record->WorkPath;
        Op->UploadSize = ~0ULL;
        Op->NamePattern = Name.Buffer;
        Op->VersionMode = NewDocument ? PLV_VERSION_MODE_NEW_OBJECT : PLV_VERSION_MODE_REPLACE;
        Job->JobState = PLV_DEFERRED_RUNNING;
        Job->FinalStatus = PlvHttp_UploadFileWithReloginEx(State, Session, Op);
        // A completed request is not enough: the result the server returned must be a success too,
        // otherwise the upload counts as failed.
        if (NT_SUCCESS(Job->FinalStatus) && Op->Result.Status != STATUS_SUCCESS)
            Job->FinalStatus = STATUS_UNSUCCESSFUL;
        PlvLog_Printf(TraceJobs, 1, "PlvDeferredFileCheckin UPLOAD: %s (%S): Status=%s (%X)", Name.Buffer,
                      Record->WorkPath, Log_NtStatusName(Job->FinalStatus), (ULONG)Job->FinalStatus);
        if (!NT_SUCCESS(Job->FinalStatus)) {
            Outcome = NewDocument ? PLV_DEFERRED_DOCUMENT_FAILED : PLV_DEFERRED_VERSION_FAILED;
            goto reset;
        }
        Uploaded = TRUE;
        Job->JobState = PLV_DEFERRED_DONE;
        Outcome = NewDocument ? PLV_DEFERRED_NEW_DOCUMENT : PLV_DEFERRED_NEW_VERSION;
        // A new document's handle is known only from the server's answer. It is copied now because
        // SetLock clears Op, and the answer with it.
        BOOLEAN Taken = NewDocument ? AString_AssignAnsi(&Handle, &Op->Result.UserHandle)
                                    : AString_AssignWide(&Handle, Record->Handle, -1);
        if (!Taken || !UString_AssignAnsi(&NewHandle, Handle.Buffer, Handle.Length)) {
            // The upload itself stands: Outcome keeps its bit and the event is posted with this
            // status, but no lock is attempted.
            Job->FinalStatus = STATUS_INSUFFICIENT_RESOURCES;
            goto reset;
        }
        // The document stays with the user, unless the session ended meanwhile.
        if (NT_SUCCESS(PlvDirectoryCache_HomePath(&Job->EmbeddedMap, &Home)) &&
            PlvEditSessionList_FindByName(State, &Home, FALSE, &NewHandle)) {
            // A failed lock only leaves the LOCKED bit out; the upload's bit stays in the outcome.
            if (NT_SUCCESS(SetLock(Job, Op, NewHandle.Buffer, TRUE)))
                Outcome |= PLV_DEFERRED_LOCKED;
        } else {
            PlvLog_Printf(TraceJobs, 3, "EditSession has closed. Skipping file lock...");
        }
    }
reset:
    // The event names the file by the record's handle, name and path, as they were when the job
    // was made, even if the dialog renamed it or the server gave out a new handle.
    if (Outcome != 0) {
        UNICODE_STRING Text, File, Path;
        RtlInitUnicodeString(&Text, Record->Handle);
        RtlInitUnicodeString(&File, Record->Name);
        RtlInitUnicodeString(&Path, Record->Path);
        ServerOpHooks_PostForCheckin(State, Session, &Text, &File, &Path, &Text, Outcome | PLV_DEFERRED_OUTCOME_EVENT,
                                     (ULONG)Job->FinalStatus, 0, 0);
    }
    PlvSavedConnections_Reset(Session, TRUE);
end:
    // Runs on every way out, also for a job killed before its start, with NULL when nothing was
    // uploaded. It must come before NewHandle is freed and before EndJob, which releases the job
    // and the record in it.
    PlvEditSessionList_CompleteCheckin(State, Record, Uploaded ? &NewHandle : NULL);
    if (Op != NULL)
        ClearOp(Op);
    AString_Free(&Name);
    AString_Free(&Handle);
    AString_Free(&NewHandle);
    AString_Free(&Home);
    EndJob(Job, Op, "PlvDeferredFileCheckin_WorkerThread");
}
