// The gateway's credential calls on the driver's control device: the
// driver keeps each user's web credentials per server and scheme, makes
// Basic and NTLM answers from them and parses NTLM messages. Each call
// opens the device for itself, so calls of several clients share nothing
// here. No call shows anything to the user; each answers an HRESULT.
#pragma once

#include "netdrv/mrx/inc/plvmrxio.h"
#include "win32/win32.h"

#include <string>

class PlvAuthSession;

// GETUSERCRED operations of the queries.
constexpr ULONG DriverCredOp_Scheme = PLV_CREDREQ_ENTRY_SCHEME;
constexpr ULONG DriverCredOp_Realm = PLV_CREDREQ_ENTRY_REALM;
constexpr ULONG DriverCredOp_Entry = PLV_CREDREQ_ENTRY_ALL;

// The identity of the calling Windows user by mode 1 to 4 (the UserInfo
// key's Domain, USERDOMAIN, USERDNSDOMAIN, the LAN group); FALSE when the
// mode yields no domain (mode 4 always counts as found).
BOOL DriverCred_LogonIdentity(int mode, WCHAR domain[40], WCHAR user[40]);

// The scheme (operation 1024: the bit into entry->Type) or the realm of a
// Basic or NTLM session (8192, entry->Type 1 or 16: into entry->Realm) the
// driver stored for entry->Url.
HRESULT DriverCred_Query(ULONG operation, PlvCredEntry* entry);
// The stored credential of the session's server (operation 0xFC00): 0 with
// the credential pushed to the access data, 1 when the answer lacked it.
HRESULT DriverCred_GetUserCred(PlvAuthSession* session);
// The session's working credential into the driver (SETUSERCRED).
HRESULT DriverCred_Store(PlvAuthSession* session);
// The driver's web credential for the challenge's realm (GETWEBUSERCRED).
HRESULT DriverCred_GetWebUserCred(PlvAuthSession* session);
// RESPCHAL: entry and challenge in, the answer text out; the answer's
// entry replaces entry. 0x800705AA when the driver has no record of the user.
HRESULT DriverCred_RespondChallenge(PlvCredEntry* entry, const std::string& challenge, std::string& answer);
// PARSECHAL: the decoded NTLM challenge into the session's record.
HRESULT DriverCred_NtlmParseChallenge(PlvAuthSession* session, const BYTE* message, DWORD length);
// A name of the challenge's target information: id 1 NetBIOS computer, 2
// NetBIOS domain, 3 DNS computer, 4 DNS domain; "" when absent.
std::u16string DriverCred_TargetInfoName(const PlvAuthRecord& record, USHORT id);
// PARSERESP of the client's own NTLM message.
HRESULT DriverCred_ParseNtlmMessage(const BYTE* message, DWORD length, PlvNtlmSummary* summary);
// REGUSER probe: 0 the driver knows the user (its mark restored), 1 the
// user was marked already, E_FAIL the driver has no record of the user.
HRESULT DriverCred_RegisterUser();
// MSLOGIN with the identity of mode 1 and, when the working user is that
// user, the working password.
HRESULT DriverCred_SendWindowsLogon(const PlvCredEntry& working);
