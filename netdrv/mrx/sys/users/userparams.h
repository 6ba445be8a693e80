// Parameters that both the machine and each user set: the display and
// network preferences (handle names, auto refresh and its interval, folder
// pictures, the client certificate choice) and the check-in dialog switch. A user's own value stands for
// the requests made for him; the machine's stands for everyone else.
#pragma once

#include "nt/nt.h"

#include "devstate.h"
#include "mapsession.h"
#include "sysuser.h"

enum PlvUserParam : UCHAR {
    PlvUserParam_HandlesAlways,    // 85: handle names for every handle
    PlvUserParam_AutoRefresh,      // 86: watched folders are polled
    PlvUserParam_FilemanUsesUI,    // 87: the check-in dialog also when no metadata is required
    PlvUserParam_ClientCert,       // 88: 0 none, 1 preloaded, 2 when the server asks
    PlvUserParam_FolderPictures,   // 93: the shell's folder pictures are not looked up
    PlvUserParam_RefreshInterval,  // 95: seconds of the maps that have none of their own
    PlvUserParam_FolderBit,        // 108: handle names also on folders
    PlvUserParam_Count
};

// The parameter a GETPARAM/SETPARAM number names; FALSE for the others.
BOOLEAN UserParam_Find(ULONG Number, PlvUserParam* Param);
// The key names the machine's value: "*" or none.
BOOLEAN UserParam_IsMachineKey(const SysuserId* Key);
// The value as GETPARAM answers it: booleans 0 or 1, the client certificate
// choice 0 to 2, the interval in seconds. Key NULL or the machine's, or a
// user who set none: the machine's value.
ULONG UserParam_Get(PlvDeviceState* State, const SysuserId* Key, PlvUserParam Param);
// The same for the owner of the session's server map.
ULONG UserParam_GetForMap(PlvDeviceState* State, const PlvMapSession* Session, PlvUserParam Param);
// Sets the value from a SETPARAM value (booleans by bit 0); the machine's
// for its key, else the user's (STATUS_OBJECT_NAME_NOT_FOUND without his
// configuration). An interval above 0xFFFF is refused.
NTSTATUS UserParam_Set(PlvDeviceState* State, const SysuserId* Key, PlvUserParam Param, ULONG Value);
