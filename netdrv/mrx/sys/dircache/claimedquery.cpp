/*
 * Keeps callers from running the same directory query side by side or again too soon. A claim is
 * keyed by server map, folder and path, and its record stays listed in the device state after
 * dismissal, so that a later claim of the same key is told to retry or wait, or replaces the
 * record, depending on its age. The list is changed under PlvGlobalLock and owns the records; a
 * claimant keeps its pointer only as the token for dismissing.
 */
#include "claimedquery.h"

#include "devstate.h"
#include "logname.h"
#include "mapsession.h"
#include "objhandle.h"
#include "pool.h"
#include "textutil.h"
#include "trace.h"

namespace {

// Times count units of 100 nanoseconds.
constexpr LONGLONG Second = 10000000;
// A claim older than this is taken to be abandoned.
constexpr LONGLONG AbandonedAfter = 120 * Second;
// A dismissed claim lives at least this long, and keeps others waiting at least GraceFloor.
constexpr LONGLONG ExpiryFloor = 6 * Second;
constexpr LONGLONG GraceFloor = 3 * Second;
constexpr ULONG LogLevel = 0x20000001;

LONGLONG Longer(LONGLONG A, LONGLONG B) { return A > B ? A : B; }

PlvClaimedQuery* FromLink(PLIST_ENTRY Link) { return CONTAINING_RECORD(Link, PlvClaimedQuery, Link); }

BOOLEAN SameKey(const PlvClaimedQuery* Q, ULONG MapHandle, ULONGLONG FolderId, PCUNICODE_STRING Path)
{
    if (Q->MapHandle != MapHandle || Q->FolderId != FolderId)
        return FALSE;
    UNICODE_STRING Own;
    // The stored path has no terminator, so its length in bytes bounds the comparison, which
    // ignores case.
    Own.Buffer = const_cast<PWCH>(Q->Path);
    Own.Length = Own.MaximumLength = Q->PathLength;
    return RtlEqualUnicodeString(&Own, Path, TRUE);
}

// Removes the dismissed records that outlived their grace; lock held.
void Expire(PlvDeviceState* State, LONGLONG Now, LONGLONG Interval)
{
    // An interval of 2 s keeps a dismissed record for 6 s, one of 10 s for 10 s. Open claims, with
    // DismissTime 0, are left to Judge.
    LONGLONG Keep = Longer(Interval, ExpiryFloor);
    PLIST_ENTRY Link = State->ClaimedQueries.Flink;
    while (Link != &State->ClaimedQueries) {
        PlvClaimedQuery* Q = FromLink(Link);
        // Step on first, since the record may be freed below.
        Link = Link->Flink;
        if (Q->DismissTime != 0 && Now - Q->DismissTime > Keep) {
            RemoveEntryList(&Q->Link);
            Pool_Free(Q);
        }
    }
}

// What a listed record of the key says about a new claim.
NTSTATUS Judge(const PlvClaimedQuery* Q, LONGLONG Now, LONGLONG Interval)
{
    if (Q->DismissTime == 0)
        return Now - Q->ClaimTime > AbandonedAfter ? STATUS_TIMEOUT : STATUS_RETRY;
    // Dismissed at 10 s with an interval of 2 s, a record answers STATUS_PENDING until 13 s,
    // because the 3 s floor wins. A dismissal stamped before its claim, as after the clock was set
    // back, counts from the claim time plus 3 s instead.
    LONGLONG End = Q->DismissTime < Q->ClaimTime ? Q->ClaimTime + GraceFloor : Q->DismissTime;
    if (Now >= Q->ClaimTime && Now < End + Longer(Interval, GraceFloor))
        return STATUS_PENDING;
    // Also reached when the current time lies before the claim time.
    if (Now - Q->DismissTime < Interval)
        return STATUS_PENDING;
    return STATUS_SUCCESS;
}

}

NTSTATUS PlvDevClaimLVDirectoryQuery(PlvDeviceState* State, PlvMapSession* Session, LONGLONG Interval,
                                     PCUNICODE_STRING Folder, PCUNICODE_STRING Path, PlvClaimedQuery** Claim)
{
    *Claim = NULL;
    NTSTATUS Status = STATUS_SUCCESS;
    PlvClaimedQuery* Fresh = NULL;
    PlvHandleNumber Number;
    ULONG MapHandle = Session != NULL && Session->ServerMap != NULL ? Session->ServerMap->Handle : 0;
    if (MapHandle == 0) {
        Status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    if (!HandleType_LookupUniStr(Folder, &Number) || Number.ObjectNumber == 0 || Number.TypeNumber == 0 ||
        Path == NULL || Path->Length == 0) {
        Status = STATUS_OBJECT_NAME_INVALID;
        goto Exit;
    }
    {
        // The inner block lets the gotos above reach Exit without jumping past initialised
        // variables. Type 2 and object 5 give the folder id 0x200000005.
        ULONGLONG FolderId = (ULONGLONG)Number.TypeNumber << 32 | Number.ObjectNumber;
        ULONGLONG Claimant = (ULONGLONG)(ULONG_PTR)PsGetCurrentProcessId() << 32 |
                             (ULONG)(ULONG_PTR)PsGetCurrentThreadId();
        LONGLONG Now = Time_Now();
        USHORT Size = (USHORT)(FIELD_OFFSET(PlvClaimedQuery, Path) + Path->Length);
        // Built before the lock is taken, to keep allocation and copying out of the locked
        // section.
        Fresh = (PlvClaimedQuery*)Pool_Alloc(Size, PLV_TAG_MISC);
        if (Fresh == NULL) {
            Status = STATUS_INSUFFICIENT_RESOURCES;
            goto Exit;
        }
        RtlZeroMemory(Fresh, Size);
        Fresh->Size = Size;
        Fresh->PathLength = Path->Length;
        Fresh->MapHandle = MapHandle;
        Fresh->FolderId = FolderId;
        Fresh->Claimant = Claimant;
        Fresh->ClaimTime = Now;
        RtlCopyMemory(Fresh->Path, Path->Buffer, Path->Length);

        ExAcquireFastMutex(&State->PlvGlobalLock);
        Expire(State, Now, Interval);
        PlvClaimedQuery* Found = NULL;
        for (PLIST_ENTRY L = State->ClaimedQueries.Flink; L != &State->ClaimedQueries; L = L->Flink)
            if (SameKey(FromLink(L), MapHandle, FolderId, Path)) {
                Found = FromLink(L);
                break;
            }
        Status = Found != NULL ? Judge(Found, Now, Interval) : STATUS_NOT_FOUND;
        // A spent or abandoned record makes way for the new claim, so a key has at most one
        // record.
        if (Status == STATUS_SUCCESS || Status == STATUS_TIMEOUT) {
            RemoveEntryList(&Found->Link);
            Pool_Free(Found);
            Status = STATUS_NOT_FOUND;
        }
        if (Status == STATUS_NOT_FOUND) {
            InsertTailList(&State->ClaimedQueries, &Fresh->Link);
            *Claim = Fresh;
            // The list owns the record now; clearing the pointer keeps Exit from freeing it. When
            // the claim is refused, Exit frees the unused record.
            Fresh = NULL;
            Status = STATUS_SUCCESS;
        }
        ExReleaseFastMutex(&State->PlvGlobalLock);
    }
Exit:
    Pool_Free(Fresh);
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, LogLevel, "PlvDevClaimLVDirectoryQuery: Status=%s (%X); ClaimedQuery=%p",
                  Log_NtStatusName(Status), Status, *Claim);
    return Status;
}

NTSTATUS PlvDevDismissLVDirectoryQuery(PlvDeviceState* State, PlvClaimedQuery* Claim)
{
    NTSTATUS Status = STATUS_NOT_FOUND;
    LONGLONG Now = Time_Now();
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Only addresses are compared, so a claim no longer listed yields STATUS_NOT_FOUND without
    // being dereferenced.
    for (PLIST_ENTRY L = State->ClaimedQueries.Flink; L != &State->ClaimedQueries; L = L->Flink)
        if (FromLink(L) == Claim) {
            Claim->DismissTime = Now;
            Status = STATUS_SUCCESS;
            break;
        }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    PlvLog_Printf(TRACE_DIR_MANAGEMENT, LogLevel, "PlvDevDismissLVDirectoryQuery: Status=%s (%X); ClaimedQuery=%p",
                  Log_NtStatusName(Status), Status, Claim);
    return Status;
}

VOID PlvClaimedQueryList_Clear(PlvDeviceState* State)
{
    // A zeroed list head that was never initialised has nothing to free and cannot be walked.
    if (State->ClaimedQueries.Flink == NULL)
        return;
    LIST_ENTRY Taken;
    // Takes PlvGlobalLock itself, so the caller must not hold it.
    PlvDeviceState_TakeList(State, &State->ClaimedQueries, &Taken);
    while (!IsListEmpty(&Taken))
        Pool_Free(FromLink(RemoveHeadList(&Taken)));
}
