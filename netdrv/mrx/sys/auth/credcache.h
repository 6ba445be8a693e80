// Stored credentials of the system users: the credential entry of one
// scheme, server and realm, the private snapshot of a user that lookups work
// on, the choice of a logon identity for a realm, and the records that user
// mode exchanges with the driver about credentials (GETUSERCRED, SETUSERCRED,
// RESPCHAL, PARSECHAL). The user list and every credential vector are read and
// written under PlvGlobalLock only; whatever follows a lookup works on copies.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"

#include "astring.h"
#include "devstate.h"
#include "sysuser.h"

struct PtrVector;
struct PlvServerMap;
struct HttpAuthParams;

// The name of a scheme value, "(UNKNOWN)" for any other.
PCSTR CredEntry_SchemeName(ULONG Type);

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
