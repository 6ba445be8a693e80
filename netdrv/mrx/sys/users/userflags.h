// Per-user flag words and the map slot table of per-map refresh intervals.
#pragma once

#include "nt/nt.h"

#include "astring.h"
#include "devstate.h"
#include "mapsession.h"
#include "sysuser.h"

// The value that frees a slot in MapSlots_Set.
constexpr USHORT PLV_MAP_SLOT_FREE = 0xFFFE;

// The user's flag word; the global word when the user has no configuration.
ULONG UserKey_GetFlags(PlvDeviceState* State, const SysuserId* Key);
// Any of the bits is set in the user's word.
BOOLEAN UserKey_HasFlag(PlvDeviceState* State, const SysuserId* Key, ULONG Bits);
// Sets the bits when On, clears them otherwise.
NTSTATUS UpdateUserConfig_Wrap(PlvDeviceState* State, const SysuserId* Key, ULONG Bits, BOOLEAN On);
// The word of the owner of the session's server map; the global word
// without session or map.
ULONG MapSession_GetUserFlags(PlvDeviceState* State, const PlvMapSession* Session);
BOOLEAN MapSession_HasUserFlag(PlvDeviceState* State, const PlvMapSession* Session, ULONG Bits);
// The same for the map session of the request's FCB.
ULONG RxContext_GetUserFlags(PlvDeviceState* State, PRX_CONTEXT RxContext);
BOOLEAN RxContext_HasUserFlag(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG Bits);
// Changes the word of the session map's owner; nothing (success) when the
// request's session has no server map.
NTSTATUS RxContext_UpdateUserFlags(PlvDeviceState* State, PRX_CONTEXT RxContext, ULONG Bits, BOOLEAN On);

// Reserved must be 0.
NTSTATUS MapSlots_Set(PlvDeviceState* State, const SysuserId* Key, ULONG MapHandle, ULONG Reserved, USHORT Value);
NTSTATUS MapSlots_Get(PlvDeviceState* State, const SysuserId* Key, ULONG MapHandle, ULONG Reserved, PUSHORT Value);
NTSTATUS MapSlots_ClearIndex(PlvDeviceState* State, const SysuserId* Key, ULONG MapHandle);
// The refresh interval of a map: its slot value; when it has no slot or the
// slot holds 0, the owner's interval (userparams.h; the machine's for NULL).
USHORT MapSlots_GetIntervalForHandle(PlvDeviceState* State, const SysuserId* Owner, ULONG MapHandle);
// The interval of the session's map; 0 without session or map.
USHORT MapSlots_GetRefreshInterval(PlvDeviceState* State, const PlvMapSession* Session);
