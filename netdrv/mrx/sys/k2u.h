// The driver's requests to user mode as the credential and system-user code
// makes them: a change notice and the login prompt of a map session. The
// reflector channel attaches itself by setting PlvK2U; until it does, user
// mode counts as not running and every request fails with STATUS_NOT_FOUND,
// the answer for "no request of the user is parked".
#pragma once

#include "nt/nt.h"

#include "devstate.h"

struct PlvServerMap;
struct PlvMapSession;

// Posts a notice for the map's owner (every user for a map without owner);
// it does not wait for an answer.
typedef NTSTATUS (*PLVK2U_CHANGE_NOTIFICATION)(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Text1,
                                               PCUNICODE_STRING Text2, PCUNICODE_STRING Text3, ULONG EventKind,
                                               ULONG Value1, ULONG Value2, ULONGLONG Value3, ULONGLONG Value4);
// Shows the login dialog for the session's server map and waits; on success
// the session's map holds the answered one.
typedef NTSTATUS (*PLVK2U_LOGIN_DLG)(PlvDeviceState* State, PlvMapSession* Session);

struct PlvK2UChannel {
    PLVK2U_CHANGE_NOTIFICATION ChangeNotification;
    PLVK2U_LOGIN_DLG LoginDlg;
};
extern PlvK2UChannel PlvK2U;

// SETPARAM parameter 2: the driver may prompt the user for credentials.
// Off until user mode switches it on.
extern BOOLEAN PlvK2U_PromptSwitch;

// The event kind of file-activity and user notices.
constexpr ULONG PLV_K2U_EVENT_ACTIVITY = 0x2000000;

// STATUS_BAD_NETWORK_NAME without a map.
NTSTATUS PlvK2U_ChangeNotification(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Text1,
                                   PCUNICODE_STRING Text2, PCUNICODE_STRING Text3, ULONG EventKind, ULONG Value1,
                                   ULONG Value2, ULONGLONG Value3, ULONGLONG Value4);
// STATUS_BAD_NETWORK_NAME without a session map.
NTSTATUS PlvK2U_LoginDlg(PlvDeviceState* State, PlvMapSession* Session);
