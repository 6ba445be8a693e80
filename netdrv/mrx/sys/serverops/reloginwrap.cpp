// The re-login wrappers. The re-login runs after every failure of the four
// kinds, the second included (it may have to tell the user), but a command
// is never sent a third time.
#include "reloginwrap.h"

#include "changeops.h"
#include "contentops.h"
#include "eventlog.h"
#include "relogin.h"
#include "sessionstate.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"

namespace {

// The common signature that lets one loop serve download, upload, lock and delete.
typedef NTSTATUS (*SessionCommand)(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op);

// The upload's timing event of one attempt.
void WriteUploadEvent(PlvServerOp* Op, NTSTATUS Status, ULONG Attempt, LONGLONG Started)
{
    // A clock difference of 2,500,000, for example, is written to the event as 250.
    ULONG Elapsed = (ULONG)((Time_Now() - Started) / 10000);
    // The new object's handle as the dump, the file's name as the insertion.
    SysLog_WriteEntryText(0, PLVMSG_UPLOAD_COMPLETED, Op->Result.HttpStatus, Status, 4, Attempt, Elapsed, 0,
                          Op->Result.UserHandle.Buffer, Op->Result.UserHandle.Length,
                          Op->NamePattern != NULL ? Op->NamePattern : "");
}

// Runs Command at most twice. If attempt 0 fails with a trigger status and the re-login gives
// STATUS_RETRY, the cookie is refilled and attempt 1 runs; its status is final whatever the second
// re-login returns.
NTSTATUS RepeatSessionCommand(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op, SessionCommand Command,
                              BOOLEAN TimingEvent)
{
    for (ULONG Attempt = 0;; Attempt++) {
        LONGLONG Started = Time_Now();
        NTSTATUS Status = Command(State, Session, Op);
        // Written before the status is judged, so a failed first attempt gets its own event with
        // its own start time.
        if (TimingEvent && (PlvEventLogOptions & EVENTLOG_POSTPROCESS_EVENTS) != 0)
            WriteUploadEvent(Op, Status, Attempt, Started);
        if (!PlvRelogin_IsTriggerStatus(Status))
            return Status;
        // The order of the operands matters: with the Attempt test first, the re-login would be
        // skipped after the second failure.
        if (PlvDevUpdateServerMapAndReloginOnLogonFailure(State, Session, Status, PLV_RELOGIN_BY_USER_FLAG) !=
                STATUS_RETRY ||
            Attempt == 1)
            return Status;
        // The operation carries its own cookie text from before the re-login. Without this refill
        // the second attempt would send the old one and be rejected again.
        if (!PlvServerOp_SetUserHandleCookie(Op, Session))
            return STATUS_INSUFFICIENT_RESOURCES;
    }
}

// The read sends the caller's operation again, with the cookie text the
// re-login left in the session.
struct ReadAttempt {
    PlvServerOp* Op;
    // FALSE until the first read has been started.
    BOOLEAN Repeat;
};

NTSTATUS ReadOnce(PRX_CONTEXT RxContext, PVOID Context)
{
    auto* Read = (ReadAttempt*)Context;
    // The first call sends the cookie text the caller prepared. A failed refill gives a status
    // that is no trigger, so PlvRelogin_RunOperation ends without another re-login.
    if (Read->Repeat && !PlvServerOp_SetUserHandleCookieForContext(Read->Op, RxContext))
        return STATUS_INSUFFICIENT_RESOURCES;
    Read->Repeat = TRUE;
    return PlvHttp_ReadFile(RxContext, Read->Op);
}

}

// Both loops end on any other status, success included, so this list decides which failures may
// cause a command to be sent twice.
BOOLEAN PlvRelogin_IsTriggerStatus(NTSTATUS Status)
{
    return Status == STATUS_LOGON_FAILURE || Status == STATUS_NETWORK_SESSION_EXPIRED ||
           Status == STATUS_PASSWORD_EXPIRED || Status == STATUS_PASSWORD_MUST_CHANGE;
}

NTSTATUS PlvHttp_ReadFileWithRelogin(PRX_CONTEXT RxContext, PlvServerOp* Op)
{
    // Lives on this stack frame and carries Repeat from one attempt to the next; the loop is done
    // with it when the call returns.
    ReadAttempt Read{Op, FALSE};
    return PlvRelogin_RunOperation(RxContext, ReadOnce, &Read, NULL);
}

NTSTATUS PlvHttp_NRExDownloadFileWithRelogin(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op)
{
    return RepeatSessionCommand(State, Session, Op, PlvHttp_NRExDownloadFile, FALSE);
}

NTSTATUS PlvHttp_UploadFileWithReloginEx(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op)
{
    return RepeatSessionCommand(State, Session, Op, PlvHttp_UploadFile, TRUE);
}

NTSTATUS PlvHttp_UploadFileWithRelogin(PRX_CONTEXT RxContext, PlvServerOp* Op)
{
    return PlvHttp_UploadFileWithReloginEx(PlvDevice, RxContext_GetMapSession(RxContext), Op);
}

NTSTATUS PlvHttp_LockWithRelogin(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op)
{
    return RepeatSessionCommand(State, Session, Op, PlvHttp_Lock, FALSE);
}

NTSTATUS PlvHttp_NRExDeleteWithRelogin(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op)
{
    return RepeatSessionCommand(State, Session, Op, PlvHttp_NRExDelete, FALSE);
}

// Unlike RepeatSessionCommand, this loop has no operation to refresh. Attempt has to pick up the
// session's new cookie by itself, as ReadOnce does through its Repeat flag.
NTSTATUS PlvRelogin_RunOperation(PRX_CONTEXT RxContext, PLV_RELOGIN_ATTEMPT Attempt, PVOID Context,
                                 PBOOLEAN Retried)
{
    if (Retried != NULL)
        *Retried = FALSE;
    for (ULONG Count = 0;; Count++) {
        NTSTATUS Status = Attempt(RxContext, Context);
        if (!PlvRelogin_IsTriggerStatus(Status))
            return Status;
        // The re-login comes before the Count test, so it also runs after the second failure.
        if (PlvDevReloginOnLogonFailure(RxContext, Status, PLV_RELOGIN_BY_USER_FLAG) != STATUS_RETRY || Count == 1)
            return Status;
        // Set once the second attempt is certain; a failed re-login leaves it FALSE.
        if (Retried != NULL)
            *Retried = TRUE;
    }
}
