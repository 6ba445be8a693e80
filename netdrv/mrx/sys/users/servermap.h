// Server maps: the driver's record of each mapped server of each Windows
// user, exchanged with user mode as a fixed 1248-byte record. All maps of all
// users are kept in PlvDeviceState::ServerMaps under PlvGlobalLock, in
// insertion order; a map's position is its 0-based place in that list.
// Look-ups hand out copies, never nodes.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"
#include "rdbss/rdbss.h"

#include "sysuser.h"

// Update flags of ServerMap_Add and ServerMap_Update.
constexpr ULONG SERVERMAP_UPDATE_SELECTIVE = 0xFFF;
constexpr ULONG SERVERMAP_UPDATE_END_EXPIRED = 0x10000;
constexpr ULONG SERVERMAP_UPDATE_MERGE = 0x1000000;
constexpr ULONG SERVERMAP_UPDATE_TLS = 0x2000000;
constexpr ULONG SERVERMAP_UPDATE_STATE = 0x4000000;
constexpr ULONG SERVERMAP_UPDATE_ACCESS = 0x8000000;
constexpr ULONG SERVERMAP_UPDATE_NO_ADD = 0x0E000000;
// Maps one owner (or the machine, for maps without owner) may have: a
// further new map is STATUS_QUOTA_EXCEEDED.
constexpr ULONG SERVERMAP_MAX_PER_OWNER = 1000;
// Clears of a new map's passwords (ServerMap_Add).
constexpr ULONG SERVERMAP_ADD_NO_PASSWORD = 0x1;
constexpr ULONG SERVERMAP_ADD_NO_WWW_PASSWORD = 0x2;

struct PlvServerMapNode {
    LIST_ENTRY Link;
    PlvServerMap Map;
};

// What Connection_Find reports of the map of a connection name.
struct PlvConnectionInfo {
    WCHAR DriveLetter;
    ULONG Handle;
    ULONG StateFlags;
    ULONG AccessFlags;
    ULONG NameOffset;  // characters into the connection name
    ULONG NameLength;  // bytes
};

// Result: (map count << 16) | position of the added or updated map. A
// record updates its owner's own map of the server before a map without
// owner of it.
NTSTATUS ServerMap_Add(PlvDeviceState* State, BOOLEAN Update, const PlvServerMap* Record, ULONG Flags, PULONG Result);
// The same for a control-code caller: a record with an owner that would
// change a map without owner is STATUS_ACCESS_DENIED unless MachineMaps
// (the caller may change machine-wide state).
NTSTATUS ServerMap_AddForCaller(PlvDeviceState* State, BOOLEAN Update, const PlvServerMap* Record, ULONG Flags,
                                BOOLEAN MachineMaps, PULONG Result);
// Position of the updated map, -1 when none matched.
LONG ServerMap_Update(PlvDeviceState* State, const PlvServerMap* Record, ULONG Flags);
NTSTATUS ServerMap_Remove(PlvDeviceState* State, const PlvServerMap* Record, PULONG Position);
// As ServerMap_Remove; a map without owner goes only when MachineMaps.
NTSTATUS ServerMap_RemoveForCaller(PlvDeviceState* State, const PlvServerMap* Record, BOOLEAN MachineMaps,
                                   PULONG Position);
// Owner, when given, must be the map's owner exactly (maps without owner
// are not his).
NTSTATUS ServerMap_RemoveByName(PlvDeviceState* State, PCUNICODE_STRING Name, PCUNICODE_STRING Domain,
                                const SysuserId* Owner, PlvServerMap* Copy, PULONG Position);
NTSTATUS ServerMap_RemoveForUser(PlvDeviceState* State, const SysuserId* Key);
void ServerMap_FreeAll(PlvDeviceState* State);
ULONG ServerMap_Count(PlvDeviceState* State);
// Maps whose owner, read as text, equals User (case-insensitive) and maps
// without owner; all maps for an empty text. At most 0xFFFF, never wrapped.
USHORT ServerMap_CountForUser(PlvDeviceState* State, PCSTR User);
// Whole records of the maps visible to User from position Start on; the
// passwords of maps without owner only with MachineSecrets.
void ServerMap_Enumerate(PlvDeviceState* State, ULONG Start, BOOLEAN OnlyOne, PCSTR User, PVOID Buffer, ULONG BufferLength,
                         PULONG Bytes, BOOLEAN MachineSecrets);
// Clears both passwords of a copy of a map without owner: what a caller
// who may not change machine-wide state gets of it.
void ServerMap_HideMachineSecrets(PlvServerMap* Copy);
NTSTATUS ServerMap_CopyByHandle(PlvDeviceState* State, ULONG Handle, PlvServerMap* Copy);
// The caller holds PlvGlobalLock.
NTSTATUS ServerMap_CopyByHandleUnlocked(PlvDeviceState* State, ULONG Handle, PlvServerMap* Copy);
// Handles are numbers per user: the owner's own map of Handle, else a map
// without owner of it. The caller holds PlvGlobalLock.
NTSTATUS ServerMap_CopyByHandleForOwnerUnlocked(PlvDeviceState* State, ULONG Handle, const SysuserId* Owner,
                                                PlvServerMap* Copy);
// The product password is set: any byte of its field is not zero (a kept
// password is scrambled, so its first character may be 0).
BOOLEAN ServerMap_HasPassword(const PlvServerMap* Map);
// Wipes and frees a pool copy of a map (the copies hold kept passwords).
void ServerMap_FreeCopy(PlvServerMap* Copy);
BOOLEAN ServerMap_HasCredentials(const PlvServerMap* Record);
BOOLEAN ServerMap_FindForLogin(PlvDeviceState* State, const PlvServerMap* Record);
NTSTATUS ServerMap_CopyForLogin(PlvDeviceState* State, PlvServerMap* Record);
// The selector's name must be terminated. Copy is optional.
LONG ServerMap_FindIndex(PlvDeviceState* State, const PlvMapSelector* Selector, PlvServerMap* Copy);
// Length in bytes, or -1 for a terminated name; 0 when none matches.
ULONG ServerMap_FindByWideName(PlvDeviceState* State, const SysuserId* Key, PCWSTR Name, LONG Length);
// The caller holds PlvGlobalLock.
BOOLEAN ServerMap_FindFolder(PlvDeviceState* State, PCUNICODE_STRING Name, const SysuserId* Key, PULONG Handle,
                             PlvServerMap* Copy);
NTSTATUS ServerMap_UpdateState(PlvDeviceState* State, PlvServerMap* Record);
// Low byte 1 when a map of the record's ServerName exists.
ULONG ServerMap_GetState(PlvDeviceState* State, ULONG Query, PULONG StateFlags, PLONGLONG StateTime,
                         const PlvServerMap* Record);
BOOLEAN ServerMap_SetState(PlvDeviceState* State, ULONG Clear, ULONG Set, const PlvServerMap* Record);

// "\PLV@" (one backslash) prefixes the server part of a net root.
BOOLEAN SrvCall_IsPlvName(PCWSTR Name, ULONG Length);
// The server call's name begins with "\PLV@" (ignoring case); Rest is the
// text after it.
BOOLEAN ServerMap_MatchUnc(PMRX_SRV_CALL SrvCall, PUNICODE_STRING Rest);
// A pool copy (the caller frees it) of the first map of User or without
// owner whose ServerName is the server call's server; an empty owner of the
// copy becomes User. Share, when given, must not be empty. A map only marked
// unavailable becomes usable again.
NTSTATUS ServerMap_FindForNetRoot(PlvDeviceState* State, PMRX_SRV_CALL SrvCall, const SysuserId* User,
                                  PCUNICODE_STRING Share,
                                  PlvServerMap** Copy);
// "\\PLV@server\share": Server is the text between the prefix and the last
// backslash, or all of the rest without a further backslash.
BOOLEAN ServerMap_ParseUnc(PCUNICODE_STRING Name, PUNICODE_STRING Server);
// "\;X:<logon id>\PLV@server\share": FALSE without "@".
BOOLEAN Connection_ParseLocalName(PCUNICODE_STRING Name, PUNICODE_STRING MapName, PUNICODE_STRING Rest, PWCHAR Letter);
// Position of the connection's map, -1.
LONG Connection_Find(PlvDeviceState* State, PCUNICODE_STRING ConnectionName, const SysuserId* Key, PlvConnectionInfo* Info);
// The drive-table byte for D to Z, 0 for any other letter.
UCHAR DriveLetter_IsValid(PlvDeviceState* State, WCHAR Letter);

// Control-code bodies. Output receives at most OutLength bytes; Information
// the bytes written.
// ADDMAP: In is one PlvServerMap of the caller; the u32 result goes to an
// output of at least 4 bytes.
NTSTATUS PlvIoctl_AddMap(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength, PVOID Out,
                         ULONG OutLength, PULONG Information);
// FINDMAP: In is a PlvMapSelector of the caller; the u16 position is the
// answer, STATUS_BAD_NETWORK_NAME when no map matches.
NTSTATUS PlvIoctl_FindMap(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength, PVOID Out,
                          ULONG OutLength, PULONG Information);
