// The proxy CONNECT tunnel in front of a TLS handshake: the plain request,
// the request with proxy authentication, the proxy's reply and the
// credentials it asks for.
#include "plvhttpclient.h"

#include "credcache.h"
#include "logname.h"
#include "pool.h"
#include "settings.h"
#include "textutil.h"
#include "trace.h"
#include "tracedump.h"

namespace {

// Builds a CONNECT request in the session's buffer, sends it over the still unencrypted connection
// and judges the proxy's reply, which is read into that same buffer by the blocking routes.
// HttpProxy_ConnectTunnelVariant picks one of three routes: a single plain exchange, a blocking
// loop that answers 407 replies, or an event-driven loop that does the same. All three detach the
// TLS session from the connection while tunnel bytes pass and attach it again before they return.
// Credentials come from the connection's authentication parameters, which are topped up from the
// user's credential cache.
constexpr ULONG ReceivePiece = TLS_BUFFER_BYTES - 2;
// KeQueryInterruptTime counts in units of 100 ns, so 60 times 10,000,000 is 600,000,000 units, one
// minute.
constexpr ULONGLONG ProxyWait100ns = 60ULL * 10000000;
// One plain request and two with credentials, because an NTLM handshake takes two authenticated
// requests on the same connection.
constexpr ULONG AuthAttempts = 3;
const char UserAgent[] = "LvOstra";
constexpr ULONG UserAgentMajor = 4;
constexpr ULONG UserAgentMinor = 2;

// Overwrites the session's buffer, so a reply still held there must have been used or copied
// first. Authorization is printed with %Z, which goes by the counted length, while the host is
// printed with %s and needs its terminating NUL.
BOOLEAN FormatConnect(TlsSession* Session, PCANSI_STRING Authorization, PULONG Length)
{
    const URLString* Target = Session->TunnelTarget;
    NTSTATUS Status;
    if (Authorization == NULL)
        Status = RtlStringCbPrintfA(Session->Buffer, TLS_BUFFER_BYTES,
                                    "CONNECT %s:%d HTTP/%d.%d\r\nUser-Agent: %s/%d.%d\r\n\r\n", Target->Host.Buffer,
                                    Target->Port, 1, 1, UserAgent, UserAgentMajor, UserAgentMinor);
    else
        Status = RtlStringCbPrintfA(Session->Buffer, TLS_BUFFER_BYTES,
                                    "CONNECT %s:%d HTTP/%d.%d\r\nUser-Agent: %s/%d.%d\r\n"
                                    "Proxy-Connection: keep-alive\r\nProxy-Authorization: %Z\r\n\r\n",
                                    Target->Host.Buffer, Target->Port, 1, 1, UserAgent, UserAgentMajor,
                                    UserAgentMinor, Authorization);
    // RtlStringCbPrintfA reports a truncated result as a failure, so a request that does not fit
    // the buffer is never sent in part.
    if (!NT_SUCCESS(Status))
        return FALSE;
    *Length = (ULONG)strlen(Session->Buffer);
    return TRUE;
}

BOOLEAN SendAll(HttpClientSocket* Connection, PCSTR Text, ULONG Length)
{
    // A short count is treated like an error: the rest is not sent in a second call, and the
    // caller gives up the tunnel.
    return HttpSocket_Send(Connection, Text, Length) == (LONG)Length;
}

enum ReceiveResult { ReceiveData, ReceiveClosed, ReceiveFailed, ReceiveTimeout };

// One receive that returns data; receives without data are repeated until
// the proxy has been silent for a minute. A proxy that closed the
// connection has nothing more to send.
ReceiveResult ReceiveSome(HttpClientSocket* Connection, PCHAR Buffer, ULONG Size, PULONG Received)
{
    // The minute starts anew with each call, so it limits the silence between two pieces of data
    // and not the time for a whole reply. It is compared only after a receive has returned.
    ULONGLONG Since = KeQueryInterruptTime();
    for (;;) {
        USHORT Reads = Connection->RecvCount;
        LONG Count = HttpSocket_Recv(Connection, Buffer, Size, 0);
        if (Count > 0) {
            *Received = (ULONG)Count;
            return ReceiveData;
        }
        if (Count < 0)
            return ReceiveFailed;
        // Both cases here have a count of zero. If RecvCount moved during the call, the receive
        // did complete and brought nothing, which is taken as the proxy's close; if it did not
        // move, the loop tries again until the minute is over.
        if (Reads != Connection->RecvCount)
            return ReceiveClosed;
        if (KeQueryInterruptTime() - Since > ProxyWait100ns)
            return ReceiveTimeout;
    }
}

// The reply's header block into the session's buffer (NUL-terminated);
// what follows the block stays in the buffer behind it.
ReceiveResult ReceiveHeader(HttpClientSocket* Connection, TlsSession* Session, PULONG Length, PULONG HeaderLength)
{
    ULONG Used = 0;
    // Clearing the first byte removes the request from view. HttpProxy_ConnectTunnel later looks
    // at this byte to tell whether any part of a reply arrived.
    Session->Buffer[0] = 0;
    while (Used < ReceivePiece) {
        ULONG Received = 0;
        ReceiveResult Result = ReceiveSome(Connection, Session->Buffer + Used, ReceivePiece - Used, &Received);
        if (Result != ReceiveData)
            return Result;
        Used += Received;
        // Used is at most ReceivePiece, which is two below the buffer size, so the terminator
        // still lies inside the buffer. strstr on the next line depends on it.
        Session->Buffer[Used] = 0;
        // The search starts at the front each time because the blank line may be split between
        // receives, for example with "\r\n" at the end of one piece and "\r\n" at the start of the
        // next.
        PCSTR End = strstr(Session->Buffer, "\r\n\r\n");
        if (End != NULL) {
            *Length = Used;
            *HeaderLength = (ULONG)(End - Session->Buffer) + 4;
            return ReceiveData;
        }
    }
    // A header block that does not fit the buffer is refused.
    return ReceiveFailed;
}

void LogReceiveFailure(ReceiveResult Result, PCSTR Failed, ULONG Level)
{
    PlvLog_Text(TRACE_TRANSPORT, Level, Result == ReceiveTimeout ? " PROXY RESPONSE TIMEOUT" : Failed);
}

BOOLEAN IsSuccessLine(PCSTR Text)
{
    // Only status 200 of HTTP/1.0 or HTTP/1.1 counts; a line such as "HTTP/1.1 407" gives FALSE.
    return strstr(Text, "HTTP/1.1 200") != NULL || strstr(Text, "HTTP/1.0 200") != NULL;
}

// A copy of the field text without its leading blanks and tabs.
PCSTR SkipBlanks(PCSTR Text, PCSTR End)
{
    // Nothing is copied: the result points into the same text and equals End when only blanks are
    // left, so callers can subtract it from End to get a length.
    while (Text < End && (*Text == ' ' || *Text == '\t'))
        Text++;
    return Text;
}

BOOLEAN NameIs(PCSTR Name, ULONG Length, PCSTR Wanted)
{
    // The lengths must agree first, because the comparison covers only Length characters. Without
    // that test the name "Proxy" would match "Proxy-Connection".
    return Length == strlen(Wanted) && Str_CompareN(Name, Wanted, Length, TRUE) == 0;
}

ULONG AuthMethodBit(PCANSI_STRING Method)
{
    if (AnsiStr_EqualStr(Method, "NTLM", TRUE))
        return HTTP_AUTH_NTLM;
    if (AnsiStr_EqualStr(Method, "Basic", TRUE))
        return HTTP_AUTH_BASIC;
    // Zero stands for a method that cannot be answered here; HttpProxy_GetCredentials then fails
    // and the retry loop ends.
    return 0;
}

void CopyWide(AString* Text, const WCHAR* Wide, ULONG Chars)
{
    ULONG Length = 0;
    // The field's size bounds the scan, so a field filled to its last character needs no NUL.
    while (Length < Chars && Wide[Length] != 0)
        Length++;
    // An empty field leaves Text as it was. Longer text is cut to 40 wide characters before the
    // conversion, so 52 characters become 40.
    if (Length != 0)
        AString_AssignWideUtf8(Text, Wide, (LONG)(Length > 40 ? 40 : Length));
}

// Receives the body Content-Length announces after the header block; the
// bytes of it that came with the header are in the buffer already.
BOOLEAN DrainBody(HttpClientSocket* Connection, TlsSession* Session, ULONG Have, ULONG ContentLength)
{
    ULONG Size = 1026;
    PCHAR Body = (PCHAR)Pool_Alloc(Size, PLV_TAG_MISC);
    if (Body == NULL)
        return FALSE;
    // The caller must have moved the body bytes to the front of the session's buffer. Bytes beyond
    // ContentLength do not belong to this body and are not counted.
    ULONG Used = Have < ContentLength ? Have : ContentLength;
    RtlCopyMemory(Body, Session->Buffer, Used);
    BOOLEAN Done = TRUE;
    while (Used < ContentLength) {
        // Growing while fewer than two bytes are free keeps Room at one or more. With 300 of 2000
        // bytes present, the first receive may take 1026 - 1 - 300 = 725; at 1025 used the block
        // grows to 2050, and the next receive is limited to the missing 975.
        if (Size - Used < 2) {
            PCHAR Larger = (PCHAR)Pool_Realloc(Body, Size, 1024, PLV_TAG_MISC);
            if (Larger == NULL) {
                // Body still points to the old block, which the common exit frees.
                Done = FALSE;
                break;
            }
            Body = Larger;
            Size += 1024;
        }
        ULONG Room = Size - 1 - Used;
        // Asking for no more than the announced rest keeps the loop from taking bytes that belong
        // to the next reply.
        if (Room > ContentLength - Used)
            Room = ContentLength - Used;
        ULONG Received = 0;
        if (ReceiveSome(Connection, Body + Used, Room, &Received) != ReceiveData) {
            Done = FALSE;
            break;
        }
        Used += Received;
    }
    if (Done)
        Log_TextDump(TRACE_TRANSPORT, 1, 1, "RECEIVED RESPONSE DATA", Body, Used);
    // The body is read only to clear it off the connection and to log it; no caller gets its
    // contents.
    Pool_Free(Body);
    return Done;
}

}

// Works in two passes, first the fields and then the status line. FALSE means that a string could
// not be stored; a malformed reply still returns TRUE, with Status 0 if no code was found.
// Challenge and Method are replaced only by a Proxy-Authenticate field, so without one they keep
// the values of an earlier reply.
BOOLEAN HttpProxy_ParseConnectReply(PCSTR Text, ULONG Length, PULONG Version, PLONG Status, PULONG KeepAlive,
                                    PULONG ContentLength, AString* Challenge, AString* Method)
{
    *Version = 0;
    *Status = 0;
    *KeepAlive = 0;
    *ContentLength = 0;
    PCSTR End = Text + Length;
    PCSTR LineEnd = Text;
    while (LineEnd < End && *LineEnd != '\n')
        LineEnd++;
    // The carriage return is left out when there is one, so lines ending in "\r\n" and in "\n"
    // alone are read alike.
    PCSTR StatusEnd = LineEnd > Text && LineEnd[-1] == '\r' ? LineEnd - 1 : LineEnd;

    // The fields: a line without a colon continues the previous value,
    // which only the challenge keeps.
    BOOLEAN InChallenge = FALSE;
    for (PCSTR Line = LineEnd < End ? LineEnd + 1 : End; Line < End;) {
        PCSTR Next = Line;
        while (Next < End && *Next != '\n')
            Next++;
        PCSTR Stop = Next > Line && Next[-1] == '\r' ? Next - 1 : Next;
        Line = SkipBlanks(Line, Stop);
        PCSTR Colon = Line;
        while (Colon < Stop && *Colon != ':')
            Colon++;
        if (Colon == Stop) {
            // The blank line that ends the header block also has no colon; the length test keeps
            // it from adding a space to the challenge.
            if (InChallenge && Stop > Line &&
                (!AString_Append(Challenge, " ", 1) || !AString_Append(Challenge, Line, (LONG)(Stop - Line))))
                return FALSE;
        } else {
            ULONG NameLength = (ULONG)(Colon - Line);
            PCSTR Value = SkipBlanks(Colon + 1, Stop);
            InChallenge = FALSE;
            if (NameIs(Line, NameLength, "Proxy-Authenticate")) {
                // The value is split at its first space: "Basic realm=x" gives the method "Basic"
                // and the challenge "realm=x". A bare "NTLM" leaves the challenge empty, which
                // HttpProxy_GetCredentials takes as the start of a handshake.
                PCSTR Blank = Value;
                while (Blank < Stop && *Blank != ' ')
                    Blank++;
                AString_Free(Method);
                AString_Free(Challenge);
                if (!AString_Assign(Method, Value, (LONG)(Blank - Value)))
                    return FALSE;
                PCSTR Parameters = SkipBlanks(Blank, Stop);
                if (!AString_Assign(Challenge, Parameters, (LONG)(Stop - Parameters)))
                    return FALSE;
                InChallenge = TRUE;
            } else if (NameIs(Line, NameLength, "Proxy-Connection")) {
                *KeepAlive = (ULONG)(Stop - Value) == 10 && Str_CompareN(Value, "keep-alive", 10, TRUE) == 0;
            } else if (NameIs(Line, NameLength, "Content-Length")) {
                ULONG Number = 0;
                for (PCSTR Digit = Value; Digit < Stop && *Digit >= '0' && *Digit <= '9'; Digit++)
                    Number = Number * 10 + (ULONG)(*Digit - '0');
                *ContentLength = Number;
            }
        }
        Line = Next < End ? Next + 1 : End;
    }

    // For "HTTP/1.1 407 Proxy" the first space is at index 8, and the digits behind it build up 4,
    // 40 and 407. The same space bounds the version scan, which gives major 1 and minor 1, packed
    // as 0x10001.
    PCSTR Blank = Text;
    while (Blank < StatusEnd && *Blank != ' ')
        Blank++;
    LONG Code = 0;
    for (PCSTR Digit = SkipBlanks(Blank, StatusEnd); Digit < StatusEnd && *Digit >= '0' && *Digit <= '9'; Digit++)
        Code = Code * 10 + (*Digit - '0');
    *Status = Code;
    if (StatusEnd - Text >= 8 && Str_CompareN(Text, "HTTP/", 5, TRUE) == 0) {
        PCSTR Dot = Text + 5;
        ULONG Major = 0, Minor = 0;
        while (Dot < Blank && *Dot >= '0' && *Dot <= '9')
            Major = Major * 10 + (ULONG)(*Dot++ - '0');
        if (Dot < Blank && *Dot == '.')
            for (Dot++; Dot < Blank && *Dot >= '0' && *Dot <= '9'; Dot++)
                Minor = Minor * 10 + (ULONG)(*Dot - '0');
        *Version = Major << 16 | Minor;
    }
    // HTTP/1.1 connections persist by default, so such a reply does not need the keep-alive field;
    // an HTTP/1.0 reply does.
    if (*KeepAlive == 0 && *Version == 0x10001)
        *KeepAlive = 1;
    return TRUE;
}

// Fills the gaps in the connection's authentication parameters, first from an entry stored for
// this proxy, then from the user's setup and logon data. AuthMethod must be set beforehand,
// because it decides which type of entry is looked up.
NTSTATUS HttpProxy_LoadStoredCredentials(HttpClientSocket* Connection, PCANSI_STRING ProxyText)
{
    TlsSession* Session = Connection->Tls;
    if (Connection->AuthParams == NULL)
        Connection->AuthParams = HttpAuthParams_New();
    HttpAuthParams* Params = Connection->AuthParams;
    if (Params == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    Params->ConnectionId = (ULONGLONG)Connection->Socket;
    // With the session detached, as in the asynchronous tunnel, the key already in the parameters
    // is used, so that caller has to set it first.
    if (Session != NULL)
        Params->UserKey = Session->UserKey;
    // Once domain, user and password are all present they are kept, so the second step of an NTLM
    // handshake uses the same account as the first.
    if ((PlvAdminOptions & PLV_ADMIN_NO_STORED_PROXY_CREDS) ||
        (Params->Domain.Length != 0 && Params->User.Length != 0 && Params->Password.Length != 0))
        return STATUS_SUCCESS;
    PlvUserCredCache* Cache = NULL;
    if (PlvDevice == NULL || PlvUsercredCache_Find(PlvDevice, &Params->UserKey, &Cache) < 0 || Cache == NULL) {
        PlvLog_Text(TRACE_CRED_CACHE, 1, "PlvUsercredCache_Find failed");
        return STATUS_NOT_FOUND;
    }
    NTSTATUS Status = STATUS_SUCCESS;
    if (ProxyText != NULL && ProxyText->Length != 0) {
        ULONG Type = (Params->AuthMethod & HTTP_AUTH_BASIC) ? PLV_CRED_BASIC : PLV_CRED_NTLM;
        PlvCredEntry* Entry =
            CredEntry_Find(Cache->Credentials, Type, ProxyText->Buffer, ProxyText->Length, NULL, 0, FALSE);
        // A failed assignment only records the status and does not return, so the cache is still
        // released at the end.
        if (Entry != NULL && (!AString_Assign(&Params->Domain, Entry->Domain, -1) ||
                              !AString_Assign(&Params->User, Entry->User, -1) ||
                              !AString_Assign(&Params->Password, Entry->Password, -1)))
            Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (Params->Domain.Length == 0) {
        if (PlvGeneralOptions & PLV_GENERAL_NET_DOMAIN_FIRST)
            CopyWide(&Params->Domain, Cache->Setup.NetDomain, RTL_NUMBER_OF(Cache->Setup.NetDomain));
        else
            CopyWide(&Params->Domain, Cache->Setup.WksDomain, RTL_NUMBER_OF(Cache->Setup.WksDomain));
    }
    // The logon's name and password are taken only as a pair. If either is already present,
    // neither is filled in, so one account's name is never joined with another's password.
    if (Params->User.Length == 0 && Params->Password.Length == 0) {
        CopyWide(&Params->User, Cache->Logon.UserName, RTL_NUMBER_OF(Cache->Logon.UserName));
        CopyWide(&Params->Password, Cache->Logon.Password, RTL_NUMBER_OF(Cache->Logon.Password));
    }
    if (Params->Workstation.Length == 0)
        CopyWide(&Params->Workstation, Cache->Setup.ComputerName, RTL_NUMBER_OF(Cache->Setup.ComputerName));
    RtlCopyMemory(Params->Version, Cache->Setup.NtlmVersion, sizeof Params->Version);
    UserCredCache_Delete(Cache);
    return Status;
}

// The Proxy-Authorization value for the proxy's challenge, from the
// connection's authentication parameters filled with the stored credentials.
NTSTATUS HttpProxy_GetCredentials(HttpClientSocket* Connection, PCANSI_STRING Method, PCANSI_STRING Challenge,
                                  AString* Value)
{
    TlsSession* Session = Connection->Tls;
    ULONG Bit = AuthMethodBit(Method);
    if (Session == NULL || !Session->HasRequest || Bit == 0)
        return STATUS_INTERNAL_ERROR;
    if (Connection->AuthParams == NULL)
        Connection->AuthParams = HttpAuthParams_New();
    if (Connection->AuthParams == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    HttpAuthParams* Params = Connection->AuthParams;
    // The method bits of an earlier round and the mark for a server's challenge are replaced,
    // while other bits stay. This has to come before the stored credentials are loaded, because
    // the lookup reads the Basic bit.
    Params->AuthMethod = (Params->AuthMethod & ~(HTTP_AUTH_BASIC | HTTP_AUTH_NTLM | HTTP_AUTH_FROM_SERVER)) | Bit |
                         HTTP_AUTH_FROM_PROXY;
    NTSTATUS Status = HttpProxy_LoadStoredCredentials(Connection, &Session->ProxyUrl);
    if (!NT_SUCCESS(Status))
        return Status;
    // The step follows from the reply alone. A 407 with a bare "NTLM" gives step 0, and the next
    // one, with data behind the method, gives step 1 and hands that data on. For Basic the
    // challenge text is not used and the step stays 0.
    AString_Free(&Params->ServerChallenge);
    Params->Step = 0;
    if (Bit == HTTP_AUTH_NTLM && Challenge->Length != 0) {
        if (!AString_AssignAnsi(&Params->ServerChallenge, Challenge))
            return STATUS_INSUFFICIENT_RESOURCES;
        Params->Step = 1;
    }
    return HttpAuthParams_GetAuthResponse(Params, Value) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Makes one exchange without credentials and returns 1 only for a complete header block that
// reports success. A 407 is a failure here like other refusals.
ULONG HttpProxy_ConnectTunnel(HttpClientSocket* Connection)
{
    TlsSession* Session = Connection->Tls;
    ULONG Length = 0;
    if (!FormatConnect(Session, NULL, &Length))
        return 0;
    PlvLog_Text(TRACE_TRANSPORT, 1, "SENDING TUNNEL REQUEST");
    // The request and the reply pass in the clear.
    Connection->Tls = NULL;
    ULONG Result = 0;
    ULONG Received = 0, HeaderLength = 0;
    if (!SendAll(Connection, Session->Buffer, Length)) {
        PlvLog_Text(TRACE_TRANSPORT, 1, " TUNNEL REQUEST COULD NOT BE SENT");
    } else {
        ReceiveResult Receive = ReceiveHeader(Connection, Session, &Received, &HeaderLength);
        // ReceiveFailed with text in the buffer means that part of a reply arrived or that its
        // header was too long. That is logged as an unexpected response below, not as a missing
        // one.
        if (Receive != ReceiveData && !(Receive == ReceiveFailed && Session->Buffer[0] != 0)) {
            LogReceiveFailure(Receive, " PROXY RESPONSE COULD NOT BE RECEIVED", 1);
        } else if (IsSuccessLine(Session->Buffer) && Receive == ReceiveData) {
            PlvLog_Text(TRACE_TRANSPORT, 1, "ESTABLISHED TUNNELLING CONNECTION");
            Result = 1;
        } else {
            PlvLog_Text(TRACE_TRANSPORT, 1, "RECEIVED UNEXPECTED PROXY RESPONSE");
        }
    }
    // Each path after the session was detached comes through here; returning earlier would leave
    // the connection without its TLS session.
    Connection->Tls = Session;
    return Result;
}

// Repeats the exchange on one connection until the proxy answers with something other than 407,
// the attempts run out or a step fails. Status carries the outcome out of the loop, and only 200
// yields 1.
ULONG HttpProxy_ConnectTunnelAuth(HttpClientSocket* Connection)
{
    TlsSession* Session = Connection->Tls;
    if (Session->HasRequest && Session->UserKey.Name[0] != 0)
        PlvLog_Printf(TRACE_TRANSPORT, 1, "SSL SYNC PROXY CONNECT starting w/SysuserId=%s", Session->UserKey.Name);
    else
        PlvLog_Text(TRACE_TRANSPORT, 1, "SSL SYNC PROXY CONNECT starting w/o SysuserId");
    ULONG Length = 0;
    if (!FormatConnect(Session, NULL, &Length))
        return 0;

    AString Method, Challenge, Authorization;
    AString_Init(&Method);
    AString_Init(&Challenge);
    AString_Init(&Authorization);
    LONG Status = 0;
    ULONG Result = 0;
    for (ULONG Attempt = 0; Attempt < AuthAttempts; Attempt++) {
        Log_TextDump(TRACE_TRANSPORT, 1, 1, "SENDING TUNNEL REQUEST", Session->Buffer, Length);
        Connection->Tls = NULL;
        BOOLEAN Sent = SendAll(Connection, Session->Buffer, Length);
        // The session is attached again after each transfer, not just at the end, because
        // HttpProxy_GetCredentials reads it from the connection and the breaks below leave the
        // loop directly.
        Connection->Tls = Session;
        if (!Sent) {
            PlvLog_Text(TRACE_TRANSPORT, 3, " TUNNEL REQUEST COULD NOT BE SENT");
            Status = 0;
            break;
        }
        ULONG Received = 0, HeaderLength = 0;
        Connection->Tls = NULL;
        ReceiveResult Receive = ReceiveHeader(Connection, Session, &Received, &HeaderLength);
        Connection->Tls = Session;
        if (Receive != ReceiveData) {
            LogReceiveFailure(Receive, " PROXY RESPONSE HEADER COULD NOT BE RECEIVED", 3);
            Status = 0;
            break;
        }
        Log_TextDump(TRACE_TRANSPORT, 1, 1, "RECEIVED RESPONSE HEADER", Session->Buffer, HeaderLength);
        ULONG Version = 0, KeepAlive = 0, ContentLength = 0;
        if (!HttpProxy_ParseConnectReply(Session->Buffer, HeaderLength, &Version, &Status, &KeepAlive,
                                         &ContentLength, &Challenge, &Method)) {
            Status = 0;
            break;
        }
        // The body has to be off the connection before the next request, or its bytes would be
        // read as the start of the next reply. The header can be overwritten now, since the parser
        // has stored the method and challenge in strings of their own.
        if (ContentLength != 0) {
            // With 500 bytes received and a header of 300, the 200 body bytes move to the front.
            // The two ranges may overlap, which RtlMoveMemory allows.
            RtlMoveMemory(Session->Buffer, Session->Buffer + HeaderLength, Received - HeaderLength);
            Connection->Tls = NULL;
            BOOLEAN Drained = DrainBody(Connection, Session, Received - HeaderLength, ContentLength);
            Connection->Tls = Session;
            if (!Drained) {
                PlvLog_Text(TRACE_TRANSPORT, 3, " PROXY RESPONSE DATA COULD NOT BE RECEIVED");
                Status = 0;
                break;
            }
        }
        if (Status != 407)
            break;
        PlvLog_Printf(TRACE_TRANSPORT, 1,
                      "Detected 407 Proxy Authenticate (Method=%s, KeepAlive=%d, AuthRetryCount=%d)",
                      Method.Buffer != NULL ? Method.Buffer : "", KeepAlive, Attempt);
        // The answer must travel on this same connection, so one the proxy will not keep open ends
        // the attempts. After the last attempt no credentials are fetched, as no request would
        // carry them.
        if (!KeepAlive || Attempt + 1 == AuthAttempts)
            break;
        // The old value is wiped before it is freed, so credential text does not stay behind in
        // released memory.
        if (Authorization.Buffer != NULL)
            RtlZeroMemory(Authorization.Buffer, Authorization.Length);
        AString_Free(&Authorization);
        // FormatConnect puts the new request where the reply was, ready for the next pass. If
        // either call fails, Status is still 407 and the tunnel counts as refused.
        if (!NT_SUCCESS(HttpProxy_GetCredentials(Connection, &Method, &Challenge, &Authorization)) ||
            !FormatConnect(Session, &Authorization, &Length))
            break;
        PlvLog_Text(TRACE_TRANSPORT, 1, "RETRYING...");
    }
    if (Status == 200) {
        PlvLog_Text(TRACE_TRANSPORT, 1, "ESTABLISHED TUNNEL CONNECTION");
        Result = 1;
    } else {
        PlvLog_Text(TRACE_TRANSPORT, 1, "RECEIVED UNEXPECTED PROXY RESPONSE");
    }
    // The buffer and the value held the proxy credentials.
    RtlZeroMemory(Session->Buffer, TLS_BUFFER_BYTES);
    if (Authorization.Buffer != NULL)
        RtlZeroMemory(Authorization.Buffer, Authorization.Length);
    AString_Free(&Authorization);
    AString_Free(&Method);
    AString_Free(&Challenge);
    return Result;
}

namespace {

// The request the asynchronous tunnel sends: the plain CONNECT, or with the
// authorization value of the connection's parameters.
NTSTATUS FullSendRequest(HttpClientSocket* Connection, TlsSession* Session, PsockControlBlock* Control,
                         PCANSI_STRING Authorization)
{
    ULONG Length = 0;
    if (!FormatConnect(Session, Authorization, &Length))
        return STATUS_INSUFFICIENT_RESOURCES;
    PSOCK_SetControlState(Control, 4);
    // The control block points into the session's buffer and holds no copy, so the buffer must
    // stay unchanged until the send has completed.
    Control->SendPointer = Session->Buffer;
    Control->SendLength = Length;
    Control->SendDone = 0;
    Control->BytesIndicated = 0;
    Log_TextDump(TRACE_TRANSPORT, 1, 1, "SENDING CONNECT REQUEST", Session->Buffer, Length);
    // Only a pending send counts as started, because the caller's loop goes on when an event
    // reports the completion.
    return HttpSocket_SendAsync(Connection, Control) == STATUS_PENDING ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS FullReceive(HttpClientSocket* Connection, PsockControlBlock* Control)
{
    // The buffer is allocated at the first receive and stays with the connection, so later
    // receives use it again.
    if (Connection->RecvBuffer == NULL)
        Connection->RecvBuffer = (PUCHAR)Pool_Alloc(HTTP_RECV_BUFFER_BYTES, PLV_TAG_MISC);
    if (Connection->RecvBuffer == NULL)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The state is set before the receive is posted; set afterwards, it could overwrite the state
    // of a receive that completed at once.
    PSOCK_SetControlState(Control, 6);
    NTSTATUS Status = HttpSocket_RecvAsync(Connection, Connection->RecvBuffer, HTTP_RECV_BUFFER_BYTES, 0, Control);
    return NT_SUCCESS(Status) ? STATUS_SUCCESS : Status;
}

// The authorization value after a 407: the method the proxy asks for, the
// stored credentials and, for NTLM, the challenge state the connection keeps.
NTSTATUS FullAnswerChallenge(HttpClientSocket* Connection, TlsSession* Session, PlvHttpResponse* Response,
                             AString* Authorization)
{
    NTSTATUS Select = HttpAuth_SelectMethod(Connection, Response);
    HttpHeaderSet* Set = Response->Headers;
    // On success the parameters parsed from the reply pass to the connection. STATUS_RETRY goes on
    // with those the connection already has, and other outcomes refuse the logon.
    if (Select == STATUS_SUCCESS && Set->AuthParams != NULL &&
        (Set->AuthParams->AuthMethod & (HTTP_AUTH_BASIC | HTTP_AUTH_NTLM)) != 0)
        HttpAuthParams_Take(&Connection->AuthParams, &Set->AuthParams);
    else if (Select != STATUS_RETRY)
        return STATUS_LOGON_FAILURE;
    // A proxy that closes after this reply cannot take the answer on the same connection, so the
    // attempt ends before credentials are looked up.
    if (Set->CloseAfter)
        return STATUS_CONNECTION_RESET;
    PlvHttpResponse_ResetForConnectionRetry(Response);
    // The session is set aside while the tunnel is built, so the stored
    // credentials are looked up for the request's user named here.
    if (Connection->AuthParams != NULL && Session->HasRequest)
        Connection->AuthParams->UserKey = Session->UserKey;
    NTSTATUS Status = HttpProxy_LoadStoredCredentials(Connection, &Session->ProxyUrl);
    if (!NT_SUCCESS(Status))
        return Status;
    if (Authorization->Buffer != NULL)
        RtlZeroMemory(Authorization->Buffer, Authorization->Length);
    AString_Free(Authorization);
    return HttpAuthParams_GetAuthResponse(Connection->AuthParams, Authorization) ? STATUS_SUCCESS
                                                                                 : STATUS_LOGON_FAILURE;
}

}

// Runs the tunnel as a chain of asynchronous steps: a finished send posts a receive, and a
// finished receive is parsed and leads to another receive, a new request or the end. The loop runs
// until the tunnel stands or Status is a failure, and one cleanup path follows it.
ULONG HttpProxy_ConnectTunnelFull(HttpClientSocket* Connection)
{
    TlsSession* Session = Connection->Tls;
    if (Session->HasRequest && Session->UserKey.Name[0] != 0)
        PlvLog_Printf(TRACE_TRANSPORT, 1, "SSL PROXY CONNECT started w/SysuserId=%s", Session->UserKey.Name);
    else
        PlvLog_Text(TRACE_TRANSPORT, 1, "SSL PROXY CONNECT started w/o SysuserId");
    // The block contains the events waited on below, and kernel events must lie in memory that is
    // never paged out.
    PsockControlBlock* Control = (PsockControlBlock*)Pool_AllocNonPaged(sizeof(PsockControlBlock));
    PlvHttpResponse* Response = PlvHttpResponse_New();
    if (Control == NULL || Response == NULL) {
        Pool_Free(Control);
        PlvHttpResponse_Release(Response);
        Connection->LastError = 8;
        return 0;
    }
    // Synchronization events reset themselves when a wait is satisfied, so the loop can wait again
    // without clearing them.
    KeInitializeEvent(&Control->StepDone, SynchronizationEvent, FALSE);
    KeInitializeEvent(&Control->Failed, SynchronizationEvent, FALSE);
    KeInitializeEvent(&Control->DataArrived, SynchronizationEvent, FALSE);
    KeInitializeEvent(&Control->Disconnected, SynchronizationEvent, FALSE);
    Control->Socket = Connection->Socket;
    PsockSocket* Socket = PSOCK_Record(Connection->Socket);
    PSOCK_SetControlBlock(Socket, Control);
    PSOCK_SetConnected(Socket, TRUE);
    PSOCK_SetAsynchronous(Socket, TRUE);
    Connection->AsyncSocket = 1;
    // The tunnel's request and reply pass in the clear.
    Connection->Tls = NULL;

    AString Authorization;
    AString_Init(&Authorization);
    LARGE_INTEGER Timeout;
    // The default is negative and therefore relative: 60 seconds from the start of each wait. It
    // limits a single step, not the whole tunnel.
    Timeout.QuadPart = PlvFileBlockTransferTimeout != 0 ? PlvFileBlockTransferTimeout : -60 * PLV_TICKS_PER_SECOND;
    BOOLEAN Connected = FALSE;
    // The plain request, then at most two with authentication (an NTLM
    // handshake needs both).
    constexpr ULONG FullTunnelRequestsMax = 3;
    ULONG Requests = 1;
    NTSTATUS Status = FullSendRequest(Connection, Session, Control, NULL);
    while (NT_SUCCESS(Status) && !Connected) {
        PVOID Events[4] = {&Control->StepDone, &Control->Failed, &Control->DataArrived, &Control->Disconnected};
        // The thread's built-in wait blocks cover only three objects, so a wait on four needs an
        // array from the caller.
        KWAIT_BLOCK Blocks[4];
        NTSTATUS Wait = KeWaitForMultipleObjects(4, Events, WaitAny, Executive, KernelMode, FALSE, &Timeout, Blocks);
        if (Wait == STATUS_TIMEOUT) {
            // STATUS_TIMEOUT itself passes NT_SUCCESS, so without this translation the loop would
            // simply wait again.
            Status = STATUS_IO_TIMEOUT;
        } else if (Wait == STATUS_WAIT_0 && PSOCK_ControlState(Control) == PSOCK_STATE_SENT) {
            // After a partial send, say 120 of 200 bytes, the send is issued again with SendDone
            // left as it is; the receive is posted only when all bytes are out.
            if (Control->SendDone < (ULONGLONG)Control->SendLength)
                Status = HttpSocket_SendAsync(Connection, Control) == STATUS_PENDING ? STATUS_SUCCESS
                                                                                      : STATUS_UNSUCCESSFUL;
            else
                Status = FullReceive(Connection, Control);
        } else if (Wait == STATUS_WAIT_0 && PSOCK_ControlState(Control) == PSOCK_STATE_RECEIVED) {
            PSOCK_SetControlState(Control, 6);
            Connection->LastRecv = (ULONG)Control->LastRecv;
            if (Control->LastRecv == 0) {
                Status = STATUS_CONNECTION_RESET;
                Connection->LastError = 10054;
                break;
            }
            if (PlvHttpResponse_ProcessReceived(Response, Connection->RecvBuffer, Connection->LastRecv) < 0) {
                Connection->LastError = 10055;
                Status = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            Log_TextDump(TRACE_TRANSPORT, 1, 1, "RECEIVED CONNECT RESPONSE", Connection->RecvBuffer,
                         Connection->LastRecv);
            HttpHeaderSet* Set = Response->Headers;
            // A reply cut between receives is read on.
            if (Set == NULL || !Set->Complete || (Set->StatusCode == 407 && !PlvHttpResponse_IsComplete(Response))) {
                // For a 200 the header is enough, but a 407 must be complete with its body,
                // because the next request uses the same connection and its reply comes after that
                // body.
                Status = FullReceive(Connection, Control);
            } else if (Set->StatusCode == 200) {
                if (Connection->AuthParams != NULL)
                    Connection->AuthParams->Step = 0;
                else
                    Connection->AuthParams = HttpAuthParams_New();
                Connected = TRUE;
            } else if (Set->StatusCode == 407 && Requests >= FullTunnelRequestsMax) {
                // Credentials the proxy keeps refusing are not sent for ever.
                Status = STATUS_LOGON_FAILURE;
            } else if (Set->StatusCode == 407) {
                PlvLog_Text(TRACE_TRANSPORT, 1, "Detected 407 Proxy Authenticate");
                // The plain request counts as 1, so the first 407 raises the count to 2 and the
                // second to 3; a third 407 is refused by the branch above.
                Requests++;
                Status = FullAnswerChallenge(Connection, Session, Response, &Authorization);
                if (Status == STATUS_CONNECTION_RESET)
                    Connection->LastError = 10054;
                if (NT_SUCCESS(Status))
                    Status = FullSendRequest(Connection, Session, Control, &Authorization);
            } else {
                Status = STATUS_NETWORK_ACCESS_DENIED;
            }
        } else if (Wait == STATUS_WAIT_0 && PSOCK_ControlState(Control) == PSOCK_STATE_CLOSED) {
            Status = STATUS_CONNECTION_RESET;
            Connection->LastError = 10054;
        } else if (Wait == STATUS_WAIT_0 + 2) {
            // Data indicated before the receive was posted: only a proxy's
            // 200 or 407 is awaited.
            USHORT Sniffed = __atomic_load_n(&Control->SniffedStatus, __ATOMIC_ACQUIRE);
            // Zero means no status is known yet. That value, 200 and 407 change nothing, and the
            // loop waits for the receive to deliver the reply itself.
            if (Sniffed != 0 && Sniffed != 200 && Sniffed != 407)
                Status = STATUS_NETWORK_ACCESS_DENIED;
        } else if (Wait == STATUS_WAIT_0 + 1 || Wait == STATUS_WAIT_0 + 3) {
            Status = STATUS_UNSUCCESSFUL;
        }
    }
    PlvLog_Printf(TRACE_TRANSPORT, 1,
                  "SSL PROXY CONNECT stopped (IsConnected=%d, ConnectionState=%d, Status=%s (%X)) ***",
                  Connected ? 1 : 0, PSOCK_ControlState(Control), Log_NtStatusName(Status), (ULONG)Status);
    // The buffer may still hold a request with the authorization value, so it is cleared whether
    // or not the tunnel was built.
    RtlZeroMemory(Session->Buffer, TLS_BUFFER_BYTES);
    if (Authorization.Buffer != NULL)
        RtlZeroMemory(Authorization.Buffer, Authorization.Length);
    AString_Free(&Authorization);
    PlvHttpResponse_Release(Response);
    // The control block is taken off the socket before it is freed below, so the socket does not
    // keep a pointer to released memory.
    PSOCK_SetControlBlock(Socket, NULL);
    PSOCK_SetConnected(Socket, Connected);
    PSOCK_SetAsynchronous(Socket, FALSE);
    Connection->AsyncSocket = 0;
    Connection->Tls = Session;
    Pool_Free(Control);
    return Connected ? 1 : 0;
}

// The asynchronous flag matters only when the authentication flag is set: without the latter the
// plain tunnel is used, with it alone the blocking loop, and with both the event-driven one.
ULONG HttpProxy_ConnectTunnelVariant(HttpClientSocket* Connection)
{
    if (!PlvTransport_Has(PLV_TRANSPORT_TUNNEL_AUTH))
        return HttpProxy_ConnectTunnel(Connection);
    if (!PlvTransport_Has(PLV_TRANSPORT_TUNNEL_ASYNC))
        return HttpProxy_ConnectTunnelAuth(Connection);
    return HttpProxy_ConnectTunnelFull(Connection);
}
