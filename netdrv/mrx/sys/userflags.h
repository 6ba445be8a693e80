// Per-user flag words, the map slot table of per-map refresh intervals, and
// the text of a user's alternate credentials.
#pragma once

#include "nt/nt.h"

#include "astring.h"
#include "devstate.h"
#include "mapsession.h"
#include "sysuser.h"

struct HttpAuthParams;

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
// The refresh interval of a map: its slot value, the device default when it
// has no slot or the slot holds 0.
USHORT MapSlots_GetIntervalForHandle(PlvDeviceState* State, ULONG MapHandle);
// The interval of the session's map; 0 without session or map.
USHORT MapSlots_GetRefreshInterval(PlvDeviceState* State, const PlvMapSession* Session);

// The scrambled "AltCred" text of the user (REG_SZ of at most 512 bytes
// below the product key's "Users\<key>"), into Text (empty on entry).
NTSTATUS AltCred_ReadText(const SysuserId* Key, AString* Text);
// Splits an unscrambled "AltCred" text "domain\user:password" into its
// parts. FALSE without ":" or without a backslash before it, or when Domain
// is given and differs (ignoring case).
BOOLEAN AltCred_SplitText(PCANSI_STRING Text, PCANSI_STRING Domain, AString* DomainOut, AString* UserOut,
                          AString* PasswordOut);

// The user's alternate credentials into the request's Domain, User and
// Password: TRUE when the "AltCred" value exists, decodes and splits, and its
// domain is Domain when one is given.
BOOLEAN AltCred_Read(const SysuserId* Key, PCANSI_STRING Domain, HttpAuthParams* Request);
// The alternate credentials when "AltCred.AuthFlags" allows them for the
// request's method, else (for the first two tries) the credential cache:
// 0 or STATUS_UNSUCCESSFUL.
NTSTATUS Cred_GetForServer(PlvDeviceState* State, const SysuserId* Key, HttpAuthParams* Request);
// Stored credentials of the session map's owner when StoredAllowed and they
// give a user name and a password, else the login dialog of user mode (when
// the prompt switch is on), whose answer fills the request. 0,
// STATUS_BAD_NETWORK_NAME without server map, STATUS_UNSUCCESSFUL (also for a
// method other than Basic or NTLM), STATUS_INSUFFICIENT_RESOURCES. Blocks
// while user mode answers; holds no lock meanwhile.
NTSTATUS Cred_GetOrPrompt(PlvDeviceState* State, PlvMapSession* Session, HttpAuthParams* Request,
                          BOOLEAN StoredAllowed);
