// Renewal of the server sessions the reflector reported as ended or whose
// password expired: one per status tick, on the main thread, so that the
// driver gets the new token before it has to prompt itself.
#pragma once

#include "console/driveframe.h"
#include "console/serverstatustable.h"

// Change codes of the renewal.
enum : ULONG {
    LOGONCHANGE_LOGGEDOUT = 0x80000000,
    LOGONCHANGE_PASSWORDEXPIRED = 0x40000000,
};

// Renews at most one marked session: a logout before an expired password;
// nothing while a modal prompt of the console is open.
void RenewExpiredLogons(ProtoFrame* Frame, ServerStatusTable& Table);
// Bits 20-23 of the map's SessionFlags; 0 when the map cannot be found.
int GetServerAuthMethod(ProtoFrame* Frame, ULONG MapId);
// The map's logon dialog and the new token (and password) for the driver:
// 0 success, 1 cancelled, E_ACCESSDENIED failed, E_INVALIDARG unknown
// change, E_HANDLE no map, E_UNEXPECTED no store.
HRESULT RenewLVLogonSession(ProtoFrame* Frame, ULONG Change, ULONG MapId, int Silent);
// The single-sign-on renewal through a load of the map's root item: 0,
// E_ABORT cancelled, E_FAIL failed, the creation's error, E_HANDLE,
// E_UNEXPECTED.
HRESULT RenewSMLogonSession(ProtoFrame* Frame, ULONG MapId);
