// System users: one node per Windows user that logged on or was announced by
// the console, keyed by SysuserId, with its logon record, setup block and
// stored credentials.
#pragma once

#include "nt/nt.h"
#include "plvmrxio.h"
#include "nt/ntsec.h"

#include "astring.h"
#include "devstate.h"

struct PtrVector;
struct PlvServerMap;
struct PlvMapSession;
struct PlvCaller;

// One node of the system-user list (PlvDeviceState::SysUsers).
constexpr ULONG PLV_SYSUSER_REGISTERED = 0x1;
struct PlvSysUser {
    LIST_ENTRY Links;
    SysuserId Key;
    ULONG StateFlags;
    PlvLogonUser Logon;
    PtrVector* Credentials;  // PlvCredEntry items
    PlvUserSetup Setup;      // folder slots in their \DosDevices\ form
    // The SID of the user whose own MSLOGIN registered the node; none while
    // only the system account has announced the user.
    ULONG OwnerSidLength;
    UCHAR OwnerSid[SECURITY_MAX_SID_SIZE];
};

// Folder numbers of SysUser_GetFolder.
enum PlvUserFolder { PlvUserFolder_Home, PlvUserFolder_Work, PlvUserFolder_Temp, PlvUserFolder_Count };

// Domain is not part of the key.
void UserKey_FromName(SysuserId* Key, PCWSTR Domain, PCWSTR UserName);
// The 32 bytes are equal.
BOOLEAN UserKey_Equal(const SysuserId* Key1, const SysuserId* Key2);
// "*": the global flag word.
BOOLEAN UserKey_IsGlobal(const SysuserId* Key);

NTSTATUS SysUser_Register(PlvDeviceState* State, const PlvRegUserRequest* Request);
// MSLOGIN. Registrant is the user who sends his own logon, NULL (or the
// system account) when the system announces one. A user's logon binds the
// key to his SID: the nodes of the key that the system announced for this
// account, of no logon session or of his own, become his, as does a new
// node. STATUS_ACCESS_DENIED, and nothing changes, when another SID holds a
// node of the key or the system announced another account with it.
NTSTATUS SysUser_AddLogonUser(PlvDeviceState* State, const PlvLogonUser* Record, const PlvCaller* Registrant);
// Index of the updated node, -1 when none matches.
LONG SysUser_UpdateLogon(PlvDeviceState* State, const PlvLogonUser* Record);
// 0 when the record belongs to the node.
LONG SysUser_Matches(const PlvLogonUser* Record, const PlvSysUser* Node);
NTSTATUS SysUser_RemoveUserEntries(PlvDeviceState* State, const SysuserId* Key);
NTSTATUS SysUser_FreeAll(PlvDeviceState* State);
// Index of the node, -1 when no node has the block's user.
LONG SysUser_SetFolders(PlvDeviceState* State, const PlvUserSetup* Setup);
// Index of the node, -1; Folder is a PlvUserFolder; Path is the caller's.
LONG SysUser_GetFolder(PlvDeviceState* State, const SysuserId* Key, ULONG Folder, PCWSTR SubPath, UString* Path);
// The same for the user of a map session: the node with the session's SID
// when it has one, else the owner of its server map; -1 without server map.
LONG SysUser_GetFolderForMap(PlvDeviceState* State, const PlvMapSession* Session, ULONG Folder, PCWSTR SubPath,
                             UString* Path);
// The user whose setup block carries this SID.
NTSTATUS SysUser_GetForConnection(PlvDeviceState* State, PCVOID Sid, ULONG SidLength, SysuserId* Key);
NTSTATUS SysUser_FindByLogonId(PlvDeviceState* State, const LUID* LogonId, SysuserId* Key);
// The SID of the key's user into Sid (SECURITY_MAX_SID_SIZE bytes): the
// one its nodes name, each by its registrant or else by its setup block.
// STATUS_NOT_FOUND when no node names one, or two nodes name different ones.
NTSTATUS SysUser_GetSid(PlvDeviceState* State, const SysuserId* Key, PUCHAR Sid, PULONG SidLength);
// The map owner's node; when its domain and user name are the map's web
// realm and user and it has no password yet, it takes the map's web password.
NTSTATUS SysUser_FindForMap(PlvDeviceState* State, const PlvServerMap* Map);
// A notice to user mode about the user (all users for an all-zero key): a
// blank map named "*" of that owner with event kind 0x2000000 and the values.
NTSTATUS SysUser_NotifyUserMode(PlvDeviceState* State, const SysuserId* Key, ULONG Value1, ULONG Value2,
                                ULONGLONG Value3, ULONGLONG Value4);
// 'A'-'Z' before the first ':', '0' for another character, 0 without ':'.
WCHAR UniStr_DriveLetterOf(PCUNICODE_STRING Text);

// Who sent a control code: the token of the requesting thread.
struct PlvCaller {
    BOOLEAN IsSystem;
    SysuserId Key;
    LUID LogonId;
    ULONG SidLength;
    UCHAR Sid[SECURITY_MAX_SID_SIZE];
};
NTSTATUS PlvCaller_Capture(PlvCaller* Caller);
// The system account acts for every user. Anyone else acts for his own key
// only, and only once he registered it: the key has nodes and each holds
// his SID, so a second user whose name gives the same key reaches none of
// the first one's records.
BOOLEAN PlvCaller_MayActFor(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key);
// The same for a caller that holds PlvGlobalLock.
BOOLEAN PlvCaller_MayActForLocked(PlvDeviceState* State, const PlvCaller* Caller, const SysuserId* Key);
// The caller is root (S-1-5-21-0-0-0-0): an elevated program.
BOOLEAN PlvCaller_IsElevated(const PlvCaller* Caller);
// System account or root: may change machine-wide state.
BOOLEAN PlvCaller_MayChangeMachine(const PlvCaller* Caller);

// Control-code bodies; In/InLength are the caller's input buffer.
NTSTATUS PlvIoctl_RegUser(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength);
NTSTATUS PlvIoctl_MsLogin(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength);
// SETPARAM parameter 5.
NTSTATUS PlvIoctl_SetUserSetup(PlvDeviceState* State, const PlvCaller* Caller, PCVOID In, ULONG InLength);
