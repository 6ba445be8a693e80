// The kernel-to-user channel: user mode lends the driver K2UREQ calls in
// advance; a driver thread that needs user mode takes a parked call of the
// right user, writes its request into it, completes it and (but for change
// notices) blocks until a K2URESP on the same handle answers it. Also the
// file-activity history that change notices feed.
//
// Whose calls are whose: a call is parked only for the caller's own
// SysuserId (any for the system account), so a request for a user reaches
// only that user's or the system account's calls; an answer counts only on
// the handle that received the request; the clean-up of a handle cancels
// its own parked calls and ends, with STATUS_CANCELLED, the requests that
// wait for an answer on it.
#pragma once

#include "nt/nt.h"

#include "devstate.h"
#include "k2u.h"
#include "sysuser.h"

struct PlvFobxExtension;
struct PlvServerOp;

// Points PlvK2U at the requests below, the map sessions' single-sign-on
// login (PlvSessionHooks) at SmAuth, and the server operations' activity
// events (PlvServerOpHooks) at change notices.
void K2U_SetHooks();
void K2uActivity_SetHooks();

// ---- The calls of the control device ----
// K2UREQ: STATUS_PENDING once parked; STATUS_INVALID_PARAMETER without a
// whole setup record in the input and room for it in the output;
// STATUS_ACCESS_DENIED for a setup of another user.
NTSTATUS K2uChannel_Park(PlvDeviceState* State, const PlvCaller* Caller, PIRP Irp);
// K2URESP received on Connection: STATUS_SUCCESS when a waiter took it,
// STATUS_UNSUCCESSFUL when no request of that Id waits on Connection,
// STATUS_INVALID_PARAMETER for a type outside the table. Data beyond the
// input is never read.
NTSTATUS K2uChannel_Answer(PlvDeviceState* State, PFILE_OBJECT Connection, PCVOID In, ULONG InLength);
// The clean-up of Connection: its waiting requests end with STATUS_CANCELLED.
VOID K2uChannel_EndConnection(PlvDeviceState* State, PFILE_OBJECT Connection);
// K2UCANCEL: completes with STATUS_CANCELLED the parked calls the caller
// may act for; how many.
ULONG K2uChannel_CancelFor(PlvDeviceState* State, const PlvCaller* Caller);

// ---- Requests (the routines behind PlvK2U) ----
NTSTATUS K2uRequest_LoginDlg(PlvDeviceState* State, PlvMapSession* Session);
// On success the session's map is the answered one and its cookie text has
// the cookies of the user HTTP session the answer names, which is closed;
// STATUS_LOGON_FAILURE for an answer without a session, STATUS_INTERNAL_ERROR
// for one naming no session of the request's user.
NTSTATUS K2uRequest_SmAuth(PlvDeviceState* State, PlvMapSession* Session, PCANSI_STRING Form);
NTSTATUS K2uRequest_UserAuth(const SysuserId* UserKey, USHORT Kind, ULONGLONG Handle, PULONGLONG Context,
                             PCSTR Workstation, PCSTR Domain, PCSTR UserName, PCSTR Password, PCSTR TargetName,
                             PCVOID Challenge, ULONG ChallengeLength, PUCHAR* Message, PULONG MessageLength);
NTSTATUS K2uRequest_SSLCertQuery(const SysuserId* UserKey, ULONG Reason, PCSTR Host, PCSTR Name, PCVOID Data,
                                 ULONG Length, PVOID* Answer, PULONG AnswerLength);
// The check-in dialog of the open's file for its upload Op; waits for the
// answer. STATUS_SUCCESS without asking for a silent check-in or an
// editor's scratch name. On success the open's NameUtf8 may hold a new name
// (Op->NamePattern then points at it), Op->ExtraPath a document class (a
// pool text the caller frees with Pool_Free) and Op->PropertyList more
// properties; STATUS_PENDING when the user put the check-in off,
// STATUS_INTERNAL_ERROR for an answer too short, STATUS_REQUEST_ABORTED when
// user mode may not be asked.
NTSTATUS K2uRequest_CheckinDlg(PlvDeviceState* State, PlvMapSession* Session, PlvFobxExtension* Open,
                               PlvServerOp* Op);
// Text1 is the object handle text, Text2 the name, Text3 the path. Success
// also when the event is not posted.
NTSTATUS K2uRequest_ChangeNotification(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Text1,
                                       PCUNICODE_STRING Text2, PCUNICODE_STRING Text3, ULONG EventKind, ULONG Value1,
                                       ULONG Value2, ULONGLONG Value3, ULONGLONG Value4);

// ---- File-activity history (PlvGlobalLock) ----
// More than this many held: the next event first drops as many, oldest first.
constexpr ULONG PLV_HISTORY_LIMIT = 4096;
// Map may be NULL. STATUS_INVALID_PARAMETER for texts too long for one record.
NTSTATUS History_Add(PlvDeviceState* State, const PlvServerMap* Map, PCUNICODE_STRING Handle, PCUNICODE_STRING Name,
                     PCUNICODE_STRING Path, ULONG Kind, ULONG Value1, ULONG Value2, ULONGLONG Value3,
                     ULONGLONG Value4);
// GETACTIVITYHISTORY: moves the oldest records that fit (each needs its
// size + 2 bytes) into Out; STATUS_NO_MORE_ENTRIES when none is held,
// STATUS_BUFFER_TOO_SMALL when the oldest does not fit.
NTSTATUS History_Drain(PlvDeviceState* State, PVOID Out, ULONG OutLength, PULONG Information);
VOID History_Clear(PlvDeviceState* State);
