/*
 * Queues renames made by closing a file or folder and reports them to directory watchers once the
 * server map has gone quiet. OnClose checks the open and hands it to AddEntry, which links a
 * record into the device state's list under PlvGlobalLock and may start a notifier thread. That
 * thread waits for quiet, takes the records of its map newest first, and sends each one not
 * covered by a queued parent folder. Notifier blocks live in a global list under RunningLock, and
 * whoever unlinks a block, its own thread or a stopper, frees it.
 */
#include "handlelessrename.h"

#include "astring.h"
#include "devstate.h"
#include "dircachectl.h"
#include "dircacheupdate.h"
#include "dirnotify.h"
#include "handlenames.h"
#include "logname.h"
#include "mapsession.h"
#include "objhandle.h"
#include "openfile.h"
#include "pool.h"
#include "textutil.h"
#include "trace.h"
#include "usersessions.h"

namespace {

constexpr ULONG LogCategory = TRACE_TRANSPORT | TRACE_WORK_MANAGEMENT;
constexpr ULONG LogLevel = 1;

// One notifier: started for the rename of Serial, it drains its server map's
// queue once the map was quiet.
struct NotifierBlock {
    // TakeRunning casts a link straight to its block, which holds only while this field is at
    // offset 0.
    LIST_ENTRY RunningLink;  // first: in RunningNotifiers while nobody stops it
    PlvDeviceState* State;
    HANDLE ThreadHandle;
    PVOID Thread;  // referenced thread object
    ULONG Serial;
    ULONG MapHandle;
    UString ServerMapPath;
    LONGLONG QuietDue;  // interrupt time the current wait ends at
    KEVENT KillEvent;
    KEVENT StartEvent;  // the notifier begins once its block is complete
    KTIMER QuietTimer;
    UCHAR Listed;    // in RunningNotifiers; under RunningLock
    UCHAR Orphaned;  // its thread object could not be had: the notifier frees its block
};

// Every notifier still running, whatever its device state, so that unload
// and the test reset find them; under RunningLock.
KSPIN_LOCK RunningLock;
// Starts out zeroed; AddRunning turns it into a list on first use, so a NULL Flink means no
// notifier was ever added.
LIST_ENTRY RunningNotifiers;
// Shared by the device states, each with its own PlvGlobalLock, hence the interlocked increment.
// Zeroed records and blocks start with serial 0.
LONG volatile LastSerial;

PlvHandlelessRename* FromLink(PLIST_ENTRY Link) { return CONTAINING_RECORD(Link, PlvHandlelessRename, Link); }

// Packs class and number into one value for comparing: type 3 and object 12 give 0x30000000C. The
// cast comes before the shift, as a 32-bit value cannot be shifted by 32. A handle that cannot be
// parsed gives 0, which is also the ID of "no parent".
ULONGLONG IdOf(PCUNICODE_STRING Handle)
{
    PlvHandleNumber Number;
    if (Handle == NULL || !HandleType_LookupUniStr(Handle, &Number))
        return 0;
    return (ULONGLONG)Number.TypeNumber << 32 | Number.ObjectNumber;
}

// The view points into R's own text, so it is valid only until R is freed.
UNICODE_STRING TextOf(const PlvHandlelessRename* R, const PackedString& Packed)
{
    UNICODE_STRING View;
    PackedString_GetUniStr(&View, &Packed, const_cast<WCHAR*>(R->Text));
    return View;
}

void AddRunning(NotifierBlock* B)
{
    KIRQL Irql;
    KeAcquireSpinLock(&RunningLock, &Irql);
    if (RunningNotifiers.Flink == NULL)
        InitializeListHead(&RunningNotifiers);
    // Linking and setting Listed happen under one hold of the lock, so the flag tells truly
    // whether the block can still be found.
    InsertTailList(&RunningNotifiers, &B->RunningLink);
    B->Listed = TRUE;
    KeReleaseSpinLock(&RunningLock, Irql);
}

// Unlinks the first running notifier of State (NULL: of any device); the
// caller then owns its block.
NotifierBlock* TakeRunning(PlvDeviceState* State)
{
    NotifierBlock* Found = NULL;
    KIRQL Irql;
    KeAcquireSpinLock(&RunningLock, &Irql);
    if (RunningNotifiers.Flink != NULL)
        for (PLIST_ENTRY L = RunningNotifiers.Flink; L != &RunningNotifiers && Found == NULL; L = L->Flink) {
            auto* B = reinterpret_cast<NotifierBlock*>(L);
            if (State == NULL || B->State == State)
                Found = B;
        }
    if (Found != NULL) {
        // Clearing Listed is what moves ownership: the thread looks at it under the same lock
        // before it ends and leaves the block alone when it is FALSE.
        RemoveEntryList(&Found->RunningLink);
        Found->Listed = FALSE;
    }
    KeReleaseSpinLock(&RunningLock, Irql);
    return Found;
}

void FreeBlock(NotifierBlock* B)
{
    AString_Free(&B->ServerMapPath);
    Pool_Free(B);
}

// Waits until the map was quiet before and after one whole quiet period;
// FALSE when the device stops or the notifier is stopped first.
BOOLEAN WaitForQuiet(NotifierBlock* B)
{
    for (;;) {
        // Sampled before the wait and again after it. A map that was busy at the start and idle at
        // the end has not been quiet for a whole period, so another one follows.
        BOOLEAN BusyBefore = PlvUserSessionList_MapIsBusy(B->State, B->MapHandle);
        // A timer on the interrupt clock, which a test may move, ends the wait.
        LONGLONG Left = B->QuietDue - (LONGLONG)KeQueryInterruptTime();
        LARGE_INTEGER Due;
        // A negative due time is relative, in units of 100 ns, while a positive one would be read
        // as an absolute date. A period already over gives -1, so the timer fires at once.
        Due.QuadPart = Left > 0 ? -Left : -1;
        KeSetTimer(&B->QuietTimer, Due, NULL);
        // Three objects are as many as the thread's built-in wait blocks hold; a fourth would need
        // a wait block array in the call below. The timer's place, index 2, is tested there.
        PVOID Objects[3] = {&B->KillEvent, &B->State->WakeEvent, &B->QuietTimer};
        NTSTATUS Wait = KeWaitForMultipleObjects(3, Objects, WaitAny, Executive, KernelMode, FALSE, NULL, NULL);
        if (Wait != STATUS_WAIT_0 + 2) {
            // The timer lies inside the block, which is freed soon after this return, so it must
            // not stay queued.
            KeCancelTimer(&B->QuietTimer);
            return FALSE;
        }
        // Counted from the end of the last period, so that a clock moved
        // while the notifier looked at the sessions still counts.
        B->QuietDue += PLV_RENAME_QUIET_PERIOD;
        if (!BusyBefore && !PlvUserSessionList_MapIsBusy(B->State, B->MapHandle))
            return TRUE;
    }
}

VOID WorkerThread(PVOID Context)
{
    auto* B = static_cast<NotifierBlock*>(Context);
    // The creator fills in Thread, Listed and Orphaned after the thread already exists, so none of
    // them may be read before this event.
    KeWaitForSingleObject(&B->StartEvent, Executive, KernelMode, FALSE, NULL);
    NTSTATUS Status = STATUS_SUCCESS;
    ULONG Count = 0, Notified = 0;
    BOOLEAN SelfOwned = FALSE;
    KIRQL Irql;
    // Nobody else knows this block, as it was never listed. PsTerminateSystemThread does not
    // return, so the code below does not run on a freed block.
    if (B->Orphaned) {
        FreeBlock(B);
        PsTerminateSystemThread(STATUS_REQUEST_ABORTED);
    }
    if (!WaitForQuiet(B)) {
        Status = STATUS_REQUEST_ABORTED;
        goto Stop;
    }
    // Fixes the number of rounds in advance, so renames that keep arriving cannot hold the thread
    // here. Another notifier of the same map may take records in between, in which case TakeNewest
    // comes back empty and the loop ends early.
    Count = PlvHandlelessRenameList_Count(B->State, B->MapHandle, PLV_RENAME_ANY_PARENT);
    for (ULONG I = 0; I < Count; I++) {
        // The record is out of the list and belongs to this thread, which frees it whether it was
        // reported, skipped or failed.
        PlvHandlelessRename* R = PlvHandlelessRenameList_TakeNewest(B->State, B->MapHandle);
        if (R == NULL) {
            Status = STATUS_OBJECT_NAME_NOT_FOUND;
            break;
        }
        // Every rename taken is reported here, also those queued for a
        // notifier that could not start or has not drained yet: none of
        // them would be reported otherwise. A rename folded under its
        // parent's is covered by that one.
        if ((R->Flags & PLV_RENAME_HAS_PARENT) == 0 &&
            NT_SUCCESS(PlvHandlelessRenameList_SendNotification(B->State, B->MapHandle, &B->ServerMapPath, R,
                                                                R->Serial == B->Serial)))
            Notified++;
        Pool_Free(R);
    }
Stop:
    // The figures are reports sent out of records counted: 2/3 means that one of three was covered
    // by its parent, could not be sent, or was already gone.
    PlvLog_Printf(LogCategory, LogLevel, "PlvHandlelessRenameList_WorkerThread Stop: Status=%s (%X), Notified=%d/%d",
                  Log_NtStatusName(Status), Status, Notified, Count);
    KeAcquireSpinLock(&RunningLock, &Irql);
    // Exactly one side sees Listed as TRUE and unlinks the block. SelfOwned carries the answer out
    // of the lock, since ZwClose may not be called at the IRQL of a held spin lock.
    if (B->Listed) {
        RemoveEntryList(&B->RunningLink);
        B->Listed = FALSE;
        SelfOwned = TRUE;
    }
    KeReleaseSpinLock(&RunningLock, Irql);
    // Unless a stopper took the block (it waits for this thread and frees
    // it), the block is the thread's own to free.
    if (SelfOwned) {
        ObDereferenceObject(B->Thread);
        ZwClose(B->ThreadHandle);
        FreeBlock(B);
    }
    PsTerminateSystemThread(Status);
}

// For a block gained from TakeRunning. The thread reads the block until its Listed test, so its
// end must be awaited before anything is released, and the wait rules out a call from the notifier
// itself.
void Stop(NotifierBlock* B)
{
    KeSetEvent(&B->KillEvent, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(B->Thread, Executive, KernelMode, FALSE, NULL);
    ObDereferenceObject(B->Thread);
    ZwClose(B->ThreadHandle);
    FreeBlock(B);
}

NTSTATUS StartNotifier(PlvDeviceState* State, PlvMapSession* Session, ULONG Serial)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PVOID Thread = NULL;
    // The block is linked under a spin lock and holds events and a timer, which the kernel touches
    // at raised IRQL, so it cannot lie in paged memory.
    auto* B = (NotifierBlock*)Pool_AllocNonPaged(sizeof(NotifierBlock));
    if (B == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(B, sizeof *B);
    B->State = State;
    B->Serial = Serial;
    // Keeps the map's handle and, below, its path instead of the session: the session may be gone
    // after the quiet period, and SendNotification looks it up afresh.
    B->MapHandle = Session->ServerMap->Handle;
    AString_Init(&B->ServerMapPath);
    KeInitializeEvent(&B->KillEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&B->StartEvent, NotificationEvent, FALSE);
    KeInitializeTimer(&B->QuietTimer);
    // Due before the thread exists, so that a clock moved right after the
    // queueing already counts for the first period.
    B->QuietDue = (LONGLONG)KeQueryInterruptTime() + PLV_RENAME_QUIET_PERIOD;
    Status = PlvDirectoryCache_HomePath(Session->ServerMap, &B->ServerMapPath);
    if (!NT_SUCCESS(Status)) {
        FreeBlock(B);
        return Status;
    }
    Status = PsCreateSystemThread(&B->ThreadHandle, THREAD_ALL_ACCESS, NULL, NULL, NULL, WorkerThread, B);
    // No thread came into being, so the block is still this function's to free. After a successful
    // creation that is no longer so.
    if (!NT_SUCCESS(Status)) {
        FreeBlock(B);
        return Status;
    }
    Status = ObReferenceObjectByHandle(B->ThreadHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &Thread, NULL);
    if (!NT_SUCCESS(Status)) {
        // The thread runs already: it frees its block itself.
        ZwClose(B->ThreadHandle);
        B->Orphaned = TRUE;
        KeSetEvent(&B->StartEvent, IO_NO_INCREMENT, FALSE);
        return Status;
    }
    // The order is fixed: Thread first, since a stopper waits on it as soon as the block is
    // listed; then the list; StartEvent last, since the thread may then run to its end and free B.
    B->Thread = Thread;
    AddRunning(B);
    KeSetEvent(&B->StartEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS PlvHandlelessRename_OnClose(PlvDeviceState* State, PRX_CONTEXT RxContext, const PlvFcbExtension* FcbExt,
                                     const PlvFobxExtension* Open, PCUNICODE_STRING FolderPath,
                                     PCUNICODE_STRING OldName)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session == NULL)
        return STATUS_NO_SUCH_USER;
    if (FcbExt == NULL || Open == NULL)
        return STATUS_INVALID_PARAMETER;
    // An open with neither an application class nor a silent check-in application is not a case
    // for this queue.
    if (Open->AppClass == 0 && Open->SilentCheckinApp == 0)
        return STATUS_ACCESS_DENIED;
    UNICODE_STRING Object = UniStr_SlotView(FcbExt->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
    UNICODE_STRING Parent = UniStr_SlotView(FcbExt->ParentHandle, PLV_OPEN_HANDLE_CHARS);
    ULONG Bits = PlvHandleNameBits_ForFolder(State, Session, &Object, PLV_NAMING_BIT_SETS);
    // Files need the handle naming bit alone; folders need the folder bit as well, tested next
    // with a status of its own so that the two refusals can be told apart.
    if ((Bits & PLV_NAMING_HANDLES) == 0)
        return STATUS_REQUEST_ABORTED;
    if (Open->StandardInfo.Directory && (Bits & PLV_NAMING_FOLDER_HANDLES) == 0)
        return STATUS_INVALID_INFO_CLASS;
    return PlvHandlelessRenameList_AddEntry(State, Session, Open, &Parent, &Object, FolderPath, OldName);
}

// Makes one block out of the fixed part and four texts. It neither links the record nor gives it a
// serial; AddEntry does both while it holds the lock. The session and all four strings must be
// non-NULL.
NTSTATUS PlvHandlelessRename_Build(PlvDeviceState* State, PlvMapSession* Session, USHORT Flags, ULONGLONG ParentId,
                                   ULONGLONG ObjectId, PCUNICODE_STRING ObjectHandle, PCUNICODE_STRING FolderPath,
                                   PCUNICODE_STRING NewName, PCUNICODE_STRING OldName, PlvHandlelessRename** Record)
{
    *Record = NULL;
    // Each text gets one WCHAR beyond its length. Lengths of 26, 20, 30 and 16 bytes need 92 + 8 =
    // 100 bytes behind the fixed part. The sum is formed in SIZE_T, so it is still exact when the
    // limit is tested.
    SIZE_T Size = FIELD_OFFSET(PlvHandlelessRename, Text) + ObjectHandle->Length + FolderPath->Length +
                  NewName->Length + OldName->Length + 4 * sizeof(WCHAR);
    // The record's size field is 16 bits wide.
    if (Size > MAXUSHORT)
        return STATUS_NAME_TOO_LONG;
    auto* R = (PlvHandlelessRename*)Pool_Alloc(Size, PLV_TAG_MISC);
    if (R == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(R, Size);
    R->Size = (USHORT)Size;
    R->Flags = Flags;
    R->State = State;
    R->Session = Session;
    R->MapHandle = Session->ServerMap != NULL ? Session->ServerMap->Handle : 0;
    R->ParentId = ParentId;
    R->ObjectId = ObjectId;
    R->TimeQueued = Time_Now();
    // Cursor moves on through Text from one call to the next, so the four texts lie one behind the
    // other.
    ULONG Cursor = 0;
    PackedString_PutUniStr(ObjectHandle, &R->ObjectHandle, R->Text, &Cursor);
    PackedString_PutUniStr(FolderPath, &R->FolderPath, R->Text, &Cursor);
    PackedString_PutUniStr(NewName, &R->NewName, R->Text, &Cursor);
    PackedString_PutUniStr(OldName, &R->OldName, R->Text, &Cursor);
    *Record = R;
    return STATUS_SUCCESS;
}

// Decides under one hold of PlvGlobalLock whether a rename is a duplicate, is covered by a queued
// parent folder, or needs a notifier. Search and insertion share that hold, so two closes of the
// same object cannot both queue it.
NTSTATUS PlvHandlelessRenameList_AddEntry(PlvDeviceState* State, PlvMapSession* Session, const PlvFobxExtension* Open,
                                          PCUNICODE_STRING ParentHandle, PCUNICODE_STRING ObjectHandle,
                                          PCUNICODE_STRING FolderPath, PCUNICODE_STRING OldName)
{
    NTSTATUS Status = STATUS_SUCCESS;
    UString NewName;
    AString_Init(&NewName);
    PlvHandlelessRename* Record = NULL;
    BOOLEAN Folder = Open != NULL && Open->StandardInfo.Directory;
    BOOLEAN AlreadyNotified = FALSE, Queued = FALSE;
    PlvHandlelessRename* QueuedParent = NULL;
    ULONGLONG ObjectId, ParentId;
    ULONG MapHandle, Serial = 0;
    UNICODE_STRING Empty = {};
    PCUNICODE_STRING Parent = ParentHandle != NULL ? ParentHandle : &Empty;
    if (ObjectHandle == NULL || ObjectHandle->Length == 0 || Session == NULL || FolderPath == NULL)
        return STATUS_INVALID_PARAMETER;
    if (OldName == NULL || OldName->Length == 0)
        return STATUS_OBJECT_NAME_INVALID;
    if (Session->ServerMap == NULL)
        return STATUS_UNRECOGNIZED_VOLUME;
    MapHandle = Session->ServerMap->Handle;
    ObjectId = IdOf(ObjectHandle);
    ParentId = IdOf(Parent);
    // Made before the lock is taken: the record is built under it.
    Status = PlvItem_MakeUniqueName(Folder, OldName, ObjectHandle, &NewName);
    if (!NT_SUCCESS(Status))
        goto Exit;

    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY L = State->HandlelessRenames.Flink; L != &State->HandlelessRenames; L = L->Flink) {
        PlvHandlelessRename* R = FromLink(L);
        if (R->MapHandle != MapHandle)
            continue;
        if (R->ParentId == ParentId && R->ObjectId == ObjectId) {
            AlreadyNotified = TRUE;
            break;
        }
        // The parent counts only if it is a folder whose own rename is still queued. The walk goes
        // on after finding it, since a duplicate further down the list takes precedence.
        if (QueuedParent == NULL && (R->Flags & PLV_RENAME_FOLDER) != 0 && R->ObjectId == ParentId)
            QueuedParent = R;
    }
    if (!AlreadyNotified && QueuedParent != NULL)
        QueuedParent->Flags |= PLV_RENAME_HAS_CHILD;
    // With folder F queued, a renamed file in F adds no record and just marks F with HAS_CHILD. A
    // renamed subfolder of F is queued with HAS_PARENT, so that its own children can find it, but
    // gets no notifier. Without a queued parent, files and folders are both queued.
    if (!AlreadyNotified && (QueuedParent == NULL || Folder)) {
        USHORT Flags = (USHORT)((Folder ? PLV_RENAME_FOLDER : 0) | (QueuedParent != NULL ? PLV_RENAME_HAS_PARENT : 0));
        Status = PlvHandlelessRename_Build(State, Session, Flags, ParentId, ObjectId, ObjectHandle, FolderPath,
                                           &NewName, OldName, &Record);
        if (NT_SUCCESS(Status)) {
            // Kept in a local as well: once the lock is released a running notifier may take and
            // free Record, so it is not read again.
            Serial = (ULONG)InterlockedIncrement(&LastSerial);
            Record->Serial = Serial;
            InsertTailList(&State->HandlelessRenames, &Record->Link);
            Queued = TRUE;
        }
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);

    if (!NT_SUCCESS(Status))
        goto Exit;
    // From here on QueuedParent is only compared with NULL, as its record may already have been
    // freed. STATUS_PENDING, given for a duplicate, passes NT_SUCCESS and is not logged as a
    // failure.
    if (AlreadyNotified) {
        PlvLog_Printf(LogCategory, LogLevel, "PlvHandlelessRenameList_AddEntry: Not Added; Already notified for %wZ\\%wZ@%X",
                      ObjectHandle, Parent, MapHandle);
        Status = STATUS_PENDING;
    } else if (Queued && QueuedParent == NULL) {
        PlvLog_Printf(LogCategory, LogLevel, "PlvHandlelessRenameList_AddEntry: Dispatch to worker for %wZ\\%wZ@%X",
                      ObjectHandle, Parent, MapHandle);
        // If the notifier cannot start, the caller gets the error but the record stays queued, to
        // be sent by the next notifier of this map.
        Status = StartNotifier(State, Session, Serial);
    } else if (Queued) {
        PlvLog_Printf(LogCategory, LogLevel, "PlvHandlelessRenameList_AddEntry: Parent entry exists for %wZ\\%wZ@%X",
                      ObjectHandle, Parent, MapHandle);
    } else {
        PlvLog_Printf(LogCategory, LogLevel, "PlvHandlelessRenameList_AddEntry: Not Added; Parented file for %wZ\\%wZ@%X",
                      ObjectHandle, Parent, MapHandle);
    }
Exit:
    if (!NT_SUCCESS(Status))
        PlvLog_Printf(LogCategory, LogLevel, "PlvHandlelessRenameList_AddEntry Stop: Status=%s (%X)",
                      Log_NtStatusName(Status), Status);
    AString_Free(&NewName);
    return Status;
}

// Brings the cache up to date and then reports one rename. Own is TRUE when the record is the one
// its notifier was started for; only then are the siblings stamped, not once for each record
// drained.
NTSTATUS PlvHandlelessRenameList_SendNotification(PlvDeviceState* State, ULONG MapHandle,
                                                  PCUNICODE_STRING ServerMapPath, const PlvHandlelessRename* Rename,
                                                  BOOLEAN Own)
{
    NTSTATUS Status = STATUS_SUCCESS;
    BOOLEAN Folder = (Rename->Flags & PLV_RENAME_FOLDER) != 0;
    ULONG Code = Folder ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
    UNICODE_STRING Object = TextOf(Rename, Rename->ObjectHandle);
    UNICODE_STRING Path = TextOf(Rename, Rename->FolderPath);
    UNICODE_STRING NewName = TextOf(Rename, Rename->NewName);
    UNICODE_STRING OldName = TextOf(Rename, Rename->OldName);
    PlvMapSession* Session;
    PlvEntryChanges Changes = {&NewName, -1, 0, 0, -1, NULL};
    PlvLog_Printf(LogCategory, LogLevel,
                  "PlvHandlelessRenameList_SendNotification Start: ChangeCode=%X; Dir='%wZ'\n Old: '%wZ'\n New: '%wZ'",
                  Code, &Path, &OldName, &NewName);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    Session = PlvUserSessionList_Find(State, ServerMapPath, MapHandle);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Session == NULL) {
        Status = STATUS_NO_SUCH_USER;
        goto Exit;
    }
    if (Folder) {
        constexpr PlvNameBitSets FolderBit = {0, PLV_NAMING_FOLDER_HANDLES, 0, 0};
        // Runs before the folder's own entry is renamed below, and only if the options alone yield
        // the folder naming bit.
        if (PlvHandleNameBits_FromOptions(State, Session, &Object, FolderBit) == PLV_NAMING_FOLDER_HANDLES)
            PlvDirectoryCache_RenameChildrenWithHandles(State, Session, ServerMapPath, &Object, PLV_RENAME_CHILDREN);
    }
    if (Own) {
        // Undoes IdOf: the low half is the object number and the high half the type number, so
        // 0x30000000C becomes 12 and 3.
        PlvHandleNumber Number = {(ULONG)Rename->ParentId, (ULONG)(Rename->ParentId >> 32)};
        UString Parent;
        AString_Init(&Parent);
        // A rename without parent stands at the share's root: its siblings have no parent handle.
        if (Rename->ParentId == 0 || NT_SUCCESS(HandleName_ToLocalNameRecord(&Number, &Parent)))
            PlvDirectoryCache_StampChildren(State, Session, ServerMapPath, Rename->ParentId != 0 ? &Parent : NULL,
                                            PLV_STAMP_CONFIRMED);
        AString_Free(&Parent);
    }
    // The cache changes before the reports go out, so a program that lists the folder again on
    // being told meets the new name.
    PlvDirectoryCache_UpdateByHandle(State, Session, ServerMapPath, &Object, &Changes);
    // Watchers pair the two actions by their order, the old name directly followed by the new one.
    PlvReportChange(Session, &Path, &OldName, Code, FILE_ACTION_RENAMED_OLD_NAME);
    PlvReportChange(Session, &Path, &NewName, Code, FILE_ACTION_RENAMED_NEW_NAME);
Exit:
    PlvLog_Printf(LogCategory, LogLevel, "PlvHandlelessRenameList_SendNotification Stop: Status=%s (%X)",
                  Log_NtStatusName(Status), Status);
    return Status;
}

// Hands the record over to the caller, who frees it. A handle of 0 finds nothing here, whereas
// PlvHandlelessRenameList_Count reads it as "all maps".
PlvHandlelessRename* PlvHandlelessRenameList_TakeNewest(PlvDeviceState* State, ULONG MapHandle)
{
    PlvHandlelessRename* Taken = NULL;
    if (MapHandle == 0)
        return NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Records join at the tail, so walking backwards the first match is the newest.
    for (PLIST_ENTRY L = State->HandlelessRenames.Blink; L != &State->HandlelessRenames; L = L->Blink)
        if (FromLink(L)->MapHandle == MapHandle) {
            Taken = FromLink(L);
            RemoveEntryList(&Taken->Link);
            break;
        }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Taken;
}

ULONG PlvHandlelessRenameList_Count(PlvDeviceState* State, ULONG MapHandle, ULONGLONG ParentId)
{
    ULONG Count = 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY L = State->HandlelessRenames.Flink; L != &State->HandlelessRenames; L = L->Flink) {
        const PlvHandlelessRename* R = FromLink(L);
        // A ParentId of 0 is a real filter and counts the records without a parent; only
        // PLV_RENAME_ANY_PARENT lifts the filter.
        if ((MapHandle == 0 || R->MapHandle == MapHandle) && (ParentId == PLV_RENAME_ANY_PARENT || R->ParentId == ParentId))
            Count++;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Count;
}

ULONG PlvHandlelessRenameList_CountForSession(PlvDeviceState* State, const PlvMapSession* Session)
{
    if (Session == NULL || Session->ServerMap == NULL)
        return 0;
    return PlvHandlelessRenameList_Count(State, Session->ServerMap->Handle, PLV_RENAME_ANY_PARENT);
}

ULONG PlvHandlelessRenameList_CountForFolder(PlvDeviceState* State, ULONG MapHandle, PCUNICODE_STRING Parent)
{
    if (MapHandle == 0)
        return 0;
    // An empty parent counts the whole map, not just the renames at the root. A handle that cannot
    // be parsed becomes 0 through IdOf and counts those without a parent.
    return PlvHandlelessRenameList_Count(State, MapHandle,
                                         Parent == NULL || Parent->Length == 0 ? PLV_RENAME_ANY_PARENT : IdOf(Parent));
}

// Drops the records without reporting them and does not stop notifiers: one that wakes later finds
// nothing to take and ends.
VOID PlvHandlelessRenameList_Clear(PlvDeviceState* State)
{
    LIST_ENTRY Taken;
    PlvDeviceState_TakeList(State, &State->HandlelessRenames, &Taken);
    while (!IsListEmpty(&Taken))
        Pool_Free(FromLink(RemoveHeadList(&Taken)));
}

VOID PlvHandlelessRenameList_StopAll(PlvDeviceState* State)
{
    // Blocks are taken one at a time because Stop waits for a thread, which cannot be done under
    // the spin lock, and that thread needs the same lock to finish. Renames not yet drained stay
    // queued.
    for (NotifierBlock* B = TakeRunning(State); B != NULL; B = TakeRunning(State))
        Stop(B);
}

VOID PlvHandlelessRenameList_StopRunning()
{
    // NULL matches the notifiers of any device state, so this also reaches those whose State the
    // caller does not know.
    for (NotifierBlock* B = TakeRunning(NULL); B != NULL; B = TakeRunning(NULL))
        Stop(B);
}
