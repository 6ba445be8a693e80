// The credentials a login prompt gathered, kept until the driver reports
// whether the login with them worked, and the credential-manager targets
// they are confirmed under. Nothing here logs a password; every copy of one
// is zeroed when it is no longer needed.
#pragma once

#include "cred/cred.h"
#include "support/critsec.h"
#include "support/objlist.h"
#include "win32/win32.h"

#include "netdrv/mrx/inc/plvmrxio.h"

// Change codes of the driver's login outcomes, which confirm or drop what
// a prompt gathered.
constexpr ULONG K2UCHANGE_LOGINWORKED = 0x10000000;
constexpr ULONG K2UCHANGE_LOGINFAILED = 0x20000000;

// Zeroes a secret so that the stores survive the free that follows.
void WipeSecret(void* data, size_t bytes);

// The text of a fixed-width map field, which need not be terminated when it
// fills its width.
template <size_t N> int MapFieldLength(const WCHAR (&field)[N])
{
    size_t n = 0;
    while (n < N && field[n] != 0)
        n++;
    return (int)n;
}
// Puts at most N characters of text (count characters, -1 up to its NUL)
// into the field, zero-filled behind it.
void SetMapField(WCHAR* field, size_t fieldChars, const WCHAR* text, int count = -1);
template <size_t N> void SetMapField(WCHAR (&field)[N], const WCHAR* text, int count = -1)
{
    SetMapField(field, N, text, count);
}

// Characters of a PlvLogonInfo's fields, terminator included.
constexpr int LogonTargetChars = 128;
constexpr int LogonLabelChars = 40;
constexpr int LogonUserChars = 80;
constexpr int LogonPasswordChars = 40;

// The gateway target of a map: the host of its ServerAddress (empty
// target without "://"), "~PLV-HTTP-GATEWAY" and the suffix of its
// AccessFlags' login kind. forSmClear: ".SM" for any map with the
// single-sign-on bit, after the other kinds, as the SiteMinder credential
// is removed under. Cut to 127 characters; its length.
int BuildGatewayCredTarget(const PlvServerMap& map, WCHAR (&target)[LogonTargetChars], bool forSmClear = false);
// "PLV@" and the map's ServerName; its length.
int BuildServerCredTarget(const PlvServerMap& map, WCHAR (&target)[LogonTargetChars]);

// LogonMode of CommonSettings\Network when present and non-zero, else of
// the user's Preferences\Network; 0 when neither holds a DWORD.
DWORD GetNetworkLogonMode();
// 1 when that value is 1, else 5.
DWORD GetWebLogonMode();

class PlvLogonInfo {
public:
    PlvLogonInfo();
    PlvLogonInfo(const PlvLogonInfo&) = delete;
    PlvLogonInfo& operator=(const PlvLogonInfo&) = delete;
    ~PlvLogonInfo();

    // CredWrite of the typed user and password under the target, lasting
    // in the user's logon mode 5 (the default), else for the session: 0,
    // the error, or 8 when memory runs out.
    DWORD WriteWebCredential();
    void WipePassword() { WipeSecret(Password, sizeof Password); }

    WCHAR TargetName[LogonTargetChars];
    WCHAR Label[LogonLabelChars];
    WCHAR UserName[LogonUserChars];
    WCHAR Password[LogonPasswordChars];
    BOOL Save;
    CREDUI_INFOW PromptInfo;
};

// The logon infos of every worker. Each operation holds the list's lock;
// a caller that finds an entry and takes it out holds the lock around both.
class PlvLogonInfoList : public CppObjList<PlvLogonInfo> {
public:
    void Lock() { m_lock.Enter(); }
    void Unlock() { m_lock.Leave(); }

    // The list owns info from here on (deleted when it cannot be added).
    HRESULT AddInfo(PlvLogonInfo* info);
    // The first entry whose target equals the map's gateway or server
    // target (case counts), or NULL.
    PlvLogonInfo* FindGatewayTarget(const PlvServerMap& map);
    PlvLogonInfo* FindServerTarget(const PlvServerMap& map);
    // Takes the entry out of the list without freeing it: the caller owns it.
    void Detach(PlvLogonInfo* info);

private:
    PlvLogonInfo* FindTarget(const WCHAR* target);
    LvCriticalSection m_lock;
};
