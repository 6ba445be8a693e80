/*
 * Keeps the network provider's HTTP sessions in one list guarded by PlvGlobalLock and hands them
 * out by random handle. A session starts with one reference, the list's; a lookup adds its own
 * under the lock, and whoever unlinks the session takes over the list's. The last release frees
 * it, so a session removed during a request lives until that request lets go. RequestEvent is
 * separate from the lock: it serialises use of the map session and its cookie, and is waited on
 * only with a reference held and the lock dropped.
 */
#include "httpsession.h"

#include "netroot.h"
#include "pool.h"
#include "savedconn.h"
#include "servermap.h"

namespace {

BOOLEAN OwnedBy(const PlvUserHttpSession* Session, const PlvCaller* Caller)
{
    // The system account passes first, so the SID comparison decides only for other callers; a
    // session opened by the system never matches one of them. Comparing lengths first keeps
    // RtlEqualMemory to SIDs of equal size: 12 bytes against 28 fails without reading either.
    if (Caller->IsSystem)
        return TRUE;
    return !Session->OwnerIsSystem && Session->OwnerSidLength == Caller->SidLength &&
           RtlEqualMemory(Session->OwnerSid, Caller->Sid, Caller->SidLength);
}

// Call with PlvGlobalLock held. The result stays valid after the lock is dropped only if the
// caller has added a reference or unlinked the session.
PlvUserHttpSession* FindLocked(PlvDeviceState* State, ULONGLONG Handle)
{
    for (PLIST_ENTRY E = State->UserHttpSessions.Flink; E != &State->UserHttpSessions; E = E->Flink) {
        auto* S = CONTAINING_RECORD(E, PlvUserHttpSession, Link);
        if (S->Handle == Handle)
            return S;
    }
    return NULL;
}

// Runs without the lock, so no other thread may be able to reach the session: either it was never
// listed or its last reference is gone.
void Free(PlvUserHttpSession* Session)
{
    if (Session->MapSession != NULL) {
        MapSession_Free(Session->MapSession, TRUE);
        Pool_Free(Session->MapSession);
    }
    RtlZeroMemory(Session, sizeof *Session);
    Pool_Free(Session);
}

// Unlinks under the lock; the list's reference is dropped by the caller.
void UnlinkLocked(PlvUserHttpSession* Session)
{
    RemoveEntryList(&Session->Link);
    // Leaves the entry pointing at itself instead of at its former neighbours, which may be freed
    // before it.
    InitializeListHead(&Session->Link);
}

}  // namespace

NTSTATUS PlvUserHttpSession_Create(PlvDeviceState* State, const PlvCaller* Caller, PlvServerMap* Map,
                                   BOOLEAN NetworkState, PULONGLONG Handle)
{
    auto* Session = static_cast<PlvUserHttpSession*>(Pool_AllocNonPaged(sizeof(PlvUserHttpSession)));
    auto* MapSession = static_cast<PlvMapSession*>(Pool_AllocNonPaged(sizeof(PlvMapSession)));
    // One allocation may have succeeded, so both are released. The map belongs to no session yet
    // and is freed by itself, as the caller gave it up even on failure.
    if (Session == NULL || MapSession == NULL) {
        Pool_Free(Session);
        Pool_Free(MapSession);
        ServerMap_FreeCopy(Map);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(Session, sizeof *Session);
    InitializeListHead(&Session->Link);
    MapSession_InitStandalone(MapSession, Map);
    if (!NetworkState) {
        PlvSavedConnections_Reset(MapSession, TRUE);
        MapSession->Flags |= PLV_MAP_SESSION_NEVER_SAVE_CONNECTIONS;
    }
    Session->MapSession = MapSession;
    // Has to run in the context of the opening process, since this id is what the process-exit
    // cleanup matches.
    Session->ProcessId = PsGetCurrentProcessId();
    Session->OwnerIsSystem = Caller->IsSystem;
    Session->OwnerSidLength = Caller->SidLength;
    RtlCopyMemory(Session->OwnerSid, Caller->Sid, sizeof Session->OwnerSid);
    // A synchronization event that starts signalled works as a lock: the first wait passes and
    // clears it, and each set lets one waiter through.
    KeInitializeEvent(&Session->RequestEvent, SynchronizationEvent, TRUE);
    Session->References = 1;
    // A handle is random, never zero and never one in use.
    for (;;) {
        ULONGLONG Value = 0;
        NTSTATUS Status = BCryptGenRandom(NULL, (PUCHAR)&Value, sizeof Value, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!NT_SUCCESS(Status)) {
            // The session was never listed, so it is freed directly instead of through a release.
            Free(Session);
            return Status;
        }
        if (Value == 0)
            continue;
        // The check and the insert share one hold of the lock; otherwise two creators could both
        // find the same value free. A taken value goes round again for a new one.
        ExAcquireFastMutex(&State->PlvGlobalLock);
        BOOLEAN Taken = FindLocked(State, Value) != NULL;
        if (!Taken) {
            Session->Handle = Value;
            InsertTailList(&State->UserHttpSessions, &Session->Link);
        }
        ExReleaseFastMutex(&State->PlvGlobalLock);
        // Only locals are used from here: once the lock is dropped, another thread may remove and
        // free the session.
        if (!Taken) {
            *Handle = Value;
            return STATUS_SUCCESS;
        }
    }
}

PlvUserHttpSession* PlvUserHttpSessionList_Find(PlvDeviceState* State, const PlvCaller* Caller, ULONGLONG Handle)
{
    if (Handle == 0)
        return NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserHttpSession* Session = FindLocked(State, Handle);
    if (Session != NULL && OwnedBy(Session, Caller))
        Session->References++;
    else
        Session = NULL;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Session;
}

void PlvUserHttpSession_Release(PlvDeviceState* State, PlvUserHttpSession* Session)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Reaching zero means the session is already unlinked, because the list's own reference counts
    // too. With one lookup active the count is 2; removal makes it 1, and the lookup's release
    // makes it 0 and frees. No new lookup can then find it, so freeing needs no lock.
    BOOLEAN Last = --Session->References == 0;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Last)
        Free(Session);
}

namespace {

// Copies the cookie of a session held by the caller and drops his reference.
NTSTATUS CopyCookieAndRelease(PlvDeviceState* State, PlvUserHttpSession* Session, AString* Cookie)
{
    // A request still running on the session may be replacing its cookie.
    KeWaitForSingleObject(&Session->RequestEvent, Executive, KernelMode, FALSE, NULL);
    const AString& Text = Session->MapSession->CookieText;
    BOOLEAN Copied = AString_Assign(Cookie, Text.Buffer, (LONG)Text.Length);
    // Must come before the release, which may free the session together with its event.
    KeSetEvent(&Session->RequestEvent, IO_NO_INCREMENT, FALSE);
    PlvUserHttpSession_Release(State, Session);
    return Copied ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace

NTSTATUS PlvUserHttpSessionList_CopyCookie(PlvDeviceState* State, ULONGLONG Handle, AString* Cookie)
{
    if (Handle == 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserHttpSession* Session = FindLocked(State, Handle);
    if (Session != NULL)
        Session->References++;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Session == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return CopyCookieAndRelease(State, Session, Cookie);
}

NTSTATUS PlvUserHttpSessionList_Take(PlvDeviceState* State, ULONGLONG Handle, const SysuserId* Owner, AString* Cookie)
{
    if (Handle == 0)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserHttpSession* Session = FindLocked(State, Handle);
    // Unlinking in the same hold as the check lets only one taker succeed. The list's reference
    // passes to CopyCookieAndRelease, and a failed copy does not put the session back.
    if (Session != NULL && UserKey_Equal(&Session->MapSession->ServerMap->SysuserId, Owner))
        UnlinkLocked(Session);
    else
        Session = NULL;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Session == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return CopyCookieAndRelease(State, Session, Cookie);
}

NTSTATUS PlvUserHttpSessionList_Remove(PlvDeviceState* State, const PlvCaller* Caller, ULONGLONG Handle)
{
    if (Handle == 0)
        return STATUS_INVALID_PARAMETER;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserHttpSession* Session = FindLocked(State, Handle);
    if (Session != NULL && OwnedBy(Session, Caller))
        UnlinkLocked(Session);
    else
        Session = NULL;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Session == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Drops the list's reference; a request still holding its own keeps the session alive until it
    // finishes.
    PlvUserHttpSession_Release(State, Session);
    return STATUS_SUCCESS;
}

namespace {

// Unlinks the sessions of ProcessId (all for NULL with All) and drops the
// list's references; the number unlinked.
ULONG RemoveWhere(PlvDeviceState* State, HANDLE ProcessId, BOOLEAN All)
{
    ULONG Count = 0;
    // Each pass unlinks one session and searches again from the head. The lock has to be dropped
    // in between because the release acquires it itself and a fast mutex is not recursive, and the
    // list may change meanwhile, so no position is kept.
    for (;;) {
        PlvUserHttpSession* Found = NULL;
        ExAcquireFastMutex(&State->PlvGlobalLock);
        for (PLIST_ENTRY E = State->UserHttpSessions.Flink; E != &State->UserHttpSessions && Found == NULL;
             E = E->Flink) {
            auto* S = CONTAINING_RECORD(E, PlvUserHttpSession, Link);
            if (All || S->ProcessId == ProcessId)
                Found = S;
        }
        if (Found != NULL)
            UnlinkLocked(Found);
        ExReleaseFastMutex(&State->PlvGlobalLock);
        if (Found == NULL)
            return Count;
        PlvUserHttpSession_Release(State, Found);
        Count++;
    }
}

}  // namespace

NTSTATUS PlvUserHttpSessionList_OnProcessExit(PlvDeviceState* State, HANDLE ProcessId)
{
    // A null Flink means the list head was never initialised, and walking it would dereference
    // null.
    if (State == NULL || State->UserHttpSessions.Flink == NULL)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return RemoveWhere(State, ProcessId, FALSE) != 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

void PlvUserHttpSessionList_Clear(PlvDeviceState* State)
{
    if (State != NULL && State->UserHttpSessions.Flink != NULL)
        RemoveWhere(State, NULL, TRUE);
}
