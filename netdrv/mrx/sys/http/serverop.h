// The context and result of one server command. The caller allocates the
// record zeroed, initialises it (serverops/serverop.h), hands it to exactly
// one request function and frees it: PlvServerOp_Free frees the texts copied
// from the map, PlvServerOp_FreeStrings the reply's texts in Result; the
// authentication references and Results belong to their users.
#pragma once

#include "nt/nt.h"
#include "astring.h"
#include "buffers.h"
#include "sysuser.h"

struct UPLOADTHREADPARAMS;
struct HttpAuthParams;

// Kind: the names the preferences utility shows; the values are fixed.
enum PlvServerOpKind : ULONG {
    PLVOP_LOGIN = 1,
    PLVOP_LOGIN2CHECKIN = 2,
    PLVOP_CHANGEPASSWORD = 3,
    PLVOP_RELOGINUI = 4,
    PLVOP_RELOGINSILENT = 5,
    PLVOP_QUERYDIR = 6,
    PLVOP_QUERYPROPS = 7,
    PLVOP_QUERYLOCK = 8,
    PLVOP_DOWNLOAD = 9,
    PLVOP_READFILE = 10,
    PLVOP_UPLOAD = 11,
    PLVOP_UPLOADVERSION = 12,
    PLVOP_UPLOADSEQ = 13,
    PLVOP_UPLOADDEFERRED = 14,
    PLVOP_CHECKINDEFERRED = 15,
    PLVOP_LOCK = 16,
    PLVOP_UNLOCK = 17,
    PLVOP_LOCKDEFERRED = 18,
    PLVOP_SETPROPS = 19,
    PLVOP_RENAME = 20,
    PLVOP_QUERYSYNC = 21,
    PLVOP_RESYNCPROPS = 22,
    PLVOP_DOWNLOAD2SYNC = 23,
    PLVOP_UPLOAD2SYNC = 24,
    PLVOP_MKCOL = 25,
    PLVOP_DELETE = 26,
    PLVOP_MOVE = 27,
    PLVOP_SEARCH = 28,
    PLVOP_QUERYVERSIONS = 29,
    // The user HTTP session's methods.
    PLVOP_HTTP_GET = 0x21,
    PLVOP_HTTP_POST = 0x22,
};
// Kinds up to this one form the login family.
constexpr ULONG PLVOP_LAST_LOGIN_KIND = PLVOP_RELOGINSILENT;

// VersionMode of the upload commands: the server answers 201 for a new
// object and 200 when new content replaces an existing document's.
constexpr LONG PLV_VERSION_MODE_NEW_OBJECT = 0;
constexpr LONG PLV_VERSION_MODE_REPLACE = -1;

// ReasonCode: why a reply failed.
enum PlvReasonCode : USHORT {
    PLV_REASON_NONE = 0,
    PLV_REASON_LOGIN_FAILED_1 = 1,
    PLV_REASON_LOGIN_FAILED_2 = 2,
    PLV_REASON_SESSION_EXPIRED = 3,
    PLV_REASON_PASSWORD_EXPIRED = 4,
    PLV_REASON_PASSWORD_MUST_CHANGE = 5,
    PLV_REASON_SITEMINDER_PAGE = 6,
};

// RequestBits of the user HTTP session.
constexpr ULONG PLVOP_BITS_AUXH = 0x1;
constexpr ULONG PLVOP_BITS_BODY_COMPLETE = 0x2;

constexpr ULONG SERVEROP_TARGET_BYTES = 88;
// Characters of Target filled from wide text: at most 80 bytes of UTF-8.
constexpr ULONG SERVEROP_TARGET_FILL_BYTES = 80;

// The evaluated reply; the five texts are owned.
struct PlvServerOpResult {
    NTSTATUS Status;
    USHORT HttpStatus;
    AString SetCookie;      // every Set-Cookie value joined by "; "
    AString ETag;
    AString UserHandle;     // "Lumavault-Handle"
    AString SchemaVersion;  // "Lumavault-Schema-Version"
    AString ErrorText;      // "Lumavault-Error", or a short reply body
};

struct PlvServerOp {
    ULONG Kind;             // PlvServerOpKind
    // Copies from the server map; LoginDomain and Password only for logins.
    UString ServerUrl;
    UString ProxyAddress;
    UString LoginDomain;
    UString UserName;
    UString Password;
    // The object the command acts on (object handle, name or "Server"),
    // UTF-8, NUL-terminated.
    CHAR Target[SERVEROP_TARGET_BYTES];
    LONG UserId;            // number of the session's user handle
    AString CookieText;     // the Cookie text sent with the request
    // NameValue records sent as properties; freed with the operation.
    PtrVector PropertyList;
    HttpAuthParams* AuthParams;
    struct SysuserId SysuserId;
    // Upload: the bytes to send; -1 takes the size of the local file.
    ULONGLONG UploadSize;
    LONG VersionMode;       // PLV_VERSION_MODE_*
    // PROPFIND: Depth and query flags (propfind.h); the user HTTP session:
    // PLVOP_BITS_*. Download, delete and upload commands keep a value of
    // their own in the room of the two words; for an upload it is the wide
    // path of the local file the body is read from.
    union {
        struct {
            ULONG RequestBits;
            ULONG QueryFlags;
        };
        PCWSTR SourceText;
    };
    // PROPFIND: the name pattern; upload: the file name (UTF-8); user HTTP
    // session: the request path.
    PCSTR NamePattern;
    // A second path segment; PROPFIND: the chosen property lines.
    PCSTR ExtraPath;
    union {
        PCVOID Body;        // user HTTP session POST
        LONG NestLevel;     // PROPFIND of the user session
    };
    ULONG BodyLength;
    HANDLE ReplyFile;       // the reply body goes here when set
    PlvServerOpResult Result;
    // Parsed items: a PtrVector of PlvDirEntry, version or property records;
    // the raw reply of the site information; the reply's header lines.
    PVOID Results;
    PUCHAR ReplyBody;
    ULONGLONG ReplyBodyLength;
    LONGLONG ServerDate;    // the reply's Date as system time
    HttpAuthParams* ChallengeAuth;
    ULONG ServerVersion;    // "Lumavault-Version": major << 16 | minor << 8 | patch
    USHORT ReasonCode;      // PlvReasonCode
    // A ranged read: the number of an older version to read ("GetVersion"),
    // 0 for the current one.
    USHORT ReadVersion;
    // The sequential-upload job that produces the file content, or NULL.
    UPLOADTHREADPARAMS* UploadJob;
    // Upload: the request goes out as HTTP_REQUEST_SEND_ONCE; ResendDue
    // tells that its sender met a failure after which it would send again.
    BOOLEAN SendOnce;
    BOOLEAN ResendDue;
};
