// HTTP connections against the emulated document server and against raw
// loopback peers that play a server byte by byte: opening, the keep or close
// decision after a reply, receiving (full buffers, a peer that closes), the
// three senders of an upload's file part and the NTLM upload whose headers
// go out twice.
#include "httptest.h"

#include "devstate.h"
#include "eventlog.h"
#include "fshelp.h"
#include "pool.h"
#include "settings.h"
#include "testing/peers.h"
#include "tracetest.h"
#include "uploadjob.h"
#include "wsk/wsktest.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Packs three bytes into 24 bits and takes them out as four 6-bit table indexes. Missing bytes
// count as zero and their places become '='. "M" is 0x4D, v is 0x4D0000, the indexes are 19 and
// 16, and the result is "TQ==".
std::string Base64(const std::string& In)
{
    static const char Table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string Out;
    for (size_t i = 0; i < In.size(); i += 3) {
        // The UCHAR casts keep bytes from 0x80 up from being sign-extended into the other bits of
        // v.
        ULONG v = (UCHAR)In[i] << 16;
        if (i + 1 < In.size())
            v |= (UCHAR)In[i + 1] << 8;
        if (i + 2 < In.size())
            v |= (UCHAR)In[i + 2];
        Out += Table[v >> 18 & 63];
        Out += Table[v >> 12 & 63];
        Out += i + 1 < In.size() ? Table[v >> 6 & 63] : '=';
        Out += i + 2 < In.size() ? Table[v & 63] : '=';
    }
    return Out;
}

// Puts a zero byte after each character, which is little-endian UTF-16 for ASCII text only.
// "Domain" becomes 12 bytes.
std::string Utf16(const std::string& Text)
{
    std::string Out;
    for (char C : Text) {
        Out += C;
        Out += '\0';
    }
    return Out;
}

// Writes the low byte first, over bytes that must already exist: S has to be at least At + 2 long.
// 0x1234 is stored as 34 12.
void PutU16(std::string& S, size_t At, USHORT V)
{
    S[At] = (char)(V & 0xFF);
    S[At + 1] = (char)(V >> 8);
}

// Low byte first like PutU16, over four existing bytes; 56 is stored as 38 00 00 00.
void PutU32(std::string& S, size_t At, ULONG V)
{
    for (int i = 0; i < 4; i++)
        S[At + i] = (char)(V >> (8 * i) & 0xFF);
}

// A challenge message with the server challenge 0123456789abcdef, target
// "Domain" and the names of a domain member "Server".
std::string NtlmChallenge()
{
    std::string Name = Utf16("Domain");
    std::string Info;
    // Each entry is a 16-bit id, a 16-bit length in bytes and the UTF-16 text, so each of these
    // two takes 4 + 12 bytes.
    for (auto [Id, Text] : {std::pair<USHORT, std::string>{2, "Domain"}, {1, "Server"}}) {
        std::string Value = Utf16(Text);
        std::string Pair(4, '\0');
        PutU16(Pair, 0, Id);
        PutU16(Pair, 2, (USHORT)Value.size());
        Info += Pair + Value;
    }
    // An entry with id 0 and length 0 ends the list, which brings Info to 36 bytes.
    Info += std::string(4, '\0');
    std::string M(56, '\0');
    // Eight bytes are copied because the signature includes its terminating zero.
    memcpy(&M[0], "NTLMSSP", 8);
    PutU32(M, 8, 2);
    // The name's length is stored twice, as used and as allocated size, followed by its offset 56,
    // right behind the fixed part.
    PutU16(M, 12, (USHORT)Name.size());
    PutU16(M, 14, (USHORT)Name.size());
    PutU32(M, 16, 56);
    PutU32(M, 20, 0x02898205);
    const UCHAR Challenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    memcpy(&M[24], Challenge, 8);
    PutU16(M, 40, (USHORT)Info.size());
    PutU16(M, 42, (USHORT)Info.size());
    // Info follows the 12 bytes of the name, so its offset is 68 and the whole message is 104
    // bytes long.
    PutU32(M, 44, (ULONG)(56 + Name.size()));
    const UCHAR Version[8] = {6, 1, 0xb1, 0x1d, 0, 0, 0, 0x0f};
    memcpy(&M[48], Version, 8);
    return M + Name + Info;
}

// Holds what a test may leave behind, so that TearDown can release it even after a failed
// assertion ended the test early. Tests that loop over cases close and free Connection themselves
// at the end of each round, because the next round initialises the same record again.
class HttpConnTest : public TraceFixture {
protected:
    void SetUp() override
    {
        TraceFixture::SetUp();
        PsockStartParams Params = {};
        Params.ConnectTimeout = 20;
        Params.ReceiveTimeout = 50;
        Params.SendTimeout = 50;
        ASSERT_EQ(PSOCK_Startup(&Params), 1u);
        // Counted after the start of the socket layer, so a socket opened by that start is not
        // taken for a leak in TearDown.
        OpenAtStart = WskTest_OpenSockets();
        RtlZeroMemory(&Connection, sizeof Connection);
        // Zero is not the mark for "no socket", and TearDown closes Connection even in tests that
        // never open it.
        Connection.Socket = INVALID_SOCKET;
        // The host directory behind the kernel path that KernelPath builds.
        std::filesystem::create_directories(Root() + "/C/up");
    }

    // The client's end goes first, then the peers and the listeners, and only then are the sockets
    // counted: the count must be back at its start value, so a socket left open by any test fails
    // here.
    void TearDown() override
    {
        HttpSocket_Close(&Connection);
        HttpClientSocket_Free(&Connection);
        PlvHttpRequest_Release(Request);
        HttpConnectParams_Release(Params);
        HttpClientConfig_Release(Config);
        for (LONG Peer : Peers)
            WskTestPeer_Close(Peer, FALSE);
        if (Listener != nullptr)
            WskTestListener_Stop(Listener);
        Server.Stop();
        EXPECT_EQ(WskTest_OpenSockets(), OpenAtStart);
        TraceFixture::TearDown();
    }

    // May mark the test as skipped, which does not leave the calling test by itself; callers look
    // at IsSkipped and return.
    void StartServer() { HttpTest_StartEmulatedServer(&Server, Root() + "/server"); }

    // The assertion leaves only this helper when the listener does not start, not the test that
    // called it.
    void Listen()
    {
        Listener = WskTestListener_Start(FALSE);
        ASSERT_NE(Listener, nullptr);
    }

    // Swaps the two bytes of the listener's port on a little-endian machine, giving the number
    // that MakeRequest writes in decimal into the URL. It asks the listener, so it must be called
    // before the listener is stopped.
    ULONG ListenerPort() const { return htons(WskTestListener_Port(Listener)); }

    // A request record for Method and Command on http://Host:Port/.
    void MakeRequest(const std::string& Host, ULONG Port, PCSTR Method, PCSTR Command)
    {
        // Drops the records of the previous call, so that a test can build a new request in each
        // round of a loop.
        PlvHttpRequest_Release(Request);
        HttpConnectParams_Release(Params);
        HttpClientConfig_Release(Config);
        Config = HttpClientConfig_New();
        ASSERT_NE(Config, nullptr);
        std::string Url = "http://" + Host + ":" + std::to_string(Port) + "/";
        ANSI_STRING Text;
        RtlInitAnsiString(&Text, Url.c_str());
        ASSERT_EQ(URLString_Assign(&Config->Server, &Text), 1u);
        // OpenSetsOptionsTimeoutsAndRetryHost finds these two values again in the connection, as
        // seconds.
        Config->ReadTimeout = 120;
        Config->WriteTimeout = 240;
        Params = HttpConnectParams_New();
        ASSERT_NE(Params, nullptr);
        Params->HttpVersion = 0x10001;
        Request = PlvHttpRequest_New(Config, Params);
        ASSERT_NE(Request, nullptr);
        HttpRequestHeaderSet* Set = nullptr;
        ASSERT_EQ(PlvHttpRequest_GetHeaders(Request, &Set), S_OK);
        ASSERT_TRUE(AString_Assign(&Set->Method, Method, -1));
        ASSERT_TRUE(AString_Assign(&Set->Command, Command, -1));
        // Headers is a borrowed pointer: the reference taken by PlvHttpRequest_GetHeaders is given
        // back on the next line, so it must not be used after Request is released or replaced.
        Headers = Set;
        RequestHeaders_Release(Set);
    }

    // Create, Open, Send and Receive until the reply is complete.
    bool Exchange(PlvHttpResponse* Response)
    {
        // The steps depend on each other in this order, and the first that fails ends the
        // exchange. Init with FALSE clears the record, so a test has to set fields such as
        // KeepAlive after this method, not before.
        if (!HttpClientSocket_Init(&Connection, FALSE) || !HttpSocket_Create(&Connection) ||
            !HttpClientSocket_Open(&Connection, Request) || !HttpClientSocket_Send(&Connection, Request))
            return false;
        auto Until = Clock::now() + std::chrono::seconds(10);
        while (!PlvHttpResponse_IsComplete(Response)) {
            // A failed receive is tried again until ten seconds are over; the clock is looked at
            // only after a failure, so a reply that keeps arriving is not cut off.
            if (!HttpClientSocket_Receive(&Connection, Response) && Clock::now() > Until)
                return false;
        }
        return true;
    }

    // Takes the next connection from the listener and notes its descriptor for TearDown. It uses
    // EXPECT because a function that returns a value cannot use ASSERT; on failure the caller gets
    // a peer with a negative descriptor.
    RawPeer Accept()
    {
        RawPeer Peer;
        Peer.Fd = WskTestListener_Accept(Listener, 5000);
        EXPECT_GE(Peer.Fd, 0);
        if (Peer.Fd >= 0)
            Peers.push_back(Peer.Fd);
        return Peer;
    }

    // A plain connection to the listener, and the peer's end.
    RawPeer ConnectRaw()
    {
        // Goes around HttpClientSocket_Open, so no request is needed and nothing has been sent
        // when the peer is returned.
        EXPECT_TRUE(HttpClientSocket_Init(&Connection, FALSE));
        EXPECT_EQ(HttpSocket_Create(&Connection), 1u);
        EXPECT_NE(HttpSocket_Connect(&Connection, "127.0.0.1", ListenerPort()), 0u);
        return Accept();
    }

    // KernelPath and HostFile name the same file, once as the driver opens it and once as the
    // test's own streams do.
    std::string KernelPath(const std::string& Name) { return "\\DosDevices\\C:\\up\\" + Name; }
    std::string HostFile(const std::string& Name) { return Root() + "/C/up/" + Name; }

    // Widens character by character, which is right for ASCII names only.
    static std::u16string Wide(const std::string& Text) { return std::u16string(Text.begin(), Text.end()); }

    // The stream is closed on return, so the file is complete before a sender opens it.
    void WriteFile(const std::string& Name, const std::string& Data)
    {
        std::ofstream Out(HostFile(Name), std::ios::binary);
        Out << Data;
    }

    // Neighbouring letters differ by 5 places (31 mod 26), and i / 4096 shifts the sequence by one
    // more in each 4 KiB. Data taken from a wrong offset therefore shows: with Seed 1 byte 0 is
    // 'b' while byte 65536 is 't'.
    static std::string Pattern(size_t Length, int Seed)
    {
        std::string Data(Length, '\0');
        for (size_t i = 0; i < Length; i++)
            Data[i] = (char)('a' + (i * 31 + Seed + i / 4096) % 26);
        return Data;
    }

    // The upload record of a request; the test owns it and its texts.
    void InitUpload(HttpUploadBody* Upload, HANDLE File, LONGLONG FileSize, const std::string& Closing)
    {
        // File and Job are borrowed, and Closing must be freed by the test unless the request owns
        // the record.
        RtlZeroMemory(Upload, sizeof *Upload);
        Upload->File = File;
        Upload->FileSize = FileSize;
        ASSERT_TRUE(AString_Assign(&Upload->Closing, Closing.c_str(), (LONG)Closing.size()));
        Upload->ClosingLength = (LONG)Closing.size();
        // Counts the file and the closing part only: 200000 bytes with a closing part of 13 give
        // 200013. An upload with metadata has to set TotalLength again.
        Upload->TotalLength = (ULONGLONG)FileSize + Closing.size();
    }

    static void InitJob(UPLOADTHREADPARAMS* Job, ULONG Flags, LONGLONG EndOfFile)
    {
        RtlZeroMemory(Job, sizeof *Job);
        Job->Flags = Flags;
        UploadJob_SetStatus(Job, UPLOAD_JOB_SENDING_HEADERS);
        Job->EndOfFile = EndOfFile;
        // Needed after the zeroing, since 0 would look like a socket.
        UploadJob_SetSocket(Job, INVALID_SOCKET);
        // Kill stays signalled once set, so each later wait sees it too. BlockReady and Done are
        // reset by the wait they satisfy, which makes one signal stand for one block.
        KeInitializeEvent(&Job->Kill, NotificationEvent, FALSE);
        KeInitializeEvent(&Job->BlockReady, SynchronizationEvent, FALSE);
        KeInitializeEvent(&Job->Done, SynchronizationEvent, FALSE);
    }

    // Waits at most five seconds; a negative time is relative to now. Success uses up the signal,
    // a time-out gives FALSE.
    static BOOLEAN WaitDone(UPLOADTHREADPARAMS* Job)
    {
        LARGE_INTEGER Timeout;
        Timeout.QuadPart = -5 * PLV_TICKS_PER_SECOND;
        return KeWaitForSingleObject(&Job->Done, Executive, KernelMode, FALSE, &Timeout) == STATUS_SUCCESS;
    }

    HttpClientSocket Connection;
    HttpClientConfig* Config = nullptr;
    HttpConnectParams* Params = nullptr;
    PlvHttpRequest* Request = nullptr;
    HttpRequestHeaderSet* Headers = nullptr;
    PlvEmulatedServer Server;
    WskTestListener* Listener = nullptr;
    // Descriptors still open at the peer's end; a test that closes one itself must take it out, or
    // TearDown closes it a second time.
    std::vector<LONG> Peers;
    ULONG OpenAtStart = 0;
};

// The second argument of HttpClientSocket_Init decides whether the fields survive. In both cases
// the socket becomes invalid and a receive buffer is there afterwards.
TEST_F(HttpConnTest, InitKeepsOrClearsTheRecord)
{
    // Any value but INVALID_SOCKET would do, to show that Init replaces the socket even when it
    // keeps the rest.
    Connection.Socket = 0;
    Connection.KeepAlive = 1;
    Connection.LastError = 10054;
    ASSERT_TRUE(HttpClientSocket_Init(&Connection, TRUE));
    EXPECT_EQ(Connection.Socket, INVALID_SOCKET);
    EXPECT_EQ(Connection.KeepAlive, 1u);
    EXPECT_EQ(Connection.LastError, 10054u);
    EXPECT_NE(Connection.RecvBuffer, nullptr);
    // Free gives back the buffer and clears its pointer, so the record can be initialised again.
    HttpClientSocket_Free(&Connection);
    EXPECT_EQ(Connection.RecvBuffer, nullptr);

    ASSERT_TRUE(HttpClientSocket_Init(&Connection, FALSE));
    EXPECT_EQ(Connection.Socket, INVALID_SOCKET);
    EXPECT_EQ(Connection.KeepAlive, 0u);
    EXPECT_EQ(Connection.LastError, 0u);
    EXPECT_EQ(HttpClientSocket_GetHandle(&Connection), INVALID_SOCKET);
}

TEST_F(HttpConnTest, OpenSetsOptionsTimeoutsAndRetryHost)
{
    Listen();
    ANSI_STRING Name, Address;
    RtlInitAnsiString(&Name, "docserver");
    RtlInitAnsiString(&Address, "127.0.0.1");
    // The name resolves to the loopback address through the hosts table, so the listener can be
    // reached under two names.
    ASSERT_EQ(PSOCK_UpdateHostsTable(&Name, &Address), STATUS_SUCCESS);
    // The list spells the host in capitals: the comparison must ignore case, and it goes by the
    // name in the URL, so the row with the address gets no SockRetry.
    PlvSocketConnectRetryHosts = ValueList_New(',', "otherhost,DOCSERVER");
    ASSERT_NE(PlvSocketConnectRetryHosts, nullptr);
    PlvDevice->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_KEEP_ALIVE)] = TRUE;

    struct {
        std::string Host;
        UCHAR SockRetry;
    } Cases[] = {{"docserver", 1}, {"127.0.0.1", 0}};
    for (const auto& c : Cases) {
        MakeRequest(c.Host, ListenerPort(), "GET", "doc.txt");
        Params->AuthParams = HttpAuthParams_New();
        ASSERT_NE(Params->AuthParams, nullptr);
        ASSERT_TRUE(HttpClientSocket_Init(&Connection, FALSE));
        ASSERT_EQ(HttpSocket_Create(&Connection), 1u);
        ASSERT_TRUE(HttpClientSocket_Open(&Connection, Request)) << Connection.LastError;
        // Takes the peer's end off the listener, so that TearDown closes it.
        Accept();
        EXPECT_EQ(Connection.SockRetry, c.SockRetry) << c.Host;
        EXPECT_EQ(Connection.KeepAliveOption, 1u);
        EXPECT_EQ(Connection.NoDelayOption, 0u);
        EXPECT_NE(Connection.RecvBuffer, nullptr);
        EXPECT_EQ(Connection.ReadTimeout.Seconds, 120u);
        EXPECT_EQ(Connection.WriteTimeout.Seconds, 240u);
        EXPECT_EQ(Connection.Tls, nullptr);
        // Open ties the authentication record to this connection by storing the socket's value as
        // its id.
        EXPECT_EQ(Params->AuthParams->ConnectionId, (ULONGLONG)Connection.Socket);
        HttpSocket_Close(&Connection);
        HttpClientSocket_Free(&Connection);
    }
    ANSI_STRING Empty;
    RtlInitAnsiString(&Empty, "");
    PSOCK_UpdateHostsTable(&Name, &Empty);

    // Nobody listens on a stopped listener's port.
    ULONG Port = ListenerPort();
    WskTestListener_Stop(Listener);
    // Keeps TearDown from stopping the listener a second time.
    Listener = nullptr;
    MakeRequest("127.0.0.1", Port, "GET", "doc.txt");
    ASSERT_TRUE(HttpClientSocket_Init(&Connection, FALSE));
    ASSERT_EQ(HttpSocket_Create(&Connection), 1u);
    // A refused connect leaves the error in LastError and no socket in the record.
    EXPECT_FALSE(HttpClientSocket_Open(&Connection, Request));
    EXPECT_EQ(Connection.LastError, (ULONG)WSAECONNREFUSED);
    EXPECT_EQ(Connection.Socket, INVALID_SOCKET);
}

// After a complete reply: a 2xx on a connection that may stay open keeps
// the socket for the saved connections; "Connection: close", another status
// or a connection not marked for reuse closes it.
TEST_F(HttpConnTest, CompleteReplyKeepsOrClosesTheConnection)
{
    StartServer();
    if (IsSkipped())
        return;
    {
        // The inner block closes the stream, so the server finds the whole file when the first
        // request comes.
        std::ofstream Out(Server.Folder() + "/doc.txt", std::ios::binary);
        Out << "hello world";
    }
    struct {
        PCSTR Fault;
        UCHAR KeepAlive;
        LONG Status;
        bool Kept;
    } Cases[] = {
        {"", 1, 200, true},
        {"close=1", 1, 200, false},
        {"", 0, 200, false},
        {"status=500", 1, 500, false},
    };
    for (const auto& c : Cases) {
        MakeRequest("127.0.0.1", (ULONG)Server.Port(), "GET", "doc.txt");
        // The server gets the wanted misbehaviour in a request header; an empty text asks for a
        // normal reply and sends no header.
        if (c.Fault[0] != 0) {
            ASSERT_EQ(HeaderSet_AddText(Headers, "X-Plv-Fault", c.Fault), S_OK);
        }
        PlvHttpResponse* Response = PlvHttpResponse_New();
        ASSERT_NE(Response, nullptr);
        ASSERT_TRUE(Exchange(Response)) << c.Fault << " " << Connection.LastError;
        ASSERT_NE(Response->Headers, nullptr);
        EXPECT_EQ(Response->Headers->StatusCode, c.Status) << c.Fault;
        // Set after the exchange because Exchange clears the record at its start.
        Connection.KeepAlive = c.KeepAlive;
        // Remembered here since the record's own field is invalid once the connection has been
        // closed.
        SOCKET Socket = Connection.Socket;
        EXPECT_EQ(HttpClientSocket_HandleAuthReply(&Connection, Response), 1u);
        EXPECT_EQ(Connection.Socket != INVALID_SOCKET, c.Kept) << c.Fault << " " << (int)c.KeepAlive;
        if (c.Kept) {
            // A kept socket carries the time from which it has been idle, and no TLS session
            // because the connection is plain HTTP.
            EXPECT_NE(PSOCK_Record(Socket)->KeptSince, 0);
            EXPECT_EQ(PSOCK_Record(Socket)->KeptTlsSession, nullptr);
            // Taking the socket out of the record first leaves a single owner for the handle;
            // TearDown would otherwise close it again.
            Connection.Socket = INVALID_SOCKET;
            HttpSocket_CloseHandle(Socket, FALSE);
        }
        PlvHttpResponse_Release(Response);
        HttpClientSocket_Free(&Connection);
    }
}

// A reply other than 401 and 407 ends an NTLM handshake that a proxy was
// part of, unless the web server's own challenge is still running.
TEST_F(HttpConnTest, CompleteReplyEndsAProxyNtlmHandshake)
{
    StartServer();
    if (IsSkipped())
        return;
    {
        std::ofstream Out(Server.Folder() + "/doc.txt", std::ios::binary);
        Out << "hello world";
    }
    // In the first two rows the NTLM and proxy bits go while HTTP_AUTH_REALM_KNOWN stays. The
    // other three rows come out unchanged: the web server's own challenge is running, no proxy was
    // part of it, or the method is not NTLM.
    struct {
        ULONG Before;
        ULONG After;
    } Cases[] = {
        {HTTP_AUTH_NTLM | HTTP_AUTH_FROM_PROXY, 0},
        {HTTP_AUTH_NTLM | HTTP_AUTH_PROXY_DONE | HTTP_AUTH_REALM_KNOWN, HTTP_AUTH_REALM_KNOWN},
        {HTTP_AUTH_NTLM | HTTP_AUTH_PROXY_DONE | HTTP_AUTH_FROM_SERVER,
         HTTP_AUTH_NTLM | HTTP_AUTH_PROXY_DONE | HTTP_AUTH_FROM_SERVER},
        {HTTP_AUTH_NTLM, HTTP_AUTH_NTLM},
        {HTTP_AUTH_BASIC | HTTP_AUTH_FROM_PROXY, HTTP_AUTH_BASIC | HTTP_AUTH_FROM_PROXY},
    };
    for (const auto& c : Cases) {
        MakeRequest("127.0.0.1", (ULONG)Server.Port(), "GET", "doc.txt");
        PlvHttpResponse* Response = PlvHttpResponse_New();
        ASSERT_TRUE(Exchange(Response));
        // The request carries no credentials; the record is attached only after the exchange, to
        // bring in the handshake state that the reply is judged against.
        Connection.AuthParams = HttpAuthParams_New();
        ASSERT_NE(Connection.AuthParams, nullptr);
        Connection.AuthParams->AuthMethod = c.Before;
        EXPECT_EQ(HttpClientSocket_HandleAuthReply(&Connection, Response), 1u);
        EXPECT_EQ(Connection.AuthParams->AuthMethod, c.After) << std::hex << c.Before;
        PlvHttpResponse_Release(Response);
        HttpClientSocket_Free(&Connection);
    }
}

// A receive that fills the whole buffer goes on only while the reply is
// incomplete: a reply that ends exactly at the buffer's end would otherwise
// wait for bytes that never come.
TEST_F(HttpConnTest, ReceiveReadsFullBuffersUntilTheReplyIsComplete)
{
    Listen();
    // The receive buffer holds 65536 bytes. 150000 bytes take two full receives and a third of
    // 18928, while 65536 bytes must stop after one although the buffer came back full.
    struct {
        size_t Total;
        USHORT Receives;
        ULONG LastRecv;
    } Cases[] = {{65536, 1, 65536}, {150000, 3, 150000 - 131072}, {100, 1, 100}};
    for (const auto& c : Cases) {
        RawPeer Peer = ConnectRaw();
        std::string Head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: ";
        // The head contains the length of the body, which depends on the head's own size. For a
        // total of 100 the head so far is 73 bytes: 100 - 73 - 4 leaves 23, less two digits is 21,
        // and 73 + 2 + 4 + 21 is 100 again.
        size_t BodyLength = c.Total - Head.size() - 4;
        BodyLength -= std::to_string(BodyLength).size();
        Head += std::to_string(BodyLength) + "\r\n\r\n";
        // Catches a total for which taking off the digits changes their number, as the head would
        // then be shorter than reckoned.
        ASSERT_EQ(Head.size() + BodyLength, c.Total);
        ASSERT_TRUE(Peer.Send(Head + Pattern(BodyLength, 3)));
        // The whole reply, or as much of it as the transport moves before the
        // first read (more than fits the receive buffer waits at the peer).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        PlvHttpResponse* Response = PlvHttpResponse_New();
        auto Start = Clock::now();
        // One call has to take in the whole reply; RecvCount tells how many reads it made for
        // that.
        EXPECT_TRUE(HttpClientSocket_Receive(&Connection, Response));
        EXPECT_LT(Clock::now() - Start, std::chrono::seconds(2)) << c.Total;
        EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 1u) << c.Total;
        EXPECT_EQ(Connection.RecvCount, c.Receives) << c.Total;
        EXPECT_EQ(Connection.LastRecv, c.LastRecv) << c.Total;
        ULONGLONG Length = 0;
        ASSERT_NE(Response->Body, nullptr);
        EXPECT_EQ(RequestBody_GetLength(Response->Body, &Length), S_OK);
        EXPECT_EQ(Length, BodyLength);
        PlvHttpResponse_Release(Response);
        HttpSocket_Close(&Connection);
        HttpClientSocket_Free(&Connection);
    }
}

// A peer that ends a body without a length by closing: the receive reports
// the close at once (LastRecv 0, or the socket layer's refusal once the
// disconnect was indicated), so the exchange need not wait for its time-out.
TEST_F(HttpConnTest, ReceiveReportsAClosingPeerAndFailures)
{
    Listen();
    RawPeer Peer = ConnectRaw();
    ASSERT_TRUE(Peer.Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nbody without a length"));
    PlvHttpResponse* Response = PlvHttpResponse_New();
    // The first call delivers the head and the body so far. Without a Content-Length the reply
    // cannot count as complete yet.
    EXPECT_TRUE(HttpClientSocket_Receive(&Connection, Response));
    WskTestPeer_Close(Peer.Fd, FALSE);
    // This peer is closed already, so TearDown must not see it.
    std::erase(Peers, Peer.Fd);
    auto Start = Clock::now();
    EXPECT_FALSE(HttpClientSocket_Receive(&Connection, Response));
    EXPECT_LT(Clock::now() - Start, std::chrono::seconds(2));
    // Which of the two results comes depends on whether the disconnect was indicated before the
    // receive was issued; in the second the socket layer must also know that it is no longer
    // connected.
    bool Closed = Connection.LastRecv == 0 ||
                  (Connection.LastRecv == 0xFFFFFFFF && Connection.LastError == (ULONG)WSAENETUNREACH &&
                   !PSOCK_Connected(PSOCK_Record(Connection.Socket)));
    EXPECT_TRUE(Closed) << Connection.LastRecv << " " << Connection.LastError;
    EXPECT_EQ(PlvHttpResponse_IsComplete(Response), 0u);
    PlvHttpResponse_Release(Response);
    HttpSocket_Close(&Connection);
    HttpClientSocket_Free(&Connection);

    // A receive error is no close.
    Peer = ConnectRaw();
    Response = PlvHttpResponse_New();
    // Makes the transport's next receive fail. The status must arrive as the matching Winsock
    // error, with LastRecv at 0xFFFFFFFF instead of the 0 that means a close.
    WskTest_FailNext(WskTestReceive, STATUS_CONNECTION_RESET);
    EXPECT_FALSE(HttpClientSocket_Receive(&Connection, Response));
    EXPECT_EQ(Connection.LastRecv, 0xFFFFFFFFu);
    EXPECT_EQ(Connection.LastError, (ULONG)WSAECONNRESET);
    PlvHttpResponse_Release(Response);
    HttpSocket_Close(&Connection);
    HttpClientSocket_Free(&Connection);

    // A reply the response refuses (a body too large for its cache entry)
    // stops the receive for lack of room.
    Peer = ConnectRaw();
    const std::string Large = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + Pattern(10000, 4);
    ASSERT_TRUE(Peer.Send(Large));
    // Waits until head and body have arrived, so the refusal does not depend on how the transport
    // splits them.
    ASSERT_TRUE(WskTest_WaitForData(PSOCK_Record(Connection.Socket)->WskSocket, (ULONG)Large.size(), 10000));
    Response = PlvHttpResponse_New();
    // Ten bytes of room against a body of 10000; it must be set before the first receive.
    Response->CacheCapacity = 10;
    EXPECT_FALSE(HttpClientSocket_Receive(&Connection, Response));
    // 10055 is WSAENOBUFS.
    EXPECT_EQ(Connection.LastError, 10055u);
    PlvHttpResponse_Release(Response);
}

// The whole exchange ends the body at the server's close instead of at the
// 30-second receive time-out.
TEST_F(HttpConnTest, ExchangeEndsABodyWithoutLengthAtTheClose)
{
    StartServer();
    if (IsSkipped())
        return;
    {
        std::ofstream Out(Server.Folder() + "/doc.txt", std::ios::binary);
        Out << "hello world";
    }
    MakeRequest("127.0.0.1", (ULONG)Server.Port(), "GET", "doc.txt");
    ASSERT_EQ(HeaderSet_AddText(Headers, "X-Plv-Fault", "length=none"), S_OK);
    // HttpClient_Exchange gets its settings from this record, and the fixture's Connection stays
    // unused.
    HttpExchange Exchange = {};
    Exchange.Config = Config;
    Exchange.ConnectParams = Params;
    Exchange.Request = Request;
    Exchange.Response = PlvHttpResponse_New();
    auto Start = Clock::now();
    EXPECT_EQ(HttpClient_Exchange(&Exchange), STATUS_SUCCESS);
    // Ten seconds leave room for a slow machine and are still well below the 30 seconds that a
    // wait for the time-out would take.
    EXPECT_LT(Clock::now() - Start, std::chrono::seconds(10));
    ASSERT_NE(Exchange.Response->Body, nullptr);
    // Text points into the body, so it is copied into a string before the response is released.
    ANSI_STRING Text = RequestBody_GetText(Exchange.Response->Body);
    EXPECT_EQ(std::string(Text.Buffer, Text.Length), "hello world");
    PlvHttpResponse_Release(Exchange.Response);
}

// The file part goes out exactly as long as announced: a file that grew
// since is cut at its nominal size, one that shrank fails before the closing
// part.
TEST_F(HttpConnTest, SendFileSendsTheNominalSizeAndTheClosingPart)
{
    Listen();
    const std::string Data = Pattern(200000, 1);
    WriteFile("data.bin", Data);
    const std::string Closing = "\r\n--B0UND--\r\n";
    // 200000 bytes need four blocks, the last of 3392 bytes; 65536 is one full block with no empty
    // one after it. An announced size of 300000 stands for a file that shrank: its 200000 bytes go
    // out, then the call fails without the closing part.
    struct {
        LONGLONG FileSize;
        bool Result;
        std::string Expected;
    } Cases[] = {
        {200000, true, Data + Closing},
        {65536, true, Data.substr(0, 65536) + Closing},
        {100001, true, Data.substr(0, 100001) + Closing},
        {0, true, Closing},
        {300000, false, Data},
    };
    for (const auto& c : Cases) {
        RawPeer Peer = ConnectRaw();
        HANDLE File = Filesys_Open(Wide(KernelPath("data.bin")).c_str(), FSOPEN_READ);
        ASSERT_NE(File, nullptr);
        HttpUploadBody Upload;
        InitUpload(&Upload, File, c.FileSize, Closing);
        // A bare record on the stack that no release function sees, so the test itself closes the
        // file and frees the closing text.
        PlvHttpRequest Record = {};
        Record.UploadBody = &Upload;
        std::string Got;
        // The peer reads while the sender runs, so the upload does not have to fit into the
        // transport's buffers.
        std::thread Reader([&] { Got = Peer.ReadExpected(c.Expected.size(), 300); });
        EXPECT_EQ(HttpClientSocket_SendFile(&Connection, &Record) != 0, c.Result) << c.FileSize;
        // Got belongs to the reader until the join and may be looked at only after it.
        Reader.join();
        EXPECT_TRUE(Got == c.Expected) << c.FileSize << ": " << Got.size() << " bytes";
        // FileSent counts file bytes alone, TotalSent the closing part too: 200000 and 200013 in
        // the first row.
        EXPECT_EQ(Upload.FileSent, std::min<LONGLONG>(c.FileSize, (LONGLONG)Data.size()));
        EXPECT_EQ(Upload.TotalSent, (ULONGLONG)(c.Result ? c.Expected.size() : Data.size()));
        Filesys_Close(File);
        AString_Free(&Upload.Closing);
        HttpSocket_Close(&Connection);
        HttpClientSocket_Free(&Connection);
    }
    EXPECT_NE(ReadLog().find("SENDING FILE BLOCK 4 @ 00030000"), std::string::npos);
    EXPECT_NE(ReadLog().find("SENT FILE: 100001 actual (100001 nominal)"), std::string::npos);
    EXPECT_NE(ReadLog().find("HttpClientSocket_SendFile failed to complete"), std::string::npos);

    PlvHttpRequest Record = {};
    HttpUploadBody Upload;
    // Without a file handle the sender must return failure instead of sending the closing part
    // alone.
    InitUpload(&Upload, nullptr, 10, Closing);
    Record.UploadBody = &Upload;
    EXPECT_FALSE(HttpClientSocket_SendFile(&Connection, &Record));
    AString_Free(&Upload.Closing);
}

// Sends the transport completes only in part, in a file block and in the
// closing part: the socket primitive goes on from the first byte not sent,
// so every 64 KB block is read from the file once, at its own offset, and
// the body on the wire is exact.
TEST_F(HttpConnTest, SendFileCompletesBlocksSentInParts)
{
    Listen();
    const std::string Data = Pattern(200000, 4);
    WriteFile("parts.bin", Data);
    const std::string Closing = "\r\n--B0UND--\r\n";
    // Rewinds lists the bytes left after each shortened send. A block of 65536 cut at 40000 leaves
    // 25536; cut at 1000 three times it leaves 64536, 63536 and 62536. In the third row each of
    // two blocks leaves one byte, and in the last the closing part of 13 bytes cut at 5 leaves 8.
    struct {
        LONGLONG FileSize;
        ULONG Cuts;
        ULONG MaxBytes;
        std::vector<ULONG> Rewinds;
    } Cases[] = {
        {200000, 1, 40000, {25536}},
        {200000, 3, 1000, {64536, 63536, 62536}},
        {131072, 3, 65535, {1, 1}},
        {0, 1, 5, {8}},
    };
    auto Occurrences = [](const std::string& Text, const std::string& Part) {
        size_t N = 0;
        for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
            N++;
        return N;
    };
    for (const auto& c : Cases) {
        // The counts below are for one round, so the lines of the previous one must be gone.
        std::filesystem::remove(LogPath());
        const std::string Expected = Data.substr(0, (size_t)c.FileSize) + Closing;
        RawPeer Peer = ConnectRaw();
        HANDLE File = Filesys_Open(Wide(KernelPath("parts.bin")).c_str(), FSOPEN_READ);
        ASSERT_NE(File, nullptr);
        HttpUploadBody Upload;
        InitUpload(&Upload, File, c.FileSize, Closing);
        PlvHttpRequest Record = {};
        Record.UploadBody = &Upload;
        std::string Got;
        std::thread Reader([&] { Got = Peer.ReadExpected(Expected.size(), 300); });
        // Armed after the connection is made, so that only the upload's own sends are shortened.
        WskTest_ShortenSends(c.Cuts, c.MaxBytes);
        EXPECT_TRUE(HttpClientSocket_SendFile(&Connection, &Record)) << c.FileSize;
        Reader.join();
        WskTest_ShortenSends(0, 0);
        EXPECT_TRUE(Got == Expected) << c.FileSize << ": " << Got.size() << " bytes";
        EXPECT_EQ(Upload.FileSent, c.FileSize);
        EXPECT_EQ(Upload.TotalSent, (ULONGLONG)Expected.size());

        std::string Log = ReadLog();
        EXPECT_EQ(Occurrences(Log, "HttpSocket_Send rewinding"), c.Rewinds.size()) << c.FileSize;
        // The search goes on behind the last hit, which checks the order and makes the two equal
        // values of the third row need two lines.
        size_t At = 0;
        for (ULONG Rewind : c.Rewinds) {
            At = Log.find("HttpSocket_Send rewinding " + std::to_string(Rewind), At);
            ASSERT_NE(At, std::string::npos) << c.FileSize << " " << Rewind;
            At++;
        }
        // No block came back short, so none is read again.
        EXPECT_EQ(Occurrences(Log, "REWINDING"), 0u) << c.FileSize;
        // Rounds up to whole blocks: 200000 gives 4, 131072 gives 2 and 0 gives 0.
        ULONG Blocks = (ULONG)((c.FileSize + 65535) / 65536);
        EXPECT_EQ(Occurrences(Log, "SENDING FILE BLOCK"), Blocks) << c.FileSize;
        for (ULONG Block = 1; Block <= Blocks; Block++) {
            char Line[64];
            // Block numbers start at 1 and offsets are in hexadecimal, so block 4 is logged at
            // 00030000.
            snprintf(Line, sizeof Line, "SENDING FILE BLOCK %u @ %08X", Block, (Block - 1) * 65536);
            EXPECT_NE(Log.find(Line), std::string::npos) << Line;
        }
        char Sent[64];
        snprintf(Sent, sizeof Sent, "SENT FILE: %lld actual (%lld nominal)", (long long)c.FileSize,
                 (long long)c.FileSize);
        EXPECT_NE(Log.find(Sent), std::string::npos) << Sent;
        Filesys_Close(File);
        AString_Free(&Upload.Closing);
        HttpSocket_Close(&Connection);
        HttpClientSocket_Free(&Connection);
    }
}

// The streaming sender against a writer thread that hands over blocks: the
// writer's close sends the closing part; a writer that stops delivering, or
// the job's Kill, aborts the body without it.
TEST_F(HttpConnTest, StreamingUploadFollowsTheWriter)
{
    Listen();
    // One second, relative: the rows in which the writer goes silent wait this long before the
    // sender gives up.
    PlvFileBlockTransferTimeout = -PLV_TICKS_PER_SECOND;
    const std::string Closing = "\r\n--B0UND--\r\n";
    // One block larger than 64 KB, one small and one of exactly 64 KB, together 140536 bytes.
    const std::vector<std::string> Blocks = {Pattern(70000, 1), Pattern(5000, 2), Pattern(65536, 3)};
    std::string All;
    for (const auto& B : Blocks)
        All += B;
    enum WriterEnd { Closes, NeverCloses, StopsEarly, Kills };
    // NeverCloses has delivered each byte and still fails: reaching the end of the file is not
    // enough, only the writer's close releases the closing part. The last two rows stop after the
    // first block, one by silence and one by the Kill event.
    struct {
        WriterEnd End;
        bool Result;
        NTSTATUS Status;
        LONG JobStatus;
        std::string Expected;
    } Cases[] = {
        {Closes, true, STATUS_SUCCESS, UPLOAD_JOB_COMPLETE, All + Closing},
        {NeverCloses, false, STATUS_REQUEST_ABORTED, UPLOAD_JOB_END_OF_FILE, All},
        {StopsEarly, false, STATUS_REQUEST_ABORTED, UPLOAD_JOB_WAITING, Blocks[0]},
        {Kills, false, STATUS_REQUEST_ABORTED, UPLOAD_JOB_WAITING, Blocks[0]},
    };
    for (const auto& c : Cases) {
        RawPeer Peer = ConnectRaw();
        UPLOADTHREADPARAMS Job;
        InitJob(&Job, 0, (LONGLONG)All.size());
        HttpUploadBody Upload;
        InitUpload(&Upload, nullptr, (LONGLONG)All.size(), Closing);
        Upload.Job = &Job;
        PlvHttpRequest Record = {};
        Record.UploadBody = &Upload;
        std::string Got;
        std::thread Reader([&] { Got = Peer.ReadExpected(c.Expected.size(), 300); });
        // Written by the writer thread and read by the test, hence atomic.
        std::atomic<SOCKET> SeenSocket{INVALID_SOCKET};
        std::thread Writer([&] {
            size_t Count = c.End == Closes || c.End == NeverCloses ? Blocks.size() : 1;
            for (size_t i = 0; i < Count; i++) {
                // Address and length must be in place before the status and the event announce
                // them. The sender works on the writer's memory directly, so the block has to stay
                // untouched until Done is signalled.
                Job.BlockAddress = (PVOID)Blocks[i].data();
                Job.BlockLength = (ULONG)Blocks[i].size();
                UploadJob_SetStatus(&Job, UPLOAD_JOB_BLOCK_READY);
                KeSetEvent(&Job.BlockReady, IO_NO_INCREMENT, FALSE);
                // Ends the writer when the sender does not answer, so that the join below cannot
                // hang.
                if (!WaitDone(&Job))
                    return;
                SeenSocket = UploadJob_Socket(&Job);
            }
            if (c.End == Closes) {
                // The same event as for a block; the status tells the sender that this one is the
                // close.
                UploadJob_SetStatus(&Job, UPLOAD_JOB_CLOSING);
                KeSetEvent(&Job.BlockReady, IO_NO_INCREMENT, FALSE);
            } else if (c.End == Kills) {
                KeSetEvent(&Job.Kill, IO_NO_INCREMENT, FALSE);
            }
        });
        // The sender runs on the test's own thread against the writer and the reader.
        EXPECT_EQ(HttpClientSocket_SeqSendFile(&Connection, &Record) != 0, c.Result) << (int)c.End;
        Writer.join();
        Reader.join();
        EXPECT_EQ(Job.NtStatus, c.Status) << (int)c.End;
        EXPECT_EQ(UploadJob_Status(&Job), c.JobStatus) << (int)c.End;
        EXPECT_TRUE(Got == c.Expected) << (int)c.End << ": " << Got.size() << " bytes";
        // While a block is being handled the job shows the connection's socket; it must be
        // withdrawn when the sender returns, whatever the result.
        EXPECT_EQ(SeenSocket.load(), Connection.Socket);
        EXPECT_EQ(UploadJob_Socket(&Job), INVALID_SOCKET);
        if (!c.Result) {
            // 10053 is WSAECONNABORTED. It is expected when the body was broken off before its
            // end, but not when only the close was missing.
            EXPECT_EQ(Connection.LastError, c.End == NeverCloses ? 0u : 10053u) << (int)c.End;
        }
        AString_Free(&Upload.Closing);
        HttpSocket_Close(&Connection);
        HttpClientSocket_Free(&Connection);
    }
    EXPECT_NE(ReadLog().find("SYNC SENDING FILE BLOCK 2 @ 00011170-000124F8"), std::string::npos);
}

// The block-file sender reads the numbered files the writer left, deletes
// them unless SequentialWriteOptions keeps them, and waits for blocks not
// yet written.
TEST_F(HttpConnTest, BlockFileUploadSendsTheNumberedFiles)
{
    Listen();
    PlvFileBlockTransferTimeout = -PLV_TICKS_PER_SECOND;
    const std::string Closing = "\r\n--B0UND--\r\n";
    // The first file is larger than 64 KB, so it takes two reads; the second is exactly one read.
    const std::vector<std::string> Blocks = {Pattern(70000, 1), Pattern(65536, 2), Pattern(300, 3)};
    std::string All;
    for (const auto& B : Blocks)
        All += B;
    // LastLater writes the third file once the sender waits for it. LastMissing counts three files
    // as written though the third does not exist, which is an internal error; LastNever counts two
    // and sends no more, which ends in the time-out.
    enum Writer { AllWritten, LastLater, LastMissing, LastNever };
    struct {
        Writer Kind;
        ULONG Options;
        bool Result;
        NTSTATUS Status;
        std::string Expected;
    } Cases[] = {
        {AllWritten, 0, true, STATUS_SUCCESS, All + Closing},
        {AllWritten, PLV_SEQWRITE_KEEP_BLOCK_FILES, true, STATUS_SUCCESS, All + Closing},
        {LastLater, 0, true, STATUS_SUCCESS, All + Closing},
        {LastMissing, 0, false, STATUS_INTERNAL_ERROR, Blocks[0] + Blocks[1]},
        {LastNever, 0, false, STATUS_REQUEST_ABORTED, Blocks[0] + Blocks[1]},
    };
    for (const auto& c : Cases) {
        PlvSequentialWriteOptions = c.Options;
        // Rounds that keep the files or fail leave some behind, and these would pass for blocks of
        // the next round.
        for (size_t i = 0; i < Blocks.size(); i++)
            std::filesystem::remove(HostFile("Doc-7_0_" + std::to_string(i + 1) + ".blk"));
        size_t Present = c.Kind == AllWritten ? 3 : 2;
        for (size_t i = 0; i < Present; i++)
            WriteFile("Doc-7_0_" + std::to_string(i + 1) + ".blk", Blocks[i]);
        RawPeer Peer = ConnectRaw();
        UPLOADTHREADPARAMS Job;
        InitJob(&Job, UPLOAD_JOB_BLOCK_FILES, (LONGLONG)All.size());
        std::u16string Prefix = Wide(KernelPath("Doc-7_0_"));
        ASSERT_TRUE(UString_Assign(&Job.BlockPathPrefix, (PCWSTR)Prefix.c_str(), -1));
        // The sender goes by this count, not by the files it finds, so the count alone makes
        // LastMissing and LastNever differ.
        Job.BlocksWritten = c.Kind == LastMissing ? 3 : (LONG)Present;
        HttpUploadBody Upload;
        InitUpload(&Upload, nullptr, (LONGLONG)All.size(), Closing);
        Upload.Job = &Job;
        PlvHttpRequest Record = {};
        Record.UploadBody = &Upload;
        std::string Got;
        std::thread Reader([&] { Got = Peer.ReadExpected(c.Expected.size(), 300); });
        std::thread Late([&] {
            if (c.Kind != LastLater)
                return;
            // Holds the file back until the sender is waiting on BlockReady, so this row really
            // goes through the wait.
            EXPECT_TRUE(NtTest_WaitForWaiters(&Job.BlockReady, 1, 10000));
            WriteFile("Doc-7_0_3.blk", Blocks[2]);
            // The file must be complete before the count says so, and the count raised before the
            // event wakes the sender to look at it.
            InterlockedIncrement(&Job.BlocksWritten);
            KeSetEvent(&Job.BlockReady, IO_NO_INCREMENT, FALSE);
        });
        EXPECT_EQ(HttpClientSocket_SeqSendBufferedFile(&Connection, &Record) != 0, c.Result) << (int)c.Kind;
        Late.join();
        Reader.join();
        EXPECT_EQ(Job.NtStatus, c.Status) << (int)c.Kind;
        EXPECT_EQ(UploadJob_Status(&Job), c.Result ? (LONG)UPLOAD_JOB_COMPLETE : (LONG)UPLOAD_JOB_WAITING)
            << (int)c.Kind;
        // A file that was never opened does not count as sent.
        EXPECT_EQ(Job.BlocksSent, c.Result ? 3 : 2) << (int)c.Kind;
        EXPECT_TRUE(Got == c.Expected) << (int)c.Kind << ": " << Got.size() << " bytes";
        // The first file is sent in each row, so whether it is still there depends on the option
        // alone.
        EXPECT_EQ(std::filesystem::exists(HostFile("Doc-7_0_1.blk")), c.Options == 0x20) << (int)c.Kind;
        // Done must be signalled at the end after a failure too, since a writer may be waiting for
        // it. Reading the state does not reset the event.
        EXPECT_EQ(KeReadStateEvent(&Job.Done), 1) << (int)c.Kind;
        AString_Free(&Job.BlockPathPrefix);
        AString_Free(&Upload.Closing);
        HttpSocket_Close(&Connection);
        HttpClientSocket_Free(&Connection);
    }
    EXPECT_NE(ReadLog().find("SYNC SENDING FILE BLOCK 1-2 @ 00010000-00011170"), std::string::npos);
}

// An upload whose credentials are NTLM: the first header block announces a
// length of 0 and carries the negotiate message; after the server's
// challenge the second carries the real length and the authenticate
// message, and only then come metadata, file and closing part.
// A body in memory rides in the header block's send when the two fit in
// one text; a larger one follows in a send of its own. Either way the peer
// gets the headers and then exactly the body.
TEST_F(HttpConnTest, SendPutsASmallBodyInTheHeadersSend)
{
    struct {
        size_t BodyLength;
        ULONG Sends;
    } Cases[] = {{1, 1}, {300, 1}, {70000, 2}};
    Listen();
    for (auto& C : Cases) {
        MakeRequest("127.0.0.1", ListenerPort(), "POST", "PROPFIND");
        const std::string Data = Pattern(C.BodyLength, 7);
        HttpBody* Body = nullptr;
        ASSERT_EQ(PlvHttpRequest_GetBody(Request, &Body), S_OK);
        ASSERT_EQ(RequestBody_Append(Body, Data.data(), (ULONG)Data.size()), S_OK);
        // Gives back the reference from PlvHttpRequest_GetBody; the request keeps the body for the
        // send.
        RequestBody_Release(Body);
        std::string Head, Content;
        // The peer has to accept and read on a thread of its own, since opening and sending run on
        // this one.
        std::thread Peer([&] {
            RawPeer Peer = Accept();
            Head = Peer.ReadHeaders();
            Content = Peer.ReadBytes(Data.size());
        });
        ASSERT_TRUE(HttpClientSocket_Init(&Connection, FALSE));
        ASSERT_EQ(HttpSocket_Create(&Connection), 1u);
        ASSERT_TRUE(HttpClientSocket_Open(&Connection, Request));
        // Taken after the connection is open, so the difference covers this one
        // HttpClientSocket_Send alone.
        ULONG Before = WskTest_SendRequests();
        EXPECT_TRUE(HttpClientSocket_Send(&Connection, Request)) << C.BodyLength;
        EXPECT_EQ(WskTest_SendRequests() - Before, C.Sends) << C.BodyLength;
        Peer.join();
        // The announced length is that of the body in either case, however many sends it took.
        EXPECT_EQ(HeaderValue(Head, "Content-Length"), std::to_string(Data.size()));
        EXPECT_TRUE(Content == Data) << C.BodyLength << ": " << Content.size() << " bytes";
        HttpSocket_Close(&Connection);
        HttpClientSocket_Free(&Connection);
    }
}

TEST_F(HttpConnTest, NtlmUploadSendsItsHeadersTwice)
{
    Listen();
    const std::string Data = Pattern(100000, 5);
    WriteFile("upload.bin", Data);
    const std::string Metadata = "--B0UND\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n";
    const std::string Closing = "\r\n--B0UND--\r\n";
    MakeRequest("127.0.0.1", ListenerPort(), "POST", "Upload");
    HttpBody* Body = nullptr;
    ASSERT_EQ(PlvHttpRequest_GetBody(Request, &Body), S_OK);
    ASSERT_EQ(RequestBody_Append(Body, Metadata.data(), (ULONG)Metadata.size()), S_OK);
    RequestBody_Release(Body);
    HttpAuthParams* Auth = HttpAuthParams_New();
    ASSERT_NE(Auth, nullptr);
    Auth->AuthMethod = HTTP_AUTH_NTLM;
    ASSERT_TRUE(AString_Assign(&Auth->User, "User", -1));
    ASSERT_TRUE(AString_Assign(&Auth->Password, "Password", -1));
    ASSERT_TRUE(AString_Assign(&Auth->Domain, "Domain", -1));
    ASSERT_TRUE(AString_Assign(&Auth->Workstation, "COMPUTER", -1));
    // The record now belongs to Params and goes with them in TearDown.
    Params->AuthParams = Auth;
    HANDLE File = Filesys_Open(Wide(KernelPath("upload.bin")).c_str(), FSOPEN_READ);
    ASSERT_NE(File, nullptr);
    // The request closes the file and frees the record.
    auto* Upload = (HttpUploadBody*)Pool_Alloc(sizeof(HttpUploadBody), PLV_TAG_MISC);
    ASSERT_NE(Upload, nullptr);
    Request->UploadBody = Upload;
    InitUpload(Upload, File, (LONGLONG)Data.size(), Closing);
    Upload->MetadataLength = (LONG)Metadata.size();
    // InitUpload left out the metadata. Here the sum is 56 + 100000 + 13 = 100069 bytes.
    Upload->TotalLength = Metadata.size() + Data.size() + Closing.size();
    const ULONGLONG Total = Upload->TotalLength;

    std::string First, Second, Content;
    std::thread Peer([&] {
        RawPeer Peer = Accept();
        First = Peer.ReadHeaders();
        // The empty body ends the refusal at once and leaves the connection open, which NTLM needs
        // because it authenticates the connection itself.
        std::string Challenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM " + Base64(NtlmChallenge()) +
                                "\r\nContent-Length: 0\r\n\r\n";
        if (First.empty() || !Peer.Send(Challenge))
            return;
        Second = Peer.ReadHeaders();
        // Reads the full body behind the second header block; file bytes sent after the first
        // would show up in place of these headers.
        Content = Peer.ReadBytes(Total);
        Peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    ASSERT_TRUE(HttpClientSocket_Init(&Connection, FALSE));
    ASSERT_EQ(HttpSocket_Create(&Connection), 1u);
    ASSERT_TRUE(HttpClientSocket_Open(&Connection, Request));
    // A single call covers both header blocks, the reading of the challenge between them and the
    // body.
    EXPECT_TRUE(HttpClientSocket_Send(&Connection, Request)) << Connection.LastError;
    PlvHttpResponse* Response = PlvHttpResponse_New();
    auto Until = Clock::now() + std::chrono::seconds(5);
    while (!PlvHttpResponse_IsComplete(Response) && Clock::now() < Until)
        HttpClientSocket_Receive(&Connection, Response);
    // First, Second and Content are filled by the peer's thread and may be read only from here on.
    Peer.join();

    EXPECT_EQ(HeaderValue(First, "Content-Length"), "0");
    // rfind with position 0 tests for a prefix: it finds the text at the start or not at all.
    EXPECT_EQ(HeaderValue(First, "Authorization").rfind("NTLM ", 0), 0u) << First;
    EXPECT_EQ(HeaderValue(Second, "Content-Length"), std::to_string(Total));
    std::string Answer = HeaderValue(Second, "Authorization");
    ASSERT_EQ(Answer.rfind("NTLM ", 0), 0u) << Second;
    EXPECT_GT(Answer.size(), HeaderValue(First, "Authorization").size());
    EXPECT_TRUE(Content == Metadata + Data + Closing) << Content.size() << " bytes";
    // The body is counted once, and the first header block with its length of 0 adds nothing.
    EXPECT_EQ(Upload->TotalSent, Total);
    // The flag that made the first block announce an empty body must be off again after the
    // upload.
    EXPECT_EQ(Request->Flags & HTTP_REQUEST_EMPTY_CONTENT, 0u);
    ASSERT_NE(Response->Headers, nullptr);
    EXPECT_EQ(Response->Headers->StatusCode, 200);
    EXPECT_EQ(HttpClientSocket_HandleAuthReply(&Connection, Response), 1u);
    PlvHttpResponse_Release(Response);
}

}

TEST_F(HttpConnTest, InitRefusesALowStack)
{
    // Makes sure that the thread normally has at least 4096 bytes left, so the refusal below comes
    // from the lowered limit.
    EXPECT_GT(Stack_GetLimits(), 4095u);
    PlvEventLogOptions |= EVENTLOG_SYSTEM_LOG;
    // Also the index of the entry that the refusal is to add.
    ULONG Before = NtTest_ErrorLogCount();
    volatile UCHAR Here = 0;
    // The address of a local stands for the current stack position; the limit set here leaves
    // about 3000 bytes below it.
    NtTest_SetStackLow((ULONG_PTR)&Here - 3000);
    BOOLEAN Result = HttpClientSocket_Init(&Connection, FALSE);
    // The real limit is restored before the checks, which need stack of their own.
    NtTest_SetStackLow(0);
    EXPECT_FALSE(Result);
    EXPECT_EQ(Connection.Socket, INVALID_SOCKET);
    // The next lines read the new entry, so the test must stop if there is none.
    ASSERT_EQ(NtTest_ErrorLogCount(), Before + 1);
    IO_ERROR_LOG_PACKET Head = {};
    NtTest_ErrorLogEntry(Before, &Head, sizeof Head);
    EXPECT_EQ(Head.ErrorCode, PLVMSG_LOW_STACK);
    EXPECT_EQ(Head.FinalStatus, STATUS_STACK_BUFFER_OVERRUN);
}
