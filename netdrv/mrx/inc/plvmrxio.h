// The records that cross the control device \\.\PLVMRXDN between the driver
// and user mode. Fields have fixed widths (the base types of nt/ntdef.h,
// Windows x64 sizes); every record's size and field offsets are asserted.
// User-mode code includes this header and nothing else of the driver.
#pragma once

#include "nt/ntdef.h"

#include <cstddef>

// ---- Users ----
// The Windows user name upper-cased in the OEM code page, at most 31 bytes,
// NUL-padded; all zero when the name does not fit.
struct SysuserId {
    CHAR Name[32];
};
static_assert(sizeof(SysuserId) == 32);

// Input of REGUSER.
constexpr ULONG PLV_REGUSER_REGISTER = 0x1;
constexpr ULONG PLV_REGUSER_UNREGISTER = 0x2;
struct PlvRegUserRequest {
    ULONG Flags;
    SysuserId Key;
};
static_assert(sizeof(PlvRegUserRequest) == 36);
static_assert(offsetof(PlvRegUserRequest, Key) == 4);

// Input of MSLOGIN; texts are UTF-16LE, NUL-terminated within their slot.
struct PlvLogonUser {
    ULONG LogonKind;  // 0 from the console or the gateway
    UCHAR UpdateOnly;
    UCHAR Zero1;
    WCHAR StationName[40];
    WCHAR Domain[40];
    WCHAR UserName[40];
    WCHAR Password[40];
    USHORT Zero2;
    LUID LogonId;
};
static_assert(sizeof(PlvLogonUser) == 336);
static_assert(offsetof(PlvLogonUser, UpdateOnly) == 4);
static_assert(offsetof(PlvLogonUser, StationName) == 6);
static_assert(offsetof(PlvLogonUser, Domain) == 86);
static_assert(offsetof(PlvLogonUser, UserName) == 166);
static_assert(offsetof(PlvLogonUser, Password) == 246);
static_assert(offsetof(PlvLogonUser, LogonId) == 328);

// Data block of SETPARAM parameter 5: the fixed part is 2059 bytes, the SID
// follows at 2056 (the block is 2059 + SidLength bytes long). The node keeps
// at most PLV_USER_SETUP_MAX_SID bytes of the SID.
constexpr ULONG PLV_USER_SETUP_FIXED = 2059;
constexpr ULONG PLV_USER_SETUP_MAX_SID = 68;
constexpr ULONG PLV_SETUP_FOLDER_CHARS = 260;
struct PlvUserSetup {
    WCHAR HomeFolder[PLV_SETUP_FOLDER_CHARS];
    WCHAR WorkFolder[PLV_SETUP_FOLDER_CHARS];
    WCHAR TempFolder[PLV_SETUP_FOLDER_CHARS];
    ULONG NetDomainKind;
    USHORT NtlmVersion[4];  // major, minor, build, unused
    WCHAR ComputerName[40];
    WCHAR WksDomain[40];
    WCHAR UserName[40];
    WCHAR NetDomain[40];
    WCHAR SamName[80];
    ULONG SidLength;
    UCHAR Sid[PLV_USER_SETUP_FIXED - 2056 + PLV_USER_SETUP_MAX_SID + 1];  // rounds the record to 4 bytes
};
static_assert(sizeof(PlvUserSetup) == 2128);
static_assert(offsetof(PlvUserSetup, WorkFolder) == 520);
static_assert(offsetof(PlvUserSetup, TempFolder) == 1040);
static_assert(offsetof(PlvUserSetup, NetDomainKind) == 1560);
static_assert(offsetof(PlvUserSetup, NtlmVersion) == 1564);
static_assert(offsetof(PlvUserSetup, ComputerName) == 1572);
static_assert(offsetof(PlvUserSetup, WksDomain) == 1652);
static_assert(offsetof(PlvUserSetup, UserName) == 1732);
static_assert(offsetof(PlvUserSetup, NetDomain) == 1812);
static_assert(offsetof(PlvUserSetup, SamName) == 1892);
static_assert(offsetof(PlvUserSetup, SidLength) == 2052);
static_assert(offsetof(PlvUserSetup, Sid) == 2056);

// ---- Server maps ----
// Text fields are UTF-16LE, NUL-terminated within their width; a field that
// fills its width has no terminator.
struct PlvServerMap {
    WCHAR ServerName[56];
    WCHAR ProxyAddress[128];
    WCHAR ServerAddress[128];
    WCHAR Domain[40];
    WCHAR UserName[40];
    WCHAR Password[40];
    WCHAR WwwAuthRealm[40];
    WCHAR WwwAuthDomain[40];
    WCHAR WwwAuthUserName[40];
    WCHAR WwwAuthPassword[40];
    ULONG StateFlags;
    ULONG AccessFlags;
    ULONG Handle;
    ULONG SpecialCollectionId;
    struct SysuserId SysuserId;  // all zero: usable by any user
    LONGLONG StateTime;
    ULONG ServerVersion;
    USHORT TlsVersion;
    WCHAR DriveLetter;
};
static_assert(sizeof(PlvServerMap) == 1248);
static_assert(offsetof(PlvServerMap, ServerName) == 0);
static_assert(offsetof(PlvServerMap, ProxyAddress) == 112);
static_assert(offsetof(PlvServerMap, ServerAddress) == 368);
static_assert(offsetof(PlvServerMap, Domain) == 624);
static_assert(offsetof(PlvServerMap, UserName) == 704);
static_assert(offsetof(PlvServerMap, Password) == 784);
static_assert(offsetof(PlvServerMap, WwwAuthRealm) == 864);
static_assert(offsetof(PlvServerMap, WwwAuthDomain) == 944);
static_assert(offsetof(PlvServerMap, WwwAuthUserName) == 1024);
static_assert(offsetof(PlvServerMap, WwwAuthPassword) == 1104);
static_assert(offsetof(PlvServerMap, StateFlags) == 1184);
static_assert(offsetof(PlvServerMap, AccessFlags) == 1188);
static_assert(offsetof(PlvServerMap, Handle) == 1192);
static_assert(offsetof(PlvServerMap, SpecialCollectionId) == 1196);
static_assert(offsetof(PlvServerMap, SysuserId) == 1200);
static_assert(offsetof(PlvServerMap, StateTime) == 1232);
static_assert(offsetof(PlvServerMap, ServerVersion) == 1240);
static_assert(offsetof(PlvServerMap, TlsVersion) == 1244);
static_assert(offsetof(PlvServerMap, DriveLetter) == 1246);

// StateFlags.
constexpr ULONG SERVERMAP_STATE_CONNECTED = 0x1;
constexpr ULONG SERVERMAP_STATE_LOGIN_FAILED = 0x4;
constexpr ULONG SERVERMAP_STATE_CREDENTIALS = 0x8;
constexpr ULONG SERVERMAP_STATE_PROMPT = 0x10;
constexpr ULONG SERVERMAP_STATE_WWW_CREDENTIALS = 0x20;
constexpr ULONG SERVERMAP_STATE_SESSION_EXPIRED = 0x40;
constexpr ULONG SERVERMAP_STATE_LOGON_FAILURE = 0x80;
constexpr ULONG SERVERMAP_STATE_TOKEN = 0x200;
constexpr ULONG SERVERMAP_STATE_EVENTS = 0x400;
constexpr ULONG SERVERMAP_STATE_LOCKED = 0x2000;
constexpr ULONG SERVERMAP_STATE_KEEP = 0x8000;
constexpr ULONG SERVERMAP_STATE_VERSION = 0x8000000;
constexpr ULONG SERVERMAP_STATE_PROXY_CHANGED = 0x10000000;
constexpr ULONG PLV_SERVERMAP_STATE_DISCONNECTED = 0x20000000;
constexpr ULONG SERVERMAP_STATE_DISCONNECTING = 0x40000000;
// Login outcomes: setting one stamps StateTime.
constexpr ULONG SERVERMAP_STATE_OUTCOMES = 0x207;

// AccessFlags. The low byte is the map's authentication method.
constexpr ULONG SERVERMAP_ACCESS_NTLM = 0x1;
constexpr ULONG SERVERMAP_ACCESS_KERBEROS = 0x2;
constexpr ULONG SERVERMAP_ACCESS_BASIC = 0x10;
constexpr ULONG SERVERMAP_ACCESS_DIGEST = 0x20;
constexpr ULONG SERVERMAP_ACCESS_SITEMINDER_FORM = 0x40;
constexpr ULONG SERVERMAP_ACCESS_AUTH_MASK = 0xFF;
constexpr ULONG SERVERMAP_ACCESS_HTTP_PROXY = 0x100;
constexpr ULONG SERVERMAP_ACCESS_FROM_USER = 0x33FF;
constexpr ULONG SERVERMAP_ACCESS_DRIVER = 0xD0000000;
constexpr ULONG SERVERMAP_ACCESS_DRIVER_COPIED = 0x3000000;
constexpr ULONG SERVERMAP_ACCESS_TEMPORARY = 0x40000000;
constexpr ULONG SERVERMAP_ACCESS_PROTECTED = 0x80000000;

// Names one map of a user in the map control codes; Name runs past the
// record to its NUL.
struct PlvMapSelector {
    struct SysuserId SysuserId;
    USHORT StartPosition;
    USHORT Reserved;
    ULONG LookupFlags;
    ULONG Handle;
    WCHAR Name[2];
};
static_assert(sizeof(PlvMapSelector) == 48);
static_assert(offsetof(PlvMapSelector, StartPosition) == 32);
static_assert(offsetof(PlvMapSelector, Reserved) == 34);
static_assert(offsetof(PlvMapSelector, LookupFlags) == 36);
static_assert(offsetof(PlvMapSelector, Handle) == 40);
static_assert(offsetof(PlvMapSelector, Name) == 44);

// Input of SAVEMAP and the long answer of LOADMAP: a map, then its saved
// logon texts (the session cookie, then the user handle), each placed by
// {offset, length} in the text area and followed by a NUL.
constexpr ULONG PLV_SAVEMAP_COOKIE = 0x10000;
constexpr ULONG PLV_SAVEMAP_USER_HANDLE = 0x20000;
struct PlvSaveMapText {
    USHORT Offset;  // bytes into the text area
    USHORT Length;
};
struct PlvSaveMapRequest {
    struct PlvServerMap Map;
    ULONG SaveFlags;
    struct PlvSaveMapText Texts[2];
    UCHAR Reserved[8];
    CHAR TextArea[4];
};
constexpr ULONG PLV_SAVEMAP_TEXT_AREA = 1268;
static_assert(sizeof(PlvSaveMapRequest) == 1272 && offsetof(PlvSaveMapRequest, SaveFlags) == 1248);
static_assert(offsetof(PlvSaveMapRequest, Texts) == 1252 && offsetof(PlvSaveMapRequest, TextArea) == 1268);

constexpr ULONG MAPSELECT_UNC = 0x1;
constexpr ULONG MAPSELECT_SERVER_NAME = 0x2;
constexpr ULONG MAPSELECT_CONNECTION = 0x8;
constexpr ULONG MAPSELECT_HANDLE = 0x10;
// The folder and file map selectors: entries of the named object from the
// index on; folder maps of the kind share or place.
constexpr ULONG MAPSELECT_BY_NAME = 0x4;
constexpr ULONG MAPSELECT_SHARES = 0x40000;
constexpr ULONG MAPSELECT_PLACES = 0x80000;

// ---- Credentials (GETUSERCRED, SETUSERCRED, RESPCHAL, PARSECHAL) ----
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

// ---- Web-realm credentials ----
// The credential record of the web-realm control code; request and reply
// share the layout. String offsets count from Data.
struct HttpAuthStringDesc {
    USHORT Length;
    USHORT Offset;
};
constexpr ULONG HTTP_AUTH_RECORD_STRINGS = 7;  // Workstation, ServerUrl, Realm, Domain, User, Password, ServerChallenge
struct HttpAuthRecord {
    ULONG Size;  // reply: 84 plus each text's length and one zero byte
    ULONG AuthMethod;
    ULONG Step;
    UCHAR Unused[8];
    SysuserId UserKey;
    HttpAuthStringDesc Strings[HTTP_AUTH_RECORD_STRINGS];
    UCHAR Data[4];
};
static_assert(sizeof(HttpAuthRecord) == 84);
static_assert(offsetof(HttpAuthRecord, AuthMethod) == 4 && offsetof(HttpAuthRecord, Step) == 8);
static_assert(offsetof(HttpAuthRecord, Unused) == 12 && offsetof(HttpAuthRecord, UserKey) == 20);
static_assert(offsetof(HttpAuthRecord, Strings) == 52 && offsetof(HttpAuthRecord, Data) == 80);

// ---- Certificate cache ----
// The certificate part of the cache-control request: a 200-byte head, the
// DER bytes of an add right behind it.
constexpr ULONG CERT_CONTROL_ADD_REMOVE = 0x8000;
constexpr ULONG CERT_CONTROL_READ = 0x4000;
constexpr ULONG CERT_CONTROL_REFRESH = 0x10000;
constexpr ULONG CERT_CONTROL_SUBJECT_CHARS = 80;
struct CertCacheRequest {
    ULONG Flags;          // read by index: bits 16-31 are the index
    SysuserId UserKey;
    ULONG Value;          // add: DER length (low 16 bits); 0 removes
    WCHAR Subject[CERT_CONTROL_SUBJECT_CHARS];  // NUL-terminated
};
static_assert(sizeof(CertCacheRequest) == 200);
static_assert(offsetof(CertCacheRequest, Value) == 36 && offsetof(CertCacheRequest, Subject) == 40);

// ---- Trace capture (DEBUGINFO) ----
// DEBUGINFO input (16 bytes).
constexpr USHORT DEBUGINFO_SET_CAPTURE = 1;
constexpr USHORT DEBUGINFO_READ_CAPTURE = 2;
constexpr USHORT DEBUGINFO_PEEK = 0x1;
struct PlvDebugInfoRequest {
    USHORT Command;
    USHORT Flags;
    UCHAR Reserved[8];
    // Command 1: the capture buffer size (0 ends capture); command 2: the
    // most bytes to copy (0 only reports how much is held).
    ULONG Size;
};
static_assert(sizeof(PlvDebugInfoRequest) == 16 && offsetof(PlvDebugInfoRequest, Flags) == 2 &&
              offsetof(PlvDebugInfoRequest, Size) == 12);

// DEBUGINFO reply of command 2; the captured text follows from byte 8.
struct PlvDebugInfoReply {
    ULONG Length;    // bytes copied, or the bytes held when nothing was copied
    USHORT LostMarks;
    USHORT Overflows;
};
static_assert(sizeof(PlvDebugInfoReply) == 8 && offsetof(PlvDebugInfoReply, LostMarks) == 4 &&
              offsetof(PlvDebugInfoReply, Overflows) == 6);

// ---- Directory entries ----
// The user-mode form of a directory entry: the value of the extended
// attribute "PLVEAINFO2" and the entries of the cache-control lists. An
// 88-byte head, then ObjectHandle, ParentHandles, LongName, ShortName and
// Title in this order, each in UTF-8 followed by one NUL byte, then eight
// spare zero bytes: Size = 101 + the five UTF-8 lengths.
struct PlvEntryInfo {
    USHORT Size;
    USHORT Index;           // list position; flags or change bits where a producer says so
    USHORT ObjectType;
    SHORT PathDepth;
    SHORT Version;
    USHORT ParentCount;
    ULONG Reserved;
    LONGLONG CreationTime;  // system times, 100 ns since 1601
    LONGLONG LastAccessTime;
    LONGLONG LastWriteTime;
    LONGLONG ChangeTime;    // the driver writes 0
    LONGLONG CacheStamp;
    LONGLONG EndOfFile;
    LONGLONG AllocationSize;
    ULONG Attributes;
    ULONG OwnerId;
    ULONG ModifierId;
    ULONG LockOwnerId;
};
constexpr ULONG PLV_ENTRY_INFO_HEAD = 88;
// Five NUL bytes and eight spare ones.
constexpr ULONG PLV_ENTRY_INFO_FIXED_TAIL = 13;
static_assert(sizeof(PlvEntryInfo) == PLV_ENTRY_INFO_HEAD);
static_assert(offsetof(PlvEntryInfo, Index) == 2 && offsetof(PlvEntryInfo, ObjectType) == 4 &&
              offsetof(PlvEntryInfo, PathDepth) == 6 && offsetof(PlvEntryInfo, Version) == 8 &&
              offsetof(PlvEntryInfo, ParentCount) == 10 && offsetof(PlvEntryInfo, Reserved) == 12);
static_assert(offsetof(PlvEntryInfo, CreationTime) == 16 && offsetof(PlvEntryInfo, LastAccessTime) == 24 &&
              offsetof(PlvEntryInfo, LastWriteTime) == 32 && offsetof(PlvEntryInfo, ChangeTime) == 40 &&
              offsetof(PlvEntryInfo, CacheStamp) == 48 && offsetof(PlvEntryInfo, EndOfFile) == 56 &&
              offsetof(PlvEntryInfo, AllocationSize) == 64);
static_assert(offsetof(PlvEntryInfo, Attributes) == 72 && offsetof(PlvEntryInfo, OwnerId) == 76 &&
              offsetof(PlvEntryInfo, ModifierId) == 80 && offsetof(PlvEntryInfo, LockOwnerId) == 84);

// ---- Directory cache control (CLEARDIRCACHE, CACHECONTROL, CACHEFSPATH) ----
// CLEARDIRCACHE takes a PlvMapSelector and drops the cached folders of that
// server map's Home share.
//
// CACHECONTROL input (at least 200 bytes). The first bit of Flags that is
// set decides; flag 8 belongs to the read cache and the CERT_CONTROL bits
// to the certificate cache.
constexpr ULONG PLV_CACHECTL_REMOVE_USER = 0x1;
constexpr ULONG PLV_CACHECTL_EXPIRE = 0x2;
constexpr ULONG PLV_CACHECTL_READ_CACHE = 0x8;
constexpr ULONG PLV_CACHECTL_LIST_CHILDREN = 0x10;  // start index in bits 16-31, signed
constexpr ULONG PLV_CACHECTL_LIST_USER = 0x20;      // start index in Value
constexpr ULONG PLV_CACHECTL_PARENT_PATH = 0x40;    // folders matched by parent path
constexpr ULONG PLV_CACHECTL_READ_SETTINGS = 0x100;
constexpr ULONG PLV_CACHECTL_SET_EXPIRE_PASS = 0x200;
constexpr ULONG PLV_CACHECTL_SET_MULTI_QUERY = 0x400;
constexpr ULONG PLV_CACHECTL_SET_SINGLE_QUERY = 0x800;
constexpr ULONG PLV_CACHECTL_SET_FAST_EXPIRY = 0x1000;
constexpr ULONG PLV_CACHECTL_LIST_PATH = 0x2000;
constexpr ULONG PLV_CACHECTL_TEXT_CHARS = 80;
struct PlvCacheControlRecord {
    ULONG Flags;
    struct SysuserId SysuserId;  // the user whose cache is meant
    ULONG Value;                 // map index, start index or seconds
    WCHAR Text[PLV_CACHECTL_TEXT_CHARS];  // NUL-terminated parent or object handle
};
static_assert(sizeof(PlvCacheControlRecord) == 200);
static_assert(offsetof(PlvCacheControlRecord, SysuserId) == 4 && offsetof(PlvCacheControlRecord, Value) == 36 &&
              offsetof(PlvCacheControlRecord, Text) == 40);

// ---- Read-cache control (CACHECONTROL flags 8, 4 and 0x80) ----
// Flag 8 clears what bits 24-27 select (0: all four); 0x8 expires entries at
// least Value seconds old and applies only without 0x4. Flag 4 reports the
// statistics of the file named by Text in Value's map: with SINGLE the
// prefetch of the range-map record numbered by bits 16-23 (0 and 1 the
// first), else every RAM entry and range map of the file. Flag 0x80 lists
// the files with cached data.
constexpr ULONG PLV_CACHECTL_STATISTICS = 0x4;
constexpr ULONG PLV_CACHECTL_LIST_FILES = 0x80;
constexpr ULONG PLV_CACHECTL_CLEAR_TEMP_FILES = 0x1000000;  // range maps and their temporary files
constexpr ULONG PLV_CACHECTL_CLEAR_RANGE_MAPS = 0x2000000;  // range maps and prefetches, files kept
constexpr ULONG PLV_CACHECTL_CLEAR_RAM = 0x4000000;         // RAM read-cache entries
constexpr ULONG PLV_CACHECTL_CLEAR_EXPIRE = 0x8000000;      // expiry by age
constexpr ULONG PLV_CACHECTL_CLEAR_MASK = 0xF000000;
constexpr ULONG PLV_CACHECTL_SUM_RAM = 0x1000000;           // statistics: checksums of RAM entries
constexpr ULONG PLV_CACHECTL_SUM_RANGES = 0x2000000;        // of temporary-file ranges
constexpr ULONG PLV_CACHECTL_SUM_PREFETCH = 0x4000000;      // of the prefetch buffer
constexpr ULONG PLV_CACHECTL_SINGLE = 0x8000000;
constexpr ULONG PLV_CACHECTL_RECORD_SHIFT = 16;             // bits 16-23: SINGLE's record number
constexpr ULONG PLV_CACHECTL_SUM_UNREADABLE = 0xFFFFFFFF;

// A prefetch, as the statistics report it.
struct PlvPrefetchStats {
    LONGLONG BufferSize;
    LONGLONG FileSize;
    LONGLONG Reserved;  // zero
    LONGLONG Downloaded;
    LONGLONG WriteTime;
    LONGLONG CreateTime;
    LONGLONG LastUseTime;
    ULONGLONG StarterProcessId;
    ULONGLONG LatestProcessId;
    ULONG Flags;
    ULONG Checksum;     // of the Downloaded bytes with PLV_CACHECTL_SUM_PREFETCH, else 0
    USHORT Opens;
    USHORT HasDownload;
    ULONG Unused;       // zero
};
static_assert(sizeof(PlvPrefetchStats) == 88);
static_assert(offsetof(PlvPrefetchStats, Downloaded) == 24 && offsetof(PlvPrefetchStats, Flags) == 72 &&
              offsetof(PlvPrefetchStats, Checksum) == 76 && offsetof(PlvPrefetchStats, Opens) == 80 &&
              offsetof(PlvPrefetchStats, HasDownload) == 82);

// Its download, filled only when one is there.
struct PlvDownloadStats {
    LONGLONG WaitOffset;
    LONGLONG WaitLength;
    LONG Waiters;
    LONG WaitFlag;
    LONG Done;
    NTSTATUS Status;
    ULONG Unused[2];  // zero
};
static_assert(sizeof(PlvDownloadStats) == 40);
static_assert(offsetof(PlvDownloadStats, Done) == 24 && offsetof(PlvDownloadStats, Status) == 28);

// The single-record answer.
struct PlvPrefetchRecordStats {
    struct PlvPrefetchStats Prefetch;
    struct PlvDownloadStats Download;
};
static_assert(sizeof(PlvPrefetchRecordStats) == 128);

// The list answer: this head, then RamBytes of PlvReadCacheStats records
// (56 bytes each), then MapBytes of range-map records.
struct PlvFileStatsHead {
    ULONG MapIndex;
    ULONG Unused;  // zero
    ULONGLONG ObjectKey;
    ULONG RamBytes;
    ULONG MapBytes;
};
static_assert(sizeof(PlvFileStatsHead) == 24);
static_assert(offsetof(PlvFileStatsHead, ObjectKey) == 8 && offsetof(PlvFileStatsHead, RamBytes) == 16 &&
              offsetof(PlvFileStatsHead, MapBytes) == 20);

// One range-map record of the list: this head, PrefetchBytes (0, 88 or 128)
// of prefetch and download, then RangeCount PlvRangeStats.
struct PlvRangeMapStats {
    ULONG Size;    // of the whole record
    ULONG Unused;  // zero
    LONGLONG LastReadTime;
    LONGLONG WriteTime;
    LONGLONG FileSize;
    ULONG Attributes;
    ULONG UseCount;
    USHORT PrefetchBytes;
    USHORT RangeCount;
    ULONG Padding;  // zero: keeps the prefetch block 8-aligned
};
static_assert(sizeof(PlvRangeMapStats) == 48);
static_assert(offsetof(PlvRangeMapStats, Attributes) == 32 && offsetof(PlvRangeMapStats, PrefetchBytes) == 40 &&
              offsetof(PlvRangeMapStats, RangeCount) == 42);
struct PlvRangeStats {
    LONGLONG Offset;
    ULONG Length;
    ULONG Checksum;  // byte sum read from the temporary file with PLV_CACHECTL_SUM_RANGES, else 0
};
static_assert(sizeof(PlvRangeStats) == 16);

// One item of the file list; NextOffset 0 in the last.
struct PlvCachedFileItem {
    USHORT NextOffset;
    USHORT Size;
    ULONG MapIndex;
    ULONGLONG ObjectKey;
};
static_assert(sizeof(PlvCachedFileItem) == 16);

// The entry lists of CACHECONTROL are PlvEntryInfo records; four zero bytes
// (Size 0, Index 0) end the list. Index bits: a record that did not fit is announced by its
// Size with MORE (or Index 0xFFFF in the user listing); the first record
// carries PARTIAL when the list stops short.
constexpr USHORT PLV_CACHECTL_INDEX_MORE = 0x8000;
constexpr USHORT PLV_CACHECTL_INDEX_PARTIAL = 0x4000;
constexpr USHORT PLV_CACHECTL_INDEX_USER_MORE = 0xFFFF;

// One element of the path list (operation 0x2000): the object (Index 0),
// its parent (1) and so on up. The strings follow the head, each with one
// NUL; offsets count characters from the end of the head. Size = 24 + the
// byte lengths of the three strings; Size 0 ends the list, with Index the
// element count | PLV_CACHECTL_INDEX_MORE.
struct PlvPathText {
    USHORT Length;  // bytes, without the NUL
    USHORT Offset;  // characters from the end of the head
};
struct PlvPathElement {
    USHORT Size;
    USHORT Index;
    struct PlvPathText ObjectHandle;
    struct PlvPathText LongName;
    struct PlvPathText ShortName;
};
constexpr ULONG PLV_PATH_ELEMENT_FIXED_SIZE = 24;
constexpr ULONG PLV_PATH_ELEMENTS_MAX = 128;
static_assert(sizeof(PlvPathText) == 4 && sizeof(PlvPathElement) == 16);
static_assert(offsetof(PlvPathElement, Index) == 2 && offsetof(PlvPathElement, ObjectHandle) == 4 &&
              offsetof(PlvPathElement, LongName) == 8 && offsetof(PlvPathElement, ShortName) == 12);

// CACHEFSPATH input: a change user mode made to one object. Size equals the
// input length; senders zero the record and make Size = 424 + 2 x the long
// name's characters, so the smallest record is 424 bytes.
constexpr ULONG PLV_FSPATH_SENDER = 0x1;            // not interpreted
constexpr ULONG PLV_FSPATH_REMOVE = 0x10;
constexpr ULONG PLV_FSPATH_ATTRIBUTES = 0x400;      // without FULL: Attributes from ObjectType
constexpr ULONG PLV_FSPATH_OWNER = 0x800;           // without FULL: OwnerId
constexpr ULONG PLV_FSPATH_VERSION = 0x1000;        // without FULL: Version (-1 unless VERSION_VALUE)
constexpr ULONG PLV_FSPATH_PARENT_COUNT = 0x2000;   // without FULL: ParentCount
constexpr ULONG PLV_FSPATH_MODIFIED = 0x4000;       // without FULL: ModifierId and LastWriteTime
constexpr ULONG PLV_FSPATH_MODIFIED_TOO = 0x8000;   // the same
constexpr ULONG PLV_FSPATH_LOCKED_BY_SENDER = 0x10000;
constexpr ULONG PLV_FSPATH_HIDDEN = 0x20000;        // the sender saw LvH in its entry
constexpr ULONG PLV_FSPATH_VERSION_VALUE = 0x40000;
constexpr ULONG PLV_FSPATH_FULL = 0x80000000;       // every field is valid
constexpr ULONG PLV_FSPATH_HANDLE_CHARS = 80;
struct PlvCacheFsPathRecord {
    ULONG Size;
    ULONG Flags;
    UCHAR Reserved[8];
    ULONG MapIndex;              // 0: no server map
    struct SysuserId SysuserId;
    SHORT PathDepth;
    USHORT ObjectType;
    USHORT ParentCount;
    SHORT Version;               // with PLV_FSPATH_VERSION_VALUE
    ULONG OwnerId;
    ULONG ModifierId;
    ULONG LockOwnerId;
    LONGLONG CreationTime;       // system time
    LONGLONG LastWriteTime;      // system time
    LONGLONG EndOfFile;
    WCHAR ParentHandles[PLV_FSPATH_HANDLE_CHARS];  // NUL-terminated
    WCHAR ObjectHandle[PLV_FSPATH_HANDLE_CHARS];   // NUL-terminated
    WCHAR LongName[4];           // NUL-terminated within Size
};
constexpr ULONG PLV_FSPATH_FIXED_SIZE = 416;
static_assert(sizeof(PlvCacheFsPathRecord) == 424 && offsetof(PlvCacheFsPathRecord, LongName) == PLV_FSPATH_FIXED_SIZE);
static_assert(offsetof(PlvCacheFsPathRecord, Flags) == 4 && offsetof(PlvCacheFsPathRecord, Reserved) == 8 &&
              offsetof(PlvCacheFsPathRecord, MapIndex) == 16 && offsetof(PlvCacheFsPathRecord, SysuserId) == 20);
static_assert(offsetof(PlvCacheFsPathRecord, PathDepth) == 52 && offsetof(PlvCacheFsPathRecord, ObjectType) == 54 &&
              offsetof(PlvCacheFsPathRecord, ParentCount) == 56 && offsetof(PlvCacheFsPathRecord, Version) == 58);
static_assert(offsetof(PlvCacheFsPathRecord, OwnerId) == 60 && offsetof(PlvCacheFsPathRecord, ModifierId) == 64 &&
              offsetof(PlvCacheFsPathRecord, LockOwnerId) == 68 && offsetof(PlvCacheFsPathRecord, CreationTime) == 72);
static_assert(offsetof(PlvCacheFsPathRecord, LastWriteTime) == 80 && offsetof(PlvCacheFsPathRecord, EndOfFile) == 88 &&
              offsetof(PlvCacheFsPathRecord, ParentHandles) == 96 &&
              offsetof(PlvCacheFsPathRecord, ObjectHandle) == 256);

// ---- Handle visibility maps ----
// Input of ADDVISMAP and the records that QUERYVISMAP answers: per server
// map, an object handle whose names carry handles.
constexpr ULONG PLV_VISMAP_HANDLE_CHARS = 80;
struct PlvHandleVisMap {
    ULONG Size;                 // the input length: 208 + the display name's bytes
    struct SysuserId SysuserId;  // carried, not matched
    ULONG Flags;                // not read by the driver
    ULONG MapHandle;            // Handle of the server map
    WCHAR ObjectHandle[PLV_VISMAP_HANDLE_CHARS];  // NUL-terminated, at most 79 characters
    WCHAR DisplayName[2];       // NUL-terminated, runs to the record's end
};
constexpr ULONG PLV_VISMAP_FIXED_SIZE = 208;
static_assert(sizeof(PlvHandleVisMap) == PLV_VISMAP_FIXED_SIZE);
static_assert(offsetof(PlvHandleVisMap, SysuserId) == 4 && offsetof(PlvHandleVisMap, Flags) == 36 &&
              offsetof(PlvHandleVisMap, MapHandle) == 40 && offsetof(PlvHandleVisMap, ObjectHandle) == 44 &&
              offsetof(PlvHandleVisMap, DisplayName) == 204);

// ---- Extended attributes of drive files ----
// One entry per request in the layout of a full EA record: the caller puts
// one of the ten-character names at offset 8 of its buffer and reads back
// the value behind the name's two NUL bytes.
constexpr ULONG PLV_EA_NAME_CHARS = 10;
constexpr ULONG PLV_EA_NAME_LENGTH = PLV_EA_NAME_CHARS + 1;  // the NameLength answered
// A query needs more than this much buffer to hold a name at all.
constexpr ULONG PLV_EA_NAME_NEED = 18;
struct PlvEaHeader {
    ULONG NextEntryOffset;  // always 0
    UCHAR Flags;
    UCHAR NameLength;
    USHORT ValueLength;
    CHAR Name[PLV_EA_NAME_CHARS + 2];
};
static_assert(sizeof(PlvEaHeader) == 20 && offsetof(PlvEaHeader, NameLength) == 5 &&
              offsetof(PlvEaHeader, ValueLength) == 6 && offsetof(PlvEaHeader, Name) == 8);

// "PLVEAINFO1": the file's object and its state.
struct PlvEaInfo1 {
    PlvEaHeader Header;
    ULONG Attributes;     // file attributes with the private bits
    ULONG ObjectNumber;   // object key of the handle text
    ULONG TypeNumber;
    LONGLONG FileSize;
    ULONG OwnerId;
    ULONG ModifierId;
    ULONG LockOwnerId;    // 0: not locked
    LONG Version;         // sign-extended
    LONG SecondVersion;   // above 1 when the object has versions
    ULONG Reserved;
    LONGLONG LastWriteTime;  // 100 ns since 1601, UTC
};
constexpr ULONG PLV_EA_INFO1_VALUE = 52;
static_assert(sizeof(PlvEaInfo1) == 72 && sizeof(PlvEaInfo1) - sizeof(PlvEaHeader) == PLV_EA_INFO1_VALUE);
static_assert(offsetof(PlvEaInfo1, ObjectNumber) == 24 && offsetof(PlvEaInfo1, FileSize) == 32 &&
              offsetof(PlvEaInfo1, OwnerId) == 40 && offsetof(PlvEaInfo1, LockOwnerId) == 48 &&
              offsetof(PlvEaInfo1, Version) == 52 && offsetof(PlvEaInfo1, SecondVersion) == 56 &&
              offsetof(PlvEaInfo1, Reserved) == 60 && offsetof(PlvEaInfo1, LastWriteTime) == 64);

// "PLVEAINFO2": four zero bytes, then a PlvEntryInfo of Size n at offset
// 24; ValueLength is n and the request is charged PLV_EA_INFO2_CHARGE + n.
constexpr ULONG PLV_EA_INFO2_RECORD_OFFSET = 24;
constexpr ULONG PLV_EA_INFO2_CHARGE = 120;

// "PLVEAUSER1": the caller's server user handle, the driver's names.
constexpr ULONG PLV_EA_USER_NAME_BYTES = 40;
constexpr ULONG PLV_EA_USER_DISPLAY_BYTES = 80;
struct PlvEaUser1 {
    PlvEaHeader Header;
    ULONG UserHandle;
    CHAR LoginName[PLV_EA_USER_NAME_BYTES];      // UTF-8, NUL-padded
    CHAR DisplayName[PLV_EA_USER_DISPLAY_BYTES];  // UTF-8, NUL-padded
};
static_assert(sizeof(PlvEaUser1) == 144 && offsetof(PlvEaUser1, UserHandle) == 20 &&
              offsetof(PlvEaUser1, LoginName) == 24 && offsetof(PlvEaUser1, DisplayName) == 64);

// "PLVEAHNDL1" (own handle text) and "PLVEAPAHL1" (the parent's). The
// value length answered is 88, four short of the entry's end.
constexpr ULONG PLV_EA_HANDLE_TEXT_BYTES = 80;
constexpr ULONG PLV_EA_HANDLE1_VALUE = 88;
struct PlvEaHandle1 {
    PlvEaHeader Header;
    ULONG Reserved;
    ULONG ObjectNumber;
    ULONG TypeNumber;
    CHAR Handle[PLV_EA_HANDLE_TEXT_BYTES];  // UTF-8, unterminated when it takes all 80
};
static_assert(sizeof(PlvEaHandle1) == 112 && offsetof(PlvEaHandle1, ObjectNumber) == 24 &&
              offsetof(PlvEaHandle1, Handle) == 32);

// "PLVEAATTR1": queried, the open's attribute word and whether it is
// locked; set, the word to take (0: the driver's choice) and lock (non-zero)
// or unlock.
struct PlvEaAttr1 {
    PlvEaHeader Header;
    ULONG Attributes;
    UCHAR Locked;
    UCHAR Reserved[3];
};
static_assert(sizeof(PlvEaAttr1) == 28 && offsetof(PlvEaAttr1, Attributes) == 20 && offsetof(PlvEaAttr1, Locked) == 24);

// "PLVEACRED1" (set only): user name and password for the file's server
// map, UTF-8 and NUL-terminated within their fields.
constexpr ULONG PLV_EA_CRED_TEXT_BYTES = 40;
struct PlvEaCred1 {
    PlvEaHeader Header;
    ULONG Reserved;
    CHAR UserName[PLV_EA_CRED_TEXT_BYTES];
    CHAR Password[PLV_EA_CRED_TEXT_BYTES];
};
static_assert(sizeof(PlvEaCred1) == 104 && offsetof(PlvEaCred1, UserName) == 24 &&
              offsetof(PlvEaCred1, Password) == 64);

// ---- Folder and file maps ----
// Input of ADDFOLDERMAP, REMOVEFOLDERMAP, ADDFILEMAP and REMOVEFILEMAP and
// the answer of GETFOLDERMAP and GETFILEMAP: per server map, a collection
// (folder map) or document (file map) shown where it does not live on the
// server. A folder map is a share (Flags bit 0) or a place of the further
// places folder; file maps leave Flags 0.
constexpr ULONG PLV_MAP_HANDLE_CHARS = 80;
constexpr ULONG PLV_MAP_FIXED_SIZE = 208;
constexpr ULONG PLV_FOLDERMAP_SHARE = 0x1;
struct PlvMapRecord {
    ULONG Size;                  // the input length: 208 + the display name's bytes
    struct SysuserId SysuserId;  // carried, not matched
    ULONG Flags;
    ULONG MapHandle;             // Handle of the server map
    WCHAR ObjectHandle[PLV_MAP_HANDLE_CHARS];  // NUL-terminated, at most 79 characters
    WCHAR DisplayName[2];        // NUL-terminated, the record ends 2 bytes after its NUL
};
struct PlvFolderMap : PlvMapRecord {};
struct PlvFileMap : PlvMapRecord {};
static_assert(sizeof(PlvFolderMap) == PLV_MAP_FIXED_SIZE && sizeof(PlvFileMap) == PLV_MAP_FIXED_SIZE);
static_assert(offsetof(PlvMapRecord, SysuserId) == 4 && offsetof(PlvMapRecord, Flags) == 36 &&
              offsetof(PlvMapRecord, MapHandle) == 40 && offsetof(PlvMapRecord, ObjectHandle) == 44 &&
              offsetof(PlvMapRecord, DisplayName) == 204);

// ---- Work files (LISTWORKS) ----
// Input of LISTWORKS: the open work files of one server's Home share, from
// the StartIndex-th on. Size and Flags are not read.
constexpr ULONG PLV_LISTWORKS_SERVER_CHARS = 626;
struct PlvListWorksRequest {
    ULONG Size;
    ULONG Flags;
    ULONG StartIndex;
    WCHAR ServerName[PLV_LISTWORKS_SERVER_CHARS];  // NUL-terminated: the server part after "\\PLV@"
};
static_assert(sizeof(PlvListWorksRequest) == 1264);
static_assert(offsetof(PlvListWorksRequest, StartIndex) == 8 && offsetof(PlvListWorksRequest, ServerName) == 12);

// One answer entry of LISTWORKS; entries follow each other from the start
// of the output, the next at EntryLength, and a zero EntryLength ends the
// list when room was left for it. Open is the open's entry: handle,
// entry flags (bit 0 upload running), attributes, access, create action,
// create options, zero, process.
constexpr ULONG PLV_LISTWORKS_PATH_CHARS = 260;
constexpr ULONG PLV_LISTWORKS_HANDLE_CHARS = 80;
constexpr ULONG PLV_LISTWORKS_ENTRY_FIXED = 736;
struct PlvListWorksEntry {
    ULONG EntryLength;  // 736 + the name's bytes
    ULONG Flags;        // the record's flags
    UCHAR Open[40];
    WCHAR WorkFilePath[PLV_LISTWORKS_PATH_CHARS];
    WCHAR ObjectHandle[PLV_LISTWORKS_HANDLE_CHARS];
    WCHAR Name[4];      // the path on the net root, zero bytes to the entry's end
};
static_assert(offsetof(PlvListWorksEntry, Open) == 8 && offsetof(PlvListWorksEntry, WorkFilePath) == 48 &&
              offsetof(PlvListWorksEntry, ObjectHandle) == 568 && offsetof(PlvListWorksEntry, Name) == 728);

// ---- Offline copies (QUERYOFFLINE) ----
// The shell's question what server object stands behind a path of an
// offline copy: the path is relative to FolderHandle, or to ObjectHandle
// when FolderHandle is empty. Every text is NUL-terminated inside its field
// (Path inside the input).
constexpr ULONG PLV_OFFLINE_MAP_NAME_CHARS = 56;
constexpr ULONG PLV_OFFLINE_HANDLE_CHARS = 80;
struct PlvOfflineQueryRequest {
    ULONG Size;                  // the sender's; not read
    ULONG Reserved;              // 0
    struct SysuserId SysuserId;  // the caller's user
    WCHAR MapName[PLV_OFFLINE_MAP_NAME_CHARS];   // ServerName of the server map
    WCHAR ObjectHandle[PLV_OFFLINE_HANDLE_CHARS];
    WCHAR FolderHandle[PLV_OFFLINE_HANDLE_CHARS];
    WCHAR SenderText[PLV_OFFLINE_HANDLE_CHARS];  // not read
    WCHAR Path[2];               // the input's last bytes
};
static_assert(sizeof(PlvOfflineQueryRequest) == 636);
static_assert(offsetof(PlvOfflineQueryRequest, SysuserId) == 8 && offsetof(PlvOfflineQueryRequest, MapName) == 40 &&
              offsetof(PlvOfflineQueryRequest, ObjectHandle) == 152 &&
              offsetof(PlvOfflineQueryRequest, FolderHandle) == 312 &&
              offsetof(PlvOfflineQueryRequest, SenderText) == 472 && offsetof(PlvOfflineQueryRequest, Path) == 632);
// Flags of the reply.
constexpr ULONG PLV_OFFLINE_FOUND = 0x1;
// Found while the map's connection is broken, or not found while it holds.
constexpr ULONG PLV_OFFLINE_CONNECTION_STATE = 0x8;
constexpr ULONG PLV_OFFLINE_LOCKED = 0x10000;
constexpr ULONG PLV_OFFLINE_NOT_FOUND = 0x80000000;
struct PlvOfflineQueryReply {
    ULONG Size;  // 216
    ULONG Flags;
    LONGLONG CreationTime;   // 100 ns since 1601
    LONGLONG LastWriteTime;
    LONGLONG Reserved1;
    LONGLONG EndOfFile;
    LONGLONG Reserved2;
    ULONG OwnerId;
    ULONG LockOwnerId;
    WCHAR ObjectHandle[PLV_OFFLINE_HANDLE_CHARS];  // NUL-terminated
};
static_assert(sizeof(PlvOfflineQueryReply) == 216);
static_assert(offsetof(PlvOfflineQueryReply, Flags) == 4 && offsetof(PlvOfflineQueryReply, CreationTime) == 8 &&
              offsetof(PlvOfflineQueryReply, LastWriteTime) == 16 && offsetof(PlvOfflineQueryReply, EndOfFile) == 32 &&
              offsetof(PlvOfflineQueryReply, OwnerId) == 48 && offsetof(PlvOfflineQueryReply, LockOwnerId) == 52 &&
              offsetof(PlvOfflineQueryReply, ObjectHandle) == 56);

// ---- Edit sessions (LISTEDITS, CHECKINWORK, LOCKWORK, UNLOCKWORK) ----
// LISTEDITS takes a PlvListWorksRequest and answers edit records back to
// back from the start of the output, the next at RecordSize; a zero
// RecordSize ends the list when room was left for it. CHECKINWORK takes one
// record as LISTEDITS gave it. Records keep no alignment: read and write
// their fields by copy.
constexpr ULONG PLV_EDIT_RECORD_FIXED = 1368;
constexpr ULONG PLV_EDIT_IMAGE_CHARS = 64;
constexpr ULONG PLV_EDIT_WORK_PATH_CHARS = 260;
constexpr ULONG PLV_EDIT_HANDLE_CHARS = 80;
constexpr ULONG PLV_EDIT_NAME_CHARS = 256;
// Flags of a record.
constexpr USHORT PLV_EDIT_NO_OBJECT = 0x1;       // the handle field holds the folder's handle
constexpr USHORT PLV_EDIT_LOCKED = 0x2;          // the user holds the document's lock
constexpr USHORT PLV_EDIT_CHANGED = 0x4;         // the work file's content changed
constexpr USHORT PLV_EDIT_LOCAL_FOLDER = 0x8;
constexpr USHORT PLV_EDIT_SAVE_SESSION = 0x10;
constexpr USHORT PLV_EDIT_CANDIDATE = 0x20;      // the last close qualified for a check-in
constexpr USHORT PLV_EDIT_NOTICED = 0x40;        // checked in elsewhere
struct PlvEditRecord {
    ULONG RecordSize;  // 1368 + the bytes of Path
    USHORT Flags;
    USHORT CloseCount;
    ULONG MapHandle;
    ULONG Reserved1;
    ULONGLONG ProcessId;
    // The driver's reference to the session while it hands the record on.
    ULONGLONG SessionRef;
    ULONGLONG Reserved2;
    WCHAR ImageName[PLV_EDIT_IMAGE_CHARS];
    WCHAR WorkPath[PLV_EDIT_WORK_PATH_CHARS];
    WCHAR Handle[PLV_EDIT_HANDLE_CHARS];
    WCHAR Name[PLV_EDIT_NAME_CHARS];
    WCHAR Path[4];  // NUL-terminated, zero bytes to RecordSize
};
static_assert(offsetof(PlvEditRecord, Flags) == 4 && offsetof(PlvEditRecord, CloseCount) == 6 &&
              offsetof(PlvEditRecord, MapHandle) == 8 && offsetof(PlvEditRecord, ProcessId) == 16 &&
              offsetof(PlvEditRecord, SessionRef) == 24 && offsetof(PlvEditRecord, ImageName) == 40 &&
              offsetof(PlvEditRecord, WorkPath) == 168 && offsetof(PlvEditRecord, Handle) == 688 &&
              offsetof(PlvEditRecord, Name) == 848 && offsetof(PlvEditRecord, Path) == 1360);
static_assert(sizeof(PlvEditRecord) == PLV_EDIT_RECORD_FIXED);
// Input of LOCKWORK and UNLOCKWORK: the user, the new lock owner's server
// user number, the request flags and the record from byte 40.
constexpr ULONG PLV_LOCKWORK_APPLY_TO_CACHE = 0x2;
constexpr ULONG PLV_LOCKWORK_FIXED = 40;
constexpr ULONG PLV_LOCKWORK_MIN = 1408;
struct PlvLockWorkRequest {
    struct SysuserId SysuserId;
    ULONG LockOwner;
    ULONG Flags;
    UCHAR Record[PLV_EDIT_RECORD_FIXED];
};
static_assert(sizeof(PlvLockWorkRequest) == PLV_LOCKWORK_MIN);
static_assert(offsetof(PlvLockWorkRequest, LockOwner) == 32 && offsetof(PlvLockWorkRequest, Flags) == 36 &&
              offsetof(PlvLockWorkRequest, Record) == PLV_LOCKWORK_FIXED);

// ---- Editor check-outs (REPORTCHANGE, LISTCHANGES) ----
// Input of REPORTCHANGE: which editor process holds which document of a
// server map. Size equals the input length; Path (a path below the share
// beginning with a backslash, "*" for any, or an image name) ends with a NUL inside it.
constexpr ULONG PLV_CHANGE_REPORT_FIXED = 88;
constexpr ULONG PLV_CHANGE_REPORT_MIN = 96;
// Command bits, kept in the check-out as its Flags.
constexpr ULONG PLV_CHANGE_ADD = 0x1;
constexpr ULONG PLV_CHANGE_REMOVE = 0x2;
constexpr ULONG PLV_CHANGE_REMOVE_USER = 0x4;
constexpr ULONG PLV_CHANGE_APPLICATION = 0x8;       // Path holds an image name
constexpr ULONG PLV_CHANGE_LISTED = 0x400;          // listed by LISTCHANGES
constexpr ULONG PLV_CHANGE_REMOVE_AS_EXIT = 0x800;  // with AdminOptions PLV_ADMIN_REPORT_EXIT
constexpr ULONG PLV_CHANGE_LIST_CHANGED = 0x80000;  // listed with PLV_EDIT_CHANGED
constexpr ULONG PLV_CHANGE_MARK = 0x400000;         // a marked check-out's Flags are exactly this
constexpr ULONG PLV_CHANGE_FROM_CHECKIN = 0x4000000;
// Command words of kind PLV_CHANGE_KIND_SUSPEND.
constexpr ULONG PLV_CHANGE_SUSPEND_RAISE = 1;
constexpr ULONG PLV_CHANGE_SUSPEND_LOWER = 2;
// Kind.
constexpr ULONG PLV_CHANGE_KIND_PLAIN = 0;
constexpr ULONG PLV_CHANGE_KIND_SUSPEND = 1;
constexpr ULONG PLV_CHANGE_KIND_NOTICE = 2;    // also a notice for the edit sessions
struct PlvChangeReport {
    ULONG Size;
    ULONG Command;
    ULONGLONG ProcessId;   // 0: none reported
    ULONG MapHandle;
    ULONG Reserved1;
    ULONGLONG ObjectKey;   // object number | type number << 32
    struct SysuserId SysuserId;
    ULONG Kind;
    ULONG SenderValue;     // not read
    UCHAR Reserved2[16];
    WCHAR Path[4];
};
static_assert(sizeof(PlvChangeReport) == PLV_CHANGE_REPORT_MIN);
static_assert(offsetof(PlvChangeReport, Command) == 4 && offsetof(PlvChangeReport, ProcessId) == 8 &&
              offsetof(PlvChangeReport, MapHandle) == 16 && offsetof(PlvChangeReport, ObjectKey) == 24 &&
              offsetof(PlvChangeReport, SysuserId) == 32 && offsetof(PlvChangeReport, Kind) == 64 &&
              offsetof(PlvChangeReport, Path) == PLV_CHANGE_REPORT_FIXED);
// LISTCHANGES takes a LISTWORKS request whose server map begins at
// ServerName; it reads StartIndex and the map's Handle, and answers
// PlvEditRecord records.
constexpr ULONG PLV_LISTCHANGES_MAP_HANDLE = offsetof(PlvListWorksRequest, ServerName) + offsetof(PlvServerMap, Handle);
static_assert(PLV_LISTCHANGES_MAP_HANDLE == 1204);

// ---- Drive connections (ADDCONN, DELCONN, GETLIST) ----
// A {length in bytes, offset in characters} pair into a connection
// request's string area.
struct PlvConnectText {
    USHORT Length;
    USHORT Offset;
};
constexpr ULONG PLV_CONNECT_PATH_CHARS = 256;
constexpr ULONG PLV_CONNECT_SYSUSER = 0x1;
constexpr ULONG PLV_CONNECT_CREDENTIALS = 0x2;
constexpr ULONG PLV_CONNECT_AUTH_HANDLE = 0x8;
struct PlvConnectRequest {
    USHORT Size;  // at least 576
    USHORT Flags;
    ULONG Reserved;
    ULONGLONG AuthHandle;                   // a web login's session (flag 0x8)
    WCHAR Path[PLV_CONNECT_PATH_CHARS];     // \Device\PLVMRX\;X:\PLV@server\share
    struct SysuserId SysuserId;             // flag 0x1
    struct PlvConnectText User;             // [domain\]user (flag 0x2)
    struct PlvConnectText Password;         // flag 0x2
    WCHAR Texts[4];                         // the string area
};
constexpr ULONG PLV_CONNECT_TEXT_AREA = 568;
static_assert(sizeof(PlvConnectRequest) == 576 && offsetof(PlvConnectRequest, Path) == 16);
static_assert(offsetof(PlvConnectRequest, SysuserId) == 528 && offsetof(PlvConnectRequest, User) == 560);
static_assert(offsetof(PlvConnectRequest, Password) == 564 && offsetof(PlvConnectRequest, Texts) == 568);

// The connection list of GETLIST (input 1): an 8-byte head {u32 total
// length, u16 0, u16 entries}, then the entries back to back, each its
// head and the connection's full name (UTF-16) and four zero bytes.
constexpr ULONG PLV_CONN_LIST_HEAD = 8;
struct PlvConnListEntry {
    USHORT Size;          // the name's bytes + 28
    USHORT DriveLetter;
    USHORT NodeType;
    USHORT Number;
    ULONG Handle;         // of the matching server map, 0 when none
    ULONG StateFlags;
    ULONG AccessFlags;
    USHORT ServerOffset;  // characters into the name
    USHORT ServerLength;  // bytes
};
static_assert(sizeof(PlvConnListEntry) == 24 && offsetof(PlvConnListEntry, Handle) == 8);
static_assert(offsetof(PlvConnListEntry, ServerOffset) == 20);

// ---- User HTTP sessions (OPENHTTPSESSION, HTTPREQUEST, QUERYHTTPSESSION) ----
constexpr USHORT PLV_HTTPSETUP_NO_NETWORK_STATE = 0x1;
struct PlvUserHttpSetup {
    USHORT Size;   // the input length
    USHORT Flags;  // 0x1: no network-state record of its own
    ULONG Reserved;
    struct PlvServerMap Map;
};
static_assert(sizeof(PlvUserHttpSetup) == 1256 && offsetof(PlvUserHttpSetup, Map) == 8);

// {length, offset} of a text; offsets count bytes from the text or data area.
struct PlvUserHttpText {
    ULONG Length;
    ULONG Offset;
};
constexpr USHORT PLV_HTTPREQ_PREPARED = 1;
constexpr USHORT PLV_HTTPREQ_QUERY = 2;
constexpr USHORT PLV_HTTPREQ_STORE_LISTING = 0x2;
// Kind 1: Headers holds header fields to add, not the finished header block.
constexpr USHORT PLV_HTTPREQ_HEADER_FIELDS = 0x1;
constexpr USHORT PLV_HTTPREQ_COMMAND_GET = 33;
constexpr USHORT PLV_HTTPREQ_COMMAND_POST = 34;
struct PlvUserHttpRequest {
    ULONG Size;  // at most the input length
    ULONG Reserved;
    ULONGLONG Session;
    USHORT Flags;
    USHORT Kind;
    USHORT Command;
    USHORT UserNumber;  // nonzero: the session's user becomes "User-%d"
    ULONG QueryValue;
    ULONG Reserved2;
    struct PlvUserHttpText BodyFile;  // UTF-8 local path "X:\..." that receives the body (kind 1)
    struct PlvUserHttpText FolderPath;
    UCHAR Reserved3[8];
    struct PlvUserHttpText Target;    // request path and query, or the folder's handle
    struct PlvUserHttpText Headers;
    struct PlvUserHttpText Body;
    struct PlvUserHttpText Cookie;    // replaces the session's cookie when not empty
    UCHAR TextArea[8];
};
constexpr ULONG PLV_HTTPREQ_TEXT_AREA = 88;
static_assert(sizeof(PlvUserHttpRequest) == 96 && offsetof(PlvUserHttpRequest, Session) == 8);
static_assert(offsetof(PlvUserHttpRequest, Flags) == 16 && offsetof(PlvUserHttpRequest, QueryValue) == 24);
static_assert(offsetof(PlvUserHttpRequest, BodyFile) == 32 && offsetof(PlvUserHttpRequest, Target) == 56);
static_assert(offsetof(PlvUserHttpRequest, Cookie) == 80 && offsetof(PlvUserHttpRequest, TextArea) == 88);

// Result flags of a reply.
constexpr USHORT PLV_HTTPREPLY_CUT = 0x1;
constexpr USHORT PLV_HTTPREPLY_BODY_WHOLE = 0x2;
constexpr USHORT PLV_HTTPREPLY_BODY_CUT = 0x4;
constexpr USHORT PLV_HTTPREPLY_BODY_IN_FILE = 0x10;
constexpr USHORT PLV_HTTPREPLY_NOT_STORED = 0x40;
constexpr USHORT PLV_HTTPREPLY_STORED = 0x80;
struct PlvUserHttpReply {
    ULONG Bytes;  // 80 + the data written
    USHORT Reserved;
    USHORT ResultFlags;
    ULONG Status;
    ULONG HttpStatus;
    ULONG EntriesAnswered;
    ULONG EntriesCopied;
    ULONGLONG Value;
    struct PlvUserHttpText Entries;
    struct PlvUserHttpText Entry;
    struct PlvUserHttpText Header;
    struct PlvUserHttpText Body;
    UCHAR Reserved2[8];
    UCHAR DataArea[8];
};
constexpr ULONG PLV_HTTPREPLY_DATA_AREA = 72;
static_assert(sizeof(PlvUserHttpReply) == 80 && offsetof(PlvUserHttpReply, ResultFlags) == 6);
static_assert(offsetof(PlvUserHttpReply, Value) == 24 && offsetof(PlvUserHttpReply, Entries) == 32);
static_assert(offsetof(PlvUserHttpReply, Body) == 56 && offsetof(PlvUserHttpReply, DataArea) == 72);

// QUERYHTTPSESSION: the session at 8, the mode at 16.
constexpr ULONG PLV_HTTPQUERY_COOKIE = 0x1;
constexpr ULONG PLV_HTTPQUERY_LENGTH_ONLY = 0x10000;

// ---- Kernel-to-user channel (K2UREQ, K2URESP, GETACTIVITYHISTORY) ----
// A {length, offset} pair that places a text in a record's text area.
struct PlvTextRef {
    USHORT Length;
    USHORT Offset;
};
static_assert(sizeof(PlvTextRef) == 4 && offsetof(PlvTextRef, Offset) == 2);

// Input of K2UREQ: the user whose requests this parked call serves.
struct PlvK2USetup {
    struct SysuserId SysuserId;
    ULONG Id;  // user mode's number, copied into the request written into the call
    ULONG Reserved;
};
static_assert(sizeof(PlvK2USetup) == 40 && offsetof(PlvK2USetup, Id) == 32);

// Request types.
constexpr ULONG PLV_K2U_SSL_CERT_QUERY = 0x01;
constexpr ULONG PLV_K2U_LOGIN_DLG = 0x10;
constexpr ULONG PLV_K2U_CHECKIN_DLG = 0x20;
constexpr ULONG PLV_K2U_CHANGE_NOTIFICATION = 0x40;
constexpr ULONG PLV_K2U_USER_AUTH = 0x80;
constexpr ULONG PLV_K2U_SM_AUTH = 0x100;

// What the driver writes into a parked call's output buffer: this head,
// then for the types with a map the PlvServerMap and from
// PLV_K2U_REQUEST_PAYLOAD the type's payload; for certificate queries and
// user authentication the payload right behind the head.
struct PlvK2URequest {
    struct SysuserId SysuserId;
    ULONG Id;
    ULONG Type;
    ULONG StatusHint;  // CheckinDlg: STATUS_PROCESS_IS_TERMINATING when the holding process ended
    ULONG Reserved;
    ULONG Length;      // bytes behind the head
};
constexpr ULONG PLV_K2U_REQUEST_HEAD = 52;
constexpr ULONG PLV_K2U_REQUEST_PAYLOAD = PLV_K2U_REQUEST_HEAD + sizeof(PlvServerMap);
static_assert(sizeof(PlvK2URequest) == PLV_K2U_REQUEST_HEAD);
static_assert(offsetof(PlvK2URequest, Id) == 32 && offsetof(PlvK2URequest, Type) == 36);
static_assert(offsetof(PlvK2URequest, StatusHint) == 40 && offsetof(PlvK2URequest, Length) == 48);
static_assert(PLV_K2U_REQUEST_PAYLOAD == 1300);
// The output buffer the reflector parks.
constexpr ULONG PLV_K2U_REFLECTOR_BUFFER = 18448;

// Input of K2URESP: this head, then DataLength bytes of data (the record's
// alignment pads it past the head).
struct PlvK2UResponse {
    PlvServerMap ServerMap;  // LoginDlg and SmAuth: the answered map
    ULONG Id;
    ULONG Type;
    ULONG Status;   // nonzero: the driver's request fails with it
    ULONG Status2;  // kept, not interpreted
    ULONG DataLength;
};
constexpr ULONG PLV_K2U_RESPONSE_HEAD = 1268;
constexpr ULONG PLV_K2U_RESPONSE_MIN = 1272;
static_assert(offsetof(PlvK2UResponse, DataLength) + 4 == PLV_K2U_RESPONSE_HEAD);
static_assert(sizeof(PlvK2UResponse) == PLV_K2U_RESPONSE_MIN);
static_assert(offsetof(PlvK2UResponse, Id) == 1248 && offsetof(PlvK2UResponse, Type) == 1252);
static_assert(offsetof(PlvK2UResponse, Status) == 1256 && offsetof(PlvK2UResponse, Status2) == 1260);
static_assert(offsetof(PlvK2UResponse, DataLength) == 1264);

// SSLCertQuery payload: this head, then the host text, a NUL, the names
// text, a NUL and the data; Size counts the three lengths + 18.
constexpr ULONG PLV_K2U_CERT_CLIENT = 256;  // choose a client certificate
struct PlvK2UCertQuery {
    ULONG Size;
    ULONG Kind;
    USHORT HostLength;   // with its NUL
    USHORT NamesLength;  // with its NUL
    USHORT DataLength;
};
constexpr ULONG PLV_K2U_CERT_QUERY_HEAD = 14;
static_assert(offsetof(PlvK2UCertQuery, Kind) == 4 && offsetof(PlvK2UCertQuery, HostLength) == 8);
static_assert(offsetof(PlvK2UCertQuery, NamesLength) == 10 && offsetof(PlvK2UCertQuery, DataLength) == 12);

// UserAuth payload and its answer: this head, then the data area; every
// offset counts from the data area (the record's alignment pads it past
// the head). Texts are NUL-terminated narrow texts
// whose length includes the NUL (0: absent).
constexpr USHORT PLV_K2U_AUTH_NEGOTIATE = 256;
constexpr USHORT PLV_K2U_AUTH_AUTHENTICATE = 258;
constexpr ULONG PLV_K2U_AUTH_TEXTS = 4;  // workstation, domain, user name, password
struct PlvK2UAuth {
    USHORT Size;  // head + data lengths + 4; in an answer its data length
    USHORT Kind;
    ULONG Zero;
    ULONGLONG Context;  // the caller's value, returned unchanged
    ULONGLONG Value2;   // the caller's second value; the answer's goes back to the caller
    PlvTextRef Texts[PLV_K2U_AUTH_TEXTS];
    PlvTextRef Challenge;  // the server's decoded challenge (authenticate only)
    PlvTextRef Token;      // the answer's message
    PlvTextRef Target;     // the challenge's target name (authenticate only)
};
constexpr ULONG PLV_K2U_AUTH_HEAD = 52;
static_assert(offsetof(PlvK2UAuth, Target) + 4 == PLV_K2U_AUTH_HEAD && sizeof(PlvK2UAuth) == 56);
static_assert(offsetof(PlvK2UAuth, Context) == 8 && offsetof(PlvK2UAuth, Value2) == 16);
static_assert(offsetof(PlvK2UAuth, Texts) == 24 && offsetof(PlvK2UAuth, Challenge) == 40);
static_assert(offsetof(PlvK2UAuth, Token) == 44 && offsetof(PlvK2UAuth, Target) == 48);

// ChangeNotification payload (after the map, at PLV_K2U_REQUEST_PAYLOAD):
// this head, then the UTF-16 text path, backslash, name, NUL.
// Kind of a server operation's event (Value1 is its HTTP status) and of
// the driver's notices about a user.
constexpr ULONG PLV_K2U_EVENT_ACTIVITY = 0x2000000;
struct PlvK2UEvent {
    ULONG Size;  // path and name bytes + 100
    ULONG Kind;
    ULONGLONG ProcessId;
    ULONG MapHandle;
    ULONG Zero1;
    ULONG HandleNumber;  // of the file's object handle text; 0 without one
    ULONG HandleType;
    UCHAR Zero2[32];
    ULONG Value1;
    ULONG Value2;
    ULONGLONG Value3;
    ULONGLONG Value4;
};
constexpr ULONG PLV_K2U_EVENT_HEAD = 88;
static_assert(sizeof(PlvK2UEvent) == PLV_K2U_EVENT_HEAD);
static_assert(offsetof(PlvK2UEvent, ProcessId) == 8 && offsetof(PlvK2UEvent, MapHandle) == 16);
static_assert(offsetof(PlvK2UEvent, HandleNumber) == 24 && offsetof(PlvK2UEvent, HandleType) == 28);
static_assert(offsetof(PlvK2UEvent, Value1) == 64 && offsetof(PlvK2UEvent, Value2) == 68);
static_assert(offsetof(PlvK2UEvent, Value3) == 72 && offsetof(PlvK2UEvent, Value4) == 80);

// CheckinDlg payload (after the map, at PLV_K2U_REQUEST_PAYLOAD) and the
// data of its answer: this head, then the texts, each NUL-terminated with
// its NUL counted in its length. The request's two texts are the file name
// (UTF-8) and the map session's cookie. The answer's are a new file name
// (0: the name stays), a text the driver skips, the document class, and
// then TextCount - 3 property lines "name:value".
constexpr ULONG PLV_K2U_CHECKIN_PATH_CHARS = 260;
struct PlvK2UCheckin {
    ULONG Size;  // head and texts
    USHORT NameLength;
    USHORT CookieLength;  // the answer: the skipped text's
    USHORT ClassLength;   // 0 in the request
    USHORT TextCount;     // 2 in the request
    ULONG TextsLength;
    ULONG HandleNumber;  // of the file's object handle text; 0 without one
    ULONG HandleType;
    ULONGLONG UserObjectKey;  // number | type << 32 of the session's user handle, as the check-in record keeps it
    WCHAR WorkPath[PLV_K2U_CHECKIN_PATH_CHARS];  // the open's work file, NUL-terminated
};
constexpr ULONG PLV_K2U_CHECKIN_HEAD = 552;
// The least answer data the driver takes.
constexpr ULONG PLV_K2U_CHECKIN_ANSWER_MIN = 560;
// The most answer data the driver takes of a CheckinDlg or SSLCertQuery
// answer; a longer answer reaches it empty.
constexpr ULONG PLV_K2U_DATA_ANSWER = 0x4000;
// Texts in front of the property lines of an answer.
constexpr ULONG PLV_K2U_CHECKIN_ANSWER_TEXTS = 3;
static_assert(sizeof(PlvK2UCheckin) == PLV_K2U_CHECKIN_HEAD);
static_assert(offsetof(PlvK2UCheckin, NameLength) == 4 && offsetof(PlvK2UCheckin, CookieLength) == 6);
static_assert(offsetof(PlvK2UCheckin, ClassLength) == 8 && offsetof(PlvK2UCheckin, TextCount) == 10);
static_assert(offsetof(PlvK2UCheckin, TextsLength) == 12 && offsetof(PlvK2UCheckin, HandleNumber) == 16);
static_assert(offsetof(PlvK2UCheckin, HandleType) == 20 && offsetof(PlvK2UCheckin, UserObjectKey) == 24);
static_assert(offsetof(PlvK2UCheckin, WorkPath) == 32);

// One file-activity record as GETACTIVITYHISTORY hands it out: this head,
// then the UTF-16 text area; each offset counts characters from the area,
// every text is followed by one NUL, an empty text is a lone NUL.
struct PlvHistoryRecord {
    USHORT Size;       // 88 + for each non-empty text its bytes + 2
    USHORT Remaining;  // records still held after this one was taken
    UCHAR Reserved[20];
    LONGLONG Time;     // system time of the event
    ULONG MapHandle;
    ULONG Kind;
    ULONG Value1;
    ULONG Value2;
    ULONGLONG Value3;
    ULONGLONG Value4;
    PlvTextRef ServerName;
    PlvTextRef Path;
    PlvTextRef Name;
    PlvTextRef Handle;
};
constexpr ULONG PLV_HISTORY_RECORD_HEAD = 80;
constexpr ULONG PLV_HISTORY_RECORD_MIN = 88;
static_assert(sizeof(PlvHistoryRecord) == PLV_HISTORY_RECORD_HEAD);
static_assert(offsetof(PlvHistoryRecord, Remaining) == 2 && offsetof(PlvHistoryRecord, Time) == 24);
static_assert(offsetof(PlvHistoryRecord, MapHandle) == 32 && offsetof(PlvHistoryRecord, Kind) == 36);
static_assert(offsetof(PlvHistoryRecord, Value1) == 40 && offsetof(PlvHistoryRecord, Value3) == 48);
static_assert(offsetof(PlvHistoryRecord, Value4) == 56 && offsetof(PlvHistoryRecord, ServerName) == 64);
static_assert(offsetof(PlvHistoryRecord, Path) == 68 && offsetof(PlvHistoryRecord, Name) == 72);
static_assert(offsetof(PlvHistoryRecord, Handle) == 76);

// ---- File-system controls on a drive's files ----
// Sent on an open of a file or folder of a drive, not on the control device.
// CTL_CODE(FILE_DEVICE_FILE_SYSTEM, n, METHOD_BUFFERED, FILE_READ_ACCESS),
// spelled out as the control device's codes below are.
constexpr ULONG PlvMrxFsCtlCode(ULONG N) { return 0x9u << 16 | 1u << 14 | N << 2; }
constexpr ULONG FSCTL_PLVMRX_RESERVED = PlvMrxFsCtlCode(35);
constexpr ULONG FSCTL_PLVMRX_SETITEMINFO = PlvMrxFsCtlCode(36);
static_assert(FSCTL_PLVMRX_RESERVED == 0x9408C && FSCTL_PLVMRX_SETITEMINFO == 0x94090);

// The object id answer: the file's and its parent's handle numbers, the
// open's owner and type, the volume serial and the server map; the same
// 16 bytes again as the birth id.
#pragma pack(push, 1)
struct PlvObjectIdAnswer {
    ULONG ObjectNumber;
    USHORT TypeCode;
    ULONG ParentNumber;
    USHORT ParentTypeCode;
    UCHAR OwnerId[3];
    UCHAR ObjectType;
    ULONG VolumeSerial;
    ULONG MapIndex;
    UCHAR Zero1[8];
    UCHAR BirthObjectId[16];
    UCHAR Zero2[16];
};
#pragma pack(pop)
static_assert(sizeof(PlvObjectIdAnswer) == 64);
static_assert(offsetof(PlvObjectIdAnswer, TypeCode) == 4 && offsetof(PlvObjectIdAnswer, ParentNumber) == 6 &&
              offsetof(PlvObjectIdAnswer, ParentTypeCode) == 10 && offsetof(PlvObjectIdAnswer, OwnerId) == 12 &&
              offsetof(PlvObjectIdAnswer, ObjectType) == 15 && offsetof(PlvObjectIdAnswer, VolumeSerial) == 16 &&
              offsetof(PlvObjectIdAnswer, MapIndex) == 20 && offsetof(PlvObjectIdAnswer, BirthObjectId) == 32);

// The item-change input: the user's key, then (from byte 200) the item's
// PlvEntryInfo record with its change bits in Index. The driver reads
// nothing else of the head.
struct PlvItemChangeHead {
    ULONG Reserved;
    struct SysuserId SysuserId;
    UCHAR Unread[164];
};
static_assert(sizeof(PlvItemChangeHead) == 200 && offsetof(PlvItemChangeHead, SysuserId) == 4);
constexpr ULONG PLV_ITEMCHANGE_MIN_INPUT = 296;
constexpr ULONG PLV_ITEMCHANGE_MIN_RECORD = 96;
// Change bits of the record; the first that is set decides, in this order.
constexpr USHORT PLV_ITEMCHANGE_CREATED = 0x10;     // sent on the folder
constexpr USHORT PLV_ITEMCHANGE_DELETED = 0x20;
constexpr USHORT PLV_ITEMCHANGE_PROPERTIES = 0x40;
constexpr USHORT PLV_ITEMCHANGE_NAME = 0x80;
constexpr USHORT PLV_ITEMCHANGE_ANY = 0xF0;


// ---- Control codes ----
// CTL_CODE(FILE_DEVICE_NETWORK_FILE_SYSTEM, 0x800 + n, method, access),
// spelled out so that this header needs no I/O header of either side.
constexpr ULONG PLVMRX_METHOD_BUFFERED = 0;
constexpr ULONG PLVMRX_METHOD_NEITHER = 3;
constexpr ULONG PLVMRX_ACCESS_ANY = 0;
constexpr ULONG PLVMRX_ACCESS_READ = 1;
constexpr ULONG PLVMRX_ACCESS_WRITE = 2;
constexpr ULONG PlvMrxCtlCode(ULONG N, ULONG Method, ULONG Access)
{
    return 0x14u << 16 | Access << 14 | (0x800u + N) << 2 | Method;
}
constexpr ULONG PlvMrxCtlFunction(ULONG Code) { return ((Code >> 2) & 0xFFF) - 0x800; }

// Every control code: X(name, n, method, access).
#define PLVMRX_CONTROL_CODES(X) \
    X(ADDCONN, 100, BUFFERED, ANY) \
    X(GETCONN, 101, BUFFERED, ANY) \
    X(DELCONN, 102, BUFFERED, ANY) \
    X(GETLIST, 103, BUFFERED, ANY) \
    X(START, 110, NEITHER, ANY) \
    X(STOP, 111, NEITHER, ANY) \
    X(ADDMAP, 200, BUFFERED, ANY) \
    X(DELMAP, 201, BUFFERED, ANY) \
    X(GETMAP, 202, BUFFERED, ANY) \
    X(GETMAPLIST, 204, BUFFERED, ANY) \
    X(COUNTMAPS, 205, BUFFERED, ANY) \
    X(FINDMAP, 206, BUFFERED, ANY) \
    X(LOADMAP, 207, BUFFERED, ANY) \
    X(SAVEMAP, 208, BUFFERED, ANY) \
    X(GETPARAM, 213, BUFFERED, ANY) \
    X(U8ENCRYPT, 230, BUFFERED, ANY) \
    X(U8DECRYPT, 231, BUFFERED, ANY) \
    X(B64ENCODE, 234, BUFFERED, ANY) \
    X(B64DECODE, 235, BUFFERED, ANY) \
    X(GETUSERCRED, 240, BUFFERED, ANY) \
    X(GETWEBUSERCRED, 242, BUFFERED, ANY) \
    X(PARSERESP, 249, BUFFERED, ANY) \
    X(PARSECHAL, 250, BUFFERED, ANY) \
    X(RESPCHAL, 251, BUFFERED, ANY) \
    X(SETCERTCACHE, 271, BUFFERED, ANY) \
    X(GETCERTCACHE, 272, BUFFERED, ANY) \
    X(UNDOWEBCHECKOUT, 309, BUFFERED, ANY) \
    X(CLEARDIRCACHE, 310, BUFFERED, ANY) \
    X(ADDFOLDERMAP, 311, BUFFERED, ANY) \
    X(REMOVEFOLDERMAP, 312, BUFFERED, ANY) \
    X(COUNTFOLDERMAPS, 313, BUFFERED, ANY) \
    X(GETFOLDERMAP, 314, BUFFERED, ANY) \
    X(CLEARFOLDERMAPS, 315, BUFFERED, ANY) \
    X(ADDFILEMAP, 316, BUFFERED, ANY) \
    X(REMOVEFILEMAP, 317, BUFFERED, ANY) \
    X(COUNTFILEMAPS, 318, BUFFERED, ANY) \
    X(GETFILEMAP, 319, BUFFERED, ANY) \
    X(CLEARFILEMAPS, 320, BUFFERED, ANY) \
    X(LISTWORKS, 321, BUFFERED, ANY) \
    X(LISTEDITS, 322, BUFFERED, ANY) \
    X(CACHECONTROL, 326, BUFFERED, ANY) \
    X(LISTCHANGES, 327, BUFFERED, ANY) \
    X(DEBUGINFO, 341, BUFFERED, ANY) \
    X(CONNECTIONINFO, 342, BUFFERED, ANY) \
    X(LVOBJHANDLENUM, 351, BUFFERED, ANY) \
    X(GETLVCLASSLIST, 352, BUFFERED, ANY) \
    X(QUERYVISMAP, 365, BUFFERED, ANY) \
    X(ADDVISMAP, 366, BUFFERED, ANY) \
    X(REMOVEVISMAP, 367, BUFFERED, ANY) \
    X(COUNTVISMAPS, 368, BUFFERED, ANY) \
    X(GETVISMAP, 369, BUFFERED, ANY) \
    X(CLEARVISMAPS, 370, BUFFERED, ANY) \
    X(OPENHTTPSESSION, 380, BUFFERED, ANY) \
    X(HTTPREQUEST, 381, BUFFERED, ANY) \
    X(CLOSEHTTPSESSION, 382, BUFFERED, ANY) \
    X(QUERYHTTPSESSION, 383, BUFFERED, ANY) \
    X(GETACTIVITYHISTORY, 390, BUFFERED, ANY) \
    X(K2UREQ, 301, BUFFERED, READ) \
    X(REGUSER, 150, BUFFERED, WRITE) \
    X(SETHOSTADDR, 210, BUFFERED, WRITE) \
    X(SETPARAM, 211, BUFFERED, WRITE) \
    X(REPORTCHANGE, 212, BUFFERED, WRITE) \
    X(ADDPROCMAP, 214, BUFFERED, WRITE) \
    X(CACHEFSPATH, 215, BUFFERED, WRITE) \
    X(MSLOGIN, 220, BUFFERED, WRITE) \
    X(SETUSERCRED, 241, BUFFERED, WRITE) \
    X(K2URESP, 302, BUFFERED, WRITE) \
    X(K2UCANCEL, 303, BUFFERED, WRITE) \
    X(CHECKINWORK, 323, BUFFERED, WRITE) \
    X(LOCKWORK, 324, BUFFERED, WRITE) \
    X(UNLOCKWORK, 325, BUFFERED, WRITE) \
    X(QUERYOFFLINE, 331, BUFFERED, WRITE) \
    X(DEBUGPRINT, 340, BUFFERED, WRITE) \
    X(SETLVCLASSLIST, 353, BUFFERED, WRITE)

#define PLVMRX_DEFINE_CODE(Name, N, Method, Access) \
    constexpr ULONG IOCTL_PLVMRX_##Name = PlvMrxCtlCode(N, PLVMRX_METHOD_##Method, PLVMRX_ACCESS_##Access);
PLVMRX_CONTROL_CODES(PLVMRX_DEFINE_CODE)
#undef PLVMRX_DEFINE_CODE
static_assert(IOCTL_PLVMRX_ADDCONN == 0x142190 && IOCTL_PLVMRX_START == 0x1421BB);
static_assert(IOCTL_PLVMRX_K2UREQ == 0x1464B4 && IOCTL_PLVMRX_REGUSER == 0x14A258);
static_assert(IOCTL_PLVMRX_SETLVCLASSLIST == 0x14A584 && IOCTL_PLVMRX_ADDPROCMAP == 0x14A358);

// ---- Parameters (GETPARAM, SETPARAM) ----
constexpr ULONG PLV_PARAM_DATA_OFFSET = 44;
constexpr ULONG PLV_PARAM_SETPARAM_HEADER = 48;  // a SETPARAM's data is what follows
struct PlvDriverParam {
    struct SysuserId SysuserId;  // "*": the global flag word
    ULONG Number;
    ULONG Type;  // 0 data, 1 boolean, 2 number, 3 UTF-16 text, 4 named value, 5 text list
    ULONG Value;
    UCHAR Data[4];
};
static_assert(sizeof(PlvDriverParam) == 48);
static_assert(offsetof(PlvDriverParam, Number) == 32 && offsetof(PlvDriverParam, Type) == 36);
static_assert(offsetof(PlvDriverParam, Value) == 40 && offsetof(PlvDriverParam, Data) == PLV_PARAM_DATA_OFFSET);
constexpr ULONG PLV_PARAM_TYPE_DATA = 0;
constexpr ULONG PLV_PARAM_TYPE_BOOLEAN = 1;
constexpr ULONG PLV_PARAM_TYPE_NUMBER = 2;
constexpr ULONG PLV_PARAM_TYPE_TEXT = 3;
constexpr ULONG PLV_PARAM_TYPE_NAMED = 4;
constexpr ULONG PLV_PARAM_TYPE_LIST = 5;

// ---- Certificate cache files (SETCERTCACHE, GETCERTCACHE) ----
// Offsets count bytes from Area (22).
struct PlvCertRequest {
    USHORT Size;
    USHORT Flags;
    USHORT Port;
    USHORT UserKeyLength;
    USHORT UserKeyOffset;
    USHORT HostLength;
    USHORT HostOffset;
    USHORT PassCodeLength;
    USHORT PassCodeOffset;
    USHORT DataLength;
    USHORT DataOffset;
    UCHAR Area[2];
};
static_assert(sizeof(PlvCertRequest) == 24);
static_assert(offsetof(PlvCertRequest, UserKeyLength) == 6 && offsetof(PlvCertRequest, HostOffset) == 12);
static_assert(offsetof(PlvCertRequest, DataOffset) == 20 && offsetof(PlvCertRequest, Area) == 22);
constexpr ULONG PLV_CERT_AREA_OFFSET = 22;
// SETCERTCACHE flags.
constexpr USHORT PLV_CERTSET_REMOVE_PFX = 0x2;
constexpr USHORT PLV_CERTSET_PFX = 0x10 | 0x20;
// GETCERTCACHE flags.
constexpr USHORT PLV_CERTGET_TEST_DER = 0x1;
constexpr USHORT PLV_CERTGET_TEST_PFX = 0x2;
constexpr USHORT PLV_CERTGET_PFX_PATH = 0x4;
constexpr USHORT PLV_CERTGET_PASSCODE = 0x10;
constexpr USHORT PLV_CERTGET_INSPECT = 0x20 | 0x40 | 0x100 | 0x200;

// GETCERTCACHE answer; the text follows at 52 with a NUL.
constexpr USHORT PLV_CERTRESULT_EXISTS = 0x1;
constexpr USHORT PLV_CERTRESULT_OPENS = 0x2;
struct PlvCertAnswer {
    USHORT Size;  // 56, or the text's length + 57
    USHORT Result;
    UCHAR Zero[40];
    USHORT PassCodeLength;
    USHORT PassCodeOffset;
    USHORT PathLength;
    USHORT PathOffset;
    CHAR Text[4];
};
static_assert(sizeof(PlvCertAnswer) == 56);
static_assert(offsetof(PlvCertAnswer, PassCodeLength) == 44 && offsetof(PlvCertAnswer, PathLength) == 48);
static_assert(offsetof(PlvCertAnswer, Text) == 52);

// ---- NTLM message summary (PARSERESP) ----
struct PlvNtlmParseRequest {
    USHORT Form;  // 0 raw bytes, 1 base64 text (NUL-terminated)
    USHORT Length;  // of the raw bytes
    UCHAR Message[2];
};
static_assert(sizeof(PlvNtlmParseRequest) == 6 && offsetof(PlvNtlmParseRequest, Message) == 4);
struct PlvNtlmSummary {
    USHORT Revision;
    USHORT MessageType;
    ULONG NegotiateFlags;
    USHORT ProductMajor;
    USHORT ProductMinor;
    USHORT ProductBuild;
    USHORT Zero;
    CHAR Workstation[PLV_CRED_TEXT_BYTES];
    CHAR Domain[PLV_CRED_TEXT_BYTES];
    CHAR UserName[PLV_CRED_TEXT_BYTES];
    UCHAR LmResponse[24];
    UCHAR NtResponse[24];
};
static_assert(sizeof(PlvNtlmSummary) == 184);
static_assert(offsetof(PlvNtlmSummary, Workstation) == 16 && offsetof(PlvNtlmSummary, UserName) == 96);
static_assert(offsetof(PlvNtlmSummary, LmResponse) == 136 && offsetof(PlvNtlmSummary, NtResponse) == 160);

// ---- Authorization reply (RESPCHAL) ----
constexpr ULONG PLV_RESPCHAL_VALUE_OFFSET = 296;
constexpr ULONG PLV_RESPCHAL_MIN_OUT = 300;
