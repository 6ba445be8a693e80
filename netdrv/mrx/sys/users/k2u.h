// The driver's requests to user mode: a change notice, the login prompt of
// a map session, the NTLM messages of the user's security package and the
// questions about certificates. The reflector channel attaches itself by
// setting PlvK2U; until it does, user mode counts as not running: a notice or
// login prompt fails with STATUS_NOT_FOUND, the answer for "no request of the
// user is parked", and NTLM messages and certificate questions are refused.
#pragma once

#include "nt/nt.h"

#include "devstate.h"
#include "sysuser.h"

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
// User mode's security package builds the NTLM message of Kind (256
// NEGOTIATE, 258 AUTHENTICATE) for the user and the connection handle. The
// answered message is a pool block the caller frees.
typedef NTSTATUS (*PLVK2U_USER_AUTH)(const SysuserId* UserKey, USHORT Kind, ULONGLONG Handle, PULONGLONG Context,
                                     PCSTR Workstation, PCSTR Domain, PCSTR UserName, PCSTR Password,
                                     PCSTR TargetName, PCVOID Challenge, ULONG ChallengeLength, PUCHAR* Message,
                                     PULONG MessageLength);
// Asks the user about Data (a DER certificate) for the server Host; Name is
// the certificate's name text (the subject's for a self-signed one, else the
// missing issuer's); the answer is the DER of the certificate to trust. For
// a client certificate (reason 256) Name holds the acceptable authorities'
// name texts one a line, Data the pass code, and the answer is a PKCS#12
// blob protected by it. STATUS_SUCCESS gives a new pool block (tag PvMs, the
// caller's) holding the answer; any other status is a refusal.
typedef NTSTATUS (*PLVK2U_SSL_CERT_QUERY)(const SysuserId* UserKey, ULONG Reason, PCSTR Host, PCSTR Name,
                                          PCVOID Data, ULONG Length, PVOID* Answer, PULONG AnswerLength);

// Frees the file-activity history the channel keeps (unload).
typedef VOID (*PLVK2U_CLEAR_HISTORY)(PlvDeviceState* State);

struct PlvK2UChannel {
    PLVK2U_CHANGE_NOTIFICATION ChangeNotification;
    PLVK2U_LOGIN_DLG LoginDlg;
    PLVK2U_USER_AUTH UserAuth;
    PLVK2U_SSL_CERT_QUERY SSLCertQuery;
    PLVK2U_CLEAR_HISTORY ClearHistory;
};
extern PlvK2UChannel PlvK2U;

// SETPARAM parameter 2: the driver may prompt the user for credentials.
// Off until user mode switches it on.
extern BOOLEAN PlvK2U_PromptSwitch;

// STATUS_BAD_NETWORK_NAME without a map.
NTSTATUS PlvK2U_ChangeNotification(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Text1,
                                   PCUNICODE_STRING Text2, PCUNICODE_STRING Text3, ULONG EventKind, ULONG Value1,
                                   ULONG Value2, ULONGLONG Value3, ULONGLONG Value4);
// STATUS_BAD_NETWORK_NAME without a session map.
NTSTATUS PlvK2U_LoginDlg(PlvDeviceState* State, PlvMapSession* Session);
VOID PlvK2U_ClearHistory(PlvDeviceState* State);
