// The credentials and the state of one Basic or NTLM handshake, shared by an
// exchange, its connection and the credential caches, and the credential
// record of the web-realm control code.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"
#include "astring.h"
#include "sysuser.h"

constexpr ULONG HTTP_AUTH_BASIC = 0x1;
constexpr ULONG HTTP_AUTH_DIGEST = 0x2;
constexpr ULONG HTTP_AUTH_NTLM = 0x10;
constexpr ULONG HTTP_AUTH_NEGOTIATE = 0x20;
constexpr ULONG HTTP_AUTH_KERBEROS = 0x40;
constexpr ULONG HTTP_AUTH_SITEMINDER_FORM = 0x100;
constexpr ULONG HTTP_AUTH_OTHER = 0x80000000;
constexpr ULONG HTTP_AUTH_REALM_KNOWN = 0x1000000;
constexpr ULONG HTTP_AUTH_PROXY_DONE = 0x10000000;
constexpr ULONG HTTP_AUTH_FROM_PROXY = 0x20000000;
constexpr ULONG HTTP_AUTH_FROM_SERVER = 0x40000000;
constexpr ULONG HTTP_AUTH_TRY_LOGON_IDENTITY = 0x10000; // RequestFlags

// Credentials and the state of one Basic or NTLM handshake.
struct HttpAuthParams {
    ULONG ReferenceCount;
    ULONG AuthMethod;
    ULONG Step;          // NTLM: 0 type 1 next, 1 type 3 next
    ULONG RequestFlags;
    UCHAR Version[8];    // NTLM version field
    AString Workstation;
    AString ServerUrl;
    AString Realm;
    AString Domain;
    AString User;
    AString Password;    // never logged
    AString ServerChallenge;
    SysuserId UserKey;
    ULONGLONG ConnectionId;
    ULONG SiteMinderReason;  // "SMAUTHREASON=" of the last single-sign-on page
};

HttpAuthParams* HttpAuthParams_New();
// References left; at 0 the texts and the record are freed. NULL gives 0.
ULONG HttpAuthParams_Release(HttpAuthParams* Params);
// Frees the texts and the record whatever the count.
void HttpAuthParams_Destroy(HttpAuthParams* Params);
// Adds a reference to Params and releases what the slot held; NULL Params
// leaves the slot as it is.
void HttpAuthParams_Assign(HttpAuthParams** Slot, HttpAuthParams* Params);
// Moves the source's reference into the slot (releasing what it held).
void HttpAuthParams_Take(HttpAuthParams** Slot, HttpAuthParams** Source);
// ServerUrl, Realm, Domain, User, Password, UserKey and ConnectionId of the
// source; FALSE for a missing record or when a copy failed.
BOOLEAN HttpAuthParams_CopyStrings(HttpAuthParams* Target, const HttpAuthParams* Source);
// The "Authorization" or "Proxy-Authorization" value ("Basic ..." or
// "NTLM ..."); Value is taken as empty. TRUE on success.
BOOLEAN HttpAuthParams_GetAuthResponse(HttpAuthParams* Params, AString* Value);
// A new record with AuthMethod, Step and the non-empty texts of Source:
// STATUS_INVALID_PARAMETER without source, STATUS_NO_MEMORY.
NTSTATUS HttpAuthParams_Clone(const HttpAuthParams* Source, HttpAuthParams** Clone);

// AuthMethod, Step and the seven texts from a request record of
// RecordLength bytes; STATUS_INVALID_PARAMETER when a text lies outside it.
NTSTATUS HttpAuthParams_ToCredential(HttpAuthParams* Params, const HttpAuthRecord* Record, ULONG RecordLength);
// Fills a zeroed reply of ReplySize bytes: STATUS_BUFFER_TOO_SMALL when the
// texts do not fit, STATUS_INVALID_PARAMETER without params.
NTSTATUS HttpAuthParams_FillReply(const HttpAuthParams* Params, HttpAuthRecord* Reply, ULONG ReplySize);

