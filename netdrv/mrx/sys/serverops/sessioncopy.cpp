// Private copies of a map session for workers that outlive their request.
#include "sessioncopy.h"

#include "pool.h"
#include "savedconn.h"
#include "servermap.h"

namespace {

// An empty source counts as success and leaves Target untouched, so Target must already be zeroed.
BOOLEAN CopyText(AString* Target, const AString* Source)
{
    return Source->Length == 0 || AString_Assign(Target, Source->Buffer, Source->Length);
}

}  // namespace

void PlvMapSession_FreeCopy(PlvMapSession* Copy)
{
    if (Copy == NULL)
        return;
    // Runs first because it is given the whole session, whose texts and map must still exist.
    PlvSavedConnections_Reset(Copy, TRUE);
    AString_Free(&Copy->UserHandle);
    AString_Free(&Copy->SchemaVersion);
    AString_Free(&Copy->ErrorText);
    AString_Free(&Copy->CookieText);
    ServerMap_FreeCopy(Copy->ServerMap);
    Pool_Free(Copy);
}

PlvMapSession* PlvMapSession_Copy(const PlvMapSession* Session)
{
    auto* Copy = (PlvMapSession*)Pool_AllocNonPaged(sizeof(PlvMapSession));
    if (Copy == NULL)
        return NULL;
    // Zeroing lets PlvMapSession_FreeCopy run after a failure at a later step: texts not yet
    // copied are empty and the map pointer is NULL.
    RtlZeroMemory(Copy, sizeof *Copy);
    Copy->NodeTypeCode = PLV_NTC_MAP_SESSION;
    Copy->NodeByteSize = sizeof *Copy;
    KeInitializeEvent(&Copy->LoginEvent, SynchronizationEvent, FALSE);
    ExInitializeFastMutex(&Copy->SavedConnections.Lock);
    // Must precede the first step that can fail, since the failure path resets these saved
    // connections.
    for (ULONG I = 0; I < PLV_SAVED_CONNECTION_SLOTS; I++) {
        Copy->SavedConnections.Slots[I] = PLV_SAVED_CONNECTION_FREE;
        Copy->SavedConnections.AsyncSlots[I] = PLV_SAVED_CONNECTION_FREE;
    }
    Copy->Flags = PLV_MAP_SESSION_NEVER_SAVE_CONNECTIONS;
    Copy->NetRootKind = Session->NetRootKind;
    Copy->NetworkStatusFlags = Session->NetworkStatusFlags;
    Copy->LoginStatus = Session->LoginStatus;
    // A length above the maximum becomes 0, not a cut SID, so the copy below stays within the
    // field.
    Copy->SidLength = Session->SidLength <= PLV_MAP_SESSION_MAX_SID ? Session->SidLength : 0;
    RtlCopyMemory(Copy->Sid, Session->Sid, Copy->SidLength);
    RtlCopyMemory(Copy->HomePath, Session->HomePath, sizeof Copy->HomePath);
    Copy->ServerMap = (PlvServerMap*)Pool_AllocNonPaged(sizeof(PlvServerMap));
    BOOLEAN Done = Copy->ServerMap != NULL && CopyText(&Copy->UserHandle, &Session->UserHandle) &&
                   CopyText(&Copy->SchemaVersion, &Session->SchemaVersion) &&
                   CopyText(&Copy->ErrorText, &Session->ErrorText) &&
                   CopyText(&Copy->CookieText, &Session->CookieText);
    if (!Done) {
        PlvMapSession_FreeCopy(Copy);
        return NULL;
    }
    // Copies the map by value, so later changes to the session's map do not reach the worker.
    // Session->ServerMap must not be NULL.
    RtlCopyMemory(Copy->ServerMap, Session->ServerMap, sizeof(PlvServerMap));
    return Copy;
}
