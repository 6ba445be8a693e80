// The console's codes on edit sessions: LISTEDITS lists the caller's own
// sessions (every user's for the system account), CHECKINWORK hands one of
// them to the check-in job, LOCKWORK and UNLOCKWORK bring a session and the
// cached entry in line with the document's new lock state.
#include "ctlinput.h"

#include "editsession.h"
#include "pool.h"

NTSTATUS PlvIoctlListEdits(PlvIoctlCall* Call) { return PlvIoctl_AnswerListRequest(Call, PlvEditSessionList_List); }

NTSTATUS PlvIoctlCheckinWork(PlvIoctlCall* Call)
{
    PlvEditRecord* Record = NULL;
    NTSTATUS Status = PlvEditRecord_Capture(Call->In, Call->InLength, &Record);
    if (NT_SUCCESS(Status))
        Status = PlvEditSessionList_Checkin(Call->State, Call->Caller, Record);
    Pool_Free(Record);
    return Status;
}

NTSTATUS PlvIoctlLockWork(PlvIoctlCall* Call)
{
    // The table lets no input shorter than the request through.
    const auto* Request = static_cast<const PlvLockWorkRequest*>(Call->In);
    PlvEditRecord* Record = NULL;
    NTSTATUS Status = PlvEditRecord_Capture((const UCHAR*)Call->In + PLV_LOCKWORK_FIXED,
                                            Call->InLength - PLV_LOCKWORK_FIXED, &Record);
    if (NT_SUCCESS(Status))
        Status = PlvEditSessionList_LockWork(Call->State, Call->Caller, Request, Record);
    Pool_Free(Record);
    return Status;
}
