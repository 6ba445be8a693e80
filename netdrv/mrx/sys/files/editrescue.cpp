// Pending check-ins when the redirector stops. Sessions live in memory
// only: once the driver is gone nothing would know that a work file holds
// content a program closed without an error and that never reached the
// server, and the next open of the name would take it for its own. Such a
// work file goes where a check-in that cannot upload leaves it, and the
// failure event that such a check-in posts reports it.
#include "editsession.h"

#include "editsessionpriv.h"

#include "devstatelist.h"
#include "mapsession.h"
#include "pathutil.h"
#include "pool.h"
#include "servermap.h"
#include "textutil.h"
#include "workfile.h"

namespace {

// A session whose closes wait for a check-in that no job runs.
BOOLEAN Pending(const PlvEditSessionEntry* Entry)
{
    return Entry->CloseCount != 0 && !Entry->Noticed && !Entry->InCheckin && Entry->WorkPath[0] != 0;
}

// Unlinks the first pending session, with every other session of the same
// work file, and hands out a copy of it; NULL when none is left (or no copy
// could be made: the session then stays for the unload to free).
PlvEditSessionEntry* TakePending(PlvDeviceState* State)
{
    PlvEditSessionEntry* Copy = NULL;
    ExAcquireFastMutex(&State->PlvGlobalLock);
    for (PLIST_ENTRY Link = State->EditSessions.Flink; Link != NULL && Link != &State->EditSessions;
         Link = Link->Flink) {
        PlvEditSessionEntry* Entry = EditSession_Of(Link);
        if (!Pending(Entry))
            continue;
        Copy = (PlvEditSessionEntry*)Pool_Alloc(Entry->Size, PLV_TAG_MISC);
        if (Copy != NULL)
            RtlCopyMemory(Copy, Entry, Entry->Size);
        break;
    }
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (Copy == NULL)
        return NULL;
    PlvDeviceState_FreeRecords<PlvEditSessionEntry>(State, &State->EditSessions, [Copy](const PlvEditSessionEntry* E) {
        return WStr_Compare(E->WorkPath, Copy->WorkPath, TRUE) == 0;
    });
    return Copy;
}

// Moves the session's work file into the temporary folder of the map's
// owner and posts the failed check-in for it.
VOID Rescue(PlvDeviceState* State, const PlvEditSessionEntry* Edit)
{
    struct Scratch {
        PlvMapSession Session;
        PlvServerMap Map;
    };
    auto* S = (Scratch*)Pool_Alloc(sizeof(Scratch), PLV_TAG_MISC);
    if (S == NULL)
        return;
    RtlZeroMemory(S, sizeof *S);
    S->Session.ServerMap = &S->Map;
    // Handles are numbers per user: the session owner's map of the number.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    NTSTATUS Found = ServerMap_CopyByHandleForOwnerUnlocked(State, Edit->MapHandle, &Edit->Owner, &S->Map);
    ExReleaseFastMutex(&State->PlvGlobalLock);
    if (NT_SUCCESS(Found)) {
        BOOLEAN Saved = NT_SUCCESS(PlvDeferredClose_MoveWorkFile(State, &S->Session, Edit));
        UNICODE_STRING Object = PlvEditSessionEntry_Text(Edit, Edit->ObjectHandle);
        UNICODE_STRING Parent = PlvEditSessionEntry_Text(Edit, Edit->ParentHandle);
        UNICODE_STRING Path = PlvEditSessionEntry_Text(Edit, Edit->Path), Folder = {};
        UNICODE_STRING Name = PlvEditSessionEntry_Text(Edit, Edit->Name);
        UniStr_GetParentPath(&Path, &Folder);
        PlvWorkFile_PostRescue(State, &S->Session, &Object, &Parent, &Folder, &Name, Saved);
    }
    Pool_Free(S);
}

}  // namespace

void PlvEditSessionList_RescuePending(PlvDeviceState* State)
{
    if (State->EditSessions.Flink == NULL)
        return;
    while (PlvEditSessionEntry* Edit = TakePending(State)) {
        Rescue(State, Edit);
        Pool_Free(Edit);
    }
}
