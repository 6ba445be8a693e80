// The shared steps of the content and change commands: one send of the
// exchange with the sender the command uses, and the reply codes that every
// command maps alike.
#pragma once

#include "nt/nt.h"
#include "rdbss/rdbss.h"

#include "mapsession.h"
#include "plvhttpclient.h"

enum PlvCommandSender : ULONG {
    PLV_SENDER_CONTEXT,  // PlvHttp_SendForContext
    PLV_SENDER_SESSION,  // PlvHttp_SendForSession: saved connections while the session's mode is on
    PLV_SENDER_FRESH,    // one HttpClient_Exchange
};

// How one send ended.
enum PlvSendOutcome : ULONG {
    PLV_SEND_NO_REPLY,    // no status line: the exchange's status is final, unevaluated
    PLV_SEND_FAILED,      // a status line but the exchange failed: evaluate that failure
    PLV_SEND_REPLY,       // a reply to classify by its status code
};

// Logs the request URI, sends, writes the HTTP dump when dumps are on.
// *Status: the exchange's status, STATUS_UNSUCCESSFUL for a success without
// a status line. *Code: the reply's status code, 0 without one.
PlvSendOutcome PlvCommand_Send(PRX_CONTEXT RxContext, PlvMapSession* Session, PlvCommandSender Sender,
                               HttpExchange* Exchange, NTSTATUS* Status, PLONG Code);
// The codes without a meaning of their own: 407 STATUS_LOGON_FAILURE, 500
// and above STATUS_ACCESS_DENIED, any other STATUS_UNEXPECTED_NETWORK_ERROR.
NTSTATUS PlvCommand_OtherCode(LONG Code);
// A 401 no further authentication step answers: STATUS_PRIVILEGE_NOT_HELD
// while the map is connected (the server refuses this object), else
// STATUS_LOGON_FAILURE.
NTSTATUS PlvCommand_RefusedStatus(PlvMapSession* Session);
// An owned copy of a reply header's value into Text (freed first); FALSE
// without the header. Text is left empty then.
BOOLEAN PlvCommand_TakeHeader(HttpExchange* Exchange, PCSTR Name, AString* Text);
