// Re-login after a command failed because the server no longer accepts the
// session: fresh credentials from user mode (login dialog or single-sign-on
// form) and an express login; STATUS_RETRY tells the caller to repeat its
// command once. When no re-login is possible the failure is recorded on the
// server map and in the network state.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "mapsession.h"
#include "netconn.h"

struct PlvDeviceState;

// Modes.
constexpr ULONG PLV_RELOGIN_DIALOG = 0;         // the login dialog when allowed
constexpr ULONG PLV_RELOGIN_SILENT = 1;         // an expired session logs in again silently
constexpr ULONG PLV_RELOGIN_BY_USER_FLAG = 2;   // the user's flag word chooses between the two

// STATUS_RETRY when the command may be repeated; otherwise 0 (the failure
// recorded), STATUS_CANCELLED (a dialog failed less than five seconds ago),
// STATUS_INTERNAL_ERROR (no session, or a failed wait for another login).
NTSTATUS PlvDevUpdateServerMapAndReloginOnLogonFailure(PlvDeviceState* State, PlvMapSession* Session, NTSTATUS Status,
                                                        ULONG Mode);
NTSTATUS PlvDevReloginOnLogonFailure(PRX_CONTEXT RxContext, NTSTATUS Status, ULONG Mode);
// Records the failure in the map and the stored map and posts the network
// event; always 0. STATUS_LOGON_FAILURE is not recorded.
NTSTATUS PlvDevMarkServerMapLoginFailure(PlvDeviceState* State, PlvMapSession* Session, NTSTATUS Status);
