/*
 * Polls server folders in system threads so that change-notify requests hear of changes made
 * elsewhere. StartWorker shares the open's live watch or builds a new one with its own thread; the
 * thread sleeps until the next due time or a kill, queries through the hooks and passes
 * differences to PlvReportChange. Watches hang on State->DirWatches under PlvGlobalLock and on
 * RunningWatches under a spin lock. A stop unlinks the watch under the lock but waits for the
 * thread after releasing it, because the thread takes that lock too.
 */
#include "dirwatch.h"

#include "buffers.h"
#include "devstate.h"
#include "dirchange.h"
#include "dirchangefile.h"
#include "dirnotify.h"
#include "logname.h"
#include "mapsession.h"
#include "openfile.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "userflags.h"
#include "userparams.h"

// An entry may be NULL: without QueryChanges a poll finds nothing, without QueryDirectory there is
// no starting listing, and without AnyDirectoryQueryBusy no query counts as busy.
PlvDirWatchServices PlvDirWatchHooks;

namespace {

// Every watch with a running poller, whatever its device state, so that the
// test reset finds them without trusting PlvDevice; under RunningLock.
KSPIN_LOCK RunningLock;
// Zero until the first AddRunning, so a NULL Flink means that no watch has ever run; StopRunning
// tests for that before it looks at the list.
LIST_ENTRY RunningWatches;

void AddRunning(PlvDirectoryChangeQuery* W)
{
    KIRQL Irql;
    KeAcquireSpinLock(&RunningLock, &Irql);
    // Done under the lock, so that two first starts cannot both initialise the head and lose an
    // entry.
    if (RunningWatches.Flink == NULL)
        InitializeListHead(&RunningWatches);
    InsertTailList(&RunningWatches, &W->RunningLink);
    KeReleaseSpinLock(&RunningLock, Irql);
}

void RemoveRunning(PlvDirectoryChangeQuery* W)
{
    KIRQL Irql;
    KeAcquireSpinLock(&RunningLock, &Irql);
    RemoveEntryList(&W->RunningLink);
    KeReleaseSpinLock(&RunningLock, Irql);
}

constexpr ULONG LogLevel = 0x20000001;
// Kernel times count in units of 100 ns, which makes ten million to the second.
constexpr LONGLONG Second = 10000000;
constexpr USHORT RefreshNotSet = 0xFFFF;
constexpr LONGLONG UnsetSeconds = 60;
constexpr LONGLONG ZeroSeconds = 300;

PlvDirectoryChangeQuery* FromLink(PLIST_ENTRY Link) { return CONTAINING_RECORD(Link, PlvDirectoryChangeQuery, Link); }

// The watch of Fobx for this session or one sharing its notify sync; lock held.
PlvDirectoryChangeQuery* FindLocked(PlvDeviceState* State, PlvMapSession* Session, PMRX_FOBX Fobx)
{
    for (PLIST_ENTRY L = State->DirWatches.Flink; L != &State->DirWatches; L = L->Flink) {
        PlvDirectoryChangeQuery* W = FromLink(L);
        if (W->Fobx == Fobx && (W->Session == Session || W->Session->NotifySync == Session->NotifySync))
            return W;
    }
    return NULL;
}

// The characters of a handle field, which lacks its NUL when it fills the field.
ULONG FieldChars(const WCHAR* Field, ULONG Width)
{
    ULONG Count = 0;
    while (Count < Width && Field[Count] != 0)
        Count++;
    return Count;
}

// Appends one text and its NUL to W->Text and moves *At behind them. Offsets count characters, not
// bytes: texts of 5 and 10 characters put the third at offset 17.
void PutText(PlvDirectoryChangeQuery* W, ULONG* At, PUSHORT Offset, const WCHAR* Text, ULONG Chars)
{
    *Offset = (USHORT)*At;
    RtlCopyMemory(W->Text + *At, Text, Chars * sizeof(WCHAR));
    W->Text[*At + Chars] = 0;
    *At += Chars + 1;
}

PlvDirectoryChangeQuery* Build(PlvDeviceState* State, PlvMapSession* Session, PMRX_FOBX Fobx, PIRP Irp,
                               PCUNICODE_STRING Path, ULONG Filter, const PlvFcbExtension* Ext,
                               PCUNICODE_STRING NetRootName)
{
    ULONG PathChars = Path->Length / sizeof(WCHAR);
    ULONG CollectionChars = FieldChars(Ext->ObjectHandle, PLV_OPEN_HANDLE_CHARS);
    ULONG ParentChars = FieldChars(Ext->ParentHandle, PLV_OPEN_HANDLE_CHARS);
    ULONG RootChars = NetRootName->Length / sizeof(WCHAR);
    // The 4 pays for one NUL behind each of the four texts; a text added to the watch must raise
    // it.
    ULONG Chars = PathChars + CollectionChars + ParentChars + RootChars + 4;
    // The text offsets are USHORT, so a longer total could not be addressed.
    if (Chars > MAXUSHORT)
        return NULL;
    SIZE_T Size = FIELD_OFFSET(PlvDirectoryChangeQuery, Text) + Chars * sizeof(WCHAR);
    // Non-paged: the watch holds the event its poller waits on.
    auto* W = (PlvDirectoryChangeQuery*)Pool_AllocNonPaged(Size);
    if (W == NULL)
        return NULL;
    RtlZeroMemory(W, Size);
    W->State = State;
    W->Session = Session;
    W->Irp = Irp;
    W->Fobx = Fobx;
    W->Filter = Filter;
    ULONG At = 0;
    // The texts are copied because the thread reads them long after the request that supplied them
    // has returned.
    PutText(W, &At, &W->PathOffset, Path->Buffer, PathChars);
    PutText(W, &At, &W->CollectionOffset, Ext->ObjectHandle, CollectionChars);
    PutText(W, &At, &W->ParentOffset, Ext->ParentHandle, ParentChars);
    PutText(W, &At, &W->NetRootOffset, NetRootName->Buffer, RootChars);
    // Notification events stay set once signalled, so a kill or start that comes before the thread
    // reaches its wait is not lost.
    KeInitializeEvent(&W->KillEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&W->StartEvent, NotificationEvent, FALSE);
    KeInitializeTimer(&W->PollTimer);
    return W;
}

void ReportChanges(PlvDirectoryChangeQuery* W, PtrVector* Changes)
{
    UNICODE_STRING Folder;
    RtlInitUnicodeString(&Folder, DirWatch_Path(W));
    for (LONG i = 0; i < Changes->Count; i++) {
        const auto* C = static_cast<const PlvDirChange*>(Changes->Items[i]);
        if (C == NULL)
            continue;
        UNICODE_STRING Name;
        // A view into the change record, not a copy: it holds only while the vector lives, which
        // PollOnce deletes after reporting.
        Name.Buffer = const_cast<PWCH>(PlvDirEntry_TextArea(&C->Entry) + C->Entry.LongName.Offset);
        Name.Length = Name.MaximumLength = C->Entry.LongName.Length;
        PlvReportChange(W->Session, &Folder, &Name, C->Filter, C->Action);
    }
}

// One poll; FALSE when the server query failed and the poller ends.
BOOLEAN PollOnce(PlvDirectoryChangeQuery* W, LONGLONG Interval, PtrVector** Previous)
{
    PlvDeviceState* State = W->State;
    UNICODE_STRING NetRoot;
    RtlInitUnicodeString(&NetRoot, DirWatch_NetRoot(W));
    PtrVector* Changes = NULL;
    // Interval is negative, as the timer wants it; the hook gets the positive length. Previous
    // goes by address, so the hook can read and replace the listing kept between polls.
    NTSTATUS Status = PlvDirWatchHooks.QueryChanges != NULL
                          ? PlvDirWatchHooks.QueryChanges(State, W->Session, &NetRoot, DirWatch_Parent(W),
                                                          DirWatch_Collection(W), DirWatch_Path(W), W->Filter,
                                                          -Interval, Previous, &Changes)
                          : STATUS_NO_MORE_FILES;
    // STATUS_NO_MORE_FILES fails NT_SUCCESS although it is the ordinary end of a listing, so it is
    // excepted by name.
    BOOLEAN Failed = !NT_SUCCESS(Status) && Status != STATUS_NO_MORE_FILES;
    if (Failed)
        PlvDirectoryChange_PostToUser(W, Status, 0, NULL);
    if (!Failed && Changes != NULL && Changes->Count > 0) {
        ReportChanges(W, Changes);
        // Written before the counters move: the file names the poll before this one.
        if ((PlvAdminOptions & PLV_ADMIN_CHANGE_FILES) != 0)
            PlvDirectoryChange_WriteFile(W, Changes);
    }
    // Only at cache level 0 does the listing survive to the next poll; at higher levels it is
    // dropped each time.
    if (PlvDirectoryCacheLevel > 0)
        PtrVector_Delete(Previous);
    // StartWorker reads Ended under this lock to decide whether the watch can be shared. The lock
    // is taken only now, so it is not held during the query and the reports.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    W->LastStatus = Status;
    if (Failed) {
        W->Ended = TRUE;
    } else {
        // The counter is 16 bits wide and wraps: 65535 plus 2 becomes 1.
        if (Changes != NULL)
            W->ChangeCount = (USHORT)(W->ChangeCount + Changes->Count);
        W->PollCount++;
        W->LastPollTime = Time_Now();
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    PtrVector_Delete(&Changes);
    return !Failed;
}

VOID WorkerThread(PVOID Context)
{
    auto* W = static_cast<PlvDirectoryChangeQuery*>(Context);
    // Until StartWorker sets this event it may still be filling in the watch or marking it
    // orphaned, so nothing else in it is read before.
    KeWaitForSingleObject(&W->StartEvent, Executive, KernelMode, FALSE, NULL);
    NTSTATUS Status = STATUS_SUCCESS;
    PtrVector* Previous = NULL;
    BOOLEAN Enabled;
    LONGLONG Interval;
    if (W->Orphaned)
        goto Exit;
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, LogLevel, "PlvDirectoryChangeQuery_WorkerThread Start: Collection=%S; Path='%S'",
                  DirWatch_Collection(W), DirWatch_Path(W));
    Interval = PlvGetRefreshInterval(W->State, W->Session, &Enabled);
    // At cache level 0 the listing is carried from poll to poll, so a first one is fetched here
    // for the first poll to start from.
    if (PlvDirectoryCacheLevel == 0 && PlvDirWatchHooks.QueryDirectory != NULL) {
        Status = PlvDirWatchHooks.QueryDirectory(W->State, W->Session, DirWatch_Parent(W), DirWatch_Collection(W),
                                                 DirWatch_Path(W), &Previous);
        if (!NT_SUCCESS(Status) && Status != STATUS_NO_MORE_FILES) {
            ExAcquireFastMutex(&W->State->PlvGlobalLock);
            W->LastStatus = Status;
            // The thread ends, but the watch stays linked. Ended makes the next StartWorker for
            // this open replace it instead of adding a reference.
            W->Ended = TRUE;
            ExReleaseFastMutex(&W->State->PlvGlobalLock);
            goto Stop;
        }
    }
    for (;;) {
        // A timer on the interrupt clock, which a test may move, ends the wait.
        LONGLONG Left = W->NextPollDue - (LONGLONG)KeQueryInterruptTime();
        LARGE_INTEGER Due;
        // A negative due time is relative to now: 60 seconds ahead is -600000000. A poll already
        // overdue gets -1, which fires almost at once.
        Due.QuadPart = Left > 0 ? -Left : -1;
        KeSetTimer(&W->PollTimer, Due, NULL);
        PVOID Objects[2] = {&W->KillEvent, &W->PollTimer};
        Status = KeWaitForMultipleObjects(2, Objects, WaitAny, Executive, KernelMode, FALSE, NULL, NULL);
        // Index 1 is the timer; anything else ends the loop. The kill event gives STATUS_WAIT_0,
        // which equals STATUS_SUCCESS, so a normal stop is logged as success.
        if (Status != STATUS_WAIT_1)
            break;
        Status = STATUS_SUCCESS;
        // With refresh disabled or suspended the round passes without a query, but the thread
        // lives on and checks again next time.
        if (Enabled && PlvAutoRefreshDirIsEngaged(W->State, W->Session) && !PollOnce(W, Interval, &Previous)) {
            Status = W->LastStatus;
            break;
        }
        // Read anew each round, so that a changed setting takes effect without restarting the
        // poller.
        Interval = PlvGetRefreshInterval(W->State, W->Session, &Enabled);
        LONGLONG Now = (LONGLONG)KeQueryInterruptTime();
        // Counts from the previous due time, so the length of a poll does not shift the schedule.
        // With 60 seconds and a poll due at 100, finishing at 105 gives 160; finishing at 170 has
        // missed 160, so the next is due at 230.
        W->NextPollDue += -Interval;
        if (W->NextPollDue <= Now)
            W->NextPollDue = Now - Interval;
    }
Stop:
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, LogLevel, "PlvDirectoryChangeQuery_WorkerThread Stop: Status=%s (%X)",
                  Log_NtStatusName(Status), Status);
    PtrVector_Delete(&Previous);
Exit:
    // An orphaned watch has no Stop to free it, so the thread does. In the normal case Stop still
    // needs the watch and frees it after the thread has ended.
    if (W->Orphaned)
        Pool_Free(W);
    PsTerminateSystemThread(Status);
}

// Ends the poller of an unlinked watch and frees it; its last status.
NTSTATUS Stop(PlvDirectoryChangeQuery* W)
{
    NTSTATUS Status = W->LastStatus;
    RemoveRunning(W);
    KeSetEvent(&W->KillEvent, IO_NO_INCREMENT, FALSE);
    // Waits for the thread itself rather than for a flag, since the thread reads the watch until
    // just before it ends.
    KeWaitForSingleObject(W->Thread, Executive, KernelMode, FALSE, NULL);
    ObDereferenceObject(W->Thread);
    ZwClose(W->ThreadHandle);
    Pool_Free(W);
    return Status;
}

}

// The result is negative, in 100 ns units: a slot of 30 gives -300000000. Zero stands for 300
// seconds. An unset slot gives 60 seconds with *Enabled FALSE, so the poller keeps waking to
// reread the setting but does not query.
LONGLONG PlvGetRefreshInterval(PlvDeviceState* State, const PlvMapSession* Session, PBOOLEAN Enabled)
{
    USHORT Slot = MapSlots_GetRefreshInterval(State, Session);
    LONGLONG Seconds;
    if (Slot == RefreshNotSet) {
        Seconds = UnsetSeconds;
        *Enabled = FALSE;
    } else {
        Seconds = Slot != 0 ? Slot : ZeroSeconds;
        *Enabled = TRUE;
    }
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, LogLevel, "_PlvGetRefreshInterval: Seconds=%I64d; Enabled=%d", Seconds,
                  *Enabled);
    return -Seconds * Second;
}

// The first reason found wins: the user's setting, then the administrator's suspension, then a
// directory query in progress. WorkerThread asks before each poll, so a suspension skips polls
// without ending the thread.
BOOLEAN PlvAutoRefreshDirIsEngaged(PlvDeviceState* State, const PlvMapSession* Session)
{
    PCSTR Name = "Engaged";
    LONG Code = 0;
    if (UserParam_GetForMap(State, Session, PlvUserParam_AutoRefresh) == 0) {
        Name = "Disabled";
        Code = -1;
    } else if ((PlvAdminOptions & PLV_ADMIN_POLLING_SUSPENDED) != 0) {
        Name = "Suspended";
        Code = 1;
    } else if (PlvDirWatchHooks.AnyDirectoryQueryBusy != NULL && PlvDirWatchHooks.AnyDirectoryQueryBusy(State)) {
        Name = "HrSuspended";
        Code = 2;
    }
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, LogLevel, "PlvAutoRefreshDirIsEngaged: Status=%s (%d)", Name, Code);
    return Code == 0;
}

// Must be called without PlvGlobalLock, which it takes itself and releases before stopping an
// ended watch. On success the caller owes one PlvDirectoryChangeQuery_StopForFobx for its
// reference; the refusals before the lock leave nothing to undo.
NTSTATUS PlvDirectoryChangeQuery_StartWorker(PlvDeviceState* State, PlvMapSession* Session, PMRX_FOBX Fobx,
                                             PIRP Irp, PCUNICODE_STRING Path, ULONG Filter)
{
    NTSTATUS Status = STATUS_SUCCESS;
    PlvDirectoryChangeQuery* Stale = NULL;
    PlvDirectoryChangeQuery* Watch = NULL;
    PMRX_FCB Fcb = Fobx != NULL && Fobx->pSrvOpen != NULL ? Fobx->pSrvOpen->pFcb : NULL;
    PlvFcbExtension* Ext = Fcb_GetExtension(Fcb);
    PCUNICODE_STRING NetRootName = Fcb != NULL && Fcb->pNetRoot != NULL ? Fcb->pNetRoot->pNetRootName : NULL;
    BOOLEAN Enabled;
    PVOID Thread = NULL;
    if (UserParam_GetForMap(State, Session, PlvUserParam_AutoRefresh) == 0)
        return STATUS_NOT_SUPPORTED;
    if (Ext == NULL || NetRootName == NULL || Session == NULL)
        return STATUS_INVALID_PARAMETER;
    // Folders not flagged PLV_FCB_EXPLORER are polled only when the administrator's option asks
    // for all folders.
    if ((Ext->FcbFlags & PLV_FCB_EXPLORER) == 0 && (PlvAdminOptions & PLV_ADMIN_POLL_ALL_FOLDERS) == 0)
        return STATUS_NOT_IMPLEMENTED;

    ExAcquireFastMutex(&State->PlvGlobalLock);
    Watch = FindLocked(State, Session, Fobx);
    if (Watch != NULL && !Watch->Ended) {
        // The request joins the running poller and only the count changes: the watch keeps the
        // Irp, path and filter it was built with.
        Watch->References++;
        ExReleaseFastMutex(&State->PlvGlobalLock);
        return STATUS_SUCCESS;
    }
    // The poller of this watch has given up after a failed query. The watch is unlinked under the
    // lock, so nobody else can find it, and stopped once the lock is released.
    if (Watch != NULL) {
        RemoveEntryList(&Watch->Link);
        Stale = Watch;
        Watch = NULL;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Stale != NULL)
        Stop(Stale);

    Watch = Build(State, Session, Fobx, Irp, Path, Filter, Ext, NetRootName);
    if (Watch == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, LogLevel, "PlvDirectoryChangeQuery_StartWorker Start: %S\\%S; FsContext=%p",
                  DirWatch_Parent(Watch), DirWatch_Collection(Watch), Fobx);
    // The first due time is set before the thread exists, so that a clock
    // moved right after the start already counts for the first poll.
    Watch->NextPollDue = (LONGLONG)KeQueryInterruptTime() - PlvGetRefreshInterval(State, Session, &Enabled);
    // The thread may run at once but stops at StartEvent, so the fields set below are in place
    // before it goes on.
    Status = PsCreateSystemThread(&Watch->ThreadHandle, THREAD_ALL_ACCESS, NULL, NULL, NULL, WorkerThread, Watch);
    if (!NT_SUCCESS(Status)) {
        Pool_Free(Watch);
        goto Exit;
    }
    // Stop waits on the thread object, not the handle, so a counted pointer is taken here and
    // given back there.
    Status = ObReferenceObjectByHandle(Watch->ThreadHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &Thread,
                                       NULL);
    if (!NT_SUCCESS(Status)) {
        // Nobody could wait for the thread: it frees its watch itself.
        ZwClose(Watch->ThreadHandle);
        // Must be set before StartEvent, because the thread tests it as soon as it wakes. From
        // then on the thread owns the watch, which is not touched here again.
        Watch->Orphaned = TRUE;
        KeSetEvent(&Watch->StartEvent, IO_NO_INCREMENT, FALSE);
        goto Exit;
    }
    // Thread and count are set before the watch is linked, because a stop may find it in a list at
    // once and needs the thread to wait for. Such a stop blocks until StartEvent is set below.
    Watch->Thread = Thread;
    Watch->References = 1;
    AddRunning(Watch);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    InsertTailList(&State->DirWatches, &Watch->Link);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    KeSetEvent(&Watch->StartEvent, IO_NO_INCREMENT, FALSE);
Exit:
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, LogLevel, "PlvDirectoryChangeQuery_StartWorker Stop: Status=%s (%X)",
                  Log_NtStatusName(Status), Status);
    return Status;
}

NTSTATUS PlvDirectoryChangeQuery_StopWorker(PlvDirectoryChangeQuery* Watch)
{
    // Logged before the stop, which frees the watch together with the texts and Fobx printed here.
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, LogLevel, "PlvDirectoryChangeQuery_StopWorker Start: %S\\%S; FsContext=%p",
                  DirWatch_Parent(Watch), DirWatch_Collection(Watch), Watch->Fobx);
    NTSTATUS Status = Stop(Watch);
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, LogLevel, "PlvDirectoryChangeQuery_StopWorker Stop: Status=%s (%X)",
                  Log_NtStatusName(Status), Status);
    return Status;
}

NTSTATUS PlvDirectoryChangeQuery_StopForFobx(PlvDeviceState* State, PlvMapSession* Session, PMRX_FOBX Fobx)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvDirectoryChangeQuery* Watch = FindLocked(State, Session, Fobx);
    if (Watch == NULL) {
        ExReleaseFastMutex(&State->PlvGlobalLock);
        return STATUS_NOT_FOUND;
    }
    // STATUS_PENDING tells the caller that other requests still share the watch, and it keeps
    // running.
    if (--Watch->References > 0) {
        ExReleaseFastMutex(&State->PlvGlobalLock);
        return STATUS_PENDING;
    }
    // Unlinked under the same hold of the lock that dropped the last reference, so StartWorker
    // cannot pick up a watch that is about to go.
    RemoveEntryList(&Watch->Link);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return PlvDirectoryChangeQuery_StopWorker(Watch);
}

PlvMapSession* PlvDirectoryChangeQuery_FindByHandle(PlvDeviceState* State, const PlvMapSession* Session,
                                                    PCWSTR Collection)
{
    PlvMapSession* Found = NULL;
    if (Session == NULL || Collection == NULL || Collection[0] == 0 || State->DirWatches.Flink == NULL)
        return NULL;
    // A handle of 0 means no server map, and then only a watch of the very same session matches;
    // otherwise two unmapped sessions would pass for one.
    ULONG MapHandle = Session->ServerMap != NULL ? Session->ServerMap->Handle : 0;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY L = State->DirWatches.Flink; L != &State->DirWatches && Found == NULL; L = L->Flink) {
        PlvDirectoryChangeQuery* W = FromLink(L);
        BOOLEAN SameMap = W->Session == Session ||
                          (MapHandle != 0 && W->Session->ServerMap != NULL && W->Session->ServerMap->Handle == MapHandle);
        // The session is returned, not the watch, and the first match in list order ends the loop.
        if (SameMap && WStr_Compare(DirWatch_Collection(W), Collection, FALSE) == 0)
            Found = W->Session;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Found;
}

// Ignores reference counts: the session is going, so its watches end however many requests share
// them.
VOID PlvDirectoryChangeQuery_StopForSession(PlvDeviceState* State, PlvMapSession* Session)
{
    // One watch a pass, starting again from the head, because the list can change while the lock
    // is released for the stop.
    for (;;) {
        PlvDirectoryChangeQuery* Watch = NULL;
        ExAcquireFastMutex(&State->PlvGlobalLock);
        for (PLIST_ENTRY L = State->DirWatches.Flink; L != &State->DirWatches; L = L->Flink)
            if (FromLink(L)->Session == Session) {
                Watch = FromLink(L);
                RemoveEntryList(&Watch->Link);
                break;
            }
        ExReleaseFastMutex(&State->PlvGlobalLock);
        if (Watch == NULL)
            return;
        PlvDirectoryChangeQuery_StopWorker(Watch);
    }
}

VOID PlvDirectoryChangeQuery_StopAll(PlvDeviceState* State)
{
    if (State->DirWatches.Flink == NULL)
        return;
    LIST_ENTRY Taken;
    // The watches move to a local list first, so that the stops, which wait for threads, run
    // without the lock.
    PlvDeviceState_TakeList(State, &State->DirWatches, &Taken);
    while (!IsListEmpty(&Taken))
        PlvDirectoryChangeQuery_StopWorker(FromLink(RemoveHeadList(&Taken)));
}

// Only the device state is read under the spin lock, as waiting for a thread is not allowed there.
// A pass stops the watches of one state; the loop looks again until no running watch is left.
VOID PlvDirectoryChangeQuery_StopRunning()
{
    for (;;) {
        PlvDeviceState* State = NULL;
        KIRQL Irql;
        KeAcquireSpinLock(&RunningLock, &Irql);
        if (RunningWatches.Flink != NULL && !IsListEmpty(&RunningWatches))
            State = CONTAINING_RECORD(RunningWatches.Flink, PlvDirectoryChangeQuery, RunningLink)->State;
        KeReleaseSpinLock(&RunningLock, Irql);
        if (State == NULL)
            return;
        PlvDirectoryChangeQuery_StopAll(State);
    }
}
