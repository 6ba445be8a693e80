// The middle of an exchange: the connect's outcome, the request header and
// body with the optional "Expect: 100-Continue" pause, the data and close
// notifications, and the judging of a complete response.
#include "gateway/client/httpclient.h"

#include "gateway/http/externallogin.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/http/httpdump.h"
#include "gateway/transport/httpsecuresocket.h"
#include "gateway/base/secretmask.h"
#include "gateway/http/serverresponse.h"

#include "support/comptr.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

#include <cstring>
#include <ctime>
#include <new>

namespace {

// The owner's progress calls take a LONG, so larger sizes are capped: 3000000000 is reported as
// 2147483647.
constexpr LONG CapLong(ULONGLONG value) { return value > 2147483647ull ? 2147483647 : (LONG)value; }

DWORD ClientSetting(const WCHAR* name, DWORD defaultValue)
{
    // Read from the registry at each call, so a changed value takes effect with the next use.
    return LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(name, defaultValue);
}

// The header text as the log shows it: every authorization line's value
// hidden; a line to hide that has no line end hides the whole header.
std::string MaskedHeader(const std::string& text)
{
    std::string Out;
    size_t Line = 0;
    while (Line < text.size()) {
        size_t End = text.find("\r\n", Line);
        size_t Found = text.find("Authorization:", Line);
        // The search runs on to the end of the text, so a hit counts only when it lies before this
        // line's end. It also finds "Proxy-Authorization:"; the part before the hit, "Proxy-", is
        // copied as it is.
        if (Found != std::string::npos && (End == std::string::npos || Found < End)) {
            if (End == std::string::npos)
                return "[HEADER-HIDDEN-INTENTIONALLY]";
            Out.append(text, Line, Found - Line);
            Out += "Authorization: ";
            Out += GatewaySecret_HiddenValue;
            Out += "\r\n";
        } else {
            // End + 2 - Line takes the line with its CR and LF; a last line without them is copied
            // to the end of the text.
            Out.append(text, Line, End == std::string::npos ? std::string::npos : End + 2 - Line);
        }
        if (End == std::string::npos)
            break;
        Line = End + 2;
    }
    return Out;
}

// Dispatches the thread's pending messages; FALSE when a quit or an
// end-session message stopped it (a quit is posted again for the loop
// that owns it).
BOOL PumpPending()
{
    MSG Message;
    while (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE)) {
        if (Message.message == WM_QUIT) {
            PostQuitMessage((int)Message.wParam);
            return FALSE;
        }
        if (Message.message == WM_ENDSESSION)
            return FALSE;
        TranslateMessage(&Message);
        DispatchMessageW(&Message);
    }
    return TRUE;
}

// The client whose OnClose ran last. AwaitContinue clears it and compares it after pumping to
// learn of a close in between; it is used as a mark and not dereferenced, so it may outlive the
// client.
CHttpClient* ClosingClient = NULL;

}  // namespace

// Reports the connection, readies the response store and the login sessions, and posts the send
// step. A failed connect ends in the fail step.
void CHttpClient::OnConnect(int error)
{
    if (error != 0) {
        SetKind(HttpKind_Winsock, error);
        PostStep(HttpStep_Fail);
        return;
    }
    GatewayLog& Log = GatewayApp.Log();
    u_short Port = 0;
    char Local[16] = "";
    if (m_socket->GetLocalAddress(&Port, Local) && Log.IsEnabled())
        Log.Printf("Local host IP: %s (port %u)", Local, (unsigned)Port);
    if (!m_request->Secure)
        Log.Printf("Connected");
    m_owner->OnConnected();
    m_socket->SetResponse(m_response);
    CHttpMessageHeaderBuffer* Received = m_response->EnsureContentData();
    if (Received != NULL)
        Received->RequestUrl = Wide_ToNarrow(WString_Text(m_request->Url), CP_ACP);
    // Each session has to begin its round on the new socket before SendReq asks for the
    // authorization headers; the first that cannot ends the attempt.
    for (PlvAuthSession* Session : m_sessions)
        if (Session != NULL && !Session->BeginRound(m_socket)) {
            SetKind(HttpKind_NothingToSend, 87);
            if (IsOpen())
                PostStep(HttpStep_Fail);
            return;
        }
    PostStep(HttpStep_Send);
}

// Completes the header, sends header and body, and then starts the watch for the reply. Steps are
// posted rather than called, so this method returns before the next one runs.
void CHttpClient::SendReq()
{
    GatewayLog& Log = GatewayApp.Log();
    // Must come before TerminateHeader, since nothing can be added to the header once its closing
    // line is there.
    if (AddAuthorizationHeaders() < 0) {
        PostStep(HttpStep_Fail);
        return;
    }
    m_request->TerminateHeader();
    CHttpMessageHeaderBuffer* Outgoing = m_request->Header();
    DWORD HeaderLength = Outgoing != NULL ? Outgoing->GetLength() : 0;
    ULONGLONG BodyLength = m_request->GetContentLength();
    if (HeaderLength == 0) {
        Log.Printf("No request to send");
        SetKind(HttpKind_NothingToSend, 87);
        PostStep(HttpStep_Fail);
        return;
    }
    if (m_cancel != 0) {
        Log.Printf("Send canceled");
        PostStep(HttpStep_Cancel);
        return;
    }
    Log.Printf("Sending message:");
    CHttpContentData* Body = m_request->Body();
    // Outgoing needs no null test from here on: a missing header has length 0 and has already
    // returned above.
    BOOL LogBody = Log.IsEnabled() && Outgoing->GetBodyKind() && BodyLength != 0 && Body != NULL &&
                   Body->GetMedium() != 1;
    LONG Command = m_request->ActionId;
    WriteRequestDump(Command == HttpCommand_Login || Command == HttpCommand_PasswordChange ||
                     Command == HttpCommand_RawPost);
    // Stays set during the whole send, so that ProcessResponse can tell a reply that came before
    // the request was out.
    m_sending = TRUE;
    int Result = SendHeader(0);
    if (Result == 0)
        Result = SendBody(LogBody, 0);
    // The client was deleted while messages were pumped, so no member may be touched any more.
    // EndFailedSend would already write m_sending, hence the return ahead of it.
    if (Result == HttpSend_ClientGone)
        return;
    if (Result != 0) {
        EndFailedSend(Result);
        return;
    }
    m_sending = FALSE;
    m_request->StampDispatchedTime();
    Log.Printf("Sent");
    m_socket->AfterRequestSent();
    StartRequestTimer();
}

// Picks the one way on after a send that stopped. A cancel goes before a deferred close, and that
// before a plain failure, as the earlier causes also make the send fail.
void CHttpClient::EndFailedSend(int result)
{
    GatewayLog& Log = GatewayApp.Log();
    m_sending = FALSE;
    // The wait in AwaitContinue ended because the socket was gone, the exchange was closed or the
    // thread is quitting; no further step is posted for it.
    if (result == E_POINTER)
        return;
    if (m_cancel != 0) {
        Log.Printf("SendReq cancelled");
        PostStep(HttpStep_Cancel);
    } else if (m_deferredCloseCount != 0) {
        Log.Printf("Handling deferred HttpClose.");
        // Runs the close that was put off during the send, so an answer the server gave before
        // closing is still judged.
        OnClose(m_savedCloseCode);
    } else {
        Log.Printf("Failed to send request. Error=%d", m_code);
        if (IsOpen())
            PostStep(HttpStep_Fail);
    }
}

void CHttpClient::WriteRequestDump(BOOL hideBody)
{
    if (!GatewayApp.Options().IsOn(HttpOption_Dump))
        return;
    // m_dump keeps these values after the call, and ProcessResponse passes the same record on when
    // it dumps the response.
    m_dump.Host = Wide_ToNarrow(WString_Text(m_request->Host), CP_ACP);
    m_dump.Path = Wide_ToNarrow(WString_Text(m_request->Path), CP_ACP);
    m_dump.Proxy = Wide_ToNarrow(WString_Text(m_request->Proxy), CP_ACP);
    m_dump.Header = m_request->Header();
    m_dump.Body = m_request->Body();
    HttpDump_WriteRequest(m_dump, hideBody);
}

// Returns 0 when the header is out, 1 when a cancel or a deferred close stopped it, and a negative
// code on failure. A header of 400 bytes and a body of 1000 give a total of 1400, reported first
// with 0 and then with 400 sent.
int CHttpClient::SendHeader(ULONGLONG extra)
{
    CHttpMessageHeaderBuffer* Outgoing = m_request->Header();
    DWORD HeaderLength = Outgoing->GetLength();
    ULONGLONG BodyLength = m_request->GetContentLength();
    m_bytesToSend = HeaderLength + BodyLength + extra;
    m_bytesSent = 0;
    // The owner can set m_cancel through the pointer, so it is tested after each of these calls.
    m_owner->OnTransfer(CapLong(m_bytesToSend), 0, &m_cancel);
    if (m_cancel != 0)
        return 1;
    BYTE* Text = Outgoing->LockText();
    if (Text == NULL) {
        SetKind(HttpKind_ResponseData, (int)Outgoing->ErrorCode);
        return E_UNEXPECTED;
    }
    GatewayLog& Log = GatewayApp.Log();
    if (Log.IsEnabled())
        Log.Write(MaskedHeader(std::string((const char*)Text, HeaderLength)).c_str(), FALSE, FALSE);
    // BeginTransfer has to come right before the last bytes of the request. Without a body that is
    // the header; otherwise SendBody calls it before its last piece.
    if (BodyLength == 0 && extra == 0)
        m_socket->BeginTransfer();
    BOOL Sent = m_socket->SendAll(Text, HeaderLength);
    // Unlocked before the result is looked at, so that the failure path releases the text too.
    Outgoing->UnlockText();
    if (!Sent) {
        // The close is the real cause here. Returning 1 without an error kind lets EndFailedSend
        // run it.
        if (m_deferredCloseCount != 0)
            return 1;
        SetKind(HttpKind_Winsock, (int)m_socket->m_lastError);
        return E_FAIL;
    }
    m_bytesSent = HeaderLength;
    m_owner->OnTransfer(CapLong(m_bytesToSend), CapLong(m_bytesSent), &m_cancel);
    return m_cancel != 0 ? 1 : 0;
}

// Sends the body in pieces, after the optional wait for the server's go-ahead. Results are as in
// SendHeader, with E_POINTER and HttpSend_ClientGone passed on from the wait.
int CHttpClient::SendBody(BOOL logBody, ULONGLONG extra)
{
    CHttpMessageHeaderBuffer* Outgoing = m_request->Header();
    DWORD HeaderLength = Outgoing->GetLength();
    ULONGLONG BodyLength = m_request->GetContentLength();
    m_bytesToSend = HeaderLength + BodyLength + extra;
    m_bytesSent = 0;
    if (BodyLength == 0)
        return 0;
    CHttpContentData* Body = m_request->Body();
    LvComPtr<IStream> Stream;
    // The stream is opened and the buffer allocated before the wait, so a local failure shows
    // without waiting for the server.
    HRESULT Opened = Body != NULL ? Body->CloneStream(Stream.Put()) : E_POINTER;
    if (FAILED(Opened)) {
        SetKind(HttpKind_ResponseData, (int)(Body != NULL ? Body->LastError : Opened));
        return E_UNEXPECTED;
    }
    DWORD ChunkSize = m_settings != NULL && m_settings->TransmissionBufferSize != 0
                          ? m_settings->TransmissionBufferSize
                          : 32768;
    // A body of 500 bytes gets a buffer of 500. One of 100000 with the default size goes out as
    // three pieces of 32768 and one of 1696.
    if (BodyLength < ChunkSize)
        ChunkSize = (DWORD)BodyLength;
    char* Chunk = new (std::nothrow) char[ChunkSize];
    if (Chunk == NULL) {
        Stream.Reset();
        SetKind(HttpKind_OutOfMemory, 8);
        return E_OUTOFMEMORY;
    }
    int Result = AwaitContinue();
    // Only negative results stop the send; 0 to 3 all go on with the body. HttpSend_ClientGone
    // must be negative to be caught here, and the clean-up uses locals alone because the client
    // may be gone.
    if (Result < 0) {
        delete[] Chunk;
        Stream.Reset();
        return Result;
    }
    GatewayLog& Log = GatewayApp.Log();
    ULONGLONG Written = 0;
    Result = 0;
    while (Written < BodyLength) {
        ULONG Read = 0;
        ULONG Want = (ULONG)std::min<ULONGLONG>(ChunkSize, BodyLength - Written);
        // Reading nothing before the announced length is reached is a failure; going on would loop
        // forever.
        if (FAILED(Stream->Read(Chunk, Want, &Read)) || Read == 0) {
            SetKind(HttpKind_ResponseData, 5);
            Result = E_UNEXPECTED;
            break;
        }
        if (logBody) {
            std::string Shown(Chunk, Read);
            LONG Command = m_request->ActionId;
            if (Command == HttpCommand_Login || Command == HttpCommand_PasswordChange) {
                BOOL Masked = MaskXmlElementText("password", Shown);
                // The call stands to the left of || so that it runs even when the first element
                // was already masked.
                if (Command == HttpCommand_Login)
                    Masked = MaskXmlElementText("newpassword", Shown) || Masked;
                // If no element was found to mask, the whole piece is replaced in the log; the
                // bytes sent are not changed.
                if (!Masked)
                    Shown = "[Intentionally Hidden Content Data]\r\n";
            } else if (Command == HttpCommand_RawPost) {
                Shown = "[Intentionally Hidden Content Data]\r\n";
            }
            Log.Write(Shown.c_str(), FALSE, FALSE);
        }
        // True for the last piece alone: with a body of 100000 that is when 98304 are written and
        // 1696 were read.
        if (extra == 0 && Written + Read == BodyLength)
            m_socket->BeginTransfer();
        if (!m_socket->SendAll(Chunk, Read)) {
            if (m_deferredCloseCount != 0) {
                Result = 1;
            } else {
                SetKind(HttpKind_Winsock, (int)m_socket->m_lastError);
                Result = E_FAIL;
            }
            break;
        }
        Written += Read;
        // Counts the header as sent, so progress goes on from where SendHeader left it although
        // m_bytesSent was set to 0 above.
        m_bytesSent = HeaderLength + Written;
        m_owner->OnTransfer(CapLong(m_bytesToSend), CapLong(m_bytesSent), &m_cancel);
        if (m_cancel != 0) {
            Result = 1;
            break;
        }
    }
    delete[] Chunk;
    return Result;
}

BOOL CHttpClient::UsesExpectContinue()
{
    if (!m_expectContinue)
        return FALSE;
    // With an NTLM session in slot 0 the first send does not wait; after a resend the wait applies
    // again.
    return !(m_sessions[0] != NULL && m_sessions[0]->kind == AuthKind_NTLM && m_resendCount == 0);
}

// Returns 1 when no wait is wanted, 0 after the go-ahead, 2 when another reply has begun and 3
// after the time limit; the body is sent in all four cases. Negative results end the send.
int CHttpClient::AwaitContinue()
{
    if (!UsesExpectContinue())
        return 1;
    GatewayLog& Log = GatewayApp.Log();
    DWORD Timeout = ClientSetting(u"100ContinueTimeout", 30);
    time_t Start = time(NULL);
    // Cleared so that only a close during this wait counts, not an earlier one.
    ClosingClient = NULL;
    while (true) {
        // The messages pumped below may have finished the exchange.
        if (m_socket == NULL || m_closed)
            return E_POINTER;
        switch (m_socket->Decoder().ResponsePhase) {
        case HttpPhase_Continue:
            Log.Printf("Received 100-Continue; resuming request");
            // Marks the answer as used, so a further call finds the resumed phase and returns at
            // once.
            m_socket->SetResponsePhase(HttpPhase_Resumed);
            return 0;
        case HttpPhase_Resumed:
            // A body sent in several pieces waits for the one answer only.
            return 0;
        case HttpPhase_Body:
            Log.Printf("Received non-100 Continue response; resuming request");
            return 2;
        case HttpPhase_ExpectationFailed:
            Log.Printf("Received 417-Expectation-Failed");
            // The error is set here and E_FAIL returned, so the body is not sent to a server that
            // refused the expectation.
            SetKind(HttpKind_Http, 417);
            return E_FAIL;
        }
        // A close that ran while the messages were pumped ends the wait,
        // after the phase it left was judged (a 417 closes at once).
        if (ClosingClient == this)
            return E_POINTER;
        // The clock counts whole seconds and the test is for more than the limit, so the default
        // of 30 ends the wait once the difference is 31.
        if ((DWORD)(time(NULL) - Start) > Timeout)
            break;
        // Waits for messages but for no longer than 10 ms, so the phase and the time limit are
        // checked again even when none arrive.
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
        // Any message dispatched below may delete this client. The watch is set up before the
        // pumping and asked before a member is read again.
        DeletionWatch Watch(this);
        BOOL Going = PumpPending();
        if (Watch.Gone())
            return HttpSend_ClientGone;
        // On a quit or the end of the session the send is dropped; EndFailedSend posts nothing for
        // this code.
        if (!Going)
            return E_POINTER;
    }
    Log.Printf("100-Continue timed out (%d sec); resuming request", (int)Timeout);
    return 3;
}

// Runs for each read notification: sorts out errors, reports progress, checks the store, the
// decoder and the pace of the reply, and closes the exchange itself once the reply is complete on
// a connection that stays open.
void CHttpClient::OnReceive(int error)
{
    if (m_socket == NULL)
        return;
    GatewayLog& Log = GatewayApp.Log();
    if (error == 0) {
        int SocketError = m_socket != NULL ? (int)m_socket->m_lastError : 0;
        // These two codes are dropped without condition; 3 and 2 are dropped too unless their
        // registry value is set to something other than 0.
        if (SocketError == 183 || SocketError == 1784) {
            SocketError = 0;
        } else if (SocketError == 3) {
            Log.Printf("ERROR_PATH_NOT_FOUND detected");
            if (ClientSetting(u"DontIgnoreSocketError3", 0) == 0) {
                Log.Printf("ERROR_PATH_NOT_FOUND ignored");
                SocketError = 0;
            }
        } else if (SocketError == 2) {
            Log.Printf("ERROR_FILE_NOT_FOUND detected");
            if (ClientSetting(u"DontIgnoreSocketError2", 0) == 0) {
                Log.Printf("ERROR_FILE_NOT_FOUND ignored");
                SocketError = 0;
            }
        }
        error = SocketError;
    }
    if (error != 0) {
        if (error >= 30001 && error <= 30004)
            SetKind(HttpKind_Security, (int)m_socket->m_lastError);
        else
            SetKind(HttpKind_Winsock, error);
        if (IsOpen())
            PostStep(HttpStep_Fail);
        StopRequestTimer();
        return;
    }
    if (m_socket->CheckAbort(NULL)) {
        SetKind(HttpKind_Cancelled, 0);
        PostStep(HttpStep_Cancel);
        return;
    }
    CHttpMessageHeaderBuffer* Received = m_response->EnsureContentData();
    CHttpContentData* Body = m_response->EnsureBody();
    // Reads and closes that arrive while the owner's callback runs wait
    // until it has returned.
    GatewayApp.SocketQueue().Activate();
    // The total is given as 0 as long as the reply's length is not known.
    m_owner->OnProgress(Received != NULL && Received->IsContentLengthKnown() ? CapLong(Received->ContentLength) : 0,
                        Body != NULL ? CapLong(Body->GetSize()) : 0, &m_cancel);
    GatewayApp.SocketQueue().Release(TRUE);
    // Data has come, so the request timer's count starts again from now.
    m_lastReceiveTick = m_requestTimerStart = GetTickCount();
    if (m_cancel != 0) {
        SetKind(HttpKind_Cancelled, 0);
        PostStep(HttpStep_Cancel);
        return;
    }
    if (CheckResponseStore()) {
        Log.Printf("Response data caching error %d", m_code);
        if (IsOpen())
            PostStep(HttpStep_Fail);
        return;
    }
    HttpResponseDecoder& Decoder = m_socket->Decoder();
    if (Decoder.ResponseFailed) {
        Log.Printf("Response refused (error 0x%X)", (unsigned)Decoder.LastError);
        SetKind(HttpKind_ResponseData, (int)Decoder.LastError);
        StopRequestTimer();
        if (IsOpen())
            PostStep(HttpStep_Fail);
        return;
    }
    // A complete reply is not measured, however slowly it came.
    if (!Decoder.ResponseComplete && !KeepsProgress(m_lastReceiveTick, Decoder.ReceiveCount)) {
        Log.Printf("HttpRequestTimerProc: reply too slow");
        SetKind(HttpKind_Winsock, 10060);
        StopRequestTimer();
        PostStep(HttpStep_Cancel);
        return;
    }
    if (m_socket->IsCompleteAndReusable()) {
        if (IsOpen()) {
            Log.Printf("Complete response is in. Connection is still open.");
            // The connection stays open, so no close notification will come to have the reply
            // judged. OnClose is called directly with code 0.
            OnClose(0);
        }
        StopRequestTimer();
    }
}

// Measures the reply in windows of HttpReplyProgressMs; each must bring at least
// HttpReplyProgressBytes. FALSE means that the window was long enough but brought too little.
BOOL CHttpClient::KeepsProgress(DWORD now, DWORD received)
{
    if (m_progressStart == 0) {
        // 0 marks a measurement not yet begun, so a tick count of exactly 0 is stored as 1.
        m_progressStart = now != 0 ? now : 1;
        m_progressBytes = received;
        return TRUE;
    }
    if (now - m_progressStart < HttpReplyProgressMs)
        return TRUE;
    // With 5000 received at the window's start and 5200 now, 200 is compared. Both subtractions
    // are unsigned and stay right when a counter wraps.
    if (received - m_progressBytes < HttpReplyProgressBytes)
        return FALSE;
    // A window that passed is followed by a new one from here, so an early burst does not make up
    // for a later stall.
    m_progressStart = now != 0 ? now : 1;
    m_progressBytes = received;
    return TRUE;
}

// Acts only while the socket is pumping messages inside a call of its own; otherwise there is
// nothing to break off and the error kind stays as it was.
void CHttpClient::ForceAbort(int code)
{
    if (m_socket == NULL || !m_socket->IsPumping())
        return;
    m_socket->MarkShutDown();
    m_forcedAbort = TRUE;
    if (code != 0)
        SetKind(HttpKind_Winsock, code);
    else
        SetKind(HttpKind_Transfer, '?');
    // WM_NULL does nothing by itself, but it wakes a loop that waits for messages, so the loop can
    // look at the socket's state again.
    PostMessageW(m_window, WM_NULL, 0, 0);
}

// Judges the reply once per exchange and posts the next step: store, log in again, cancel or fail.
// While the socket is pumping or a UI is up it puts itself off by a 50 ms timer.
void CHttpClient::OnClose(int code)
{
    GatewayLog& Log = GatewayApp.Log();
    StopRequestTimer();
    ClosingClient = this;
    // A further close is not judged again. It marks the received header, and once the exchange is
    // finished it has the socket destroyed.
    if (m_closing || m_closed) {
        CHttpMessageHeaderBuffer* Received = m_response->EnsureContentData();
        if (Received != NULL)
            Received->CloseFlag = 1;
        if (m_closed) {
            Log.Printf("Server closed socket. Shutting down client transport");
            PostStep(HttpStep_DestroySocket);
        }
        return;
    }
    if (m_socket != NULL && m_socket->IsPumping()) {
        // The first close decides the saved code; later ones raise the count and set the timer
        // again.
        if (m_deferredCloseCount++ == 0) {
            if (ClientSetting(u"FailOnInSenMsg", 0) != 0)
                return;
            Log.Printf("InSendMessage: Deferring HttpClose Code=%d", code);
            m_savedCloseCode = code;
        }
        // The close has not run yet, so it must not end a wait in AwaitContinue.
        ClosingClient = NULL;
        // Setting a timer with the same id replaces the running one, so repeated deferrals leave a
        // single timer.
        SetTimer(m_window, HttpClient_DeferredCloseTimer, 50, TimerProc);
        return;
    }
    if (m_uiActive) {
        if (m_deferredCloseCount++ == 0) {
            Log.Printf("UIActive: Deferring HttpClose Code=%d", code);
            m_savedCloseCode = code;
        }
        SetTimer(m_window, HttpClient_DeferredCloseTimer, 50, TimerProc);
        return;
    }
    // From here on a close that arrives during the callbacks below takes the branch for repeated
    // closes above.
    m_closing = TRUE;
    m_deferredCloseCount = 0;
    int Slot = -1;
    if (ProcessResponse(code, &Slot) == 1) {
        // The reply was accepted, but the socket had been shut down, so the exchange still counts
        // as failed.
        if (m_socketShutDown) {
            SetKind(HttpKind_Winsock, code);
            PostStep(HttpStep_Fail);
            return;
        }
        // An accepted reply means the proxy let the request through, so its session has done its
        // work.
        if (m_sessions[1] != NULL) {
            DeleteAuthSession(1);
            m_proxySessionDropped = TRUE;
        }
        CHttpMessageHeaderBuffer* Received = m_response->EnsureContentData();
        CHttpContentData* Body = m_response->EnsureBody();
        GatewayApp.SocketQueue().Activate();
        m_owner->OnProgress(Received != NULL && Received->IsContentLengthKnown() ? CapLong(Received->ContentLength)
                                                                                 : 0,
                            Body != NULL ? CapLong(Body->GetSize()) : 0, &m_cancel);
        GatewayApp.SocketQueue().Release(FALSE);
        // The owner may have cancelled during the callback; the reply is then not stored.
        if (m_cancel != 0) {
            SetKind(HttpKind_Cancelled, 0);
            PostStep(HttpStep_Cancel);
            return;
        }
        if ((m_sessions[0] != NULL || m_sessions[2] != NULL) && m_access != NULL && Received != NULL) {
            m_access->TakeLoginAnswer(*Received);
        }
        PostStep(HttpStep_Store);
        return;
    }
    if (m_settings != NULL && (m_settings->WebLoginResponseFlags & 1) != 0) {
        PostStep(HttpStep_Fail);
        return;
    }
    BOOL Next = FALSE;
    // Slot names the login ProcessResponse asks for: 0 for the web server, 1 for the proxy, 3 for
    // the product login. With -1 there is no retry, unless an external login is pending.
    if (Slot == AuthTarget_ProductLogin) {
        Next = m_sessions[3] != NULL || PlvAuthSession::Create(this, AuthTarget_ProductLogin);
    } else if (Slot == -1) {
        Next = m_externalLoginPending;
    } else {
        // A challenge from the server itself shows that the request got past the proxy.
        if (Slot == 0 && m_sessions[1] != NULL) {
            DeleteAuthSession(1);
            m_proxySessionDropped = TRUE;
        }
        PlvAuthSession* Session = m_sessions[Slot];
        // A session already exists, so this reply is its next round. It gets the new challenge and
        // the request goes again; a challenge it refuses, or none at all, ends the login.
        if (Session != NULL) {
            std::string Challenge;
            CHttpMessageHeaderBuffer* Received = m_response->EnsureContentData();
            if (Received != NULL && Received->GetAuthChallenge(Slot == 0 ? HttpText_WwwAuthenticate
                                                                          : HttpText_ProxyAuthenticate,
                                                               Challenge) != 0) {
                if (Session->SetChallenge(Challenge.c_str())) {
                    PostStep(HttpStep_Reauthenticate);
                    return;
                }
                m_code = (int)Session->lastError;
                Log.Printf(m_code == 65 ? "Server rejected client credentials" : "Client received invalid challenge data");
            } else {
                m_code = 13;
            }
            m_kind = HttpKind_WebLogin;
            PostStep(HttpStep_Fail);
            return;
        }
        CHttpMessageHeaderBuffer* Received = m_response->EnsureContentData();
        // The server will not keep this connection, so no session is begun on it here; the step
        // posted takes it from there.
        if (Received != NULL && !Received->IsKeepAlive()) {
            PostStep(HttpStep_Reauthenticate);
            return;
        }
        if (!PlvAuthSession::Create(this, Slot)) {
            // Keeps the code set while the session was being made; 12 stands in when there is
            // none.
            SetKind(HttpKind_WebLogin, m_code != 0 ? m_code : 12);
            PostStep(HttpStep_Fail);
            return;
        }
        // The connection stays open, so the new session begins its round on the present socket.
        m_sessions[Slot]->BeginRound(m_socket);
        PostStep(HttpStep_Reauthenticate);
        return;
    }
    if (Next) {
        PostStep(HttpStep_Reauthenticate);
        return;
    }
    ForceAbort(code);
    PostStep(HttpStep_Fail);
}

// Returns 1 when the reply is accepted. On 0 either the error kind is set, or slot or
// m_externalLoginPending tells OnClose which login to try.
int CHttpClient::ProcessResponse(int code, int* slot)
{
    GatewayLog& Log = GatewayApp.Log();
    Log.Printf("Processing server response");
    *slot = -1;
    CHttpMessageHeaderBuffer* Received = m_response->EnsureContentData();
    CHttpContentData* Body = m_response->EnsureBody();
    if (Received == NULL || Body == NULL) {
        SetKind(HttpKind_OutOfMemory, 14);
        return 0;
    }
    DWORD HeaderLength = Received->GetLength();
    int Status = (int)Received->Status;
    // The cookies go to the access data and, changed, to its server map.
    if (m_access != NULL && !Received->SetCookie.empty())
        m_access->StoreResponseCookies(*Received);
    // Readers of the body seek to its start themselves: the stream
    // store's Rewind would empty it.
    if (Log.IsEnabled() && Received->Compression != HttpCompression_Plain)
        Log.LogCompression(Received->ContentLength, Received->PackedContentLength);
    int AbortError = 0;
    if (m_socket != NULL && m_socket->CheckAbort(&AbortError)) {
        m_code = AbortError;
        m_socketShutDown = FALSE;
        m_kind = HttpKind_Cancelled;
        return 1;
    }
    m_socketShutDown = m_socket != NULL && m_socket->IsShutDown();
    m_headerReceived = HeaderLength > 0;
    // The flag holds for one reply: it is taken and cleared here, and set again below only if
    // another login form comes.
    BOOL Resubmit = m_externalLoginPending;
    m_externalLoginPending = FALSE;
    if (Log.IsEnabled()) {
        if (HeaderLength > 0) {
            // Starts as NULL so that the delete[] below does nothing when no text was given.
            char* Text = NULL;
            if (SUCCEEDED(Received->GetTextA(&Text)))
                Log.Write(Text, FALSE, FALSE);
            delete[] Text;
        } else {
            WString NoAnswer;
            if (NoAnswer.LoadModuleResourceText(2534))
                Log.WriteW(NoAnswer.GetText(), TRUE);
        }
    }
    if (GatewayApp.Options().IsOn(HttpOption_Dump))
        HttpDump_WriteResponse(m_dump, Received, Body);
    if (Status >= 200 && Status <= 207) {
        // A reply with a good status still fails if its body could not be stored.
        if (Body->LastError != S_OK) {
            SetKind(HttpKind_ResponseData, (int)Body->LastError);
            return 0;
        }
        // The server's close ended the reply before its length or its
        // last chunk came.
        if (m_socket != NULL && m_socket->Decoder().IsCut()) {
            Log.Printf("Reply cut short after %llu body bytes", (unsigned long long)Body->GetSize());
            SetKind(HttpKind_Winsock, WSAECONNRESET);
            return 0;
        }
        Received->GetBodyKind();
        if (Status == 200 && Received->BodyKind == HttpBody_Html && IsExternalLoginEnabled(m_request) &&
            IsSiteMinderLoginForm(Body)) {
            Log.Printf("External login is requested (ResubmitAfterExternalLogin=%X)", Resubmit);
            // The login page came with status 200 in place of the answer. With slot left at -1,
            // this flag makes OnClose send the request again.
            m_externalLoginPending = TRUE;
            if (m_access != NULL)
                m_access->flags |= CLVAccessData::FlagWebAuth;
            SetWebScheme(AuthKind_External);
            return 0;
        }
        if (Resubmit)
            Log.Printf("ResubmitAfterExternalLogin (%X)", Resubmit);
        return 1;
    }
    // A refused expectation is the server's answer, not a broken send.
    if (code == 0 && m_sending && Status != 401 && Status != 407 && Status != 417) {
        SetKind(HttpKind_Transfer, '?');
        return 0;
    }
    // The socket's own error goes before the code the close brought.
    int Error = m_socket != NULL && (int)m_socket->m_lastError != 0 ? (int)m_socket->m_lastError : code;
    // No valid status was received, so the error number decides the kind.
    if (Status < 100 || Status > 599) {
        if (Error >= 10000 && Error <= 11004) {
            // A time-out while the request was still going out gets a kind of its own, apart from
            // one while waiting for the reply.
            if (m_sending && Error == 10060)
                SetKind(HttpKind_Transfer, '>');
            else
                SetKind(HttpKind_Winsock, Error);
            return 0;
        }
        if (Error >= 30001 && Error <= 30004) {
            SetKind(HttpKind_Security, (int)m_socket->m_lastError);
            return 0;
        }
        SetKind(HttpKind_Failed, Error);
        if (HeaderLength > 0 && Received->Version == 0x10001) {
            char* Text = NULL;
            if (SUCCEEDED(Received->GetTextA(&Text))) {
                const char* LineEnd = strstr(Text, "\r\n");
                const char* Found = strstr(Text, "HTTP Response Status ");
                // The phrase must stand in the first line. It is 21 characters long, so Found[21]
                // is the character after it: "HTTP Response Status 503" gives 503.
                if (Found != NULL && (LineEnd == NULL || Found < LineEnd) && isdigit((unsigned char)Found[21])) {
                    int Given = atoi(Found + 21);
                    // A given status of 0 becomes 404 for a download and 500 for any other action.
                    if (Given == 0)
                        Given = m_request->ActionId == HttpCommand_Download ? 404 : 500;
                    SetKind(HttpKind_Http, Given);
                }
            }
            delete[] Text;
        }
        return 0;
    }
    if (m_settings != NULL && (m_settings->WebLoginResponseFlags & 1) != 0) {
        SetKind(HttpKind_Http, Status);
        return 0;
    }
    // The mark for prompted credentials survives a 401, a 407 and a 500; any other status that
    // gets this far clears it.
    if (Status != 407 && Status != 500 && !(Status == 401 && m_promptedCredentials != 0))
        m_promptedCredentials = 0;
    if (Status == 401) {
        int Scheme = Received->GetAuthScheme(HttpText_WwwAuthenticate);
        int Login = Received->GetLoginFailureKind();
        if (Scheme == 1) {
            Log.Printf("401 with unknown auth challenge");
            SetKind(HttpKind_Http, Status);
            return 0;
        }
        // Without a challenge a 401 is followed up only from server version 0x40003 on, and only
        // for login kinds 1 and 2.
        if (Scheme == 0 && !(Received->GetServerVersion() >= 0x40003 && (Login == 1 || Login == 2))) {
            Log.Printf("401 w/o authentication challenge");
            SetKind(HttpKind_Http, Status);
            return 0;
        }
        if (Scheme != 0 && Login == 0) {
            Log.Printf("WWW auth protocol in effect. Retry using SSP");
            // The header's scheme numbers as authentication kinds.
            static const int KindOfScheme[] = {0, 0, 4, 1, 2, 3, 5};
            // The scheme is the index: 2 gives kind 4 and 3 gives kind 1. 0 and 1 have been dealt
            // with above, and a new scheme number needs a new entry here.
            int Kind = KindOfScheme[Scheme];
            // The cookies are put in lower case first, so the mark is found however the server
            // writes it.
            if (Kind == 4 && Ansi_Lower(Received->SetCookie).find("smchallenge=yes") != std::string::npos)
                Kind = 8;
            if (m_access != NULL)
                m_access->flags |= CLVAccessData::FlagWebAuth;
            SetWebScheme(DropAuthSessionOfOtherScheme(Kind, 0));
            *slot = 0;
            return 0;
        }
        if (Login == 1) {
            Log.Printf("LVSESSIONEXPIRED detected.");
        } else if (Login == 2) {
            Log.Printf(Scheme == 0 ? "LV password expired." : "LVPASSWORDEXPIRED detected.");
            // An expired password goes on to the product login only when the settings allow it to
            // be changed; without settings it does not.
            if (m_settings == NULL || m_settings->DontChangePassword != 0) {
                SetKind(HttpKind_Http, Status);
                return 0;
            }
        } else {
            if (Login == 4)
                Log.Printf("LVLOGINFAILED detected.");
            SetKind(HttpKind_Http, Status);
            return 0;
        }
        *slot = 3;
        // Reached for an expired session or an expired password. Both go on with the product login
        // in slot 3.
        DropAuthSessionOfOtherScheme(AuthKind_ProductLogin, 3);
        return 0;
    }
    if (Status == 407) {
        // The tunnel's own session answers its proxy: a 407 that reaches
        // the client is the tunnel's refusal, whatever the socket saw after it.
        if (m_request->Secure && !m_request->Proxy.IsEmpty()) {
            SetKind(HttpKind_Winsock, TlsError_TunnelRefused);
            return 0;
        }
        // Without a scheme that is known there is nothing to answer with, so the 407 itself
        // becomes the error.
        int Scheme = Received->GetAuthScheme(HttpText_ProxyAuthenticate);
        if (Scheme == 0 || Scheme == 1) {
            SetKind(HttpKind_Http, Status);
            return 0;
        }
        // The same order as the table for 401 above; the two have to be changed together.
        static const int KindOfScheme[] = {0, 0, 4, 1, 2, 3, 5};
        Log.Printf("Proxy auth protocol in effect. Retry using SSP");
        if (m_access != NULL)
            m_access->flags |= CLVAccessData::FlagProxyAuth;
        SetProxyScheme(DropAuthSessionOfOtherScheme(KindOfScheme[Scheme], 1));
        *slot = 1;
        return 0;
    }
    if (Status == 302) {
        // Action ids from 17 up take the redirection as their answer; for the others 302 is an
        // error like any other status.
        if (m_request->ActionId > 16) {
            Log.Printf("Redirection in effect.");
            return 1;
        }
    }
    // What is left is any status from 100 to 599 that no branch above has settled, such as 404 or
    // 503.
    SetKind(HttpKind_Http, Status);
    return 0;
}

void CHttpClient::OnShutdown(int code) { GatewayApp.Log().Printf("Socket shutdown initiated (error code=%d)", code); }

void CHttpClient::SetKeepConnection(BOOL keep)
{
    // Written to the settings object, where ReuseKeptSocket and DetachSocket read it; without
    // settings the call has no effect.
    if (m_settings != NULL)
        m_settings->CanKeepAlive = keep ? 1 : 0;
}
