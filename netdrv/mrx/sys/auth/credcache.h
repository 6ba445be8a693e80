// Stored credentials of the system users: the credential entry of one
// scheme, server and realm, the private snapshot of a user that lookups work
// on, the choice of a logon identity for a realm, and the records that user
// mode exchanges with the driver about credentials (GETUSERCRED, SETUSERCRED,
// RESPCHAL, PARSECHAL). The user list and every credential vector are read and
// written under PlvGlobalLock only; whatever follows a lookup works on copies.
#pragma once

#include "nt/nt.h"

#include "astring.h"
#include "devstate.h"
#include "sysuser.h"

struct PtrVector;
struct PlvServerMap;
struct HttpAuthParams;

// ---- Credential entry ----
// Scheme bits of Type.
constexpr ULONG PLV_CRED_BASIC = 0x1;
constexpr ULONG PLV_CRED_DIGEST = 0x2;
constexpr ULONG PLV_CRED_NTLM = 0x10;
constexpr ULONG PLV_CRED_NEGOTIATE = 0x20;
constexpr ULONG PLV_CRED_KERBEROS = 0x40;
constexpr ULONG PLV_CRED_SITEMINDER = 0x100;
constexpr ULONG PLV_CRED_LUMAVAULT = 0x10000;
// Entries are told apart by these bits of Type only.
constexpr ULONG PLV_CRED_MATCH_BITS = PLV_CRED_BASIC | PLV_CRED_NTLM;
// In a PlvAuthRecord: the realm came from the server's challenge.
constexpr ULONG PLV_CRED_REALM_FROM_CHALLENGE = 0x1000000;

constexpr ULONG PLV_CRED_URL_BYTES = 128;
constexpr ULONG PLV_CRED_TEXT_BYTES = 40;

// Texts are NUL-terminated UTF-8 within their slot; the driver terminates
// every slot of an entry it takes from user mode.
struct PlvCredEntry {
    ULONG Type;
    CHAR Url[PLV_CRED_URL_BYTES];  // scheme, host with port, path
    CHAR Realm[PLV_CRED_TEXT_BYTES];
    CHAR Domain[PLV_CRED_TEXT_BYTES];
    CHAR User[PLV_CRED_TEXT_BYTES];
    CHAR Password[PLV_CRED_TEXT_BYTES];
};
static_assert(sizeof(PlvCredEntry) == 292);
static_assert(offsetof(PlvCredEntry, Url) == 4);
static_assert(offsetof(PlvCredEntry, Realm) == 132);
static_assert(offsetof(PlvCredEntry, Domain) == 172);
static_assert(offsetof(PlvCredEntry, User) == 212);
static_assert(offsetof(PlvCredEntry, Password) == 252);

// The name of a scheme value, "(UNKNOWN)" for any other.
PCSTR CredEntry_SchemeName(ULONG Type);

// ---- GETUSERCRED and SETUSERCRED ----
constexpr ULONG PLV_CREDREQ_PASSWORD_WIDE = 0x1;
constexpr ULONG PLV_CREDREQ_PASSWORD_UTF8 = 0x2;
constexpr ULONG PLV_CREDREQ_PASSWORD_SCRAMBLED = 0x4;
constexpr ULONG PLV_CREDREQ_ENTRY_PASSWORD_SCRAMBLED = 0x8;  // with 0x8000
constexpr ULONG PLV_CREDREQ_NT_HASH = 0x10;
constexpr ULONG PLV_CREDREQ_MD5_HASH = 0x20;
constexpr ULONG PLV_CREDREQ_SETUP = 0x40;
constexpr ULONG PLV_CREDREQ_UPDATE_ONLY = 0x80;
constexpr ULONG PLV_CREDREQ_USER_KEY = 0x100;
constexpr ULONG PLV_CREDREQ_STATION = 0x200;
constexpr ULONG PLV_CREDREQ_ENTRY_SCHEME = 0x400;
constexpr ULONG PLV_CREDREQ_ENTRY_URL = 0x800;
constexpr ULONG PLV_CREDREQ_ENTRY_DOMAIN = 0x1000;
constexpr ULONG PLV_CREDREQ_ENTRY_REALM = 0x2000;
constexpr ULONG PLV_CREDREQ_ENTRY_USER = 0x4000;
constexpr ULONG PLV_CREDREQ_ENTRY_PASSWORD = 0x8000;
constexpr ULONG PLV_CREDREQ_ENTRY_ALL = 0xFC00;
constexpr ULONG PLV_CREDREQ_BY_KEY = 0x10000;        // Data holds the SysuserId
constexpr ULONG PLV_CREDREQ_BY_INDEX = 0x80000000;  // Index into the user's entries

constexpr ULONG PLV_CRED_REPLY_HEADER = 172;
constexpr ULONG PLV_CRED_REPLY_MIN = 776;

// Request and reply of GETUSERCRED, request of SETUSERCRED. Data runs to the
// end of the caller's buffer; the record declares the smallest size.
struct PlvCredReply {
    ULONG Flags;  // request bits; in the reply the kind served
    LONG Index;
    WCHAR Domain[40];    // with UserName selects the user; reply: LogonDomain
    WCHAR UserName[40];  // reply: the logon UserName
    ULONG DataLength;
    UCHAR Data[PLV_CRED_REPLY_MIN - PLV_CRED_REPLY_HEADER];
};
static_assert(sizeof(PlvCredReply) == PLV_CRED_REPLY_MIN);
static_assert(offsetof(PlvCredReply, Index) == 4);
static_assert(offsetof(PlvCredReply, Domain) == 8);
static_assert(offsetof(PlvCredReply, UserName) == 88);
static_assert(offsetof(PlvCredReply, DataLength) == 168);
static_assert(offsetof(PlvCredReply, Data) == PLV_CRED_REPLY_HEADER);

// ---- RESPCHAL and PARSECHAL ----
constexpr ULONG PLV_CHALLENGE_HEADER = 456;
constexpr ULONG PLV_CHALLENGE_MIN = 460;

// Challenge runs to ChallengeLength bytes behind the header.
struct PlvChallengeRequest {
    PlvCredEntry Entry;  // Type: the scheme wanted; the rest what the caller knows
    WCHAR WindowsDomain[40];
    WCHAR WindowsUserName[40];  // its SysuserId selects the user
    ULONG ChallengeLength;
    UCHAR Challenge[PLV_CHALLENGE_MIN - PLV_CHALLENGE_HEADER];
};
static_assert(sizeof(PlvChallengeRequest) == PLV_CHALLENGE_MIN);
static_assert(offsetof(PlvChallengeRequest, WindowsDomain) == 292);
static_assert(offsetof(PlvChallengeRequest, WindowsUserName) == 372);
static_assert(offsetof(PlvChallengeRequest, ChallengeLength) == 452);
static_assert(offsetof(PlvChallengeRequest, Challenge) == PLV_CHALLENGE_HEADER);

constexpr ULONG PLV_AUTH_TARGET_INFO_BYTES = 512;
struct PlvAuthRecord {
    ULONG TargetType;  // 2: challenge flag 0x10000, 1: 0x20000, else 0
    ULONG NegotiateFlags;
    UCHAR NtlmVersion[8];
    UCHAR ServerChallenge[8];
    CHAR Workstation[PLV_CRED_TEXT_BYTES];  // UTF-8
    PlvCredEntry Entry;                     // Realm: the challenge's target name
    USHORT TargetInfoLength;                // as the challenge states it
    UCHAR TargetInfo[PLV_AUTH_TARGET_INFO_BYTES];
    UCHAR Zero[2];
};
static_assert(sizeof(PlvAuthRecord) == 872);
static_assert(offsetof(PlvAuthRecord, NegotiateFlags) == 4);
static_assert(offsetof(PlvAuthRecord, NtlmVersion) == 8);
static_assert(offsetof(PlvAuthRecord, ServerChallenge) == 16);
static_assert(offsetof(PlvAuthRecord, Workstation) == 24);
static_assert(offsetof(PlvAuthRecord, Entry) == 64);
static_assert(offsetof(PlvAuthRecord, TargetInfoLength) == 356);
static_assert(offsetof(PlvAuthRecord, TargetInfo) == 358);
static_assert(offsetof(PlvAuthRecord, Zero) == 870);

// ---- Snapshot of one system user ----
// Owned by whoever asked for it; Credentials is a deep copy (entries tag PvMs).
struct PlvUserCredCache {
    SysuserId Key;
    ULONG StateFlags;
    PlvLogonUser Logon;
    PtrVector* Credentials;
    PlvUserSetup Setup;
};

// ---- URLs ----
// The text between "://" and the next "/" (host with port), or to the end;
// FALSE without "://".
BOOLEAN Url_SplitHost(PCSTR Url, ULONG Length, PANSI_STRING Host);
// Both have hosts and they are equal ignoring case; when either lacks "://",
// the first Length characters are equal ignoring case. Url1 is terminated
// within PLV_CRED_URL_BYTES, Url2 counted.
BOOLEAN Url_SameHost(PCSTR Url1, PCSTR Url2, ULONG Length);

// ---- Entries ----
// The first entry whose Basic/NTLM bits equal those of Type (Type 0 matches
// all), whose Url names the host of Url (Length 0 matches all) and, with
// UseRealm, whose Realm equals Realm ignoring case. NULL without vector.
PlvCredEntry* CredEntry_Find(PtrVector* Vector, ULONG Type, PCSTR Url, ULONG UrlLength, PCSTR Realm, ULONG RealmLength,
                             BOOLEAN UseRealm);
// The query's Type, Url and Realm (an empty realm matches all) in the node's
// entries; the caller holds PlvGlobalLock.
PlvCredEntry* CredEntry_FindForMap(PlvSysUser* User, const PlvCredEntry* Query);
// A copy of the first match of the snapshot's entries; an empty realm
// matches all.
BOOLEAN CredEntry_Copy(const PlvUserCredCache* Cache, ULONG Type, PCSTR Url, ULONG UrlLength, PCSTR Realm,
                       ULONG RealmLength, PlvCredEntry* Out);
// CredEntry_Copy with the lengths of the texts (NULL: empty).
BOOLEAN CredEntry_Lookup(const PlvUserCredCache* Cache, ULONG Type, PCSTR Url, PCSTR Realm, PlvCredEntry* Out);
// A pool copy (tag PvMs); E_POINTER for a missing argument, PLV_E_NO_MEMORY.
HRESULT CredEntry_Clone(const PlvCredEntry* Entry, PlvCredEntry** Out);
// Terminates every text slot of an entry that came from user mode.
void CredEntry_Terminate(PlvCredEntry* Entry);

// ---- Snapshots ----
NTSTATUS UserCredCache_New(const PlvSysUser* User, PlvUserCredCache** Cache);
// Position of the user or -1 (unknown, or the snapshot could not be made);
// Cache is optional. The caller holds PlvGlobalLock.
LONG UserCredCache_FindUnlocked(PlvDeviceState* State, const SysuserId* Key, PlvUserCredCache** Cache);
// The same, taking PlvGlobalLock.
LONG PlvUsercredCache_Find(PlvDeviceState* State, const SysuserId* Key, PlvUserCredCache** Cache);
// NULL is ignored.
void UserCredCache_Delete(PlvUserCredCache* Cache);

// ---- Identity choice ----
// Result bits of Cred_ChooseLogonDomain.
constexpr ULONG PLV_CHOSE_USER = 0x1;
constexpr ULONG PLV_CHOSE_WKS_DOMAIN = 0x80000010;
constexpr ULONG PLV_CHOSE_NET_DOMAIN = 0x20;
constexpr ULONG PLV_CHOSE_SAM_NAME = 0x80000100;
constexpr ULONG PLV_CHOSE_PASSWORD = 0x1000;
constexpr ULONG PLV_CHOSE_PASSWORD_ALLOWED = 0x80000000;
// Fills an entry without Domain from the user's identity; 0 when nothing
// was done.
ULONG Cred_ChooseLogonDomain(PlvCredEntry* Entry, const PlvUserCredCache* Cache);
// ServerUrl and Realm are set and the ServerUrl's host equals or begins with
// the Realm (case-sensitive).
BOOLEAN Cred_RealmMatchesUrlHost(const HttpAuthParams* Params);
// The credentials of an HTTP authentication for the user: a stored entry of
// the parameters' method, server and realm, else the user's own identity.
BOOLEAN Cred_GetForRealm(PlvDeviceState* State, const SysuserId* Key, HttpAuthParams* Params);

// ---- Control-code operations ----
// Lengths are the caller's: Request holds RequestLength bytes, Reply has
// room for ReplyLength. A secret (password, its hash or scrambled form, an
// entry with its password) goes only to the user himself or the system
// account: STATUS_ACCESS_DENIED otherwise. STATUS_BUFFER_TOO_SMALL when the
// answer does not fit the reply; nothing is written into Data then.
NTSTATUS Cred_FillReply(PlvDeviceState* State, const PlvCaller* Caller, const PlvCredReply* Request,
                        ULONG RequestLength, PlvCredReply* Reply, ULONG ReplyLength);
// Only the user himself or the system account changes a user's credentials.
NTSTATUS Cred_Store(PlvDeviceState* State, const PlvCaller* Caller, const PlvCredReply* Request, ULONG RequestLength);
// After a login of the map: its web-login texts as the owner's entry.
NTSTATUS Cred_StoreFromMap(PlvDeviceState* State, const PlvServerMap* Map);
// RESPCHAL; the request's challenge must lie within the request. Record is a
// pool block (tag PvMs) the caller frees.
NTSTATUS Cred_BuildAuthRecord(PlvDeviceState* State, const PlvChallengeRequest* Request, PlvAuthRecord** Record);

// Control-code bodies: In and Out are the caller's buffers (they may be the
// same memory); Information gets the bytes written to Out.
NTSTATUS PlvIoctl_GetUserCred(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength, PVOID Out,
                              ULONG OutLength, PULONG Information);
NTSTATUS PlvIoctl_SetUserCred(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength);
// The PlvAuthRecord goes to an output of at least its size; only the user
// named in the request or the system account may ask.
NTSTATUS PlvIoctl_RespChal(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength, PVOID Out,
                           ULONG OutLength, PULONG Information);
