// The driver's HTTP/1.1 client: URLs, header sets, chunked transfer, dates
// and cookies, authentication, the request and response records, multipart
// uploads and byte ranges, connections, TLS sessions and the exchange. All
// text is narrow (ANSI or UTF-8) and lives in AString records; memory comes
// from the driver's pool. Results are HRESULT-style codes
// (buffers.h) unless said otherwise.
#pragma once

#include "nt/nt.h"
#include "astring.h"
#include "buffers.h"
#include "sysuser.h"
#include "psock.h"
#include "httpurl.h"
#include "authparams.h"
#include "tlssession.h"
#include "serverop.h"

// ---- Chunked transfer ----
struct HttpChunkState {
    ULONG Remaining;   // bytes of the current chunk still expected
    UCHAR Done;        // the zero-size chunk was seen
    LONG CrLf;         // 0 nothing pending, 1 CR LF after chunk data expected, -1 its LF expected
    CHAR SizeLine[16]; // a size line cut by the end of a block, NUL-terminated
    UCHAR SkipLine;    // the rest of a long size line (its extension) is skipped up to its LF
    ULONG PendingSize; // the size read from that line
    ULONG LineBytes;   // of that line so far
};

// Decodes one received block into Output: 0 once the last chunk has been
// seen (what follows it, trailer lines, is not read), 1 while more is
// expected, PLV_E_NO_MEMORY when Output cannot grow, E_POINTER for a
// missing argument. Malformed framing (a size line without hexadecimal
// digits or with other text after them, one beyond 4 KiB with its
// extension, a size beyond 32 bits, chunk data not followed by CR LF) is
// E_FAIL: the body is broken, never a short success or a wait for more.
HRESULT Chunked_Decode(HttpChunkState* State, PCVOID Data, ULONG Length, ByteBuffer* Output);

// ---- HTTP dates (RFC 1123 form) ----
// Skips blanks, copies the text up to Separator (or the rest) into Buffer of
// Size bytes and moves the cursor behind the separator: 1, or 0 when the
// token does not fit or the rest is empty.
ULONG HttpDate_NextToken(PCSTR* Cursor, CHAR Separator, PCHAR Buffer, ULONG Size);
// 0-6 and 1-12; -1 for anything else.
LONG HttpDate_ParseWeekday(PCSTR Name);
LONG HttpDate_ParseMonth(PCSTR Name);
PCSTR HttpDate_WeekdayName(const TIME_FIELDS* Fields);
PCSTR HttpDate_MonthName(const TIME_FIELDS* Fields);
ULONG HttpDate_Parse(PCSTR Text, PTIME_FIELDS Fields);
// "Sun, 6 Nov 1994 8:49:37 GMT": 1, or 0 when memory is short.
ULONG HttpDate_Format(const TIME_FIELDS* Fields, AString* Text);
ULONG HttpDate_ToTime(PCSTR Text, PLARGE_INTEGER Time);
// A header value of fewer than 128 bytes.
ULONG HttpDate_ParseHeader(PCANSI_STRING Text, PLARGE_INTEGER Time);
// YYYY-MM-DDTHH:MM:SS...: 1 for a text of at least 18 characters, else 0.
ULONG IsoDate_Parse(PCSTR Text, PTIME_FIELDS Fields);

// ---- Cookies ----
// Cookie times are system times divided by 10^9 (100-second units).
struct HttpCookie {
    AString Name;
    AString Value;
    AString Path;
    AString Domain;
    AString Comment;
    LONG Expires;       // from "expires=", 0 = none
    LONG MaxAgeExpiry;  // from "max-age=", 0 = none
    ULONG Version;      // from "version=", 0 = none
    UCHAR Secure;
    UCHAR HttpOnly;
};

LONG Cookie_Now();
HttpCookie* Cookie_New();
void Cookie_Clear(HttpCookie* Cookie);
void Cookie_Zero(HttpCookie* Cookie);
// All but HttpOnly; To is taken as empty. FALSE when memory is short (To cleared).
BOOLEAN Cookie_Copy(const HttpCookie* From, HttpCookie* To);
// Max-age seconds are rounded up to whole cookie-time units.
void Cookie_SetMaxAge(HttpCookie* Cookie, LONG Seconds);
// FALSE (Expires unchanged) for a date HttpDate_Parse refuses.
BOOLEAN Cookie_SetExpires(HttpCookie* Cookie, PCSTR Date);
BOOLEAN Cookie_IsMaxAgeExpired(const HttpCookie* Cookie);
BOOLEAN Cookie_IsExpiresPassed(const HttpCookie* Cookie);
BOOLEAN Cookie_IsExpired(const HttpCookie* Cookie);
// Owned texts assigned to Text: the seconds left, the expiry date.
BOOLEAN Cookie_FormatMaxAge(const HttpCookie* Cookie, AString* Text);
BOOLEAN Cookie_FormatExpires(const HttpCookie* Cookie, AString* Text);
BOOLEAN Cookie_PathMatches(const HttpCookie* Cookie, PCSTR RequestPath);
// 0 when the names are equal ignoring case.
LONG Cookie_CompareName(const HttpCookie* Cookie, PCSTR Name);
// Reads the attribute items from position *Cursor on (0-based) and leaves the
// cursor at the first item that is not one; returns the items used.
ULONG Cookie_ParseAttributes(HttpCookie* Cookie, ValueList* Items, PLONG Cursor);
// Appends the cookie (request form: $version, $path, $domain; stored form:
// every attribute) and returns the parts written; 0 for a cookie without name.
ULONG Cookie_Format(const HttpCookie* Cookie, AString* Text, BOOLEAN RequestForm);
BOOLEAN Cookie_AppendSeparator(AString* Text);

// A cookie jar is a PtrVector of HttpCookie records it owns. NULL when
// memory is short.
PtrVector* CookieJar_NewFromText(PCSTR Text);
PtrVector* CookieJar_Parse(PCANSI_STRING Text);
// The number of cookies in the jar afterwards.
LONG CookieJar_AddFromText(PtrVector* Jar, PCSTR Text);
void CookieJar_Delete(PtrVector* Jar);
BOOLEAN CookieJar_AddCopy(PtrVector* Jar, const HttpCookie* Cookie);
// From *Position + 1 on (-1 starts at the head): TRUE, the cookie and its
// position; FALSE and position -1.
BOOLEAN CookieJar_Find(PtrVector* Jar, PCSTR Name, HttpCookie** Cookie, PLONG Position);
ULONG CookieJar_FormatHeader(PtrVector* Jar, AString* Text, PCSTR RequestPath, BOOLEAN Check, BOOLEAN Duplicates);
void CookieText_Clear(AString* Text);
void CookieJar_FormatAll(AString* Text, PtrVector* Jar);
ULONG CookieJar_HeaderForPath(PCANSI_STRING CookieText, PCSTR RequestPath, AString* Text, BOOLEAN Duplicates);
// The value (an owned copy in Value) or Value unchanged when the name is missing.
AString* CookieJar_GetValue(PCANSI_STRING CookieText, PCSTR Name, AString* Value, PBOOLEAN Expired);
ULONG CookieJar_GetValueLength(PCANSI_STRING CookieText, PCSTR Name);

// ---- Header sets ----
struct HttpAuthParams;

// The request line or status line and the fields of one message. The
// response part of the record stays unused in a request set.
struct HttpHeaderSet {
    ULONG ReferenceCount;
    PtrVector Fields;      // NameValue records in the order added or received
    ULONG HttpVersion;     // major << 16 | minor
    AString FirstLine;
    UCHAR Modified;        // a field was added since the last parse
    UCHAR PreparedText;    // request: filled from a header text prepared in user mode
    UCHAR RawTextMode;     // request: fields from user-mode text; response: session-cookie repair on
    UCHAR Chunked;         // "Transfer-Encoding: chunked" is present
    DataStream* RawBlock;  // request: user-mode header text; response: the received header bytes
    UCHAR Complete;        // response: the header block is received and parsed
    UCHAR Got100;
    UCHAR Got417;
    UCHAR CloseAfter;
    LONG StatusCode;
    AString ReasonPhrase;
    HttpAuthParams* AuthParams;  // response: the challenge state taken over after a 401/407
};

// The request's set: the three texts its request line is built from.
struct HttpRequestHeaderSet : HttpHeaderSet {
    AString Method;
    AString Command;  // below the server prefix, e.g. Login
    AString Target;   // the request target before the command
};

// 0, or PLV_E_NO_MEMORY with the pair freed; E_POINTER for a missing argument.
HRESULT HeaderSet_AddPair(HttpHeaderSet* Set, NameValue* Pair);
HRESULT HeaderSet_Add(HttpHeaderSet* Set, PCSTR Name, PCANSI_STRING Value);
HRESULT HeaderSet_AddText(HttpHeaderSet* Set, PCSTR Name, PCSTR Value);
// Sets the first field of that name, else adds it.
HRESULT HeaderSet_Replace(HttpHeaderSet* Set, PCSTR Name, PCANSI_STRING Value);
HRESULT HeaderSet_SetText(HttpHeaderSet* Set, PCSTR Name, PCSTR Value);
HRESULT HeaderSet_SetInt(HttpHeaderSet* Set, PCSTR Name, LONG Value);
// 0 when at least one field was removed, 1 when none, E_INVALIDARG without a name.
HRESULT HeaderSet_Remove(HttpHeaderSet* Set, PCSTR Name);
// Index of the first field of that name among the first N (-1: all), or -1.
LONG HeaderSet_FindFirstN(HttpHeaderSet* Set, PCSTR Name, LONG N);
// Index of the next field of that name after After (-1 starts at 0), or -1.
LONG HeaderSet_FindIndex(HttpHeaderSet* Set, PCSTR Name, LONG After);
// The value of the first such field at or after *Cursor (0 without cursor);
// the cursor moves past it. 0 when found, 1 (Value NULL) when not.
HRESULT HeaderSet_Get(HttpHeaderSet* Set, PCSTR Name, const AString** Value, PLONG Cursor);
// An owned copy of the first such value: 0; 1 and an empty text when absent.
HRESULT HeaderSet_GetValue(HttpHeaderSet* Set, PCSTR Name, AString* Value);
// "Set-Cookie": the merged cookie text, the last cookie of a name winning;
// other names: all values joined by "; ". 1 when the result is empty.
HRESULT HeaderSet_GetSetCookie(HttpHeaderSet* Set, PCSTR Name, AString* Text);
// FALSE when Text holds a control character (CR and LF above all): server
// text that would break a later request's header when sent back.
BOOLEAN HeaderText_IsClean(PCANSI_STRING Text);
// First line, CR LF, "Name: Value" CR LF per field and a final CR LF.
HRESULT HeaderSet_Format(HttpHeaderSet* Set, AString* Text);
// Hex-dumps the formatted set under Title when header dumps are on, with
// the values of Authorization, Proxy-Authorization, Cookie and Set-Cookie
// masked (Log_HttpHeaderText).
void Log_HeaderSet(HttpHeaderSet* Set, PCSTR Title);
// A copy of a header text (pool block, free it with Pool_Free) in which the
// values of Authorization and Proxy-Authorization (after their scheme word),
// Cookie and Set-Cookie, with their continuation lines, are LOG_MASK_TEXT.
// *Masked NULL for an empty text; FALSE when memory is short.
BOOLEAN HttpLog_MaskHeaderText(PCSTR Data, ULONG Length, PCHAR* Masked, PULONG MaskedLength);
// Hex-dumps a header text (a request's header block, received bytes) under
// Title with those values masked; nothing when the copy cannot be made.
// Importance as for Log_DataDump.
void Log_HttpHeaderText(ULONG Importance, PCSTR Title, PCVOID Data, ULONG Length);
// Releases RawBlock, frees FirstLine and the fields (and ReasonPhrase).
void HeaderSet_Clear(HttpHeaderSet* Set);
// Before a request set is filled again: frees Method, Command, Target and
// FirstLine, releases RawBlock and frees the fields.
void RequestHeaders_Reset(HttpRequestHeaderSet* Set);

// Appends received bytes until the header block is complete. 1 when it is
// complete and Data holds body bytes behind it (*Consumed: the header bytes
// of Data), 0 when every byte was consumed, 1 at once for a complete block,
// E_INVALIDARG for NULL data, PLV_E_NO_MEMORY.
HRESULT ResponseHeaders_Accumulate(HttpHeaderSet* Set, PCVOID Data, ULONG Length, PULONG Consumed);
// RawBlock into FirstLine and fields, then the status line.
HRESULT ResponseHeaders_Parse(HttpHeaderSet* Set);
HRESULT HeaderSet_ParseBlock(HttpHeaderSet* Set);

// ---- Request line ----
struct HttpClientConfig;
struct HttpConnectParams;
// FirstLine of a request set from Method, Target and Command, the server URL,
// the proxy and the connect-parameter flags. 0 or PLV_E_NO_MEMORY.
HRESULT PlvHttpRequest_FormatRequestLine(HttpRequestHeaderSet* Set, HttpClientConfig* Config,
                                         HttpConnectParams* Params);

struct HttpClientSocket;
struct PlvHttpResponse;
struct PlvMapSession;
struct PlvDeviceState;
struct _RX_CONTEXT;
// Reads the challenge of a 401 or 407 into the connection's record:
// STATUS_RETRY when the next NTLM message goes out on this connection, else 0
// with the record moved to the response's header set.
NTSTATUS HttpAuth_SelectMethod(HttpClientSocket* Connection, PlvHttpResponse* Response);
// Records the offered schemes in the session's server map: 0x40000000 for a
// 401 (0 for a 407), with 0x1 for Basic and 0x10 for NTLM.
ULONG HttpAuth_ParseChallenge(PlvHttpResponse* Response, PlvMapSession* Session, PlvDeviceState* State);
ULONG HttpAuth_ParseChallengeForContext(PlvHttpResponse* Response, _RX_CONTEXT* RxContext);

// ---- Exchange records ----
// Every record starts with a ReferenceCount of 1 after creation; the counts
// are plain integers (one exchange is driven by one thread at a time).
ULONG HttpObject_AddRef(PVOID Record);

struct HttpClientConfig {
    ULONG ReferenceCount;
    URLString Server;
    URLString Proxy;     // empty Url: no proxy
    AString UserName;
    AString Password;
    AString Domain;
    ULONG ReadTimeout;   // seconds
    ULONG WriteTimeout;
};

constexpr ULONG HTTP_CONNECT_LVCGI = 0x1;
constexpr ULONG HTTP_CONNECT_LVWEB = 0x2;

struct HttpConnectParams {
    ULONG ReferenceCount;
    HttpAuthParams* AuthParams;
    ULONG HttpVersion;    // 0x10001
    ULONG ServerVersion;  // 0x60002
    ULONG Flags;          // HTTP_CONNECT_*
    USHORT TlsVersion;    // 0x300-0x303; 0 = DefaultSSLVersion
    USHORT HttpRetryCount;
};

struct HttpBody {
    ULONG ReferenceCount;
    UCHAR IsText;
    UCHAR Chunked;
    UCHAR MaskInLog;
    ULONGLONG ContentLength;
    AString ContentType;
    AString Charset;
    DataStream* Stream;
    HttpChunkState ChunkState;
};

struct UPLOADTHREADPARAMS;

// A multipart/form-data file upload: Metadata, the file content, Closing.
struct HttpUploadBody {
    ULONGLONG TotalLength;
    LONG MetadataLength;
    LONG ClosingLength;
    LONGLONG FileSent;
    LONGLONG FileSize;
    ULONGLONG TotalSent;
    UString FilePath;
    AString Boundary;
    AString Closing;
    AString Metadata;
    HANDLE File;
    UPLOADTHREADPARAMS* Job;
};

constexpr ULONG HTTP_REQUEST_UTF8 = 0x1;
constexpr ULONG HTTP_REQUEST_KEEP_ALIVE = 0x2;
constexpr ULONG HTTP_REQUEST_EMPTY_CONTENT = 0x4;
constexpr ULONG HTTP_REQUEST_AUTHENTICATED = 0x8;
constexpr ULONG HTTP_REQUEST_CSD = 0x10;
constexpr ULONG HTTP_REQUEST_USER_HEADERS = 0x20;
constexpr ULONG HTTP_REQUEST_RSC = 0x40;
// The sender makes no re-send of its own after a reset or a send time-out:
// the request is itself a re-send, or its caller sends again.
constexpr ULONG HTTP_REQUEST_SEND_ONCE = 0x80;
// Set by the sender of a SEND_ONCE request that met such a failure.
constexpr ULONG HTTP_REQUEST_RESEND_DUE = 0x100;

// UserAgent of a request that sends no User-Agent field.
constexpr char HTTP_USER_AGENT_NONE[] = "[none]";

struct PlvHttpRequest {
    ULONG ReferenceCount;
    ULONG Flags;                 // HTTP_REQUEST_*
    AString UserAgent;           // empty: the default; HTTP_USER_AGENT_NONE: no field
    AString AcceptLanguage;
    AString ContentEncoding;
    ANSI_STRING CookieText;      // view of the map session's cookie text
    HttpRequestHeaderSet* Headers;
    HttpBody* Body;
    HttpClientConfig* Config;
    HttpConnectParams* ConnectParams;
    HttpUploadBody* UploadBody;
    SysuserId UserKey;
};

struct PlvPrefetch;

// A reader of a body kept in memory, as it arrives: Arrived runs after each
// received block has been stored (whatever the status; the reader looks),
// Restart when the reply is dropped for a new attempt. It cannot fail the
// receive: a reader keeps its own result.
struct PlvHttpBodyReader {
    void (*Arrived)(PlvHttpBodyReader* Reader, PlvHttpResponse* Response);
    void (*Restart)(PlvHttpBodyReader* Reader);
};

struct PlvHttpResponse {
    ULONG ReferenceCount;
    HttpHeaderSet* Headers;
    HttpBody* Body;
    AString MultipartBoundary;
    AString RangePartHeaders;
    HANDLE FileSink;
    PlvPrefetch* CacheSink;
    ULONGLONG CacheCapacity;   // 0: no block check
    UCHAR BodyReady;           // Body was set up from the current header block
    ULONG BodyLimit;           // bytes a body may hold, declared or received (a listing's); 0: no limit
    PlvHttpBodyReader* BodyReader;  // NULL: the body is read once whole
};

struct HttpExchange {
    HttpClientConfig* Config;
    HttpConnectParams* ConnectParams;
    PlvHttpRequest* Request;
    PlvHttpResponse* Response;
    HttpHeaderSet* RequestHeaders;
    HttpBody* RequestBody;
};

// ---- Byte-range replies ----
struct HttpRangeInfo {
    ULONGLONG Total;      // all bits set for "*"
    ULONGLONG First;
    ULONGLONG Last;
    ULONG DataSize;
    ULONG Count;
    SHORT CrLfLines;
    SHORT LfLines;
    UCHAR ClosedCrLf;
    UCHAR ClosedLf;
};

// ---- Sequential uploads ----
// The job through which a writer still writing a file hands its blocks to
// the sender of the upload.
constexpr ULONG UPLOAD_JOB_STARTED = 1;
constexpr ULONG UPLOAD_JOB_UPLOADING = 2;
constexpr ULONG UPLOAD_JOB_PREPARED = 3;
constexpr ULONG UPLOAD_JOB_SENDING_HEADERS = 4;
constexpr ULONG UPLOAD_JOB_WAITING = 5;
constexpr ULONG UPLOAD_JOB_BLOCK_READY = 6;
constexpr ULONG UPLOAD_JOB_SENDING = 7;
constexpr ULONG UPLOAD_JOB_END_OF_FILE = 8;
constexpr ULONG UPLOAD_JOB_CLOSING = 9;
constexpr ULONG UPLOAD_JOB_COMPLETE = 10;
constexpr ULONG UPLOAD_JOB_FINISHED = 12;
constexpr ULONG UPLOAD_JOB_BLOCK_FILES = 0x2;  // Flags: the writer stores numbered block files
constexpr ULONG UPLOAD_JOB_ASYNC = 0x4;        // Flags: writes pend and the worker completes them
// Flags: the writes land in the open's work file and the worker streams it
// as they publish it, in a chunked body, since the size is known only at
// the close (serverops/seqworkfile.cpp).
constexpr ULONG UPLOAD_JOB_WORK_FILE = 0x20;
// Flags: the stream ended its body itself (a kill, a pause of the writes,
// a failed read), so the server stored nothing: the close uploads as
// without a stream.
constexpr ULONG UPLOAD_JOB_SPOILED = 0x40;
// Flags: the stream met a failure after which the sender would send the
// request again: the close's upload is that re-send.
constexpr ULONG UPLOAD_JOB_RESEND_DUE = 0x80;
// Flags: the stream's request went out and its body began; a stream that
// failed before (its work file not opened, say) sent the server nothing.
constexpr ULONG UPLOAD_JOB_BODY_STARTED = 0x100;
// Flags the set-information requests of the writer leave.
constexpr ULONG UPLOAD_JOB_DELETE_REQUESTED = 0x8;       // the file is deleted: the upload was killed
constexpr ULONG UPLOAD_JOB_CREATION_TIME_SET = 0x10000;  // only the creation time, attributes 0xA0
constexpr ULONG UPLOAD_JOB_ALLOCATION_GIVEN = 0x20000;   // AllocationHint holds the writer's allocation
constexpr ULONG UPLOAD_JOB_ATTRIBUTES_SET = 0x40000;     // attributes 0x121 without times
constexpr ULONG UPLOAD_JOB_EOF_ANNOUNCED = 0x80000;      // EndOfFile came from a set-information request
constexpr ULONG UPLOAD_JOB_ZERO_LENGTH = 0x100000;       // an empty file being finished

struct PlvDeviceState;
struct PlvMapSession;
struct PlvFobxExtension;
struct HttpAsyncState;

// An out-of-order write of the direct variant, parked as block file
// BlockNumber until the bytes in front of it went out.
struct PlvWritePiece {
    ULONG BlockNumber;
    ULONG Length;
    LONGLONG Offset;
};

struct UPLOADTHREADPARAMS {
    ULONG Flags;
    volatile LONG JobStatus;
    NTSTATUS NtStatus;
    LONGLONG EndOfFile;
    LONGLONG AllocationHint;
    LONGLONG BytesSent;
    PVOID BlockAddress;        // the current block
    ULONG BlockLength;
    volatile LONG BlocksWritten;
    volatile LONG BlocksSent;
    ULONG CurrentBlockNumber;
    KEVENT Kill;
    KEVENT BlockReady;
    KEVENT Done;
    SOCKET Socket;             // the connection's socket while the body streams
    UString BlockFolder;       // where the numbered block files lie
    // Block file N is this path text followed by N in decimal and ".blk".
    UString BlockPathPrefix;
    PtrVector BlockFiles;      // UString paths of block files not yet sent
    PtrVector PieceList;       // PlvWritePiece records (pool blocks), in the order parked
    LONGLONG PieceBytes;       // bytes held in parked pieces
    LONGLONG LastPieceTime;
    // The uploader's own part (serverops/sequploader.h); the senders read
    // none of it.
    PlvDeviceState* DeviceState;
    PlvMapSession* Server;     // the job's own copy of the open's map session
    PlvServerOp Operation;     // the upload, while the worker runs it
    // A copy of the open record as it was at start (no buffers of its own),
    // for the properties and the check-in dialog.
    PlvFobxExtension* OpenCopy;
    PVOID Thread;              // the worker's referenced thread object
    HANDLE ThreadHandle;
    KEVENT WriterSlot;         // serialises the writers of the direct variant
    KEVENT Ended;              // notification: the worker has ended
    LONG FileVersion;          // PLV_VERSION_MODE_*
    LONGLONG BytesDelivered;   // the next write offset the job takes
    // The work-file variant: the FCB's count of content changes after the
    // owner's last write; any other change moves the count past it.
    LONG ContentSeen;
    // The work-file variant: who decided the body's end (UPLOAD_BODY_*).
    volatile LONG BodyEnd;
    // The work-file variant: the read handle its first write opened, which
    // the request's body takes (the close may hold the work file against
    // new readers by the time the worker runs).
    HANDLE WorkFile;
    LONGLONG ServerDate;
    LONGLONG StartTime;
    UString RelatedHandle;     // the folder of a new document, or the document
    AString FileName;          // UTF-8 name of the uploaded file
    AString NewHandle;         // the new document's handle from the reply
    volatile LONG References;  // the open's and the worker's
    // The asynchronous variant: the write request the worker completes (an
    // interlocked hand-over between the writer and the worker), the
    // request that carries the upload, and its exchange.
    PVOID volatile PendingContext;   // PRX_CONTEXT
    HttpAsyncState* AsyncState;
    HttpExchange Exchange;
};

// The path of block file Number: BlockPathPrefix, the number, ".blk".
BOOLEAN UploadJob_BlockFilePath(UPLOADTHREADPARAMS* Job, ULONG Number, UString* Path);

// ---- Connections ----

struct HttpSocketTimeout {
    ULONG Seconds;
    ULONG Microseconds;
};

struct HttpClientSocket {
    SOCKET Socket;               // -1 when closed
    HttpSocketTimeout WriteTimeout;
    HttpSocketTimeout ReadTimeout;
    ULONG LastError;             // Winsock numbering
    USHORT SendCount;
    USHORT RecvCount;
    UCHAR SkipLinger;
    UCHAR AsyncSocket;
    UCHAR KeepAlive;
    UCHAR Reused;
    UCHAR KeepAliveOption;
    UCHAR NoDelayOption;
    UCHAR SockRetry;
    UCHAR HttpRetry;
    USHORT TlsVersion;
    USHORT ConnectRetries;
    ByteBuffer Buffer;           // fields up to here are zeroed by HttpSocket_Reset
    TlsSession* Tls;
    PUCHAR RecvBuffer;           // HTTP_RECV_BUFFER_BYTES, allocated on first use
    // The result of the last receive call of HttpClientSocket_Receive: 0 on
    // a plain connection means the peer closed it, 0xFFFFFFFF a failure.
    ULONG LastRecv;
    ULONG Received;              // bytes the last HttpClientSocket_Receive took in
    HttpAuthParams* AuthParams;
    PlvHttpRequest* TunnelRequest;
};

constexpr ULONG HTTP_RECV_BUFFER_BYTES = 65536;
// The most one receive puts straight into a prefetch buffer.
constexpr ULONG HTTP_RECV_IN_PLACE_BYTES = 0x100000;
constexpr ULONG HTTP_SEND_PIECE_MAX = 0x1000000;

// ---- Proxy CONNECT tunnel (before the TLS handshake) ----
// The variant the settings choose: 1 when the tunnel stands.
ULONG HttpProxy_ConnectTunnelVariant(HttpClientSocket* Connection);
ULONG HttpProxy_ConnectTunnel(HttpClientSocket* Connection);
ULONG HttpProxy_ConnectTunnelAuth(HttpClientSocket* Connection);
// The tunnel through the socket layer's asynchronous requests.
ULONG HttpProxy_ConnectTunnelFull(HttpClientSocket* Connection);
// The status line and the fields of a CONNECT reply's header block; FALSE
// when memory is short. Version is major << 16 | minor; an HTTP/1.1 reply
// counts as keep-alive.
BOOLEAN HttpProxy_ParseConnectReply(PCSTR Text, ULONG Length, PULONG Version, PLONG Status, PULONG KeepAlive,
                                    PULONG ContentLength, AString* Challenge, AString* Method);
// The Proxy-Authorization value answering the proxy's challenge.
NTSTATUS HttpProxy_GetCredentials(HttpClientSocket* Connection, PCANSI_STRING Method, PCANSI_STRING Challenge,
                                  AString* Value);
// Fills the connection's authentication parameters from the user's stored
// credentials: those stored for the proxy, else the logon identity.
NTSTATUS HttpProxy_LoadStoredCredentials(HttpClientSocket* Connection, PCANSI_STRING ProxyText);


// ---- Request and response records ----
HttpClientConfig* HttpClientConfig_New();
HttpConnectParams* HttpConnectParams_New();
PlvHttpResponse* PlvHttpResponse_New();
PlvHttpRequest* PlvHttpRequest_New(HttpClientConfig* Config, HttpConnectParams* Params);
HttpRequestHeaderSet* RequestHeaders_New();
HttpHeaderSet* ResponseHeaders_New();
HttpBody* RequestBody_New();
HttpBody* ResponseBody_New();
// Each accepts NULL (0) and returns the references left.
ULONG HttpClientConfig_Release(HttpClientConfig* Config);
ULONG HttpConnectParams_Release(HttpConnectParams* Params);
ULONG PlvHttpRequest_Release(PlvHttpRequest* Request);
ULONG PlvHttpResponse_Release(PlvHttpResponse* Response);
ULONG RequestHeaders_Release(HttpRequestHeaderSet* Set);
ULONG ResponseHeaders_Release(HttpHeaderSet* Set);
ULONG RequestBody_Release(HttpBody* Body);
ULONG RequestBody_ReleaseRef(HttpBody** Body);
ULONG ResponseBody_Release(HttpBody* Body);
// Releases in the order RequestBody, RequestHeaders, Response, Request,
// ConnectParams, Config and clears the record.
void HttpExchange_Free(HttpExchange* Exchange);

HRESULT PlvHttpRequest_GetHeaders(PlvHttpRequest* Request, HttpRequestHeaderSet** Set);
HRESULT PlvHttpRequest_GetBody(PlvHttpRequest* Request, HttpBody** Body);
HRESULT PlvHttpResponse_GetBodyRecord(PlvHttpResponse* Response, HttpBody** Body);
void PlvHttpResponse_SetBodySink(PlvHttpResponse* Response, HANDLE File);
HRESULT PlvHttpRequest_AppendBody(PlvHttpRequest* Request, PCSTR Text);
HRESULT RequestBody_Append(HttpBody* Body, PCVOID Bytes, ULONG Length);
// A view of the body's memory text; empty without one.
ANSI_STRING RequestBody_GetText(HttpBody* Body);
HRESULT RequestBody_GetLength(HttpBody* Body, PULONGLONG Length);
// Offset of "</Name>" (or of that text upper-cased) in the body's text, -1.
LONG HttpBody_FindClosingElement(HttpBody* Body, PCSTR Name);
ULONGLONG PlvHttpRequest_GetContentLength(PlvHttpRequest* Request);
HRESULT PlvHttpRequest_BuildHeaders(PlvHttpRequest* Request, HttpAuthParams* ConnectionAuth, AString* Text);
HRESULT PlvHttpRequest_BuildPreparedHeaders(PlvHttpRequest* Request, PCSTR Method, PCSTR Command,
                                            PCANSI_STRING HeaderText, HttpClientConfig* Config,
                                            HttpConnectParams* Params);
NTSTATUS PlvHttpRequest_ResetForConnectionRetry(PlvHttpRequest* Request);
void PlvHttpResponse_ResetForConnectionRetry(PlvHttpResponse* Response);
// 0 or 1 while the exchange goes on. E_FAIL for a reply whose Content-Length
// is malformed, overflows 64 bits or contradicts another; 0x80000005 for a
// body that outgrows its cache entry; PLV_E_ABORTED when the cache entry is
// gone; PLV_E_NO_MEMORY. Body bytes beyond Content-Length are not stored.
HRESULT PlvHttpResponse_ProcessReceived(PlvHttpResponse* Response, PCVOID Bytes, ULONG Length);
// Where the next body bytes of a plain (not chunked) reply streaming into a
// whole-file prefetch buffer go, *Room cut to what the body and the file
// still take: the receive puts them there and hands that address to
// PlvHttpResponse_ProcessReceived. NULL before the body, and for any other.
PUCHAR PlvHttpResponse_BodyRoom(PlvHttpResponse* Response, PULONG Room);
ULONG PlvHttpResponse_IsComplete(PlvHttpResponse* Response);
// A reply whose body has neither a length nor chunked framing: it ends where
// the server closes the connection.
BOOLEAN PlvHttpResponse_EndsAtClose(PlvHttpResponse* Response);
BOOLEAN PlvHttpResponse_CheckBlock(PlvHttpResponse* Response, ULONG BlockLength);
HRESULT ResponseBody_Put(HttpBody* Body, PCVOID Bytes, ULONG Length);

// ---- Multipart uploads and byte ranges ----
struct PlvServerOp;
BOOLEAN PlvHttpRequest_SetUploadBody(PlvHttpRequest* Request, PlvServerOp* Operation);
// Boundary, Closing and Metadata of a new upload body: the "parent" field,
// the name fields, the properties (NameValue records) and the header of the
// file part. FileVersion 0 uploads a new document, any other value a new
// version. FALSE when a text cannot be built.
BOOLEAN Multipart_BuildUploadBody(HttpUploadBody* Upload, LONG FileVersion, PCSTR FileName, LONGLONG FileSize,
                                  PCSTR Parent, PtrVector* Properties);
// 16 upper-case hexadecimal characters and the closing part.
BOOLEAN Multipart_FormatBoundary(HttpUploadBody* Upload);
// Appends one form-field part to Metadata.
BOOLEAN Multipart_AddField(HttpUploadBody* Upload, PCSTR Name, PCSTR Value);
// Appends the header lines of the file part; Type, Encoding and
// TransferEncoding are written when given (not NULL or empty).
BOOLEAN Multipart_AddFilePart(HttpUploadBody* Upload, PCSTR Name, PCSTR FileName, PCSTR Type, PCSTR Encoding,
                              PCSTR TransferEncoding);
// The first property of that name (exact case); one with an empty value
// only when WithEmpty is set. NULL when there is none.
NameValue* PropertyList_Find(PtrVector* Properties, PCSTR Name, BOOLEAN WithEmpty);
// Closes File and frees the texts and the record.
void HttpUploadBody_Free(HttpUploadBody* Upload);
// TRUE for a "multipart/x-byteranges" reply; MultipartBoundary is filled
// when the content type names a usable boundary.
BOOLEAN PlvHttpResponse_GetMultipartBoundary(PlvHttpResponse* Response);
// Cuts the data of the first range part out of the body into Buffer; without
// a buffer it only counts. Range may be NULL. 0, STATUS_BUFFER_OVERFLOW when
// the data was cut to the buffer, STATUS_INVALID_NETWORK_RESPONSE (also for
// a reply without boundary), STATUS_INSUFFICIENT_RESOURCES.
NTSTATUS PlvHttpResponse_ExtractRangeData(PlvHttpResponse* Response, PVOID Buffer, ULONG BufferSize,
                                          HttpRangeInfo* Range);
// Range fields from the part's "Content-Range"; a value with a malformed or
// oversized number changes none of them.
void PlvHttpResponse_ParseContentRange(PlvHttpResponse* Response, HttpRangeInfo* Range);
// The value (an owned copy) of the header line Name in a text of header lines.
BOOLEAN AString_GetHttpHeaderValue(PCSTR Name, PCANSI_STRING HeaderText, AString* Value);

// ---- Socket primitives ----
void HttpSocket_Reset(HttpClientSocket* Connection);
void HttpSocket_ResetKeep(HttpClientSocket* Connection);
void HttpSocket_SetTimeouts(HttpClientSocket* Connection, ULONG Seconds, ULONG Microseconds, ULONG Which);
ULONG HttpSocket_Select(HttpClientSocket* Connection, ULONG Which);
ULONG HttpSocket_Create(HttpClientSocket* Connection);
ULONG HttpSocket_Connect(HttpClientSocket* Connection, PCSTR Host, ULONG Port);
// The TLS handshake of a connected socket with the connection's session,
// through the proxy's CONNECT tunnel when the session has a tunnel target.
ULONG HttpSocket_Handshake(HttpClientSocket* Connection, PCSTR Host);
LONG HttpSocket_Send(HttpClientSocket* Connection, PCVOID Data, ULONG Length);
LONG HttpSocket_Recv(HttpClientSocket* Connection, PVOID Buffer, ULONG Length, ULONG Flags);
void HttpSocket_Close(HttpClientSocket* Connection);
ULONG HttpSocket_CloseTls(HttpClientSocket* Connection);
void HttpSocket_CloseHandle(SOCKET Handle, BOOLEAN Abortive);
NTSTATUS HttpSocket_ConnectAsync(HttpClientSocket* Connection, PCSTR Host, ULONG Port, PsockControlBlock* Control);
// Sends from Control->SendPointer + SendDone, at most HTTP_SEND_PIECE_MAX bytes.
NTSTATUS HttpSocket_SendAsync(HttpClientSocket* Connection, PsockControlBlock* Control);
NTSTATUS HttpSocket_RecvAsync(HttpClientSocket* Connection, PVOID Buffer, ULONG Length, ULONG Flags,
                              PsockControlBlock* Control);
NTSTATUS HttpSocket_DisconnectAsync(HttpClientSocket* Connection, PsockControlBlock* Control);
NTSTATUS HttpSocket_Abort(HttpClientSocket* Connection, PsockControlBlock* Control);

// ---- Connection open, send and receive ----
BOOLEAN HttpClientSocket_Init(HttpClientSocket* Connection, BOOLEAN Keep);
// A TLS session for an https request, aimed through the proxy's tunnel at the
// real server when a proxy stands between; TRUE without a session for plain
// http, FALSE when memory is short.
BOOLEAN HttpClientSocket_StartTls(HttpClientSocket* Connection, PlvHttpRequest* Request);
BOOLEAN HttpClientSocket_Open(HttpClientSocket* Connection, PlvHttpRequest* Request);
BOOLEAN HttpClientSocket_Send(HttpClientSocket* Connection, PlvHttpRequest* Request);
BOOLEAN HttpClientSocket_SendFile(HttpClientSocket* Connection, PlvHttpRequest* Request);
BOOLEAN HttpClientSocket_SeqSendFile(HttpClientSocket* Connection, PlvHttpRequest* Request);
BOOLEAN HttpClientSocket_SeqSendBufferedFile(HttpClientSocket* Connection, PlvHttpRequest* Request);
// The chunked body of a work-file job: Metadata, the work file's bytes as
// the writes publish them (Job->BytesDelivered), and once the close set
// JobStatus to UPLOAD_JOB_END_OF_FILE with the final EndOfFile, the closing
// part and the last chunk. FALSE on a kill, a pause of the writes longer
// than FileBlockTransferTimeout, a failed read or send, or a final size the
// published bytes do not reach.
BOOLEAN HttpClientSocket_SeqSendWorkFile(HttpClientSocket* Connection, PlvHttpRequest* Request, PCVOID Metadata,
                                         ULONG MetadataLength);
BOOLEAN HttpClientSocket_Receive(HttpClientSocket* Connection, PlvHttpResponse* Response);
// 0: send the request again on this connection; 1: the exchange is over.
ULONG HttpClientSocket_HandleAuthReply(HttpClientSocket* Connection, PlvHttpResponse* Response);
void HttpClientSocket_Free(HttpClientSocket* Connection);
SOCKET HttpClientSocket_GetHandle(HttpClientSocket* Connection);
// Bytes of kernel stack left below the current frame.
ULONG_PTR Stack_GetLimits();

// ---- Progress of a reply ----
// A reply must bring PlvResponseProgressBytes in every PlvResponseProgressWindow
// from its first bytes on; the time before them is the receive time-outs'.
struct HttpProgress {
    LONGLONG WindowStart;  // 0 until the first bytes
    ULONGLONG WindowBytes;
};
// Counts Bytes received at Now: FALSE when a whole window passed with fewer
// bytes (the reply is too slow and ends with STATUS_IO_TIMEOUT).
BOOLEAN HttpProgress_Count(HttpProgress* Progress, LONGLONG Now, ULONG Bytes);

// ---- Synchronous exchange ----
NTSTATUS HttpClient_Exchange(HttpExchange* Exchange);
NTSTATUS HttpClientSocket_Connect(HttpClientSocket* Connection, HttpExchange* Exchange);
PCSTR PlvHttp_MethodName(ULONG Method);

// ---- Asynchronous requests ----
// Step states of an asynchronous request (PsockControlBlock.State); the
// socket layer sets 3, 5, 7, 9 and 10 in its completions.
constexpr ULONG HTTP_ASYNC_CONNECTED = 3;
constexpr ULONG HTTP_ASYNC_SENDING = 4;
constexpr ULONG HTTP_ASYNC_SENT = 5;
constexpr ULONG HTTP_ASYNC_RECEIVING = 6;
constexpr ULONG HTTP_ASYNC_RECEIVED = 7;
constexpr ULONG HTTP_ASYNC_CLOSING = 8;
constexpr ULONG HTTP_ASYNC_DISCONNECTING = 9;
constexpr ULONG HTTP_ASYNC_DISCONNECTED = 10;
constexpr ULONG HTTP_ASYNC_FINISHED = 11;
constexpr ULONG HTTP_ASYNC_SAVED = 12;

// HttpAsyncState.Flags.
constexpr USHORT HTTP_ASYNC_FROM_SAVED = 0x1;
constexpr USHORT HTTP_ASYNC_RESUBMIT = 0x10;
constexpr USHORT HTTP_ASYNC_RESUBMITTED = 0x20;
constexpr USHORT HTTP_ASYNC_NO_SAVED = 0x8000;

// Re-sends of one request after 401/407 replies, on its connection or on a
// new one, before the request fails as a refused login.
constexpr USHORT HTTP_ASYNC_RESEND_LIMIT = 3;
struct HttpAsyncState;
typedef NTSTATUS (*HTTP_ASYNC_ROUTINE)(HttpAsyncState* State);

// Wait objects of AsyncComp, in this order.
constexpr ULONG HTTP_ASYNC_EVENT_STEP_DONE = 0;
constexpr ULONG HTTP_ASYNC_EVENT_FAILED = 1;
constexpr ULONG HTTP_ASYNC_EVENT_DISCONNECTED = 2;
constexpr ULONG HTTP_ASYNC_EVENT_DATA_ARRIVED = 3;
constexpr ULONG HTTP_ASYNC_EVENTS = 4;

// One asynchronous request, in a nonpaged block that may start with the
// caller's own record.
struct HttpAsyncState {
    _RX_CONTEXT* RxContext;      // the request that waits for the result, or NULL
    PlvServerOp Operation;
    HttpExchange* Exchange;      // the caller's
    HttpClientSocket Connection;
    // State, Status, IoStatus, IoInformation, SendPointer, SendLength,
    // SendDone, LastSendLength, Transferred, LastRecv, SniffedStatus and the
    // four events, written by the socket layer's completions as well.
    PsockControlBlock Control;
    HttpAsyncState* Owner;       // back pointer while the request runs
    AString HeaderText;          // the header block while it is sent
    LONGLONG RecvTimeout;        // allowed silence (100 ns units), 0 = unbounded
    ULONGLONG RecvStarted;
    HttpProgress Progress;       // of the current reply
    ULONGLONG Now;
    ULONGLONG Received;          // bytes of the current reply
    USHORT Flags;                // HTTP_ASYNC_FROM_SAVED ...
    USHORT Resends;              // re-sends after 401/407
    UCHAR SendPiece;             // 0 header block, 1 in-memory body, 2 producer data
    UCHAR StopSending;           // a 401/407 reply came while the request was still going out
    UCHAR AllSent;               // the whole request went out
    UCHAR PeerClosed;
    volatile LONG ProducerTurn;  // 1 while the next body piece is the producer's to hand in
    NTSTATUS Result;             // the first failure that ends the request
    HTTP_ASYNC_ROUTINE OnComplete;
    HTTP_ASYNC_ROUTINE OnBlock;  // optional, after every received block
    PVOID WaitArray[HTTP_ASYNC_EVENTS];
    KWAIT_BLOCK WaitBlocks[HTTP_ASYNC_EVENTS];
    PVOID Block;                 // the allocation the state lies in
};

// A zeroed block of Offset + sizeof(HttpAsyncState) + ExtraBytes bytes with
// the state at Offset; with an RxContext and connection reuse on, a saved
// socket of its map session is taken over. NULL when memory is short.
HttpAsyncState* HttpAsyncState_New(_RX_CONTEXT* RxContext, ULONG ExtraBytes, ULONG Offset);
// Frees the block of a state whose request is over (AsyncComp returned or it
// never started); a socket still held is closed.
void HttpAsyncState_Free(HttpAsyncState* State);
// STATUS_PENDING while the request runs on; otherwise the failure, which is
// also left in Control.Status with the Failed event signalled.
NTSTATUS HttpClient_InitiateSubmit(HttpAsyncState* State);
NTSTATUS HttpAsync_PrepareConnect(HttpAsyncState* State);
NTSTATUS HttpAsync_Connect(HttpAsyncState* State);
NTSTATUS HttpAsync_SendHeaders(HttpAsyncState* State);
// A producer's next piece of the upload body; Length 0 asks for the closing
// part. STATUS_PENDING while it goes out; STATUS_NETWORK_BUSY while the
// previous piece still goes out (call again); STATUS_RETRY when the closing
// part is asked for before the whole file; STATUS_CANCELLED once the reply
// is read (a 401 during the upload) or the request is over.
NTSTATUS HttpAsync_SendData(HttpAsyncState* State, PCVOID Bytes, ULONG Length);
NTSTATUS HttpAsync_ReceiveHeaders(HttpAsyncState* State);
NTSTATUS HttpAsync_Finish(HttpAsyncState* State);
NTSTATUS HttpAsync_Cleanup(HttpAsyncState* State);
// Drives the request to its end on the calling thread; the request's result.
NTSTATUS AsyncComp(HttpAsyncState* State);
// The same loop for a producer that drives its own upload: STATUS_PENDING
// once the producer's turn has come (the last piece is out and nothing is
// in flight), else the request is over and this is its result. Call it
// again after each HttpAsync_SendData.
NTSTATUS HttpAsync_RunToProducerTurn(HttpAsyncState* State);
// Ends a request whose producer gives up at its turn: Reason becomes its result unless an
// earlier failure decided it, the connection is dropped and the request
// runs to its end (the completion routine included). The result.
NTSTATUS HttpAsync_Abandon(HttpAsyncState* State, NTSTATUS Reason);
NTSTATUS PlvNotImplemented();
