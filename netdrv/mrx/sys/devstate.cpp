/*
 * Sets up the lock, list heads and wake event that other code must find ready before it locks,
 * queues or waits.
 */
#include "devstate.h"

PlvDeviceState* PlvDevice;

void PlvDeviceState_Init(PlvDeviceState* State)
{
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
    // A notification event stays signalled until explicitly reset; it starts unsignalled.
    KeInitializeEvent(&State->WakeEvent, NotificationEvent, FALSE);
}
