/*
 * Prepares the driver-wide state for use and detaches whole lists from it. The set-up gives the
 * list heads, fast mutexes and wake event a valid start and records the start time; the rest must
 * already be zero, since it is not touched. Taking a list needs only a short hold of the lock, and
 * the caller works on the entries afterwards.
 */
#include "devstate.h"

#include "pool.h"
#include "textutil.h"

PlvDeviceState* PlvDevice;

void PlvDeviceState_Init(PlvDeviceState* State)
{
    State->NodeTypeCode = PLV_NTC_DEVICE_STATE;
    State->NodeByteSize = (USHORT)sizeof *State;
    ExInitializeFastMutex(&State->PlvGlobalLock);
    InitializeListHead(&State->SysUsers);
    InitializeListHead(&State->ServerMaps);
    InitializeListHead(&State->DriveConnections);
    InitializeListHead(&State->ClassEntries);
    InitializeListHead(&State->UserConfigs);
    InitializeListHead(&State->Processes);
    InitializeListHead(&State->SystemThreadValues);
    InitializeListHead(&State->CertCache);
    InitializeListHead(&State->PrefetchList);
    InitializeListHead(&State->DeferredJobs);
    InitializeListHead(&State->LoginGates);
    InitializeListHead(&State->DirCacheFolders);
    InitializeListHead(&State->NFDircacheNodes);
    InitializeListHead(&State->DirentNodes);
    InitializeListHead(&State->HandleVisMaps);
    InitializeListHead(&State->FolderMaps);
    InitializeListHead(&State->FileMaps);
    InitializeListHead(&State->WebCheckouts);
    InitializeListHead(&State->WorkFileList);
    InitializeListHead(&State->DirWatches);
    InitializeListHead(&State->ClaimedQueries);
    InitializeListHead(&State->ServerUserGroups);
    InitializeListHead(&State->UserHttpSessions);
    InitializeListHead(&State->TempNames);
    InitializeListHead(&State->UserSessions);
    InitializeListHead(&State->HandlelessRenames);
    InitializeListHead(&State->EditSessions);
    State->StartTime = Time_Now();
    InitializeListHead(&State->CheckinInfoList);
    InitializeListHead(&State->EditorCheckouts);
    // A notification event stays signalled until it is reset; this one starts unsignalled.
    KeInitializeEvent(&State->WakeEvent, NotificationEvent, FALSE);
    InitializeListHead(&State->K2uParked);
    ExInitializeFastMutex(&State->K2uQueueLock);
    InitializeListHead(&State->K2uWaiters);
    ExInitializeFastMutex(&State->K2uWaiterLock);
    InitializeListHead(&State->History);
    InitializeListHead(&State->ReadCacheEntries);
}

// List must be an initialised head, because one whose Flink is NULL does not test as empty. The
// caller must not hold PlvGlobalLock already, as a fast mutex cannot be acquired recursively.
void PlvDeviceState_TakeList(PlvDeviceState* State, PLIST_ENTRY List, PLIST_ENTRY Taken)
{
    InitializeListHead(Taken);
    ExAcquireFastMutex(&State->PlvGlobalLock);
    if (!IsListEmpty(List)) {
        List_MoveAll(List, Taken);
        // Resetting the head before the unlock leaves a valid empty list for the next holder of
        // the lock.
        InitializeListHead(List);
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
}
