/*
 * Keeps one node for each connected map session on a device-wide list and answers whether a
 * session holds its directory-query lock. The mark itself lives in the session's QueryFlags; the
 * list only leads to the sessions, so that a query by map or over all of them can read their
 * marks. PlvGlobalLock covers both the list and the mark, and most entry points take it
 * themselves. Nodes are allocated before and freed after the mutex is held.
 */
#include "usersessions.h"

#include "devstate.h"
#include "mapsession.h"
#include "pool.h"
#include "textutil.h"

namespace {

PlvUserSessionNode* NodeOf(PLIST_ENTRY Link) { return CONTAINING_RECORD(Link, PlvUserSessionNode, Link); }

PlvUserSessionNode* FindLocked(PlvDeviceState* State, const PlvMapSession* Session)
{
    // The list is circular: an empty one has the head's Flink pointing at the head itself, so the
    // loop body is not entered.
    for (PLIST_ENTRY L = State->UserSessions.Flink; L != &State->UserSessions; L = L->Flink)
        if (NodeOf(L)->Session == Session)
            return NodeOf(L);
    return NULL;
}

BOOLEAN HoldsLock(const PlvMapSession* Session) { return (Session->QueryFlags & PLV_QUERY_FLAG_DIRECTORY_LOCK) != 0; }

// The mark is one bit and not a count: a single clear undoes however many sets came before it.
NTSTATUS SetLock(PlvDeviceState* State, PRX_CONTEXT RxContext, BOOLEAN Held)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session == NULL)
        return STATUS_SUCCESS;
    // The flags are read, changed and written back, so the mutex keeps a concurrent change of
    // another bit from being lost. With QueryFlags 0x5, clearing gives 0x4.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    if (Held)
        Session->QueryFlags |= PLV_QUERY_FLAG_DIRECTORY_LOCK;
    else
        Session->QueryFlags &= ~PLV_QUERY_FLAG_DIRECTORY_LOCK;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS PlvUserSessionList_Add(PlvDeviceState* State, PlvMapSession* Session, ULONGLONG LogonId,
                                PCUNICODE_STRING NetRootName)
{
    if (Session == NULL)
        return STATUS_INVALID_PARAMETER;
    if (NetRootName == NULL || NetRootName->Length == 0)
        return STATUS_OBJECT_NAME_INVALID;
    // Built before the lock is taken; dropped when the session is listed already.
    SIZE_T Size = FIELD_OFFSET(PlvUserSessionNode, Text) + NetRootName->Length + sizeof(WCHAR);
    // Text already lies inside the struct, so the size counts from its offset: a name of 4 bytes
    // takes the offset plus 4 plus 2 for one spare WCHAR.
    auto* Node = (PlvUserSessionNode*)Pool_Alloc(Size, PLV_TAG_MISC);
    if (Node == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(Node, Size);
    Node->Size = (ULONG)Size;
    Node->Session = Session;
    Node->LogonId = LogonId;
    ULONG Cursor = 0;
    PackedString_PutUniStr(NetRootName, &Node->NetRootName, Node->Text, &Cursor);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    if (FindLocked(State, Session) == NULL) {
        InsertTailList(&State->UserSessions, &Node->Link);
        // The list owns the node now. NULL keeps the Pool_Free below from releasing it; a node
        // that was not inserted is freed there.
        Node = NULL;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    Pool_Free(Node);
    return STATUS_SUCCESS;
}

NTSTATUS PlvUserSessionList_Remove(PlvDeviceState* State, PlvMapSession* Session, BOOLEAN TakeLock)
{
    // A fast mutex cannot be taken twice by one thread, so a caller that already holds it must
    // pass FALSE.
    if (TakeLock)
        ExAcquireFastMutex(&State->PlvGlobalLock);
    PlvUserSessionNode* Node = FindLocked(State, Session);
    if (Node != NULL)
        RemoveEntryList(&Node->Link);
    if (TakeLock)
        ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Node == NULL)
        return STATUS_NOT_FOUND;
    // Once unlinked, the node can be reached from here only, so it is freed after the mutex is
    // released.
    Pool_Free(Node);
    return STATUS_SUCCESS;
}

PlvMapSession* PlvUserSessionList_Find(PlvDeviceState* State, PCUNICODE_STRING Name, ULONG Handle)
{
    for (PLIST_ENTRY L = State->UserSessions.Flink; L != &State->UserSessions; L = L->Flink) {
        PlvUserSessionNode* Node = NodeOf(L);
        UNICODE_STRING Listed;
        PackedString_GetUniStr(&Listed, &Node->NetRootName, Node->Text);
        if (Node->Session->ServerMap != NULL && Node->Session->ServerMap->Handle == Handle &&
            UniStr_Equal(&Listed, Name, TRUE))
            return Node->Session;
    }
    return NULL;
}

VOID PlvUserSessionList_Clear(PlvDeviceState* State)
{
    LIST_ENTRY Taken;
    PlvDeviceState_TakeList(State, &State->UserSessions, &Taken);
    while (!IsListEmpty(&Taken))
        Pool_Free(NodeOf(RemoveHeadList(&Taken)));
}

NTSTATUS PlvDirectoryQueryLock_Acquire(PlvDeviceState* State, PRX_CONTEXT RxContext)
{
    return SetLock(State, RxContext, TRUE);
}

NTSTATUS PlvDirectoryQueryLock_Release(PlvDeviceState* State, PRX_CONTEXT RxContext)
{
    return SetLock(State, RxContext, FALSE);
}

BOOLEAN PlvUserSessionList_MapIsBusy(PlvDeviceState* State, ULONG MapHandle)
{
    BOOLEAN Busy = FALSE;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY L = State->UserSessions.Flink; L != &State->UserSessions && !Busy; L = L->Flink) {
        const PlvMapSession* Session = NodeOf(L)->Session;
        // ServerMap may be NULL and is tested before its Handle is read. The loop ends at the
        // first busy session.
        Busy = Session->ServerMap != NULL && Session->ServerMap->Handle == MapHandle && HoldsLock(Session);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Busy;
}

BOOLEAN PlvUserSessionList_AnyBusy(PlvDeviceState* State, const PlvMapSession* Session)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Session is tested directly, so its mark counts even when it is not on the list.
    BOOLEAN Busy = Session != NULL && HoldsLock(Session);
    for (PLIST_ENTRY L = State->UserSessions.Flink; L != &State->UserSessions && !Busy; L = L->Flink)
        Busy = HoldsLock(NodeOf(L)->Session);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return Busy;
}
