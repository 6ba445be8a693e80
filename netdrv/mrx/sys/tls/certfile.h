// Paths and pass codes of the certificate files in a user's Cache\Certs
// folder.
#pragma once

#include "nt/nt.h"

#include "astring.h"
#include "devstate.h"
#include "sysuser.h"

// The user's Cache\Certs folder (none: STATUS_NO_MEMORY) and in it
// "Name@Port.Extension" ("Name.Extension" for port 0), with characters no
// file name takes replaced by '_'; the folder itself for an empty name.
// The path is the caller's.
NTSTATUS PlvCertFile_BuildPath(PlvDeviceState* State, const SysuserId* UserKey, PCSTR Name, ULONG Port,
                               PCSTR Extension, UString* Path);
// The same path as UTF-8 text.
NTSTATUS PlvCertFile_BuildPathW(PlvDeviceState* State, const SysuserId* UserKey, PCSTR Name, ULONG Port,
                                PCSTR Extension, AString* Path);
// The base64 MD5 digest of the driver's salt, the host, the port and the
// user's stored logon identity: the pass code of the user's client
// certificate for that server. A failed credential look-up gives its status.
NTSTATUS PlvCertFile_DerivePassCode(PlvDeviceState* State, const SysuserId* UserKey, PCSTR Host, ULONG Port,
                                    AString* PassCode);
