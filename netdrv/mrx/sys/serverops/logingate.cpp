/*
 * Lets one login per user key and map handle run at a time. The first caller of LoginGate_Enter
 * gets a gate and must end it with LoginGate_Leave; callers with the same pair meanwhile sleep on
 * its event and get the holder's status instead of a gate. The gate list and the reference counts
 * are changed under PlvGlobalLock, while the wait itself runs without it.
 */
#include "logingate.h"

#include "pool.h"
#include "settings.h"

struct PlvLoginGate {
    LIST_ENTRY Link;
    SysuserId Key;
    ULONG Handle;
    LONG References;  // the holder and each waiter
    NTSTATUS Status;
    KEVENT Done;      // notification event: every waiter wakes
};

namespace {

void Release(PlvDeviceState* State, PlvLoginGate* Gate)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    BOOLEAN Last = --Gate->References == 0;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Last)
        Pool_Free(Gate);
}

}  // namespace

PlvLoginGate* LoginGate_Enter(PlvDeviceState* State, const PlvServerMap* Map, PNTSTATUS Waited)
{
    // Allocated before the lock is taken, to keep the locked part short; it is freed unused when a
    // login is already running.
    PlvLoginGate* Fresh = static_cast<PlvLoginGate*>(Pool_AllocNonPaged(sizeof(PlvLoginGate)));
    PlvLoginGate* Running = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->LoginGates.Flink; Link != &State->LoginGates; Link = Link->Flink) {
        PlvLoginGate* Gate = CONTAINING_RECORD(Link, PlvLoginGate, Link);
        if (Gate->Handle == Map->Handle && UserKey_Equal(&Gate->Key, &Map->SysuserId)) {
            Running = Gate;
            // Taken under the lock, so the gate outlives the holder's LoginGate_Leave while this
            // caller waits.
            Running->References++;
            break;
        }
    }
    if (Running == NULL && Fresh != NULL) {
        Fresh->Key = Map->SysuserId;
        Fresh->Handle = Map->Handle;
        Fresh->References = 1;
        KeInitializeEvent(&Fresh->Done, NotificationEvent, FALSE);
        InsertTailList(&State->LoginGates, &Fresh->Link);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Running == NULL) {
        *Waited = Fresh != NULL ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
        return Fresh;
    }
    if (Fresh != NULL)
        Pool_Free(Fresh);
    LARGE_INTEGER Timeout;
    Timeout.QuadPart = PlvUserLoginTimeout;
    NTSTATUS Wait = KeWaitForSingleObject(&Running->Done, Executive, KernelMode, FALSE, &Timeout);
    *Waited = Wait == STATUS_SUCCESS ? Running->Status : STATUS_TIMEOUT;
    // Comes after the status was read, because this release may free the gate.
    Release(State, Running);
    return NULL;
}

void LoginGate_Leave(PlvDeviceState* State, PlvLoginGate* Gate, NTSTATUS Status)
{
    ExAcquireFastMutex(&State->PlvGlobalLock);
    // Unlinking first makes later callers start a login of their own. The status is set before the
    // event, so woken waiters read the final one, and the holder's reference keeps the event alive
    // through KeSetEvent.
    RemoveEntryList(&Gate->Link);
    Gate->Status = Status;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    KeSetEvent(&Gate->Done, IO_NO_INCREMENT, FALSE);
    Release(State, Gate);
}
