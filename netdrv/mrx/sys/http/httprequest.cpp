// The records of one HTTP exchange (configuration, connection parameters,
// request, response, header sets and bodies), the request line, the header
// block of a request and the masking of credentials and cookies in header
// dumps.
#include "plvhttpclient.h"
#include "pool.h"
#include "textutil.h"
#include "trace.h"
#include "tracedump.h"
#include "uploadjob.h"

namespace {

constexpr ULONG USER_AGENT_MAJOR = 4;
constexpr ULONG USER_AGENT_MINOR = 2;
constexpr char LVCGI_PREFIX[] = "lvcgi/lv.py/";
constexpr char LVWEB_PREFIX[] = "lvweb/";
// The count leaves out the terminating zero, because MaskRun copies the mask text as counted bytes
// into the middle of a dump.
constexpr ULONG MASK_LENGTH = sizeof(LOG_MASK_TEXT) - 1;

// Header fields whose values are secrets in a dump; the first two keep
// their scheme word.
struct SecretField {
    PCSTR Name;
    // TRUE leaves the first word of the value readable, so a dump still shows which scheme was
    // used; FALSE masks the value from its first character.
    BOOLEAN KeepScheme;
};
const SecretField SecretFields[] = {
    {"Authorization", TRUE},
    {"Proxy-Authorization", TRUE},
    {"Cookie", FALSE},
    {"Set-Cookie", FALSE},
};

// Only the reference count is set here, to one for the caller. Later code tests pointers such as
// Headers, Body and Stream against NULL before creating them, so it depends on Pool_Alloc handing
// out zeroed memory. T must have a ReferenceCount field.
template <typename T>
T* NewRecord()
{
    auto* Record = static_cast<T*>(Pool_Alloc(sizeof(T), PLV_TAG_MISC));
    if (Record != NULL)
        Record->ReferenceCount = 1;
    return Record;
}

// Drops one reference; TRUE when it was the last one.
template <typename T>
BOOLEAN DropReference(T* Record, ULONG* Left)
{
    *Left = 0;
    // NULL gives FALSE with Left at zero, so the release functions built on this accept a NULL
    // record and return 0 for it.
    if (Record == NULL)
        return FALSE;
    if (Record->ReferenceCount > 0)
        Record->ReferenceCount--;
    *Left = Record->ReferenceCount;
    return *Left == 0;
}

// A missing view, a view without a buffer and a view of length zero all count as empty, so callers
// need not tell them apart.
BOOLEAN IsEmpty(PCANSI_STRING Text)
{
    return Text == NULL || Text->Buffer == NULL || Text->Length == 0;
}

PCSTR TextOf(const AString& Text)
{
    return Text.Buffer != NULL ? Text.Buffer : "";
}

HttpBody* NewBody()
{
    return NewRecord<HttpBody>();
}

// Runs when the last reference is gone. The stream is released before the record that points to it
// is freed; a body that never received data has no stream.
void DestroyBody(HttpBody* Body)
{
    if (Body->Stream != NULL)
        DataStream_Release(Body->Stream);
    AString_Free(&Body->ContentType);
    AString_Free(&Body->Charset);
    Pool_Free(Body);
}

HRESULT AddHost(HttpHeaderSet* Set, HttpClientConfig* Config)
{
    // The 16 bytes beyond URL_HOST_MAX hold the colon, the at most 11 characters of a 32-bit "%d"
    // and the terminating zero. The port is written even when it is the usual one of the scheme.
    CHAR Value[URL_HOST_MAX + 16];
    RtlStringCbPrintfA(Value, sizeof(Value), "%s:%d", TextOf(Config->Server.Host), Config->Server.Port);
    return HeaderSet_AddText(Set, "Host", Value);
}

void FormatUserAgent(PCHAR Value, SIZE_T Size)
{
    RtlStringCbPrintfA(Value, Size, "LvOstra/%u.%u", USER_AGENT_MAJOR, USER_AGENT_MINOR);
}

// The Cookie value of CookieText for the server's path; an empty text when
// there is none.
void CookieValue(PlvHttpRequest* Request, HttpClientConfig* Config, AString* Value)
{
    // Initialised before the early return, so the caller can test the length and free the text
    // whether or not a cookie was found.
    AString_Init(Value);
    if (IsEmpty(&Request->CookieText))
        return;
    CookieJar_HeaderForPath(&Request->CookieText, TextOf(Config->Server.Path), Value, FALSE);
}

BOOLEAN HasMethod(const HttpAuthParams* Params)
{
    return Params != NULL && Params->AuthMethod != 0;
}

// Params must not be NULL: callers test HasMethod first. The proxy bit in AuthMethod alone decides
// the field name, whatever the other method bits say.
PCSTR AuthFieldName(const HttpAuthParams* Params)
{
    return (Params->AuthMethod & HTTP_AUTH_FROM_PROXY) != 0 ? "Proxy-Authorization" : "Authorization";
}

// Both fields go, whichever one the next answer will use, so that an answer from an earlier
// attempt does not stay beside the new one.
void RemoveAuthFields(HttpHeaderSet* Set)
{
    HeaderSet_Remove(Set, "Proxy-Authorization");
    HeaderSet_Remove(Set, "Authorization");
}

// The answer of Params added under its field name. A value that cannot be
// computed gives no field: the server's challenge then reaches the caller.
HRESULT AddAuthAnswer(HttpHeaderSet* Set, HttpAuthParams* Params)
{
    AString Value{};
    HRESULT Result = 0;
    // When no answer can be computed the result is still 0. AddAuthorization therefore compares
    // the field count before and after the call to learn whether a field was really added.
    if (HttpAuthParams_GetAuthResponse(Params, &Value))
        Result = HeaderSet_Add(Set, AuthFieldName(Params), &Value);
    AString_Free(&Value);
    return Result;
}

BOOLEAN MethodIs(HttpRequestHeaderSet* Set, PCSTR Method)
{
    return AnsiStr_EqualStr(&Set->Method, Method, FALSE);
}

// The request carries a body: a method other than GET and HEAD with both a
// header set and a body record.
BOOLEAN CarriesBody(PlvHttpRequest* Request)
{
    // A body record left on a GET or HEAD request is ignored here, which makes
    // PlvHttpRequest_GetContentLength return 0 and keeps BuildHeaders from adding content fields
    // for it.
    HttpRequestHeaderSet* Set = Request->Headers;
    return Set != NULL && Request->Body != NULL && !MethodIs(Set, "GET") && !MethodIs(Set, "HEAD");
}

HRESULT AddContentFields(PlvHttpRequest* Request, HttpRequestHeaderSet* Set)
{
    // The length is worked out anew in each build, because the body may have changed, or an NTLM
    // round may have set the field to 0, since the last one. A chunked request gets no
    // Content-Length at all.
    HeaderSet_Remove(Set, "Content-Length");
    ULONGLONG Length = PlvHttpRequest_GetContentLength(Request);
    CHAR Number[24];
    HRESULT Result = 0;
    if (!Set->Chunked) {
        RtlStringCbPrintfA(Number, sizeof(Number), "%I64u", Length);
        if ((Result = HeaderSet_AddText(Set, "Content-Length", Number)) != 0)
            return Result;
    }
    HttpBody* Body = Request->Body;
    // An empty body gets no media type, and a Content-Type that already stands in the set is kept,
    // with nothing appended to it.
    if (Length == 0 || Body == NULL || HeaderSet_FindIndex(Set, "Content-Type", -1) >= 0)
        return 0;
    // The body's own texts stay as they are, so that a later build sends
    // the same field.
    AString Type{};
    BOOLEAN Ok = AString_Assign(&Type, "", 0) &&
                 (Body->ContentType.Length > 0 ? AString_AppendAString(&Type, &Body->ContentType)
                                               : AString_Append(&Type, "application/octet-stream", -1));
    PCANSI_STRING Charset = &Body->Charset;
    ANSI_STRING Utf8{};
    // The flag supplies a charset only where the body names none. For example, a body of type
    // "text/xml" without a charset is sent as "text/xml; charset=UTF-8", while a charset stored in
    // the body wins over the flag.
    if ((Request->Flags & HTTP_REQUEST_UTF8) != 0 && IsEmpty(Charset)) {
        RtlInitAnsiString(&Utf8, "UTF-8");
        Charset = &Utf8;
    }
    if (Ok && !IsEmpty(Charset))
        Ok = AString_Append(&Type, "; charset=", -1) && AString_AppendAString(&Type, Charset);
    Result = Ok ? HeaderSet_Add(Set, "Content-Type", &Type) : PLV_E_NO_MEMORY;
    AString_Free(&Type);
    return Result;
}

// Carries the Connection field over to the keep-alive flag of the request. A missing field, or a
// value other than these two, leaves the flag as it was.
void ReadConnectionField(PlvHttpRequest* Request, HttpHeaderSet* Set)
{
    const AString* Value = NULL;
    if (HeaderSet_Get(Set, "Connection", &Value, NULL) != 0 || Value == NULL)
        return;
    if (AnsiStr_EqualStr(Value, "Keep-Alive", TRUE))
        Request->Flags |= HTTP_REQUEST_KEEP_ALIVE;
    else if (AnsiStr_EqualStr(Value, "Close", TRUE))
        Request->Flags &= ~HTTP_REQUEST_KEEP_ALIVE;
}

HRESULT AddAuthorization(PlvHttpRequest* Request, HttpHeaderSet* Set, HttpAuthParams* ConnectionAuth)
{
    // Once the request is marked authenticated no credentials are added, and auth fields already
    // in the set are left alone.
    if ((Request->Flags & HTTP_REQUEST_AUTHENTICATED) != 0)
        return 0;
    HttpAuthParams* Prepared = Request->ConnectParams->AuthParams;
    if (HasMethod(ConnectionAuth)) {
        // A challenge of this connection is being answered.
        RemoveAuthFields(Set);
        // The old fields are already gone at this point, so without a prepared method the request
        // goes out with no credentials rather than with rejected ones.
        if (!HasMethod(Prepared))
            return 0;
        if (!HttpAuthParams_CopyStrings(ConnectionAuth, Prepared))
            return PLV_E_NO_MEMORY;
        // The answer comes from ConnectionAuth, the record of the challenge, and not from the
        // prepared parameters; the strings of the two records are brought together first because
        // the computation needs them.
        return AddAuthAnswer(Set, ConnectionAuth);
    }
    // No challenge is pending, so the prepared method is used up front. A field of the same name,
    // set by the caller or by an earlier build, is not replaced.
    if (!HasMethod(Prepared) || HeaderSet_FindIndex(Set, AuthFieldName(Prepared), -1) >= 0)
        return 0;
    LONG Before = Set->Fields.Count;
    HRESULT Result = AddAuthAnswer(Set, Prepared);
    if (Result != 0 || Set->Fields.Count == Before)
        return Result;
    // This overrides the Content-Length that AddContentFields wrote from the full upload size, so
    // it must run after it. It is reached only when an auth field was really added above;
    // otherwise the length and the flag stay untouched.
    if ((Prepared->AuthMethod & HTTP_AUTH_NTLM) != 0 && Request->UploadBody != NULL) {
        // The first NTLM message goes out without the upload body.
        if ((Result = HeaderSet_SetText(Set, "Content-Length", "0")) != 0)
            return Result;
        Request->Flags |= HTTP_REQUEST_EMPTY_CONTENT;
    }
    return 0;
}

// ---- Header text prepared in user mode ----

// Fields held aside while the text is read, in the order they are added.
enum HeldField : ULONG { HeldHost, HeldUserAgent, HeldContentLength, HeldProxyAuth, HeldAuth, HeldCookie, HeldCount };
// Indexed by HeldField, so the order of the names must match the order of the enumerators. A new
// held field needs an entry in both, placed before HeldCount.
PCSTR const HeldNames[HeldCount] = {"Host", "User-Agent", "Content-Length", "Proxy-Authorization", "Authorization",
                                    "Cookie"};

LONG HeldIndex(PCSTR Name, ULONG Length)
{
    for (ULONG I = 0; I < HeldCount; I++) {
        // The lengths are compared first: the name is a counted piece of a longer text, and
        // without this test "Cookie2" would match "Cookie" on its first six characters.
        if (Str_Length(HeldNames[I]) == Length && Str_CompareN(Name, HeldNames[I], Length, TRUE) == 0)
            return (LONG)I;
    }
    return -1;
}

BOOLEAN IsBlank(CHAR C)
{
    return C == ' ' || C == '\t';
}

// Calls Field(name, name length, value, value length) for every line of
// the text that holds a ":"; the value loses a trailing CR and its
// surrounding blanks. Stops at the first result other than 0.
template <typename Callback>
HRESULT ForEachTextField(PCSTR Text, ULONG Length, Callback Field)
{
    // Field receives pointers into Text, not copies, and none of them ends in a zero: it must use
    // the lengths and copy what it keeps. For "Accept:  text/xml \r\n" it gets the name "Accept"
    // and the value "text/xml". Lines without a colon, the empty one included, are skipped.
    ULONG Pos = 0;
    while (Pos < Length) {
        ULONG End = Pos;
        while (End < Length && Text[End] != '\n')
            End++;
        ULONG LineEnd = End > Pos && Text[End - 1] == '\r' ? End - 1 : End;
        ULONG Colon = Pos;
        // The first colon ends the name, so later ones belong to the value: "Host: a:80" gives
        // "a:80". The search stops at the line end, so a colon of the next line is never taken.
        while (Colon < LineEnd && Text[Colon] != ':')
            Colon++;
        if (Colon < LineEnd) {
            ULONG ValueStart = Colon + 1;
            ULONG ValueEnd = LineEnd;
            while (ValueStart < ValueEnd && IsBlank(Text[ValueStart]))
                ValueStart++;
            while (ValueEnd > ValueStart && IsBlank(Text[ValueEnd - 1]))
                ValueEnd--;
            HRESULT Result = Field(Text + Pos, Colon - Pos, Text + ValueStart, ValueEnd - ValueStart);
            if (Result != 0)
                return Result;
        }
        // A last line without LF is still handled; the position then becomes Length, which ends
        // the loop.
        Pos = End < Length ? End + 1 : Length;
    }
    return 0;
}

HRESULT AddField(HttpHeaderSet* Set, PCSTR Name, ULONG NameLength, PCSTR Value, ULONG ValueLength)
{
    NameValue* Pair = NameValue_New();
    if (Pair == NULL)
        return PLV_E_NO_MEMORY;
    // Until the pair is handed to HeaderSet_AddPair it belongs to this function, so a failed copy
    // of either text must delete it here.
    if (!AString_Assign(&Pair->Name, Name, (LONG)NameLength) || !AString_Assign(&Pair->Value, Value, (LONG)ValueLength)) {
        NameValue_Delete(Pair);
        return PLV_E_NO_MEMORY;
    }
    return HeaderSet_AddPair(Set, Pair);
}

// The fields of a set that holds only its raw user-mode text.
HRESULT ParseRawBlockFields(HttpRequestHeaderSet* Set)
{
    // A set that already has fields is left alone, so a second call does not add the same fields
    // twice.
    if (Set->Fields.Count > 0 || Set->RawBlock == NULL || Set->RawBlock->Buffer.Data == NULL)
        return 0;
    return ForEachTextField((PCSTR)Set->RawBlock->Buffer.Data, Set->RawBlock->Buffer.Used,
                            [&](PCSTR Name, ULONG NameLength, PCSTR Value, ULONG ValueLength) {
                                return AddField(Set, Name, NameLength, Value, ValueLength);
                            });
}

// Produces the text for a set made by PlvHttpRequest_BuildPreparedHeaders. Without RawTextMode the
// stored block is sent as it is and no authentication is applied. With RawTextMode the block is
// formatted from the fields of the set, whose auth fields are first replaced or removed as the
// state of the connection demands.
HRESULT BuildFromUserText(PlvHttpRequest* Request, HttpRequestHeaderSet* Set, HttpAuthParams* ConnectionAuth,
                          AString* Text)
{
    HttpAuthParams* Prepared = Request->ConnectParams->AuthParams;
    // The method must equal HTTP_AUTH_NTLM exactly: a further bit beside it, such as
    // HTTP_AUTH_FROM_PROXY, makes this FALSE.
    BOOLEAN NtlmAuthenticated = (Request->Flags & HTTP_REQUEST_AUTHENTICATED) != 0 && Prepared != NULL &&
                                Prepared->AuthMethod == HTTP_AUTH_NTLM;
    if (!Set->RawTextMode) {
        if (Set->RawBlock == NULL)
            return E_FAIL;
        ByteBuffer* Raw = &Set->RawBlock->Buffer;
        // Only the CRLF behind the request line is added. The stored block goes out byte for byte,
        // so it has to bring its own line ends and the empty line that closes the header.
        BOOLEAN Ok = AString_Assign(Text, "", 0) && AString_AppendAString(Text, &Set->FirstLine) &&
                     AString_Append(Text, "\r\n", 2) &&
                     (Raw->Used == 0 || AString_Append(Text, (PCSTR)Raw->Data, (LONG)Raw->Used));
        if (!Ok) {
            AString_Free(Text);
            return PLV_E_NO_MEMORY;
        }
        return 0;
    }
    HRESULT Result = 0;
    if (HasMethod(ConnectionAuth)) {
        if (NtlmAuthenticated) {
            RemoveAuthFields(Set);
        } else if (HasMethod(Prepared)) {
            if (!HttpAuthParams_CopyStrings(ConnectionAuth, Prepared))
                return PLV_E_NO_MEMORY;
            AString Value{};
            BOOLEAN Computed = HttpAuthParams_GetAuthResponse(ConnectionAuth, &Value);
            // The fields are parsed before the removal so that an auth field inside the raw text
            // is removed too. When no answer could be computed the old fields still go, and the
            // request is sent without credentials.
            if ((Result = ParseRawBlockFields(Set)) == 0) {
                RemoveAuthFields(Set);
                if (Computed)
                    Result = HeaderSet_Add(Set, AuthFieldName(ConnectionAuth), &Value);
            }
            AString_Free(&Value);
        }
    } else if (NtlmAuthenticated) {
        RemoveAuthFields(Set);
    }
    return Result != 0 ? Result : HeaderSet_Format(Set, Text);
}

// ---- Masking of header dumps ----

BOOLEAN LineNameIs(PCSTR Line, ULONG Length, PCSTR Name, PULONG ValueStart)
{
    ULONG NameLength = Str_Length(Name);
    if (Length < NameLength || Str_CompareN(Line, Name, NameLength, TRUE) != 0)
        return FALSE;
    // Blanks between name and colon are allowed, and the colon is required. "Cookie : a=1" matches
    // with the value at offset 9, while "Cookie2: x" fails because a "2" stands where the colon
    // should be.
    ULONG At = NameLength;
    while (At < Length && IsBlank(Line[At]))
        At++;
    if (At == Length || Line[At] != ':')
        return FALSE;
    At++;
    while (At < Length && IsBlank(Line[At]))
        At++;
    *ValueStart = At;
    return TRUE;
}

// One pass over the text: measures with Out NULL, else writes. A secret
// field keeps its name (and the scheme word of a credential) and its value
// becomes the mask text, continuation lines included.
ULONG MaskRun(PCSTR Data, ULONG Length, PCHAR Out)
{
    ULONG Written = 0;
    // Both passes go through the same code and differ only in whether bytes are copied, so the
    // size measured first is the size written later. Output that bypasses Put would break that
    // match and overrun the buffer.
    auto Put = [&](PCSTR Bytes, ULONG Count) {
        if (Out != NULL)
            RtlCopyMemory(Out + Written, Bytes, Count);
        Written += Count;
    };
    BOOLEAN InSecret = FALSE;
    ULONG Pos = 0;
    while (Pos < Length) {
        ULONG End = Pos;
        while (End < Length && Data[End] != '\n')
            End++;
        ULONG LineEnd = End > Pos && Data[End - 1] == '\r' ? End - 1 : End;
        ULONG Next = End < Length ? End + 1 : Length;
        PCSTR Line = Data + Pos;
        ULONG LineLength = LineEnd - Pos;
        // The length test keeps an empty line from being read as a continuation; such a line ends
        // the secret field.
        if (InSecret && LineLength > 0 && IsBlank(Line[0])) {
            // A folded continuation of the secret value goes with it.
            Pos = Next;
            continue;
        }
        InSecret = FALSE;
        ULONG ValueStart = 0;
        const SecretField* Secret = NULL;
        for (const SecretField& Field : SecretFields) {
            if (LineNameIs(Line, LineLength, Field.Name, &ValueStart)) {
                Secret = &Field;
                break;
            }
        }
        if (Secret == NULL || ValueStart == LineLength) {
            Put(Line, Next - Pos);
            Pos = Next;
            continue;
        }
        ULONG Keep = ValueStart;
        if (Secret->KeepScheme) {
            ULONG Scheme = ValueStart;
            // For "Authorization: Basic abc" the value starts at 15, the scheme word ends at 20
            // and Keep becomes 21, so "Authorization: Basic " stays and "abc" is masked. A value
            // of a single word might be the credential itself, so Keep then stays at the start of
            // the value.
            while (Scheme < LineLength && !IsBlank(Line[Scheme]))
                Scheme++;
            if (Scheme < LineLength) {
                while (Scheme < LineLength && IsBlank(Line[Scheme]))
                    Scheme++;
                Keep = Scheme;
            }
        }
        Put(Line, Keep);
        Put(LOG_MASK_TEXT, MASK_LENGTH);
        // The original line end is copied, be it CRLF, a bare LF or nothing at the end of the
        // data, so the dump keeps its line structure.
        Put(Data + LineEnd, Next - LineEnd);
        InSecret = TRUE;
        Pos = Next;
    }
    return Written;
}

// Writes from the start of the buffer and replaces what was there. A 32-bit number has at most ten
// digits, so the 12-byte buffers of PlvHttpRequest_FormatRequestLine hold it with its terminating
// zero.
void AppendDigits(PCHAR Buffer, SIZE_T Size, ULONG Value)
{
    RtlStringCbPrintfA(Buffer, Size, "%u", Value);
}

}  // namespace

// ---- Reference counting and records ----

ULONG HttpObject_AddRef(PVOID Record)
{
    if (Record == NULL)
        return 0;
    // The record is taken as a bare pointer and its first four bytes as the count, so
    // ReferenceCount must stay the first field of each record type passed here.
    auto* Count = static_cast<ULONG*>(Record);
    return ++*Count;
}

HttpClientConfig* HttpClientConfig_New()
{
    return NewRecord<HttpClientConfig>();
}

HttpConnectParams* HttpConnectParams_New()
{
    return NewRecord<HttpConnectParams>();
}

PlvHttpResponse* PlvHttpResponse_New()
{
    return NewRecord<PlvHttpResponse>();
}

// The request takes references of its own on both records; the caller keeps its own and still has
// to release them. NULL is accepted for either, but PlvHttpRequest_BuildHeaders refuses such a
// request.
PlvHttpRequest* PlvHttpRequest_New(HttpClientConfig* Config, HttpConnectParams* Params)
{
    PlvHttpRequest* Request = NewRecord<PlvHttpRequest>();
    if (Request == NULL)
        return NULL;
    Request->Config = Config;
    Request->ConnectParams = Params;
    HttpObject_AddRef(Config);
    HttpObject_AddRef(Params);
    return Request;
}

HttpRequestHeaderSet* RequestHeaders_New()
{
    return NewRecord<HttpRequestHeaderSet>();
}

HttpHeaderSet* ResponseHeaders_New()
{
    return NewRecord<HttpHeaderSet>();
}

HttpBody* RequestBody_New()
{
    return NewBody();
}

HttpBody* ResponseBody_New()
{
    return NewBody();
}

// Returns the references left, or 0 for NULL, as the other release functions do. The contents are
// freed only with the last reference, so a caller must not touch the record after giving up its
// own.
ULONG HttpClientConfig_Release(HttpClientConfig* Config)
{
    ULONG Left;
    if (DropReference(Config, &Left)) {
        URLString_Free(&Config->Server);
        URLString_Free(&Config->Proxy);
        AString_Free(&Config->UserName);
        AString_Free(&Config->Password);
        AString_Free(&Config->Domain);
        Pool_Free(Config);
    }
    return Left;
}

ULONG HttpConnectParams_Release(HttpConnectParams* Params)
{
    ULONG Left;
    if (DropReference(Params, &Left)) {
        HttpAuthParams_Release(Params->AuthParams);
        Pool_Free(Params);
    }
    return Left;
}

ULONG PlvHttpRequest_Release(PlvHttpRequest* Request)
{
    ULONG Left;
    if (DropReference(Request, &Left)) {
        // The upload body has no reference count and belongs to this request alone, so it is freed
        // outright, which also closes its local file. The parts below are counted and may outlive
        // the request if others still hold them.
        HttpUploadBody_Free(Request->UploadBody);
        AString_Free(&Request->UserAgent);
        AString_Free(&Request->AcceptLanguage);
        AString_Free(&Request->ContentEncoding);
        RequestHeaders_Release(Request->Headers);
        RequestBody_Release(Request->Body);
        HttpClientConfig_Release(Request->Config);
        HttpConnectParams_Release(Request->ConnectParams);
        Pool_Free(Request);
    }
    return Left;
}

ULONG PlvHttpResponse_Release(PlvHttpResponse* Response)
{
    ULONG Left;
    if (DropReference(Response, &Left)) {
        ResponseHeaders_Release(Response->Headers);
        ResponseBody_Release(Response->Body);
        AString_Free(&Response->MultipartBoundary);
        AString_Free(&Response->RangePartHeaders);
        Pool_Free(Response);
    }
    return Left;
}

ULONG RequestHeaders_Release(HttpRequestHeaderSet* Set)
{
    ULONG Left;
    if (DropReference(Set, &Left)) {
        // RequestHeaders_Reset empties the set but keeps the record, which is why
        // PlvHttpRequest_BuildPreparedHeaders can use it on a set that stays in use; here the
        // record is freed right after.
        RequestHeaders_Reset(Set);
        Pool_Free(Set);
    }
    return Left;
}

ULONG ResponseHeaders_Release(HttpHeaderSet* Set)
{
    ULONG Left;
    if (DropReference(Set, &Left)) {
        HeaderSet_Clear(Set);
        HttpAuthParams_Release(Set->AuthParams);
        Pool_Free(Set);
    }
    return Left;
}

ULONG RequestBody_Release(HttpBody* Body)
{
    ULONG Left;
    if (DropReference(Body, &Left))
        DestroyBody(Body);
    return Left;
}

// Drops the reference and clears the caller's pointer, so that the same variable cannot be used or
// released a second time.
ULONG RequestBody_ReleaseRef(HttpBody** Body)
{
    if (Body == NULL)
        return 0;
    ULONG Left = RequestBody_Release(*Body);
    *Body = NULL;
    return Left;
}

ULONG ResponseBody_Release(HttpBody* Body)
{
    return RequestBody_Release(Body);
}

void HttpExchange_Free(HttpExchange* Exchange)
{
    if (Exchange == NULL)
        return;
    RequestBody_Release(Exchange->RequestBody);
    // The cast requires that the set stored in the exchange was made as a request header set,
    // because its release frees more than a plain header set has.
    RequestHeaders_Release(static_cast<HttpRequestHeaderSet*>(Exchange->RequestHeaders));
    PlvHttpResponse_Release(Exchange->Response);
    PlvHttpRequest_Release(Exchange->Request);
    HttpConnectParams_Release(Exchange->ConnectParams);
    HttpClientConfig_Release(Exchange->Config);
    // The exchange record itself is not freed, only emptied. With its pointers cleared, a second
    // call finds nothing left to release.
    RtlZeroMemory(Exchange, sizeof(*Exchange));
}

// ---- Request parts ----

HRESULT PlvHttpRequest_GetHeaders(PlvHttpRequest* Request, HttpRequestHeaderSet** Set)
{
    if (Set != NULL)
        *Set = NULL;
    if (Request == NULL || Set == NULL)
        return E_POINTER;
    // The header set is created on first demand and then kept by the request.
    if (Request->Headers == NULL && (Request->Headers = RequestHeaders_New()) == NULL)
        return PLV_E_NO_MEMORY;
    // This reference is for the caller, who must release it; the request keeps its own, so that
    // release does not destroy the set.
    HttpObject_AddRef(Request->Headers);
    *Set = Request->Headers;
    return 0;
}

HRESULT PlvHttpRequest_GetBody(PlvHttpRequest* Request, HttpBody** Body)
{
    if (Body != NULL)
        *Body = NULL;
    if (Request == NULL || Body == NULL)
        return E_POINTER;
    if (Request->Body == NULL && (Request->Body = RequestBody_New()) == NULL)
        return PLV_E_NO_MEMORY;
    HttpObject_AddRef(Request->Body);
    *Body = Request->Body;
    return 0;
}

HRESULT PlvHttpRequest_AppendBody(PlvHttpRequest* Request, PCSTR Text)
{
    if (Text == NULL)
        return E_POINTER;
    HttpBody* Body;
    HRESULT Result = PlvHttpRequest_GetBody(Request, &Body);
    if (Result != 0)
        return Result;
    // The length is taken up to the first zero byte, so this suits text only; data that may hold
    // zero bytes has to go through RequestBody_Append with its length.
    Result = RequestBody_Append(Body, Text, Str_Length(Text));
    RequestBody_Release(Body);
    return Result;
}

HRESULT RequestBody_Append(HttpBody* Body, PCVOID Bytes, ULONG Length)
{
    if (Body == NULL || (Bytes == NULL && Length > 0))
        return E_POINTER;
    // The stream is created even for a length of zero, so after a successful call the body has
    // one.
    if (Body->Stream == NULL && (Body->Stream = DataStream_New()) == NULL)
        return PLV_E_NO_MEMORY;
    return Length == 0 ? 0 : DataStream_Put(Body->Stream, Bytes, Length);
}

// Returns a view into the stream's buffer, not a copy: it holds only while the body lives and its
// buffer is unchanged, and it need not end in a zero. The view is empty when the data goes to a
// sink, or when it is longer than the 16-bit length of a counted text can express.
ANSI_STRING RequestBody_GetText(HttpBody* Body)
{
    ANSI_STRING Text{};
    if (Body == NULL || Body->Stream == NULL || Body->Stream->FileSink != NULL || Body->Stream->PrefetchSink != NULL)
        return Text;
    ByteBuffer* Buffer = &Body->Stream->Buffer;
    if (Buffer->Data == NULL || Buffer->Used > ASTRING_MAX_LENGTH)
        return Text;
    Text.Buffer = (PCHAR)Buffer->Data;
    Text.Length = (USHORT)Buffer->Used;
    Text.MaximumLength = (USHORT)Buffer->Used;
    return Text;
}

HRESULT RequestBody_GetLength(HttpBody* Body, PULONGLONG Length)
{
    if (Length == NULL)
        return E_POINTER;
    *Length = 0;
    if (Body == NULL || Body->Stream == NULL)
        return 0;
    DataStream* Stream = Body->Stream;
    // With a sink the buffer does not tell the length, so the stream is asked. A text body counts
    // up to its first zero byte: five used bytes "abc" and two zeros give 3. Any other body counts
    // every used byte.
    if (Stream->FileSink != NULL || Stream->PrefetchSink != NULL) {
        *Length = (ULONGLONG)DataStream_GetLength(Stream);
    } else if (Body->IsText) {
        ULONG Used = Stream->Buffer.Data != NULL ? Stream->Buffer.Used : 0;
        ULONG N = 0;
        while (N < Used && Stream->Buffer.Data[N] != 0)
            N++;
        *Length = N;
    } else {
        *Length = Stream->Buffer.Used;
    }
    return 0;
}

// Returns the offset of the first closing tag, or -1 when there is none or memory runs out. The
// name is tried as given and in capitals, but not in other mixtures: for "Result" both "</Result>"
// and "</RESULT>" are found, "</result>" is not.
LONG HttpBody_FindClosingElement(HttpBody* Body, PCSTR Name)
{
    if (Body == NULL || Name == NULL || Body->Stream == NULL || Body->Stream->Buffer.Data == NULL)
        return -1;
    AString Closing{};
    if (!AString_Assign(&Closing, "</", 2) || !AString_Append(&Closing, Name, -1) || !AString_Append(&Closing, ">", 1)) {
        AString_Free(&Closing);
        return -1;
    }
    AString Upper{};
    LONG Found = -1;
    if (AString_AssignAnsi(&Upper, &Closing)) {
        AString_UpperInPlace(&Upper);
        PCSTR Data = (PCSTR)Body->Stream->Buffer.Data;
        ULONG Used = Body->Stream->Buffer.Used;
        ULONG N = Closing.Length;
        for (ULONG I = 0; Found < 0 && I + N <= Used; I++) {
            if (memcmp(Data + I, Closing.Buffer, N) == 0 || memcmp(Data + I, Upper.Buffer, N) == 0)
                Found = (LONG)I;
        }
    }
    AString_Free(&Upper);
    AString_Free(&Closing);
    return Found;
}

ULONGLONG PlvHttpRequest_GetContentLength(PlvHttpRequest* Request)
{
    if (Request == NULL || !CarriesBody(Request))
        return 0;
    // The body record of an upload holds only the form fields, so its own length would be too
    // small. TotalLength adds the file and the closing boundary: 300 bytes of metadata, a file of
    // 1000 and the 26 bytes of the closing text give 1326.
    if (Request->UploadBody != NULL)
        return Request->UploadBody->TotalLength;
    ULONGLONG Length = 0;
    RequestBody_GetLength(Request->Body, &Length);
    return Length;
}

// ---- Request line and header block ----

HRESULT PlvHttpRequest_FormatRequestLine(HttpRequestHeaderSet* Set, HttpClientConfig* Config,
                                         HttpConnectParams* Params)
{
    if (Set == NULL || Config == NULL || Params == NULL)
        return E_POINTER;
    Set->HttpVersion = Params->HttpVersion;
    // A proxy needs the full URL in the request line for plain HTTP. With any other scheme, or
    // without a proxy, the target starts from the path alone.
    BOOLEAN Absolute = Config->Proxy.Host.Length > 0 && AnsiStr_EqualStr(&Config->Server.Scheme, "http://", TRUE);
    PCSTR Prefix = (Params->Flags & HTTP_CONNECT_LVCGI) != 0   ? LVCGI_PREFIX
                   : (Params->Flags & HTTP_CONNECT_LVWEB) != 0 ? LVWEB_PREFIX
                                                               : "";
    PCSTR Command = Set->Command.Buffer;
    ULONG CommandLength = Set->Command.Length;
    // One leading "/" of the command is dropped because the target in front of it already ends in
    // one. The path "/docs" with the lvcgi prefix and the command "/list" gives
    // "/docs/lvcgi/lv.py/list".
    if (Command != NULL && CommandLength > 0 && Command[0] == '/') {
        Command++;
        CommandLength--;
    }
    AString Target{};
    BOOLEAN Ok = AString_Assign(&Target, "", 0) &&
                 AString_AppendAString(&Target, Absolute ? &Config->Server.Url : &Config->Server.Path);
    // The prefix and command are joined with one "/", and an empty target
    // is "/": a base URL without a path still gives a valid request target.
    BOOLEAN More = Prefix[0] != 0 || CommandLength > 0;
    if (Ok && (Target.Length == 0 || (More && Target.Buffer[Target.Length - 1] != '/')))
        Ok = AString_Append(&Target, "/", 1);
    if (Ok)
        Ok = AString_Append(&Target, Prefix, -1);
    CHAR Major[12], Minor[12];
    // The version keeps its major number in the high 16 bits and its minor number in the low ones:
    // 0x00010001 becomes "1.1".
    AppendDigits(Major, sizeof(Major), Set->HttpVersion >> 16);
    AppendDigits(Minor, sizeof(Minor), Set->HttpVersion & 0xFFFF);
    AString Line{};
    Ok = Ok && AString_Assign(&Line, "", 0) && AString_AppendAString(&Line, &Set->Method) &&
         AString_Append(&Line, " ", 1) && AString_AppendAString(&Line, &Target) &&
         (CommandLength == 0 || AString_Append(&Line, Command, (LONG)CommandLength)) &&
         AString_Append(&Line, " HTTP/", -1) && AString_Append(&Line, Major, -1) && AString_Append(&Line, ".", 1) &&
         AString_Append(&Line, Minor, -1);
    if (!Ok) {
        AString_Free(&Target);
        AString_Free(&Line);
        return PLV_E_NO_MEMORY;
    }
    // The old texts are replaced only after both new ones are complete, so running out of memory
    // leaves the former target and line in place. Target is stored without the command, which
    // appears in FirstLine alone.
    AString_Free(&Set->Target);
    AString_MoveOwned(&Target, &Set->Target);
    AString_Free(&Set->FirstLine);
    AString_MoveOwned(&Line, &Set->FirstLine);
    return 0;
}

HRESULT PlvHttpRequest_BuildHeaders(PlvHttpRequest* Request, HttpAuthParams* ConnectionAuth, AString* Text)
{
    if (Text == NULL)
        return E_POINTER;
    AString_Init(Text);
    if (Request == NULL || Request->Headers == NULL || Request->ConnectParams == NULL || Request->Config == NULL)
        return E_UNEXPECTED;
    HttpRequestHeaderSet* Set = Request->Headers;
    if (Set->PreparedText)
        return BuildFromUserText(Request, Set, ConnectionAuth, Text);
    HttpClientConfig* Config = Request->Config;
    HttpConnectParams* Params = Request->ConnectParams;
    HRESULT Result = 0;
    // A request line that exists is reused. Whoever changes the method, command or server of the
    // set afterwards must format the line again or reset the set, or the old line is sent.
    if (Set->FirstLine.Length == 0 && (Result = PlvHttpRequest_FormatRequestLine(Set, Config, Params)) != 0)
        return Result;
    // Fields the caller set, or an earlier build added, stand.
    LONG N = Set->Fields.Count;
    auto Missing = [&](PCSTR Name) { return HeaderSet_FindFirstN(Set, Name, N) < 0; };
    CHAR Value[64];
    if (Missing("Host"))
        Result = AddHost(Set, Config);
    // A version of 0 means none is known, and the field is left out. Otherwise the high and low
    // halves are printed, so 0x00050002 becomes "5.2".
    if (Result == 0 && Missing("Lumavault-Version") && Params->ServerVersion != 0) {
        RtlStringCbPrintfA(Value, sizeof(Value), "%u.%u", Params->ServerVersion >> 16, Params->ServerVersion & 0xFFFF);
        Result = HeaderSet_AddText(Set, "Lumavault-Version", Value);
    }
    if (Result == 0 && Missing("User-Agent")) {
        if (Request->UserAgent.Length == 0) {
            FormatUserAgent(Value, sizeof(Value));
            Result = HeaderSet_AddText(Set, "User-Agent", Value);
        } else if (!AnsiStr_EqualStr(&Request->UserAgent, HTTP_USER_AGENT_NONE, FALSE)) {
            Result = HeaderSet_Add(Set, "User-Agent", &Request->UserAgent);
        }
    }
    if (Result == 0 && Missing("Accept-Language") && Request->AcceptLanguage.Length > 0)
        Result = HeaderSet_Add(Set, "Accept-Language", &Request->AcceptLanguage);
    if (Result == 0 && Missing("Accept"))
        Result = HeaderSet_AddText(Set, "Accept", "*/*, text/xml");
    if (Result == 0 && Missing("Cookie")) {
        AString Cookie;
        CookieValue(Request, Config, &Cookie);
        if (Cookie.Length > 0)
            Result = HeaderSet_Add(Set, "Cookie", &Cookie);
        AString_Free(&Cookie);
    }
    if (Result == 0 && Missing("Content-Encoding") && Request->ContentEncoding.Length > 0)
        Result = HeaderSet_Add(Set, "Content-Encoding", &Request->ContentEncoding);
    if (Result == 0 && CarriesBody(Request))
        Result = AddContentFields(Request, Set);
    if (Result == 0) {
        ReadConnectionField(Request, Set);
        // Must come after AddContentFields, since the first NTLM message of an upload replaces the
        // Content-Length written there with 0.
        Result = AddAuthorization(Request, Set, ConnectionAuth);
    }
    // A value carrying CR or LF would add lines of its own to the request.
    for (LONG I = 0; Result == 0 && I < Set->Fields.Count; I++) {
        // The check runs after the last field was added, so it covers what the caller set as well
        // as what was built here. One bad field refuses the whole request, and Text stays empty.
        auto* Field = (NameValue*)Set->Fields.Items[I];
        if (Field != NULL && (!HeaderText_IsClean(&Field->Name) || !HeaderText_IsClean(&Field->Value)))
            Result = E_INVALIDARG;
    }
    if (Result == 0)
        Result = HeaderSet_Format(Set, Text);
    return Result;
}

// Prepares the header set so that PlvHttpRequest_BuildHeaders later takes the BuildFromUserText
// path. Without HTTP_REQUEST_USER_HEADERS the given text is stored as one raw block and must not
// be empty. With the flag the text is split into fields, and those it lacks (host, user agent,
// credentials, cookie, content length) are supplied.
HRESULT PlvHttpRequest_BuildPreparedHeaders(PlvHttpRequest* Request, PCSTR Method, PCSTR Command,
                                            PCANSI_STRING HeaderText, HttpClientConfig* Config,
                                            HttpConnectParams* Params)
{
    if (Request == NULL)
        return E_POINTER;
    if (Config == NULL)
        Config = Request->Config;
    if (Params == NULL)
        Params = Request->ConnectParams;
    if (Config == NULL || Params == NULL)
        return E_UNEXPECTED;
    if ((Request->Flags & HTTP_REQUEST_USER_HEADERS) == 0 && IsEmpty(HeaderText))
        return E_INVALIDARG;
    if (Request->Headers == NULL && (Request->Headers = RequestHeaders_New()) == NULL)
        return PLV_E_NO_MEMORY;
    HttpRequestHeaderSet* Set = Request->Headers;
    // Fields, texts and the raw block of an earlier preparation must go first, or the new ones
    // would be added to them.
    RequestHeaders_Reset(Set);
    Set->PreparedText = 0;
    Set->RawTextMode = 0;
    Set->Chunked = 0;
    if (!AString_Assign(&Set->Method, Method != NULL ? Method : "", -1) ||
        !AString_Assign(&Set->Command, Command != NULL ? Command : "", -1))
        return PLV_E_NO_MEMORY;
    HRESULT Result = PlvHttpRequest_FormatRequestLine(Set, Config, Params);
    if (Result != 0)
        return Result;
    if ((Request->Flags & HTTP_REQUEST_USER_HEADERS) == 0) {
        if ((Set->RawBlock = DataStream_New()) == NULL)
            return PLV_E_NO_MEMORY;
        if ((Result = DataStream_Put(Set->RawBlock, HeaderText->Buffer, HeaderText->Length)) != 0)
            return Result;
        // Set only when the block is stored, since this flag is what makes
        // PlvHttpRequest_BuildHeaders use it.
        Set->PreparedText = 1;
        return 0;
    }
    Set->RawTextMode = 1;
    AString Held[HeldCount];
    AString_InitArray(Held, HeldCount);
    if (!IsEmpty(HeaderText)) {
        Result = ForEachTextField(HeaderText->Buffer, HeaderText->Length,
                                  [&](PCSTR Name, ULONG NameLength, PCSTR Value, ULONG ValueLength) -> HRESULT {
                                      LONG Index = HeldIndex(Name, NameLength);
                                      if (Index < 0)
                                          return AddField(Set, Name, NameLength, Value, ValueLength);
                                      // A held field that occurs twice keeps its last value, while
                                      // other repeated fields are all added to the set.
                                      AString_Free(&Held[Index]);
                                      return AString_Assign(&Held[Index], Value, (LONG)ValueLength) ? 0
                                                                                                    : PLV_E_NO_MEMORY;
                                  });
    }
    CHAR Value[URL_HOST_MAX + 16];
    // A held field with an empty value counts as missing and gets the default. After a failure the
    // call does nothing, so the first error is kept.
    auto Supply = [&](ULONG Index, PCSTR Text) {
        if (Result == 0 && Held[Index].Length == 0 && !AString_Assign(&Held[Index], Text, -1))
            Result = PLV_E_NO_MEMORY;
    };
    RtlStringCbPrintfA(Value, sizeof(Value), "%s:%d", TextOf(Config->Server.Host), Config->Server.Port);
    Supply(HeldHost, Value);
    FormatUserAgent(Value, sizeof(Value));
    Supply(HeldUserAgent, Value);
    HttpAuthParams* Prepared = Params->AuthParams;
    if (Result == 0 && HasMethod(Prepared)) {
        ULONG Index = (Prepared->AuthMethod & HTTP_AUTH_FROM_PROXY) != 0 ? HeldProxyAuth : HeldAuth;
        if (Held[Index].Length == 0) {
            AString_Free(&Held[Index]);
            // Credentials that cannot be computed fail the preparation here, unlike in
            // AddAuthAnswer, where the request goes out without them.
            if (!HttpAuthParams_GetAuthResponse(Prepared, &Held[Index]))
                Result = E_FAIL;
        }
    }
    if (Result == 0 && Held[HeldCookie].Length == 0) {
        // An empty value may still own a buffer, and CookieValue initialises the text anew, which
        // would lose it; so it is freed first.
        AString_Free(&Held[HeldCookie]);
        CookieValue(Request, Config, &Held[HeldCookie]);
    }
    if (Result == 0 && Held[HeldContentLength].Length == 0 && Request->Body != NULL) {
        ULONGLONG Length = 0;
        RequestBody_GetLength(Request->Body, &Length);
        RtlStringCbPrintfA(Value, sizeof(Value), "%I64d", (LONGLONG)Length);
        Supply(HeldContentLength, Value);
    }
    // The held fields follow all others, in the order of HeldField, and those still empty are not
    // sent.
    for (ULONG I = 0; Result == 0 && I < HeldCount; I++) {
        if (Held[I].Length > 0)
            Result = HeaderSet_Add(Set, HeldNames[I], &Held[I]);
    }
    // Failures above are collected in Result instead of returned at once, so that each path comes
    // through here and frees the held texts.
    AString_FreeArray(Held, HeldCount);
    Set->PreparedText = 1;
    return Result;
}

// ---- Re-send ----

NTSTATUS PlvHttpRequest_ResetForConnectionRetry(PlvHttpRequest* Request)
{
    // Only an upload has progress to take back; any other request keeps its body as it is.
    if (Request == NULL || Request->UploadBody == NULL)
        return STATUS_SUCCESS;
    HttpUploadBody* Upload = Request->UploadBody;
    PlvLog_Printf(TRACE_TRANSPORT, 1,
                  "PlvHttpRequest_ResetForConnectionRetry: resetting sent counts (FileSent=%I64d, m_cbTotalSent=%I64d)",
                  Upload->FileSent, Upload->TotalSent);
    Upload->FileSent = 0;
    Upload->TotalSent = 0;
    // The old body is detached but kept until the new one has copied its media type and flags. The
    // new body is filled from the saved metadata, so the form fields are sent again from their
    // first byte whatever the last attempt did to the old stream.
    HttpBody* Old = Request->Body;
    Request->Body = NULL;
    NTSTATUS Status = STATUS_SUCCESS;
    if (Upload->Metadata.Length > 0) {
        PlvLog_Printf(TRACE_TRANSPORT, 1, "Resetting metadata (%d bytes)", (LONG)Upload->Metadata.Length);
        HttpBody* Body = RequestBody_New();
        // The new body keeps the media type of the upload.
        BOOLEAN Ok = Body != NULL && (Old == NULL || ((Old->ContentType.Length == 0 ||
                                                       AString_AssignAnsi(&Body->ContentType, &Old->ContentType)) &&
                                                      (Old->Charset.Length == 0 ||
                                                       AString_AssignAnsi(&Body->Charset, &Old->Charset))));
        if (Ok && Old != NULL) {
            Body->IsText = Old->IsText;
            Body->MaskInLog = Old->MaskInLog;
        }
        if (Ok)
            Ok = RequestBody_Append(Body, Upload->Metadata.Buffer, Upload->Metadata.Length) == 0;
        if (Ok) {
            Request->Body = Body;
        } else {
            // Body may be NULL here, when the record itself could not be created; the release
            // accepts that. The request is then left without a body, and the job below is not
            // touched.
            RequestBody_Release(Body);
            Status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    RequestBody_Release(Old);
    if (Status != STATUS_SUCCESS)
        return Status;
    UPLOADTHREADPARAMS* Job = Upload->Job;
    if (Job != NULL) {
        PlvLog_Printf(TRACE_TRANSPORT, 1, "Resetting UPLOADTHREADPARAMS (JobStatus=%d, NtStatus=%X, BytesSent=%I64d)",
                      UploadJob_Status(Job), Job->NtStatus, Job->BytesSent);
        // A work file's final size, once its close set it, holds for the
        // body sent again: the stream waits for that status alone.
        BOOLEAN KeepEnd = (UploadJob_Flags(Job) & UPLOAD_JOB_WORK_FILE) != 0;
        // Other threads may change the status meanwhile. A failed exchange stores the current
        // value in Now and the conditions are tested again, so a work file that reaches
        // UPLOAD_JOB_END_OF_FILE between the read and the exchange keeps that status instead of
        // being set back.
        for (LONG Now = UploadJob_Status(Job);
             Now != (LONG)UPLOAD_JOB_PREPARED && !(KeepEnd && Now >= (LONG)UPLOAD_JOB_END_OF_FILE);)
            if (__atomic_compare_exchange_n(&Job->JobStatus, &Now, (LONG)UPLOAD_JOB_PREPARED, false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE))
                break;
        Job->NtStatus = STATUS_SUCCESS;
        Job->BytesSent = 0;
        UploadJob_ReopenBodyEnd(Job);
        // The block counters, the block number and the list of block files belong together: all
        // start over, so that blocks of the broken attempt are not counted or sent as part of the
        // new one.
        InterlockedExchange(&Job->BlocksWritten, 0);
        InterlockedExchange(&Job->BlocksSent, 0);
        Job->CurrentBlockNumber = 0;
        PtrVector_FreeItemsWith(&Job->BlockFiles, AString_Delete);
    }
    return STATUS_SUCCESS;
}

// ---- Dumps ----

BOOLEAN HttpLog_MaskHeaderText(PCSTR Data, ULONG Length, PCHAR* Masked, PULONG MaskedLength)
{
    if (Masked == NULL || MaskedLength == NULL)
        return FALSE;
    *Masked = NULL;
    *MaskedLength = 0;
    // Empty input is a success with a NULL copy and length 0, so a caller must not take NULL for a
    // failure.
    if (Data == NULL || Length == 0)
        return TRUE;
    // The first pass measures and the second writes into a buffer of exactly that size. The mask
    // can be longer than the value it replaces, so Length would not be a sufficient size. The copy
    // has no terminating zero, and the caller frees it with Pool_Free.
    ULONG Needed = MaskRun(Data, Length, NULL);
    PCHAR Copy = (PCHAR)Pool_Alloc(Needed > 0 ? Needed : 1, PLV_TAG_MISC);
    if (Copy == NULL)
        return FALSE;
    *MaskedLength = MaskRun(Data, Length, Copy);
    *Masked = Copy;
    return TRUE;
}

void Log_HttpHeaderText(ULONG Importance, PCSTR Title, PCVOID Data, ULONG Length)
{
    // Tested first so that no copy is allocated and masked when the category is off.
    if (!Log_IsCategoryOn(TRACE_TRANSPORT))
        return;
    PCHAR Masked;
    ULONG MaskedLength;
    // Nothing is written when the masked copy cannot be made.
    if (!HttpLog_MaskHeaderText((PCSTR)Data, Length, &Masked, &MaskedLength))
        return;
    Log_DataDump(TRACE_TRANSPORT, Importance, 1, Title, Masked, MaskedLength);
    Pool_Free(Masked);
}
