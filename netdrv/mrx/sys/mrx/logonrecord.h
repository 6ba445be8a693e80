// The logon record of a drive connection: what the connect of a
// V_NET_ROOT learnt of its login, kept as the V_NET_ROOT's Context2 and
// answered to the "LV.LogonStatus" and "LV.LogonResult" queries on a handle
// of the connection. Set once by the connect (the V_NET_ROOT is not shared
// yet), read by queries while RDBSS holds the V_NET_ROOT, freed when RDBSS
// finalises it; no lock.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "mapsession.h"

constexpr USHORT PLV_NTC_LOGON_RECORD = 0xFF03;
constexpr char PLV_LOGON_STATUS_EA[] = "LV.LogonStatus";
constexpr char PLV_LOGON_RESULT_EA[] = "LV.LogonResult";
// An answer entry's value follows its 8-byte head and the name with its NUL
// (both names are as long). LV.LogonResult's value starts with the status,
// the flags and the data length; its query keeps room for an entry's head
// and that much of the value before any data.
constexpr ULONG PLV_LOGON_EA_VALUE_AT = 8 + sizeof PLV_LOGON_RESULT_EA;
constexpr ULONG PLV_LOGON_RESULT_HEAD_BYTES = 10;
constexpr ULONG PLV_LOGON_RESULT_NEEDS = 39;

struct PlvLogonRecord {
    USHORT NodeTypeCode;
    USHORT NodeByteSize;
    NTSTATUS LogonStatus;  // the login's outcome; not 0 when the server wants more
    ULONG StatusFlags;     // the session's network status (PLV_NETSTATUS_SSO_PAGE: a web login is wanted)
    PUCHAR Data;           // the server's page or error text, pool, owned
    USHORT DataLength;
};

// Gives VNetRoot a record of LogonStatus and of the session's network status
// and server text (cut at 65,535 bytes). A V_NET_ROOT that already has one
// keeps it. Without memory no record is made: the queries then find none.
void LogonRecord_Attach(PMRX_V_NET_ROOT VNetRoot, NTSTATUS LogonStatus, const PlvMapSession* Session);
// Frees the V_NET_ROOT's record, if any.
void LogonRecord_Free(PMRX_V_NET_ROOT VNetRoot);
// The record of the connection a handle was opened on; NULL when the handle
// is not a tree-connect open of a V_NET_ROOT with a record.
const PlvLogonRecord* LogonRecord_OfFile(PFILE_OBJECT File);

// IRP_MJ_QUERY_EA of the top-level dispatch: answers the two logon names on
// a connection handle (at most 16 names, each entry aligned on 4 bytes and
// charged its whole size) and completes the IRP with the bytes written.
// STATUS_NOT_IMPLEMENTED, with the IRP untouched, for any other handle.
// STATUS_BUFFER_TOO_SMALL when an entry does not fit, STATUS_INVALID_PARAMETER
// for another name, STATUS_EA_LIST_INCONSISTENT for a malformed list.
NTSTATUS PlvDevQueryLogonStatusEa(PIRP Irp);
