// Saved connections: the slots of the map session are taken and filled only
// by atomic exchange and compare-exchange under the session's fast mutex, so
// that one connection serves one exchange at a time; sockets are closed
// outside the mutex.
#include "savedconn.h"

#include "devstate.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"

namespace {

// Sends the exchanges of a map session and keeps their sockets for reuse. A sender takes a parked
// socket or starts with none, runs the exchange, repeats it only under narrow conditions, and
// finally parks or closes the socket. While parked, a socket belongs to its slot and its TLS
// session hangs on the socket record; taking it moves both into the sender's HttpClientSocket.
// Mode says whether parking is in use: Init turns it on, Reset turns it off, and a successful
// SendOnFresh can turn it on again. Init must come first, as it prepares the mutex and slots.
constexpr LONG ModeOff = 0;
constexpr LONG ModeOn = 1;
// System time counts in 100 ns units, so one second is 10000000 of them.
constexpr LONGLONG TicksPerSecond = 10000000;
// Winsock codes of a send that timed out.
constexpr ULONG WsaTimedOut = 10060;
constexpr ULONG WsaWouldBlock = 10035;
constexpr ULONG RetryPauseMs = 500;
constexpr ULONG TimeoutRetriesRsc = 3;
constexpr ULONG TimeoutRetries = 1;

// Both values mean no socket: INVALID_SOCKET is set explicitly, and 0 is what a merely zeroed
// record holds.
BOOLEAN IsOpen(SOCKET Socket) { return Socket != INVALID_SOCKET && Socket != 0; }

// The first slot that holds a connection, emptied; FREE when none does.
LONG64 TakeFirst(PlvSavedConnections* Saved)
{
    // Exchanging FREE into a free slot changes nothing, so the loop can swap blindly and stop at
    // the first other value. From then on the caller alone owns the socket and must park or close
    // it.
    LONG64 Taken = PLV_SAVED_CONNECTION_FREE;
    ExAcquireFastMutex(&Saved->Lock);
    for (ULONG Slot = 0; Slot < PLV_SAVED_CONNECTION_SLOTS && Taken == PLV_SAVED_CONNECTION_FREE; Slot++)
        Taken = InterlockedExchange64(&Saved->Slots[Slot], PLV_SAVED_CONNECTION_FREE);
    ExReleaseFastMutex(&Saved->Lock);
    return Taken;
}

// Closes what the last attempt left and clears the record, including its error and its send and
// receive counts, so that the next attempt is judged by its own numbers. Reused goes back to 0 as
// well.
void StartFresh(HttpClientSocket* Connection)
{
    HttpSocket_Close(Connection);
    HttpClientSocket_Free(Connection);
    RtlZeroMemory(Connection, sizeof *Connection);
    Connection->Socket = INVALID_SOCKET;
    Connection->KeepAlive = 1;
}

// The request and the reply made ready for another send; FALSE (with the
// status) when the request cannot be reset.
BOOLEAN ResetForResend(HttpExchange* Exchange, NTSTATUS* Status)
{
    // The flag is cleared before the reset, so it is gone even when the reset fails. The response
    // is touched only after the request could be reset.
    Exchange->Request->Flags &= ~HTTP_REQUEST_AUTHENTICATED;
    NTSTATUS Reset = PlvHttpRequest_ResetForConnectionRetry(Exchange->Request);
    if (!NT_SUCCESS(Reset)) {
        *Status = Reset;
        return FALSE;
    }
    PlvHttpResponse_ResetForConnectionRetry(Exchange->Response);
    return TRUE;
}

// No byte of the reply arrived: the server may have closed the kept
// connection before it took the request. Once a reply has begun, the
// server acted on the request (an upload may have stored its version), so
// it is not sent again.
BOOLEAN NothingReceived(const HttpExchange* Exchange)
{
    const HttpHeaderSet* Headers = Exchange->Response != NULL ? Exchange->Response->Headers : NULL;
    if (Headers == NULL)
        return TRUE;
    // One byte in the raw header block is enough to count as a begun reply.
    return !Headers->Complete && (Headers->RawBlock == NULL || Headers->RawBlock->Buffer.Used == 0);
}

// The request went out once and nothing came back before the time-out.
BOOLEAN SendTimedOut(NTSTATUS Status, const HttpClientSocket* Connection)
{
    // The counts rule out a request that was sent in several parts or partly answered; repeating
    // such a request could carry it out twice.
    return Status == STATUS_UNEXPECTED_NETWORK_ERROR &&
           (Connection->LastError == WsaTimedOut || Connection->LastError == WsaWouldBlock) &&
           Connection->SendCount == 1 && Connection->RecvCount == 0;
}

// Saves the connection or, when it cannot be saved, closes it.
void SaveOrClose(PlvMapSession* Session, HttpClientSocket* Connection)
{
    // Either way the socket has left the record before the record is freed.
    if (!PlvSavedConnection_Save(Session, Connection))
        HttpSocket_Close(Connection);
    HttpClientSocket_Free(Connection);
}

// A send-once request goes out once; its caller sends it again where the
// sender with saved connections would. A stream's connection waited for
// the file's writes as a kept one waits, so whether it was reused does
// not count.
NTSTATUS SendOnce(PlvMapSession* Session, HttpExchange* Exchange)
{
    BOOLEAN Saving = Session->SavedConnections.Mode == ModeOn;
    HttpClientSocket Connection;
    RtlZeroMemory(&Connection, sizeof Connection);
    Connection.Socket = INVALID_SOCKET;
    // Reuse needs the mode on as well as the transport option; with the mode off the request goes
    // out without keep-alive and the socket is closed afterwards.
    if (Saving && PlvTransport_Has(PLV_TRANSPORT_REUSE_CONNECTIONS))
        PlvSavedConnection_TryReuse(Session, &Connection);
    Connection.KeepAlive = Saving ? 1 : 0;
    NTSTATUS Status = HttpClientSocket_Connect(&Connection, Exchange);
    // Decided before the connection is saved or freed, because SendTimedOut reads its error and
    // counters. The flag only tells the caller that a re-send is due; nothing is repeated here.
    if (((Status == STATUS_UNEXPECTED_NETWORK_ERROR || Status == STATUS_REMOTE_DISCONNECT) &&
         NothingReceived(Exchange)) ||
        SendTimedOut(Status, &Connection))
        Exchange->Request->Flags |= HTTP_REQUEST_RESEND_DUE;
    if (Saving) {
        SaveOrClose(Session, &Connection);
    } else {
        HttpSocket_Close(&Connection);
        HttpClientSocket_Free(&Connection);
    }
    return Status;
}

NTSTATUS SendOnFresh(PlvMapSession* Session, HttpExchange* Exchange)
{
    HttpClientSocket Connection;
    RtlZeroMemory(&Connection, sizeof Connection);
    Connection.Socket = INVALID_SOCKET;
    Connection.KeepAlive = 1;
    NTSTATUS Status = HttpClientSocket_Connect(&Connection, Exchange);
    // The order matters: a failed send or a session that never saves leaves the mode off. Of
    // several threads that succeed together, only the one that switches the mode saves its
    // connection; the others find it already on and close theirs.
    if (Status == STATUS_SUCCESS && (Session->Flags & PLV_MAP_SESSION_NEVER_SAVE_CONNECTIONS) == 0 &&
        InterlockedCompareExchange(&Session->SavedConnections.Mode, ModeOn, ModeOff) == ModeOff) {
        SaveOrClose(Session, &Connection);
        return Status;
    }
    HttpSocket_Close(&Connection);
    HttpClientSocket_Free(&Connection);
    return Status;
}

}

void PlvSavedConnections_Init(PlvMapSession* Session)
{
    PlvSavedConnections* Saved = &Session->SavedConnections;
    ExInitializeFastMutex(&Saved->Lock);
    for (ULONG Slot = 0; Slot < PLV_SAVED_CONNECTION_SLOTS; Slot++) {
        Saved->Slots[Slot] = PLV_SAVED_CONNECTION_FREE;
        Saved->AsyncSlots[Slot] = PLV_SAVED_CONNECTION_FREE;
    }
    // Set last, after the mutex and all slots are ready, since the mode is what lets the senders
    // use them.
    Saved->Mode = ModeOn;
}

void PlvSavedConnections_Reset(PlvMapSession* Session, BOOLEAN TakeMutex)
{
    PlvSavedConnections* Saved = &Session->SavedConnections;
    // The mode goes off before the slots are emptied, so senders that test it from now on no
    // longer choose the saved-connection path.
    if (InterlockedCompareExchange(&Saved->Mode, ModeOff, ModeOn) != ModeOn)
        return;
    // Room for both slot arrays: the ordinary sockets fill the first half and the asynchronous
    // ones the second.
    LONG64 Taken[2 * PLV_SAVED_CONNECTION_SLOTS];
    if (TakeMutex)
        ExAcquireFastMutex(&Saved->Lock);
    for (ULONG Slot = 0; Slot < PLV_SAVED_CONNECTION_SLOTS; Slot++) {
        Taken[Slot] = InterlockedExchange64(&Saved->Slots[Slot], PLV_SAVED_CONNECTION_FREE);
        Taken[PLV_SAVED_CONNECTION_SLOTS + Slot] =
            InterlockedExchange64(&Saved->AsyncSlots[Slot], PLV_SAVED_CONNECTION_FREE);
    }
    if (TakeMutex)
        ExReleaseFastMutex(&Saved->Lock);
    // Closing waits until the slots are empty and, with TakeMutex, until the mutex is released, so
    // a slow close does not hold up other senders.
    for (LONG64 Socket : Taken)
        if (Socket != PLV_SAVED_CONNECTION_FREE)
            HttpSocket_CloseHandle((SOCKET)Socket, FALSE);
}

BOOLEAN PlvSavedConnection_TryReuse(PlvMapSession* Session, HttpClientSocket* Connection)
{
    LONGLONG Now = Time_Now();
    // Connections kept since before Limit are too old. With 60 seconds, Limit is Now - 600000000;
    // with 0 it is 0, which no ordinary time stamp falls below.
    LONGLONG Limit = PlvConnectionExpirySeconds != 0 ? Now - (LONGLONG)PlvConnectionExpirySeconds * TicksPerSecond : 0;
    // Each turn removes one socket from its slot, so expired ones are used up and the loop ends at
    // a usable, a disconnected or no connection.
    for (;;) {
        LONG64 Taken = TakeFirst(&Session->SavedConnections);
        if (Taken == PLV_SAVED_CONNECTION_FREE)
            return FALSE;
        SOCKET Socket = (SOCKET)Taken;
        PsockSocket* Record = PSOCK_Record(Socket);
        if (!PSOCK_Connected(Record)) {
            PlvLog_Text(TRACE_TRANSPORT, 2, "*** Closing disconnected saved connection ***");
            HttpSocket_CloseHandle(Socket, TRUE);
            return FALSE;
        }
        if (Record->KeptSince < Limit) {
            PlvLog_Printf(TRACE_TRANSPORT, 2, "*** Closing saved connection (expired %I64ds ago) ***",
                          (Limit - Record->KeptSince) / TicksPerSecond);
            HttpSocket_CloseHandle(Socket, TRUE);
            continue;
        }
        PlvLog_Printf(TRACE_TRANSPORT, 2, "*** Reusing saved connection (%I64ds to expire) ***",
                      (Record->KeptSince - Limit) / TicksPerSecond);
        Connection->Socket = Socket;
        Connection->Reused = 1;
        // The TLS session moves back from the socket record to the connection, and the record's
        // pointer is cleared so that it has a single owner.
        Connection->Tls = (TlsSession*)Record->KeptTlsSession;
        Record->KeptTlsSession = NULL;
        return TRUE;
    }
}

BOOLEAN PlvSavedConnection_Save(PlvMapSession* Session, HttpClientSocket* Connection)
{
    SOCKET Socket = Connection->Socket;
    if (!IsOpen(Socket) || !PSOCK_Connected(PSOCK_Record(Socket)))
        return FALSE;
    PsockSocket* Record = PSOCK_Record(Socket);
    // Parked before the socket enters a slot: once it is there, another thread may take it and
    // look for its TLS session at once.
    if (Connection->Tls != NULL) {
        Record->KeptTlsSession = Connection->Tls;
        Connection->Tls = NULL;
    }
    PlvSavedConnections* Saved = &Session->SavedConnections;
    BOOLEAN Done = FALSE;
    // The compare-exchange fills a slot only if it is still free, so a parked socket is not
    // overwritten and lost.
    ExAcquireFastMutex(&Saved->Lock);
    for (ULONG Slot = 0; Slot < PLV_SAVED_CONNECTION_SLOTS && !Done; Slot++)
        Done = InterlockedCompareExchange64(&Saved->Slots[Slot], (LONG64)Socket, PLV_SAVED_CONNECTION_FREE) ==
               PLV_SAVED_CONNECTION_FREE;
    ExReleaseFastMutex(&Saved->Lock);
    if (Done) {
        // The slot owns the socket now. Clearing it here keeps a later HttpSocket_Close on this
        // record from closing a connection that another exchange may already be using.
        Connection->Socket = INVALID_SOCKET;
        return TRUE;
    }
    HttpSocket_CloseHandle(Socket, FALSE);
    Connection->Socket = INVALID_SOCKET;
    return FALSE;
}

// The silent re-send applies only to a reused connection, since a fresh one cannot have gone stale
// while idle. The time-out retries come on top: an HTTP_REQUEST_RSC request can go out five times
// at most (reused, fresh, three retries), another one three times.
NTSTATUS PlvHttp_SendWithSavedConnection(PlvMapSession* Session, HttpExchange* Exchange)
{
    HttpClientSocket Connection;
    RtlZeroMemory(&Connection, sizeof Connection);
    Connection.Socket = INVALID_SOCKET;
    BOOLEAN Reused =
        PlvTransport_Has(PLV_TRANSPORT_REUSE_CONNECTIONS) && PlvSavedConnection_TryReuse(Session, &Connection);
    Connection.KeepAlive = 1;
    NTSTATUS Status = HttpClientSocket_Connect(&Connection, Exchange);
    // ResetForResend stands last because it changes the exchange; it runs only when the re-send is
    // otherwise allowed. If it fails, its status replaces the network error.
    if (Reused && (Status == STATUS_UNEXPECTED_NETWORK_ERROR || Status == STATUS_REMOTE_DISCONNECT) &&
        NothingReceived(Exchange) && ResetForResend(Exchange, &Status)) {
        StartFresh(&Connection);
        Status = HttpClientSocket_Connect(&Connection, Exchange);
    }
    if (SendTimedOut(Status, &Connection)) {
        ULONG Tries = (Exchange->Request->Flags & HTTP_REQUEST_RSC) != 0 ? TimeoutRetriesRsc : TimeoutRetries;
        // The first retry starts at once and the pause comes before each later one, so three
        // retries wait 500 ms twice.
        for (ULONG Try = 0; Try < Tries; Try++) {
            if (Try != 0)
                Util_SleepMs(RetryPauseMs);
            if (!ResetForResend(Exchange, &Status))
                break;
            StartFresh(&Connection);
            Status = HttpClientSocket_Connect(&Connection, Exchange);
            // Success or a different error ends the retries, and that status is returned.
            if (Status != STATUS_UNEXPECTED_NETWORK_ERROR ||
                (Connection.LastError != WsaTimedOut && Connection.LastError != WsaWouldBlock))
                break;
        }
    }
    SaveOrClose(Session, &Connection);
    return Status;
}

NTSTATUS PlvHttp_SendForContext(PRX_CONTEXT RxContext, HttpExchange* Exchange)
{
    PlvMapSession* Session = RxContext_GetMapSession(RxContext);
    if (Session == NULL)
        return STATUS_INTERNAL_ERROR;
    if (Session->SavedConnections.Mode == ModeOn)
        return PlvHttp_SendWithSavedConnection(Session, Exchange);
    return SendOnFresh(Session, Exchange);
}

NTSTATUS PlvHttp_SendForSession(PlvMapSession* Session, HttpExchange* Exchange)
{
    // Tested before the mode, so a send-once request does not reach the sender that repeats
    // requests by itself.
    if ((Exchange->Request->Flags & HTTP_REQUEST_SEND_ONCE) != 0)
        return SendOnce(Session, Exchange);
    if (Session->SavedConnections.Mode == ModeOn)
        return PlvHttp_SendWithSavedConnection(Session, Exchange);
    return HttpClient_Exchange(Exchange);
}
