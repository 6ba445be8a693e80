// The re-login wrappers: a command or operation that fails because the
// server no longer accepts the session (logon failure, expired session,
// expired or to-be-changed password) calls the re-login and, when that
// restored the login (STATUS_RETRY), is sent once more, never a third time.
// Each returns the status of its last attempt.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "mapsession.h"
#include "serverop.h"

struct PlvDeviceState;

// TRUE for the four statuses that call for a re-login.
BOOLEAN PlvRelogin_IsTriggerStatus(NTSTATUS Status);

// ---- Commands that send the caller's operation again ----
// Before the repeat the operation's cookie text is filled again from the map
// session; STATUS_INSUFFICIENT_RESOURCES when that fails.
NTSTATUS PlvHttp_ReadFileWithRelogin(PRX_CONTEXT RxContext, PlvServerOp* Op);
NTSTATUS PlvHttp_NRExDownloadFileWithRelogin(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op);
// Writes the timing event of every attempt when the event-log options ask.
NTSTATUS PlvHttp_UploadFileWithReloginEx(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op);
NTSTATUS PlvHttp_UploadFileWithRelogin(PRX_CONTEXT RxContext, PlvServerOp* Op);
NTSTATUS PlvHttp_LockWithRelogin(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op);
NTSTATUS PlvHttp_NRExDeleteWithRelogin(PlvDeviceState* State, PlvMapSession* Session, PlvServerOp* Op);

// ---- Operations that build their own operation on every attempt ----
// One attempt of an operation; Context is the wrapper's.
typedef NTSTATUS (*PLV_RELOGIN_ATTEMPT)(PRX_CONTEXT RxContext, PVOID Context);
// The loop of the operation wrappers: Attempt, and after a failure of the
// four kinds PlvDevReloginOnLogonFailure (RX context, status, 2); a second
// attempt only when that gave STATUS_RETRY. *Retried (optional) tells
// whether a second attempt ran.
NTSTATUS PlvRelogin_RunOperation(PRX_CONTEXT RxContext, PLV_RELOGIN_ATTEMPT Attempt, PVOID Context,
                                 PBOOLEAN Retried);
