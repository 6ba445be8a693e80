// Asynchronous requests: the exchange of httpexchange.cpp cut into steps that
// the completions of the socket layer's asynchronous calls drive. AsyncComp
// waits on the request's four events and runs the next step each time one
// is signalled; the producer of a streaming upload hands its pieces in with
// HttpAsync_SendData. Idle keep-alive sockets go to the map session's slots
// for asynchronous requests and are taken over by the next request.
#include "plvhttpclient.h"

#include "devstate.h"
#include "eventlog.h"
#include "mapsession.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "tracedump.h"

namespace {

// Winsock code left in LastError when memory runs out.
constexpr ULONG ErrorNoBuffers = 10055;
// A requested disconnect that does not complete in this time is given up.
constexpr LONGLONG DisconnectWait = 120LL * 10000000;
// Marks an empty slot. Sockets are kept as LONG64 so that a slot can be taken or filled with one
// interlocked operation.
constexpr LONG64 FreeSlot = PLV_SAVED_CONNECTION_FREE;

// SendPiece values.
constexpr UCHAR PieceHeaders = 0;
// A plain request sends the headers and then the body. A streamed upload goes on with producer
// pieces and ends with the closing one, so a file handed in as two pieces runs 0, 1, 2, 2, 3.
constexpr UCHAR PieceBody = 1;
constexpr UCHAR PieceProducer = 2;
constexpr UCHAR PieceClosing = 3;


// 0 counts as closed too, because a zeroed connection holds it before any socket is created.
BOOLEAN IsOpen(SOCKET Socket) { return Socket != INVALID_SOCKET && Socket != 0; }

// Keeps a buffer that is already there. To get a new one, the old one must be freed and the
// pointer set to NULL first.
BOOLEAN EnsureRecvBuffer(HttpClientSocket* Connection)
{
    if (Connection->RecvBuffer == NULL)
        Connection->RecvBuffer = (PUCHAR)Pool_Alloc(HTTP_RECV_BUFFER_BYTES, PLV_TAG_MISC);
    return Connection->RecvBuffer != NULL;
}

void SetTimeouts(HttpAsyncState* State)
{
    HttpClientConfig* Config = State->Exchange->Request->Config;
    HttpSocket_SetTimeouts(&State->Connection, Config->ReadTimeout, 0, 1);
    HttpSocket_SetTimeouts(&State->Connection, Config->WriteTimeout, 0, 2);
}

// The first failure decides the request's result; later ones (a cancelled
// receive after a time-out, say) only follow from it.
void Fail(HttpAsyncState* State, NTSTATUS Status)
{
    // STATUS_PENDING is a state of the request and not a result, so it is never recorded.
    if (State->Result == STATUS_SUCCESS && Status != STATUS_PENDING)
        State->Result = Status;
}

PlvSavedConnections* SavedConnections(HttpAsyncState* State)
{
    PlvMapSession* Session = RxContext_GetMapSession((PRX_CONTEXT)State->RxContext);
    return Session != NULL ? &Session->SavedConnections : NULL;
}

// Empties the slots one by one until one held a socket that is still
// connected; sockets the server closed meanwhile are closed here.
SOCKET TakeSavedSocket(PlvSavedConnections* Saved)
{
    for (;;) {
        LONG64 Taken = FreeSlot;
        // The lock covers only the exchange of the slots. The socket is checked and closed after
        // the release, because a fast mutex keeps its holder at APC_LEVEL.
        ExAcquireFastMutex(&Saved->Lock);
        for (ULONG Slot = 0; Slot < PLV_SAVED_CONNECTION_SLOTS && Taken == FreeSlot; Slot++)
            Taken = InterlockedExchange64(&Saved->AsyncSlots[Slot], FreeSlot);
        ExReleaseFastMutex(&Saved->Lock);
        if (Taken == FreeSlot)
            return INVALID_SOCKET;
        SOCKET Socket = (SOCKET)Taken;
        if (PSOCK_Connected(PSOCK_Record(Socket)))
            return Socket;
        PlvLog_Text(TRACE_TRANSPORT, 2, "HttpAsyncState_New: closing a saved socket the server closed");
        HttpSocket_CloseHandle(Socket, TRUE);
    }
}

// Puts the socket into the first free slot. FALSE means all slots are taken, and the socket still
// belongs to the caller.
BOOLEAN SaveSocket(PlvSavedConnections* Saved, SOCKET Socket)
{
    BOOLEAN Done = FALSE;
    ExAcquireFastMutex(&Saved->Lock);
    for (ULONG Slot = 0; Slot < PLV_SAVED_CONNECTION_SLOTS && !Done; Slot++)
        Done = InterlockedCompareExchange64(&Saved->AsyncSlots[Slot], (LONG64)Socket, FreeSlot) == FreeSlot;
    ExReleaseFastMutex(&Saved->Lock);
    return Done;
}

// Clears what belongs to one pass of sending and receiving. Result, Flags and Resends are left
// alone, so the limits on repeated attempts hold across passes.
void ZeroCounters(HttpAsyncState* State)
{
    PsockControlBlock* Control = &State->Control;
    Control->SendPointer = NULL;
    Control->SendLength = 0;
    Control->SendDone = 0;
    Control->LastSendLength = 0;
    Control->Transferred = 0;
    Control->LastRecv = 0;
    Control->BytesIndicated = 0;
    Control->SniffedStatus = 0;
    State->SendPiece = PieceHeaders;
    State->StopSending = 0;
    State->AllSent = 0;
    State->PeerClosed = 0;
    State->Received = 0;
    State->Progress = HttpProgress{};
    InterlockedExchange(&State->ProducerTurn, 0);
}

// Before a new submission: no signal of the old connection may drive the new one.
void ResetForSubmit(HttpAsyncState* State)
{
    // A synchronization event stays signalled until a wait takes it, so a late signal of the old
    // socket would otherwise wake the loop and be read as a step of the new one.
    PsockControlBlock* Control = &State->Control;
    KeClearEvent(&Control->StepDone);
    KeClearEvent(&Control->Failed);
    KeClearEvent(&Control->Disconnected);
    KeClearEvent(&Control->DataArrived);
    PSOCK_SetControlState(Control, 0);
    Control->Status = STATUS_SUCCESS;
    ZeroCounters(State);
    State->Result = STATUS_SUCCESS;
}

NTSTATUS StartSend(HttpAsyncState* State)
{
    // The state is set before the call, since the send may complete before the call returns;
    // setting it afterwards could overwrite the state that completion has set.
    PSOCK_SetControlState(&State->Control, HTTP_ASYNC_SENDING);
    NTSTATUS Status = HttpSocket_SendAsync(&State->Connection, &State->Control);
    // Success at once and pending are treated alike: the next step is taken only when StepDone is
    // signalled.
    if (Status == STATUS_SUCCESS || Status == STATUS_PENDING)
        return STATUS_PENDING;
    Fail(State, Status);
    return HttpAsync_Finish(State);
}

// Stores the pointer and copies nothing, so the bytes must stay valid until the piece is fully
// sent. That is why HeaderText is kept while the request runs.
void SetPiece(HttpAsyncState* State, PCVOID Bytes, ULONGLONG Length, UCHAR Piece)
{
    State->Control.SendPointer = (PVOID)Bytes;
    State->Control.SendLength = (LONGLONG)Length;
    State->Control.SendDone = 0;
    State->SendPiece = Piece;
}

// Everything the request sends is out (or the rest is not wanted any more).
NTSTATUS StartReceiving(HttpAsyncState* State)
{
    // RECEIVING makes HttpAsync_ReceiveHeaders post the first receive; with RECEIVED it would
    // first process the bytes of an earlier one.
    PSOCK_SetControlState(&State->Control, HTTP_ASYNC_RECEIVING);
    return HttpAsync_ReceiveHeaders(State);
}

// The piece after one that is fully sent.
NTSTATUS NextPiece(HttpAsyncState* State)
{
    PlvHttpRequest* Request = State->Exchange->Request;
    BOOLEAN More;
    switch (State->SendPiece) {
    case PieceHeaders:
        // The first NTLM message of an upload goes out without the body.
        More = PlvHttpRequest_GetContentLength(Request) != 0 && (Request->Flags & HTTP_REQUEST_EMPTY_CONTENT) == 0;
        break;
    case PieceBody:
    case PieceProducer: More = Request->UploadBody != NULL; break;
    default: More = FALSE; break;
    }
    // AllSent is set only when the last piece went out whole. A request cut short by StopSending
    // goes on to receive without it, and AnswerChallenge then does not reuse the connection.
    if (!More && State->Control.SendDone == (ULONGLONG)State->Control.SendLength) {
        State->AllSent = 1;
        return StartReceiving(State);
    }
    if (!More || State->StopSending)
        return StartReceiving(State);
    if (State->SendPiece == PieceHeaders) {
        HttpBody* Body = Request->Body;
        DataStream* Stream = Body != NULL ? Body->Stream : NULL;
        PCVOID Bytes = Stream != NULL ? Stream->Buffer.Data : NULL;
        ULONG Length = Bytes != NULL ? Stream->Buffer.Used : 0;
        // A plain request never sends more than its announced length: 1000 bytes in the buffer
        // with a content length of 800 send 800. With an UploadBody the file is still to follow,
        // so the buffer is sent as it is.
        if (Request->UploadBody == NULL && Length > PlvHttpRequest_GetContentLength(Request))
            Length = (ULONG)PlvHttpRequest_GetContentLength(Request);
        Log_HttpBody(TRACE_TRANSPORT, 1, 1, TRUE, Body != NULL ? &Body->ContentType : NULL, "SENDING DATA", Bytes,
                     Length);
        SetPiece(State, Bytes, Length, PieceBody);
        // SendPiece is PieceBody by now, so this call goes just one level deep: it starts
        // receiving or gives the producer its turn.
        if (Length == 0)
            return NextPiece(State);
        return StartSend(State);
    }
    // The producer of the upload hands in the file and asks for the closing part.
    PSOCK_SetControlState(&State->Control, HTTP_ASYNC_SENT);
    // Nothing is under way on the sending side now. The request moves on when HttpAsync_SendData
    // takes the turn back, or when an early 401 or 407 arrives.
    InterlockedExchange(&State->ProducerTurn, 1);
    return STATUS_PENDING;
}

// The server closed the connection: nothing more can arrive.
// A connection that ends before the first byte of the reply is a reset the
// socket layer indicated as a disconnect; it gets the one new submission a
// reset gets.
NTSTATUS PeerClosedEnd(HttpAsyncState* State)
{
    State->PeerClosed = 1;
    // A first close before any reply byte asks for a new submission. Otherwise the close is a
    // normal end only for a reply that is delimited by it, such as one without a content length;
    // other replies fail.
    if (State->Received == 0 && (State->Flags & HTTP_ASYNC_RESUBMITTED) == 0)
        State->Flags |= HTTP_ASYNC_RESUBMIT;
    else if (!PlvHttpResponse_EndsAtClose(State->Exchange->Response))
        Fail(State, STATUS_REMOTE_DISCONNECT);
    return HttpAsync_Finish(State);
}

// The same request goes out again on this connection.
NTSTATUS SendAgain(HttpAsyncState* State)
{
    // The header text is built anew for the next pass, since the login data in it changes from one
    // message to the next.
    AString_Free(&State->HeaderText);
    NTSTATUS Status = PlvHttpRequest_ResetForConnectionRetry(State->Exchange->Request);
    if (!NT_SUCCESS(Status))
        return Status;
    PlvHttpResponse_ResetForConnectionRetry(State->Exchange->Response);
    State->Flags &= ~(HTTP_ASYNC_FROM_SAVED | HTTP_ASYNC_RESUBMIT);
    ZeroCounters(State);
    // CONNECTED together with a StepDone set by hand makes the event loop call
    // HttpAsync_SendHeaders, just as after a real connect.
    PSOCK_SetControlState(&State->Control, HTTP_ASYNC_CONNECTED);
    KeSetEvent(&State->Control.StepDone, IO_NO_INCREMENT, FALSE);
    return STATUS_PENDING;
}

NTSTATUS LoginRefused(LONG Code)
{
    // 407 comes from a proxy, 401 from the server itself.
    return Code == 407 ? STATUS_AUTHENTICATION_FIREWALL_FAILED : STATUS_LOGON_FAILURE;
}

// The answer to a complete 401 or 407 reply: STATUS_PENDING when the request
// goes out again on this connection; else the request ends (Result set, or
// a new submission asked for).
NTSTATUS AnswerChallenge(HttpAsyncState* State, LONG Code, BOOLEAN CloseAfter)
{
    HttpClientSocket* Connection = &State->Connection;
    // Resends counts both the repeats on this connection and the new submissions asked for below,
    // so a server that keeps refusing cannot keep the request going forever.
    if (State->Resends >= HTTP_ASYNC_RESEND_LIMIT) {
        PlvLog_Printf(TRACE_TRANSPORT, 3, "HttpAsync_Finish: %d after %d re-sends", Code, (LONG)State->Resends);
        Fail(State, LoginRefused(Code));
        return STATUS_SUCCESS;
    }
    NTSTATUS Answer = HttpAuth_SelectMethod(Connection, State->Exchange->Response);
    // A request whose body did not fully go out leaves the server reading
    // the rest: the connection cannot carry another request.
    BOOLEAN Reusable = !CloseAfter && State->AllSent && !State->PeerClosed &&
                       PSOCK_Connected(PSOCK_Record(Connection->Socket));
    // Both answers continue on the same connection if it can carry another request. If it cannot,
    // only STATUS_SUCCESS leads to a new submission; STATUS_RETRY then ends as a refused login.
    if ((Answer == STATUS_RETRY || Answer == STATUS_SUCCESS) && Reusable) {
        State->Resends++;
        NTSTATUS Status = SendAgain(State);
        if (Status != STATUS_PENDING)
            Fail(State, Status);
        return Status;
    }
    if (Answer == STATUS_SUCCESS) {
        State->Resends++;
        State->Flags |= HTTP_ASYNC_RESUBMIT;
    } else if (Answer == STATUS_INSUFFICIENT_RESOURCES) {
        Fail(State, Answer);
    } else {
        Fail(State, LoginRefused(Code));
    }
    return STATUS_SUCCESS;
}

}

// Allocates one block holding Offset bytes for the caller, the state, and ExtraBytes behind it.
// With an Offset of 64 the state starts at Block + 64, so only State->Block may be given to
// Pool_Free. Offset must keep the state aligned.
HttpAsyncState* HttpAsyncState_New(_RX_CONTEXT* RxContext, ULONG ExtraBytes, ULONG Offset)
{
    SIZE_T Size = (SIZE_T)Offset + sizeof(HttpAsyncState) + ExtraBytes;
    // The events and the control block are used by the socket layer's completions, which can run
    // where paged memory must not be touched.
    PVOID Block = Pool_AllocNonPaged(Size);
    if (Block == NULL)
        return NULL;
    RtlZeroMemory(Block, Size);
    HttpAsyncState* State = (HttpAsyncState*)((PUCHAR)Block + Offset);
    State->Block = Block;
    State->RxContext = RxContext;
    State->Connection.Socket = INVALID_SOCKET;
    PsockControlBlock* Control = &State->Control;
    Control->Socket = INVALID_SOCKET;
    // Synchronization events reset themselves when a wait takes them, so each wake of the loop
    // uses up one signal.
    KeInitializeEvent(&Control->StepDone, SynchronizationEvent, FALSE);
    KeInitializeEvent(&Control->Failed, SynchronizationEvent, FALSE);
    KeInitializeEvent(&Control->Disconnected, SynchronizationEvent, FALSE);
    KeInitializeEvent(&Control->DataArrived, SynchronizationEvent, FALSE);
    // The array positions are the HTTP_ASYNC_EVENT_ values, because RunSteps tells the events
    // apart by the index the wait returns.
    State->WaitArray[HTTP_ASYNC_EVENT_STEP_DONE] = &Control->StepDone;
    State->WaitArray[HTTP_ASYNC_EVENT_FAILED] = &Control->Failed;
    State->WaitArray[HTTP_ASYNC_EVENT_DISCONNECTED] = &Control->Disconnected;
    State->WaitArray[HTTP_ASYNC_EVENT_DATA_ARRIVED] = &Control->DataArrived;

    PlvSavedConnections* Saved =
        RxContext != NULL && PlvTransport_Has(PLV_TRANSPORT_REUSE_CONNECTIONS) ? SavedConnections(State) : NULL;
    // The flag also keeps HttpAsync_Finish from looking for slots to save the socket in.
    if (Saved == NULL) {
        State->Flags = HTTP_ASYNC_NO_SAVED;
        return State;
    }
    SOCKET Socket = TakeSavedSocket(Saved);
    if (Socket != INVALID_SOCKET) {
        State->Connection.Socket = Socket;
        // The socket was saved without a control block; from here on its completions report to
        // this request.
        Control->Socket = Socket;
        State->Flags |= HTTP_ASYNC_FROM_SAVED;
        PSOCK_SetControlBlock(PSOCK_Record(Socket), Control);
    }
    return State;
}

void HttpAsyncState_Free(HttpAsyncState* State)
{
    if (State == NULL)
        return;
    // A socket still open here belongs to a request that did not end through HttpAsync_Cleanup. It
    // must be aborted before the block goes, as its completions use the control block inside it.
    if (IsOpen(State->Connection.Socket))
        HttpSocket_Abort(&State->Connection, &State->Control);
    HttpClientSocket_Free(&State->Connection);
    AString_Free(&State->HeaderText);
    Pool_Free(State->Block);
}

// Starts a pass: it creates a socket and connects, or goes straight to sending on a saved socket
// that is still connected. STATUS_PENDING means the event loop has to take over.
NTSTATUS HttpClient_InitiateSubmit(HttpAsyncState* State)
{
    PlvLog_Text(TRACE_TRANSPORT, 1, "HttpClient_InitiateSubmit");
    HttpClientSocket* Connection = &State->Connection;
    NTSTATUS Status;
    State->Owner = State;
    if (PlvTransportOff) {
        Status = STATUS_NETWORK_ACCESS_DENIED;
    } else if (!IsOpen(Connection->Socket)) {
        if (!HttpClientSocket_Init(Connection, TRUE) && !PlvTransport_Has(PLV_TRANSPORT_IGNORE_LOW_STACK)) {
            Status = STATUS_STACK_BUFFER_OVERRUN;
        } else {
            Connection->AsyncSocket = 1;
            if (!HttpSocket_Create(Connection)) {
                HttpClientSocket_Free(Connection);
                // Marks the connection as having no socket, so that the later cleanup does not try
                // to abort one.
                Connection->Socket = INVALID_SOCKET;
                Status = STATUS_NETWORK_UNREACHABLE;
            } else {
                State->Control.Socket = Connection->Socket;
                // Every completion on the socket, a close before any
                // connect included, reports to this request.
                PSOCK_SetControlBlock(PSOCK_Record(Connection->Socket), &State->Control);
                PlvLog_Text(TRACE_TRANSPORT, 1, "HTTPSTATE_CONNECT");
                Status = HttpAsync_Connect(State);
            }
        }
    } else if (!PSOCK_Connected(PSOCK_Record(Connection->Socket))) {
        Status = STATUS_INTERNAL_ERROR;
    } else {
        Connection->AsyncSocket = 1;
        Status = HttpAsync_PrepareConnect(State);
    }
    if (Status != STATUS_PENDING) {
        // A failed start is signalled like a failed socket call, so a caller that goes on to
        // AsyncComp finds it there and gets the usual cleanup and completion.
        State->Control.Status = Status;
        KeSetEvent(&State->Control.Failed, IO_NO_INCREMENT, FALSE);
    }
    return Status;
}

// Prepares the buffer, the time-outs and TLS before the connect is issued. It leaves the control
// state alone: the completion has to set CONNECTED for the loop to send the headers.
NTSTATUS HttpAsync_Connect(HttpAsyncState* State)
{
    HttpClientSocket* Connection = &State->Connection;
    PlvHttpRequest* Request = State->Exchange->Request;
    HttpClientConfig* Config = Request->Config;
    if (!EnsureRecvBuffer(Connection))
        return STATUS_INSUFFICIENT_RESOURCES;
    SetTimeouts(State);
    BOOLEAN Proxy = Config->Proxy.Url.Length != 0;
    if (!HttpClientSocket_StartTls(Connection, Request))
        return STATUS_INSUFFICIENT_RESOURCES;
    // With a proxy configured, the connection goes to the proxy's host and port instead of the
    // server's.
    const URLString* Target = Proxy ? &Config->Proxy : &Config->Server;
    NTSTATUS Status = HttpSocket_ConnectAsync(Connection, Target->Host.Buffer, Target->Port, &State->Control);
    return Status == STATUS_SUCCESS ? STATUS_PENDING : Status;
}

// Stands in for the connect when the socket is already connected: it sets the same state and
// signal that a finished connect would.
NTSTATUS HttpAsync_PrepareConnect(HttpAsyncState* State)
{
    HttpClientSocket* Connection = &State->Connection;
    PlvHttpRequest* Request = State->Exchange->Request;
    HttpAuthParams* Auth = Request->ConnectParams != NULL ? Request->ConnectParams->AuthParams : NULL;
    // NTLM authenticates the connection and not the single request, so a request on a connection
    // taken over counts as logged in.
    if (Auth != NULL && Auth->AuthMethod == HTTP_AUTH_NTLM)
        Request->Flags |= HTTP_REQUEST_AUTHENTICATED;
    SetTimeouts(State);
    // Bytes left in the buffer by an earlier exchange must not be taken for part of this reply.
    if (Connection->Buffer.Data != NULL)
        ByteBuffer_SetLength(&Connection->Buffer, 0);
    if (!EnsureRecvBuffer(Connection))
        return STATUS_INSUFFICIENT_RESOURCES;
    PSOCK_SetControlState(&State->Control, HTTP_ASYNC_CONNECTED);
    KeSetEvent(&State->Control.StepDone, IO_NO_INCREMENT, FALSE);
    return STATUS_PENDING;
}

// Runs at each StepDone of the sending side, not only for the headers: in CONNECTED it builds and
// sends them, in SENT it finishes the current piece or moves on to the next.
NTSTATUS HttpAsync_SendHeaders(HttpAsyncState* State)
{
    HttpClientSocket* Connection = &State->Connection;
    PlvHttpRequest* Request = State->Exchange->Request;
    PsockControlBlock* Control = &State->Control;
    switch (PSOCK_ControlState(Control)) {
    case HTTP_ASYNC_CONNECTED:
        // Cleared before the headers are built, so that the mark of an earlier login message does
        // not hold back this message's body.
        Request->Flags &= ~HTTP_REQUEST_EMPTY_CONTENT;
        if (Request->ConnectParams != NULL && Request->ConnectParams->AuthParams != NULL)
            Request->ConnectParams->AuthParams->ConnectionId = (ULONGLONG)Connection->Socket;
        AString_Free(&State->HeaderText);
        if (PlvHttpRequest_BuildHeaders(Request, Connection->AuthParams, &State->HeaderText) != S_OK) {
            Connection->LastError = ErrorNoBuffers;
            Fail(State, STATUS_INSUFFICIENT_RESOURCES);
            return HttpAsync_Finish(State);
        }
        Log_HttpHeaderText(3, "SENDING CLIENT REQUEST", State->HeaderText.Buffer, State->HeaderText.Length);
        SetPiece(State, State->HeaderText.Buffer, State->HeaderText.Length, PieceHeaders);
        return StartSend(State);
    case HTTP_ASYNC_SENT:
        // A send may take only part of a piece: with 3000 of 5000 bytes done, another send goes
        // out for the rest. StopSending breaks off here in the middle of a piece.
        if (Control->SendDone < (ULONGLONG)Control->SendLength && !State->StopSending)
            return StartSend(State);
        return NextPiece(State);
    default:
        return STATUS_INTERNAL_ERROR;
    }
}

// Takes the next piece of the file, or with Length 0 asks for the closing part. It works only in
// the producer's turn, and Bytes must stay valid until the turn comes back or the request ends.
NTSTATUS HttpAsync_SendData(HttpAsyncState* State, PCVOID Bytes, ULONG Length)
{
    PsockControlBlock* Control = &State->Control;
    HttpUploadBody* Upload = State->Exchange->Request->UploadBody;
    if (Upload == NULL)
        return STATUS_INVALID_PARAMETER;
    // The reply came while the body went out: the rest is not wanted.
    if (State->StopSending || PSOCK_ControlState(Control) >= HTTP_ASYNC_RECEIVING)
        return STATUS_CANCELLED;
    // The exchange lets only one side have the turn: a second caller, or one that lost it to the
    // event loop after an early 401, gets STATUS_NETWORK_BUSY.
    if (InterlockedExchange(&State->ProducerTurn, 0) != 1)
        return STATUS_NETWORK_BUSY;
    // The end is accepted only when the counts agree. With a FileSize of 100000 and 65536 bytes
    // sent, an empty piece returns STATUS_RETRY; with 120000 sent it returns
    // STATUS_INTERNAL_ERROR.
    NTSTATUS Refused = STATUS_SUCCESS;
    if (Control->SendDone != (ULONGLONG)Control->SendLength)
        Refused = STATUS_INTERNAL_ERROR;
    else if (Length == 0 && Upload->FileSent != Upload->FileSize)
        Refused = Upload->FileSent > Upload->FileSize ? STATUS_INTERNAL_ERROR : STATUS_RETRY;
    if (Refused != STATUS_SUCCESS) {
        // Nothing went out: the turn stays with the producer.
        InterlockedExchange(&State->ProducerTurn, 1);
        return Refused;
    }
    // FileSent counts file bytes only and is what the end is checked against; TotalSent includes
    // the closing part as well.
    if (Length > 0) {
        SetPiece(State, Bytes, Length, PieceProducer);
        Upload->FileSent += Length;
        Upload->TotalSent += Length;
    } else {
        SetPiece(State, Upload->Closing.Buffer, Upload->Closing.Length, PieceClosing);
        Upload->TotalSent += Upload->Closing.Length;
    }
    return StartSend(State);
}

// Receives the whole reply, headers and body, one block per call. In RECEIVING it only posts a
// receive; in RECEIVED it first processes the block that arrived.
NTSTATUS HttpAsync_ReceiveHeaders(HttpAsyncState* State)
{
    HttpClientSocket* Connection = &State->Connection;
    PlvHttpResponse* Response = State->Exchange->Response;
    PsockControlBlock* Control = &State->Control;
    if (PSOCK_ControlState(Control) == HTTP_ASYNC_RECEIVING) {
        // The wait for the first block has its own limit; after a block has arrived, the second
        // one applies.
        State->RecvTimeout = PlvSocketReceiveTimeout1;
    } else if (PSOCK_ControlState(Control) == HTTP_ASYNC_RECEIVED) {
        PSOCK_SetControlState(Control, HTTP_ASYNC_RECEIVING);
        State->Now = (ULONGLONG)Time_Now();
        ULONG Length = (ULONG)Control->LastRecv;
        State->Received += Length;
        if (Length > 0) {
            HRESULT Processed = PlvHttpResponse_ProcessReceived(Response, Connection->RecvBuffer, Length);
            if (Processed < 0) {
                Connection->LastError = ErrorNoBuffers;
                Fail(State, Processed == PLV_E_NO_MEMORY ? STATUS_INSUFFICIENT_RESOURCES
                                                         : STATUS_INVALID_NETWORK_RESPONSE);
                return HttpAsync_Finish(State);
            }
        }
        if (State->OnBlock != NULL)
            State->OnBlock(State);
        // Completeness is tested before the empty block, so a reply that is already whole ends
        // normally even when the server closes right behind it.
        if (PlvHttpResponse_IsComplete(Response))
            return HttpAsync_Finish(State);
        if (Length == 0)
            return PeerClosedEnd(State);
        // Data that arrives does not keep the request alive by itself: when the progress count
        // refuses the block, the request ends as timed out.
        if (!HttpProgress_Count(&State->Progress, (LONGLONG)State->Now, Length)) {
            Fail(State, STATUS_IO_TIMEOUT);
            return HttpAsync_Finish(State);
        }
        State->RecvTimeout = PlvSocketReceiveTimeout2;
    } else {
        return STATUS_INTERNAL_ERROR;
    }
    // The socket layer receives nothing more once the server's close was
    // indicated, which comes only after every byte before it was read.
    if (!PSOCK_Connected(PSOCK_Record(Connection->Socket)))
        return PeerClosedEnd(State);

    // The loop runs twice at most: a receive refused with STATUS_INVALID_USER_BUFFER is tried once
    // more with a new buffer.
    for (BOOLEAN Renewed = FALSE;;) {
        // RunSteps measures the time-out from here, so it is set anew for each receive.
        State->RecvStarted = (ULONGLONG)Time_Now();
        NTSTATUS Status =
            HttpSocket_RecvAsync(Connection, Connection->RecvBuffer, HTTP_RECV_BUFFER_BYTES, 0, Control);
        if (Status == STATUS_SUCCESS || Status == STATUS_PENDING)
            return STATUS_PENDING;
        // The close may be indicated between the check above and the
        // receive, which the socket layer then refuses: the same end.
        if (!PSOCK_Connected(PSOCK_Record(Connection->Socket)))
            return PeerClosedEnd(State);
        if (Status != STATUS_INVALID_USER_BUFFER || Renewed) {
            Fail(State, Status);
            return HttpAsync_Finish(State);
        }
        Renewed = TRUE;
        Pool_Free(Connection->RecvBuffer);
        Connection->RecvBuffer = NULL;
        if (!EnsureRecvBuffer(Connection)) {
            Fail(State, STATUS_INSUFFICIENT_RESOURCES);
            return HttpAsync_Finish(State);
        }
    }
}

// Decides what becomes of the connection once the exchange has ended: saved for a later request,
// used again to answer a 401 or 407, or disconnected. STATUS_PENDING means the event loop has more
// to do; otherwise HttpAsync_Cleanup has run.
NTSTATUS HttpAsync_Finish(HttpAsyncState* State)
{
    HttpClientSocket* Connection = &State->Connection;
    PlvHttpResponse* Response = State->Exchange->Response;
    HttpHeaderSet* Headers = Response != NULL ? Response->Headers : NULL;
    // Code stays 0 for a reply that is missing or cut off, so a partial 401 is not answered and a
    // partial 200 does not save the socket.
    BOOLEAN Complete = Headers != NULL && Headers->Complete && PlvHttpResponse_IsComplete(Response);
    LONG Code = Complete ? Headers->StatusCode : 0;
    BOOLEAN Connected = IsOpen(Connection->Socket) && PSOCK_Connected(PSOCK_Record(Connection->Socket));
    if (Complete)
        Log_HeaderSet(Headers, "RECEIVED SERVER RESPONSE");

    if (State->Result == STATUS_SUCCESS && Complete) {
        PlvSavedConnections* Saved =
            (State->Flags & HTTP_ASYNC_NO_SAVED) == 0 ? SavedConnections(State) : NULL;
        if (Saved != NULL && Headers->HttpVersion > 0x10000 && !Headers->CloseAfter && Code >= 200 &&
            Code <= 299 && Connected && !State->PeerClosed) {
            // The control block is detached before the socket goes into a slot, because another
            // request may take it at once and attach its own. If no slot is free, it is attached
            // again for the disconnect.
            PSOCK_SetControlBlock(PSOCK_Record(Connection->Socket), NULL);
            if (SaveSocket(Saved, Connection->Socket)) {
                // SAVED tells the cleanup to let go of the socket without aborting it.
                PSOCK_SetControlState(&State->Control, HTTP_ASYNC_SAVED);
                return HttpAsync_Cleanup(State);
            }
            PSOCK_SetControlBlock(PSOCK_Record(Connection->Socket), &State->Control);
        } else if ((Code == 401 || Code == 407) && Connected) {
            NTSTATUS Status = AnswerChallenge(State, Code, Headers->CloseAfter);
            if (Status == STATUS_PENDING)
                return Status;
        }
    }

    PSOCK_SetControlState(&State->Control, HTTP_ASYNC_CLOSING);
    NTSTATUS Status = HttpSocket_DisconnectAsync(Connection, &State->Control);
    // The completion of the disconnect brings the loop to HttpAsync_Cleanup, or the loop does that
    // itself after DisconnectWait.
    if (Status == STATUS_PENDING)
        return Status;
    return HttpAsync_Cleanup(State);
}

// Ends a pass: it gives up the socket, sets FINISHED, and either prepares request and response for
// a new submission or reports the result. OnComplete is not called while a new submission is due.
NTSTATUS HttpAsync_Cleanup(HttpAsyncState* State)
{
    HttpClientSocket* Connection = &State->Connection;
    PsockControlBlock* Control = &State->Control;
    if (PSOCK_ControlState(Control) == HTTP_ASYNC_SAVED)
        Connection->Socket = INVALID_SOCKET;  // lives on in the saved slots
    else if (IsOpen(Connection->Socket))
        HttpSocket_Abort(Connection, Control);
    HttpClientSocket_Free(Connection);
    Control->Socket = INVALID_SOCKET;
    PSOCK_SetControlState(Control, HTTP_ASYNC_FINISHED);
    State->Owner = NULL;

    NTSTATUS Result = STATUS_SUCCESS;
    if ((State->Flags & HTTP_ASYNC_RESUBMIT) != 0) {
        State->Flags &= ~HTTP_ASYNC_FROM_SAVED;
        ZeroCounters(State);
        // The reply starts anew; the caller's sinks stay.
        PlvHttpResponse_ResetForConnectionRetry(State->Exchange->Response);
        Result = PlvHttpRequest_ResetForConnectionRetry(State->Exchange->Request);
        if (!NT_SUCCESS(Result)) {
            State->Flags &= ~HTTP_ASYNC_RESUBMIT;
            Fail(State, Result);
        }
    }
    // Tested again because a failed reset above clears the flag; the request then completes with
    // that failure.
    if ((State->Flags & HTTP_ASYNC_RESUBMIT) == 0) {
        Control->Status = State->Result;
        // What OnComplete returns becomes the caller's result. It must not free the state, since
        // the header text is freed below and the event loop still reads the control block.
        Result = State->OnComplete != NULL ? State->OnComplete(State) : State->Result;
    }
    AString_Free(&State->HeaderText);
    return Result;
}

namespace {

// The event loop of a running request. With AtProducerTurn it also returns
// STATUS_PENDING as soon as the producer's turn has come, so that the
// producer's own thread can drive the request between its pieces.
NTSTATUS RunSteps(HttpAsyncState* State, BOOLEAN AtProducerTurn)
{
    PsockControlBlock* Control = &State->Control;
    NTSTATUS Result = STATUS_PENDING;
    BOOLEAN Done = FALSE;
    for (;;) {
        while (!Done) {
            // Checked before each wait, because no event announces the turn; waiting first could
            // block the thread that is to deliver the next piece.
            if (AtProducerTurn && State->ProducerTurn == 1)
                return STATUS_PENDING;
            LARGE_INTEGER Timeout;
            PLARGE_INTEGER Bound = NULL;
            if (PSOCK_ControlState(Control) == HTTP_ASYNC_RECEIVING && State->RecvTimeout > 0) {
                // A negative value is a relative wait in units of 100 ns. With a 30 second limit
                // and 10 seconds gone, Left is 200000000 and the wait gets -200000000. An expired
                // limit gives 0, which only polls the events.
                LONGLONG Left = (LONGLONG)(State->RecvStarted + State->RecvTimeout - (ULONGLONG)Time_Now());
                Timeout.QuadPart = Left > 0 ? -Left : 0;
                Bound = &Timeout;
            } else if (PSOCK_ControlState(Control) == HTTP_ASYNC_CLOSING || PSOCK_ControlState(Control) == HTTP_ASYNC_DISCONNECTING) {
                Timeout.QuadPart = -DisconnectWait;
                Bound = &Timeout;
            }
            // The wait blocks are required, since a thread's built-in ones cover only three
            // objects and there are four events.
            NTSTATUS Wait = KeWaitForMultipleObjects(HTTP_ASYNC_EVENTS, State->WaitArray, WaitAny, Executive,
                                                     KernelMode, FALSE, Bound, State->WaitBlocks);
            NTSTATUS Step = STATUS_PENDING;
            if (Wait == STATUS_TIMEOUT) {
                // A receive that timed out still goes through a disconnect, which has its own
                // limit. When the disconnect itself runs out of time, the cleanup aborts the
                // socket.
                if (PSOCK_ControlState(Control) == HTTP_ASYNC_RECEIVING) {
                    PlvLog_Printf(TRACE_TRANSPORT, 3, "HTTPSTATE_TIMEOUT: %I64d hnsec elapsed",
                                  (LONGLONG)((ULONGLONG)Time_Now() - State->RecvStarted));
                    Fail(State, STATUS_IO_TIMEOUT);
                    Step = HttpAsync_Finish(State);
                } else {
                    Fail(State, STATUS_IO_TIMEOUT);
                    Step = HttpAsync_Cleanup(State);
                }
            } else if (Wait == STATUS_WAIT_0 + HTTP_ASYNC_EVENT_STEP_DONE) {
                // StepDone only says that something completed; the control state says what, and so
                // which step comes next.
                switch (PSOCK_ControlState(Control)) {
                case HTTP_ASYNC_CONNECTED:
                case HTTP_ASYNC_SENT: Step = HttpAsync_SendHeaders(State); break;
                case HTTP_ASYNC_RECEIVED: Step = HttpAsync_ReceiveHeaders(State); break;
                case HTTP_ASYNC_DISCONNECTED: Step = HttpAsync_Cleanup(State); break;
                // A step that went on before this signal was taken.
                case HTTP_ASYNC_SENDING:
                case HTTP_ASYNC_RECEIVING:
                // A transfer that completed as the close began: the close's
                // own completion still comes, and until then the socket
                // record must stay.
                case HTTP_ASYNC_CLOSING:
                case HTTP_ASYNC_DISCONNECTING: break;
                default: Step = STATUS_INTERNAL_ERROR; break;
                }
            } else if (Wait == STATUS_WAIT_0 + HTTP_ASYNC_EVENT_DATA_ARRIVED) {
                // Taken in one step: a status sniffed meanwhile is not lost.
                USHORT Sniffed = __atomic_exchange_n(&Control->SniffedStatus, (USHORT)0, __ATOMIC_ACQ_REL);
                if (Sniffed == 401 || Sniffed == 407) {
                    PlvLog_Text(TRACE_TRANSPORT, 2, "Detected 401/407 Unauthorized");
                    // The server has answered before the upload was through. With StopSending set,
                    // a send under way ends in StartReceiving when it completes.
                    if (PSOCK_ControlState(Control) < HTTP_ASYNC_RECEIVING) {
                        State->StopSending = 1;
                        // No send is under way while the producer has not
                        // delivered its next piece: read the reply now.
                        if (InterlockedExchange(&State->ProducerTurn, 0) == 1)
                            Step = StartReceiving(State);
                    }
                } else if (Sniffed == 100) {
                    PlvLog_Text(TRACE_TRANSPORT, 2, "Detected 100 Continue");
                }
            } else if (PSOCK_ControlState(Control) < HTTP_ASYNC_DISCONNECTING) {
                // Reached for the Failed and Disconnected signals. From DISCONNECTING on they are
                // ignored, as the close is already under way.
                BOOLEAN Failed = Wait == STATUS_WAIT_0 + HTTP_ASYNC_EVENT_FAILED;
                PlvLog_Printf(TRACE_TRANSPORT, 2, "AsyncComp: %s in state %d (status %X)",
                              Failed ? "socket request failed" : "server disconnected", PSOCK_ControlState(Control),
                              Control->Status);
                // The pending receive brings the rest and then the end; a
                // receive that completed meanwhile (the indication may wake
                // this loop before its StepDone) has its step signalled.
                if (!Failed && (PSOCK_ControlState(Control) == HTTP_ASYNC_RECEIVING ||
                                PSOCK_ControlState(Control) == HTTP_ASYNC_RECEIVED)) {
                    // Noting the close keeps the socket from being saved or used for another login
                    // message.
                    State->PeerClosed = 1;
                    continue;
                }
                // A connection reset during the receive is answered once by a new submission.
                // HTTP_ASYNC_RESUBMITTED makes a second reset a failure.
                if (Failed && PSOCK_ControlState(Control) == HTTP_ASYNC_RECEIVING && Control->Status == STATUS_CONNECTION_RESET &&
                    (State->Flags & HTTP_ASYNC_RESUBMITTED) == 0)
                    State->Flags |= HTTP_ASYNC_RESUBMIT;
                else
                    Fail(State, Failed ? Control->Status : STATUS_REMOTE_DISCONNECT);
                Step = HttpAsync_Finish(State);
            }
            // FINISHED is tested first, since Step then holds the final result, which may be an
            // error that needs no second cleanup. In other states a Step that is not pending is a
            // failure that still needs one.
            if (PSOCK_ControlState(Control) == HTTP_ASYNC_FINISHED) {
                Done = TRUE;
                Result = Step;
            } else if (Step != STATUS_PENDING) {
                Fail(State, Step);
                Result = HttpAsync_Cleanup(State);
                Done = TRUE;
            }
        }
        if ((State->Flags & HTTP_ASYNC_RESUBMIT) == 0)
            break;
        // RESUBMITTED is set before the new pass starts and survives the reset, so the pass knows
        // it is a repeat.
        State->Flags = (USHORT)((State->Flags & ~HTTP_ASYNC_RESUBMIT) | HTTP_ASYNC_RESUBMITTED);
        ResetForSubmit(State);
        NTSTATUS Status = HttpClient_InitiateSubmit(State);
        if (Status != STATUS_PENDING) {
            // RESUBMIT is already cleared, so this cleanup reports the failure through OnComplete.
            Fail(State, Status);
            Result = HttpAsync_Cleanup(State);
            break;
        }
        Done = FALSE;
    }
    PLVSYSLOGPRINTF(u"AsyncComp", Result, PSOCK_ControlState(Control), Done, 0, 0, 0, "FL=%X CUR=%I64X LAST=%I64X",
                    (ULONG)State->Flags, Control->Transferred, Control->LastRecv);
    return Result;
}

}

NTSTATUS AsyncComp(HttpAsyncState* State) { return RunSteps(State, FALSE); }

// Drives the request on the producer's own thread. STATUS_PENDING means HttpAsync_SendData may be
// called now; after each piece this is called again.
NTSTATUS HttpAsync_RunToProducerTurn(HttpAsyncState* State)
{
    // A finished request signals no more events, so entering the loop could wait forever.
    if (PSOCK_ControlState(&State->Control) == HTTP_ASYNC_FINISHED)
        return State->Result;
    return RunSteps(State, TRUE);
}

// Ends a running request early and waits until its connection is closed. Reason should be a
// failure: a recorded failure makes HttpAsync_Finish skip saving and login and go to the
// disconnect.
NTSTATUS HttpAsync_Abandon(HttpAsyncState* State, NTSTATUS Reason)
{
    if (PSOCK_ControlState(&State->Control) == HTTP_ASYNC_FINISHED)
        return State->Result;
    Fail(State, Reason);
    // No submission follows: the producer's pieces cannot be sent again.
    State->Flags = (USHORT)((State->Flags & ~HTTP_ASYNC_RESUBMIT) | HTTP_ASYNC_RESUBMITTED);
    // Takes the turn away, so the loop cannot return to a producer that has given up.
    InterlockedExchange(&State->ProducerTurn, 0);
    NTSTATUS Step = HttpAsync_Finish(State);
    // If the disconnect ended at once, the cleanup has already run and there is nothing left to
    // wait for.
    if (PSOCK_ControlState(&State->Control) == HTTP_ASYNC_FINISHED)
        return Step;
    return RunSteps(State, FALSE);
}

NTSTATUS PlvNotImplemented() { return STATUS_NOT_IMPLEMENTED; }
