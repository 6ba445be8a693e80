// Connection records: the login texts of a server map (its saved session:
// cookie text and user handle) and the typed credentials of a drive
// connection being made. One list in PlvDeviceState::DriveConnections under
// PlvGlobalLock; new and rebuilt records go to the head. Copies, not
// records, leave the lock.
#pragma once

#include "nt/nt.h"

#include "servermap.h"

// Text slots.
enum PlvConnectionSlot {
    ConnSlot_ServerName,
    ConnSlot_Domain,
    ConnSlot_UserName,
    ConnSlot_Password,
    ConnSlot_CookieText,
    ConnSlot_UserHandle,
    ConnSlot_Count
};

// Connection flags.
constexpr ULONG CONNECTION_LOGGED_IN = 0x1;
constexpr ULONG CONNECTION_NETWORK_FAILURE = 0x4;
constexpr ULONG CONNECTION_CREDENTIALS = 0x80000000;

// Commands of Connection_AddSaved: the slot in the low four bits.
constexpr ULONG CONNSAVE_SLOT_MASK = 0xF;
constexpr ULONG CONNSAVE_LOGIN_OK = 0x100;
constexpr ULONG CONNSAVE_NETWORK_FAILURE = 0x200;
constexpr ULONG CONNSAVE_CLEAR_LOGIN = 0x400;
constexpr ULONG CONNSAVE_CREATE = 0x80000000;

// What a copy holds: the record without its size and list link. Texts are
// UTF-8, each followed by a NUL; Offsets[6] is the length of the text area.
struct PlvConnectionCopy {
    struct SysuserId Owner;
    ULONG Handle;
    ULONG Flags;
    ULONG Access;
    USHORT Lengths[ConnSlot_Count];
    ULONG Offsets[ConnSlot_Count + 1];
    CHAR Texts[1];
};
static_assert(offsetof(PlvConnectionCopy, Handle) == 32 && offsetof(PlvConnectionCopy, Flags) == 36);
static_assert(offsetof(PlvConnectionCopy, Access) == 40 && offsetof(PlvConnectionCopy, Lengths) == 44);
static_assert(offsetof(PlvConnectionCopy, Offsets) == 56 && offsetof(PlvConnectionCopy, Texts) == 84);

struct PlvConnectionRecord {
    ULONG RecordSize;  // the whole allocation
    LIST_ENTRY Link;
    PlvConnectionCopy Body;
};

constexpr ULONG CONNECTION_HEADER = offsetof(PlvConnectionRecord, Body) + offsetof(PlvConnectionCopy, Texts);

// A record of the header and the six texts (NULL texts are empty); NULL when
// memory is short or a text is longer than 0xFFFF bytes.
PlvConnectionRecord* Connection_New(const SysuserId* Owner, ULONG Handle, ULONG Flags, ULONG Access,
                                    const PCSTR Texts[ConnSlot_Count], const USHORT Lengths[ConnSlot_Count]);
// The four wide texts become UTF-8; the record goes to the head of the list.
NTSTATUS Connection_Add(PlvDeviceState* State, const SysuserId* Owner, ULONG Handle, ULONG Flags, ULONG Access,
                        PCWSTR ServerName, PCWSTR Domain, PCWSTR UserName, PCWSTR Password, PCSTR CookieText,
                        PCSTR UserHandle);
// Stores Length bytes of Text in a slot of the map's saved record.
NTSTATUS Connection_AddSaved(PlvDeviceState* State, const PlvServerMap* Map, PCSTR Text, ULONG Length, ULONG Command);
NTSTATUS Connection_Remove(PlvDeviceState* State, const SysuserId* Owner, ULONG Handle, PCUNICODE_STRING Name);
NTSTATUS Connection_RemoveForMap(PlvDeviceState* State, const PlvServerMap* Map);
void Connection_FreeAll(PlvDeviceState* State);
// Empties the map's record: flags, lengths, offsets and texts become zero.
NTSTATUS Connection_ClearForMap(PlvDeviceState* State, const PlvServerMap* Map);
// Flags = (Flags & ~Clear) | Set on the first saved record of Owner (and of
// the map's ServerName when a map is given); OldFlags gets the flags before.
NTSTATUS Connection_Lookup(PlvDeviceState* State, const SysuserId* Owner, const PlvServerMap* Map, ULONG Clear,
                           ULONG Set, PULONG OldFlags);
NTSTATUS Connection_LookupByName(PlvDeviceState* State, const SysuserId* Owner, PCUNICODE_STRING Name, PULONG Flags);
// Mode 0: the map's credential record; mode 1: its saved record. The copy
// is a pool block the caller frees.
NTSTATUS Connection_GetUser(PlvDeviceState* State, const PlvServerMap* Map, ULONG Mode, PlvConnectionCopy** Copy);
// The first record whose server name is the server call's server (after
// "\PLV@") and which has User, or is a credential record while User is
// empty. The copy is a pool block the caller frees.
NTSTATUS Connection_FindByUnc(PlvDeviceState* State, PMRX_SRV_CALL SrvCall, const SysuserId* User,
                              PlvConnectionCopy** Copy);
// A record belongs to the map: its owner is empty or the map's, and its
// handle is the map's.
BOOLEAN ServerMap_KeyCompare(const SysuserId* Owner, ULONG Handle, const PlvServerMap* Map);
// Marks a drive connection on the map: see the letter rules in the source.
NTSTATUS ServerMap_SetConnectionState(PlvDeviceState* State, const SysuserId* Owner, PCUNICODE_STRING MapName, ULONG Clear,
                                      ULONG Set, WCHAR Letter);
