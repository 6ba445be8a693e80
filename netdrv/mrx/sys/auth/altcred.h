// A user's alternate credentials ("AltCred" below the product key of his
// own hive) and the credentials that an HTTP authentication of the user takes.
#pragma once

#include "nt/nt.h"

#include "astring.h"
#include "devstate.h"
#include "mapsession.h"
#include "sysuser.h"

struct HttpAuthParams;

// The scrambled "AltCred" text of the key's user (REG_SZ of at most 512
// bytes below the product key of the hive of his SID, SysUser_GetSid), into
// Text (empty on entry). The value lives where only he and root can read
// it, not in the machine key that every user could read and unscramble.
NTSTATUS AltCred_ReadText(PlvDeviceState* State, const SysuserId* Key, AString* Text);
// Splits an unscrambled "AltCred" text "domain\user:password" into its
// parts. FALSE without ":" or without a backslash before it, or when Domain
// is given and differs (ignoring case).
BOOLEAN AltCred_SplitText(PCANSI_STRING Text, PCANSI_STRING Domain, AString* DomainOut, AString* UserOut,
                          AString* PasswordOut);

// The user's alternate credentials into the request's Domain, User and
// Password: TRUE when the "AltCred" value exists, decodes and splits, and its
// domain is Domain when one is given.
BOOLEAN AltCred_Read(PlvDeviceState* State, const SysuserId* Key, PCANSI_STRING Domain, HttpAuthParams* Request);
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
