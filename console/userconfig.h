// The user as the driver must know him before it serves his drives: the
// account and machine facts (AccountInfo, each one logged for support),
// his three local folders, language and options, his registration as a
// system user and the announcement of his Windows logon.
#pragma once

#include "console/driveframe.h"
#include "win32/win32account.h"

#include <string>
#include <vector>

class AccountInfo {
public:
    explicit AccountInfo(ProtoFrame* Frame) : m_frame(Frame) {}
    ~AccountInfo();
    AccountInfo(const AccountInfo&) = delete;
    AccountInfo& operator=(const AccountInfo&) = delete;

    // Always 1.
    int LogUserAccountInfo();
    // NetWkstaGetInfo's error, else 0.
    DWORD LogMachineAccountInfo();

    // 0 none found, 1 standalone, 2 domain member, 4 workgroup member.
    DWORD DomainKind = 0;
    std::u16string UserName;
    std::u16string AccountName;    // domain\user
    std::u16string UserDomain;
    std::u16string DnsDomain;
    std::u16string PrimaryController;
    std::u16string SamDomain;
    std::u16string AccountDomain;
    std::vector<BYTE> Sid;
    DWORD SidUse = 0;
    std::u16string ComputerName;
    std::u16string LanGroup;
    std::u16string PrimaryDomain;
    NTSTATUS LsaStatus = 0;
    DWORD ElevationType = 0;
    std::u16string ErrorText;

private:
    void SetErrorText(DWORD Error);
    ProtoFrame* m_frame;
};

// What the console learns of its user's logon, for the other parts.
struct LogonAccount {
    std::u16string Domain;
    std::u16string User;
    std::u16string Sid;
    // This console registered the user at the driver; only then does its
    // end unregister him (unregistering drops his whole state there).
    bool Registered = false;
};

// The driver's parameter 5: the folders (from the client key's
// Location\x64), the machine and account facts, the SID.
std::vector<BYTE> BuildUserFolderBlock(ProtoFrame* Frame, AccountInfo& Info);

// 0, a folder problem (15, 66 or 3), the registration's error, or the
// computer query's error.
DWORD UpdateMrxUserConfig(ProtoFrame* Frame, LogonAccount& Account);

// The stored account: S_OK, E_INVALIDARG when a buffer is too small or
// no domain is known yet.
HRESULT GetLogonAccount(LogonAccount& Account, WCHAR* Domain, ULONG DomainChars, WCHAR* User, ULONG UserChars);
