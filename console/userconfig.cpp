/*
 * Collects the account, domain and SID of the current user from Windows, packs them with three
 * folder paths into one block and hands that to the driver. UpdateMrxUserConfig drives it: one
 * AccountInfo is filled first from the user's side, then from the machine's, and
 * BuildUserFolderBlock turns it into bytes. The elevation type has to be stored before the machine
 * query, whose log text depends on it. Domain, user and SID text end up in a LogonAccount, from
 * which GetLogonAccount later serves callers.
 */
#include "console/userconfig.h"

#include "console/mrxman.h"
#include "console/oserror.h"
#include "support/productkeys.h"
#include "netapi/lmaccess.h"
#include "security/security.h"
#include "crt/crt.h"
#include "support/regkey.h"
#include "support/weblogontoken.h"
#include "support/wstring.h"

#include <cstring>

namespace {

// Characters of the local name buffers, the terminator included, so 256 characters of text fit.
constexpr DWORD NameChars = 257;
constexpr size_t ShortField = 40;    // characters of the 80-byte fields, NUL included
constexpr size_t LongField = 80;
constexpr UINT DriveRamDisk = 6;
// The values Windows gives for TokenElevationType: 3 for the filtered token of an administrator
// under UAC, 2 for the elevated one.
constexpr DWORD LimitedToken = 3;
constexpr DWORD FullToken = 2;
// The folder problems' codes.
constexpr DWORD NotOnFixedMedia = 15;
constexpr DWORD UncPath = 66;

enum : ULONG {
    ParamUserFolders = 5,
    ParamReflectChangeEvents = 65,
    ParamLangTag = 66,
    ParamNewerSystem = 68,
    ParamUserConfigured = 72,
    ParamAddLVHandle = 85,
    ParamAutoRefresh = 86,
    ParamFilemanUsesUI = 87,
    ParamExtendAddLVHandle = 108,
};

constexpr UINT StringDriverNotInitialized = 1273;
constexpr const WCHAR* LocationKey = u"Software\\Pelam\\Lumavault Client\\Location\\x64";
constexpr const WCHAR* ClientSettingsKey = u"Software\\Pelam\\Lumavault Client\\LvOstra\\Settings";
constexpr const WCHAR* MachineNetworkKey = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\Network";

// An unset variable and one that doesn't fit both give an empty text. For a value too long Windows
// returns the size it needs, terminator included: 257 characters give 258, which the upper bound
// turns away.
std::u16string Environment(const WCHAR* Name)
{
    WCHAR Value[NameChars] = {};
    DWORD N = GetEnvironmentVariableW(Name, Value, NameChars);
    return N > 0 && N < NameChars ? std::u16string(Value) : std::u16string();
}

// Only a text shorter than its field goes in.
void PutText(WCHAR* Field, size_t Chars, const std::u16string& Text)
{
    // The terminator isn't copied, so the field must be zeroed beforehand. A text too long leaves
    // the field as it was instead of being cut: with 40 characters of room, 39 go in and 40 don't.
    if (Text.size() < Chars)
        memcpy(Field, Text.c_str(), Text.size() * sizeof(WCHAR));
}

// A folder check's result. Code 0 means no problem, and Text is then NULL; Warn asks for an alert
// entry in the log besides the message.
struct FolderProblem {
    DWORD Code;
    const WCHAR* Text;
    BOOL Warn;
};

// The first problem of a folder setting, or none (code 0).
FolderProblem CheckFolder(const WCHAR* Path)
{
    if (Path[0] == 0)
        return {ERROR_PATH_NOT_FOUND, u"Path Not Found", FALSE};
    // The drive type is asked first, so a mapped network drive gives 15 here, while a path such as
    // \\server\share has no colon in second place and gives 66 below.
    if (Path[1] == u':') {
        WCHAR Root[4] = {Path[0], u':', u'\\', 0};
        UINT Type = GetDriveTypeW(Root);
        if (Type != DRIVE_FIXED && Type != DriveRamDisk)
            return {NotOnFixedMedia, u"Folder Not On Fixed Media (e.g., Network Or Removable Volume)", TRUE};
    }
    if (Path[0] == u'\\' && Path[1] == u'\\')
        return {UncPath, u"UNC Path Unacceptable (Network Volume Not Supported)", TRUE};
    // A bare root such as "D:\" is accepted on its drive type alone; other paths must exist and be
    // directories.
    size_t N = wcslen(Path);
    BOOL IsRoot = N == 3 && Path[1] == u':' && Path[2] == u'\\';
    DWORD Attributes = GetFileAttributesW(Path);
    if (!IsRoot && (Attributes == INVALID_FILE_ATTRIBUTES || !(Attributes & FILE_ATTRIBUTE_DIRECTORY)))
        return {ERROR_PATH_NOT_FOUND, u"Path Not Found", FALSE};
    return {0, NULL, FALSE};
}

DWORD ReadOption(const WCHAR* SubKey, const WCHAR* Name, DWORD Default)
{
    return PreferencesKey(SubKey).QueryDword(Name, Default);
}

}

// The SID bytes are wiped before the vector gives its memory back.
AccountInfo::~AccountInfo() { ZeroSecret(Sid.data(), Sid.size()); }

void AccountInfo::SetErrorText(DWORD Error)
{
    // A missing message becomes an empty text, because a string can't be built from a null
    // pointer. ErrorText holds the latest failure only; an earlier one is overwritten.
    TOSErrorString Text(Error);
    ErrorText = Text.GetText() != NULL ? Text.GetText() : u"";
}

// A query that fails is logged and the next one still runs, so an empty member means "not known".
// AccountName has to be found before the SID lookup at the end, which uses it as its key.
int AccountInfo::LogUserAccountInfo()
{
    WCHAR Name[NameChars] = {};
    DWORD Size = NameChars;
    // On success Windows sets Size to the length with the terminator: "anna" is logged with 5,
    // whereas the entries further down log the length without it.
    GetUserNameW(Name, &Size);
    UserName = Name;
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"GetUserName: %s (%d)", Name, Size);

    WCHAR Sam[NameChars] = {};
    ULONG SamSize = NameChars;
    if (GetUserNameExW(NameSamCompatible, Sam, &SamSize))
        AccountName = Sam;
    else
        SamSize = 0;
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"GetUserNameEx: %s (%d)", AccountName.c_str(), (int)AccountName.size());

    DnsDomain = Environment(u"USERDNSDOMAIN");
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"USERDNSDOMAIN: %s (%d)", DnsDomain.c_str(), (int)DnsDomain.size());
    UserDomain = Environment(u"USERDOMAIN");
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"USERDOMAIN: %s (%d)", UserDomain.c_str(), (int)UserDomain.size());

    LPBYTE Buffer = NULL;
    // Level 1 tells the role and the primary controller. The buffer belongs to the network API, so
    // its texts are copied into members before NetApiBufferFree, and it is released only where the
    // call succeeded.
    DWORD Error = NetUserModalsGet(NULL, 1, &Buffer);
    if (Error != 0) {
        SetErrorText(Error);
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"NetUserModalsGet failed for domain controller query: %d; %s", Error,
                           ErrorText.c_str());
    } else {
        const USER_MODALS_INFO_1* Info = (const USER_MODALS_INFO_1*)Buffer;
        if (Info->usrmod1_role == UAS_ROLE_PRIMARY && Info->usrmod1_primary != NULL)
            PrimaryController = Info->usrmod1_primary;
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"Primary domain controller: %s (%d); Role %d", PrimaryController.c_str(),
                           (int)PrimaryController.size(), Info->usrmod1_role);
        NetApiBufferFree(Buffer);
    }
    // The earlier buffer may have been freed, so the pointer starts again at NULL for level 2,
    // which carries the SAM domain's name.
    Buffer = NULL;
    Error = NetUserModalsGet(NULL, 2, &Buffer);
    if (Error != 0) {
        SetErrorText(Error);
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"NetUserModalsGet failed for SAM domain name query: %d; %s", Error,
                           ErrorText.c_str());
    } else {
        const USER_MODALS_INFO_2* Info = (const USER_MODALS_INFO_2*)Buffer;
        SamDomain = Info->usrmod2_domain_name != NULL ? Info->usrmod2_domain_name : u"";
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"Domain from SAM: %s (%d)", SamDomain.c_str(), (int)SamDomain.size());
        NetApiBufferFree(Buffer);
    }

    DWORD SidBytes = 0, DomainChars = 0;
    SID_NAME_USE Use = SidTypeUser;
    // This first call has no buffers and is expected to fail; it is made for the sizes. SidBytes
    // staying 0 means the account wasn't resolved, and a domain name larger than the local buffer
    // also skips the second call.
    LookupAccountNameW(NULL, AccountName.c_str(), NULL, &SidBytes, NULL, &DomainChars, &Use);
    if (SidBytes != 0 && DomainChars <= NameChars) {
        Sid.assign(SidBytes, 0);
        WCHAR Domain[NameChars] = {};
        DomainChars = NameChars;
        if (LookupAccountNameW(NULL, AccountName.c_str(), Sid.data(), &SidBytes, Domain, &DomainChars, &Use)) {
            AccountDomain = Domain;
            SidUse = (DWORD)Use;
            m_frame->LogFormat(DRVUILOG_PROGRAM, u"Account domain: %s (%d); SidNameUse=%d", Domain,
                               (int)AccountDomain.size(), SidUse);
            m_frame->LogHexDump(DRVUILOG_PROGRAM, u"Account SID", Sid.data(), (ULONG)Sid.size(), 0);
            return 1;
        }
        // Later code takes a non-empty Sid as a valid one, so a buffer that wasn't filled must not
        // remain.
        Sid.clear();
    }
    // Read before the text lookup and the logging, which could change the thread's last error.
    DWORD Failure = GetLastError();
    SetErrorText(Failure);
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"LookupAccountName failed: %d; %s", Failure, ErrorText.c_str());
    return 1;
}

// Only a failed workstation query is returned as an error. LSA failures stay in LsaStatus and give
// 0, so the caller goes on with DomainKind 0 and BuildUserFolderBlock picks a domain from the
// other facts.
DWORD AccountInfo::LogMachineAccountInfo()
{
    LPBYTE Buffer = NULL;
    DWORD Error = NetWkstaGetInfo(NULL, 100, &Buffer);
    if (Error != 0) {
        SetErrorText(Error);
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"NetWkstaGetInfo failed: %X; %s", Error, ErrorText.c_str());
        return Error;
    }
    const WKSTA_INFO_100* Workstation = (const WKSTA_INFO_100*)Buffer;
    ComputerName = Workstation->wki100_computername != NULL ? Workstation->wki100_computername : u"";
    LanGroup = Workstation->wki100_langroup != NULL ? Workstation->wki100_langroup : u"";
    NetApiBufferFree(Buffer);
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"Computer name: %s", ComputerName.c_str());
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"LAN group: %s", LanGroup.c_str());

    LSA_OBJECT_ATTRIBUTES Attributes = {};
    LSA_HANDLE Policy = NULL;
    LsaStatus = LsaOpenPolicy(NULL, &Attributes, POLICY_VIEW_LOCAL_INFORMATION, &Policy);
    if (LsaStatus != STATUS_SUCCESS) {
        SetErrorText(LsaNtStatusToWinError(LsaStatus));
        // ElevationType must already be set by the caller; 0, when the token couldn't be read,
        // gives no hint.
        const WCHAR* Hint = ElevationType == LimitedToken ? u"(possibly caused by UAC)"
                            : ElevationType == FullToken  ? u"(despite full privilege elevation)"
                                                          : u"";
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"LsaOpenPolicy failed: %X; %s %s", LsaStatus, ErrorText.c_str(), Hint);
        return 0;
    }
    PVOID Block = NULL;
    LsaStatus = LsaQueryInformationPolicy(Policy, PolicyPrimaryDomainInformation, &Block);
    if (LsaStatus != STATUS_SUCCESS) {
        SetErrorText(LsaNtStatusToWinError(LsaStatus));
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"LsaQueryInformationPolicy failed: %X; %s", LsaStatus, ErrorText.c_str());
        // The policy handle is open by now, so this exit has to close it too.
        LsaClose(Policy);
        return 0;
    }
    const POLICY_PRIMARY_DOMAIN_INFO* Info = (const POLICY_PRIMARY_DOMAIN_INFO*)Block;
    // Length counts bytes and the text need not be terminated, so the character count is passed
    // along: a Length of 6 gives 3 characters.
    PrimaryDomain.assign(Info->Name.Buffer != NULL ? Info->Name.Buffer : u"", Info->Name.Length / sizeof(WCHAR));
    // A SID is present only for a machine joined to a domain. Without one, a name that begins with
    // the computer's own name means standalone (1), another name a workgroup (4). An empty
    // computer name would match everything, so it is sent to the workgroup case.
    if (Info->Sid != NULL) {
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"Member of domain: %s", PrimaryDomain.c_str());
        DomainKind = 2;
    } else if (PrimaryDomain.compare(0, ComputerName.size(), ComputerName) != 0 || ComputerName.empty()) {
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"Member of workgroup: %s", PrimaryDomain.c_str());
        DomainKind = 4;
    } else {
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"Standalone workstation: %s", PrimaryDomain.c_str());
        DomainKind = 1;
    }
    LsaFreeMemory(Block);
    LsaClose(Policy);
    return 0;
}

// The block is a fixed part followed directly by the SID bytes, so its size varies with the SID.
// The folder fields are left zero for the caller to fill. Info isn't just read: an undecided
// DomainKind is settled here.
std::vector<BYTE> BuildUserFolderBlock(ProtoFrame* Frame, AccountInfo& Info)
{
    std::vector<BYTE> Block(PLV_USER_SETUP_FIXED + Info.Sid.size(), 0);
    PlvUserSetup Head{};
    PutText(Head.ComputerName, ShortField, Info.ComputerName);
    PutText(Head.NetDomain, ShortField, Info.PrimaryDomain);
    Head.SidLength = (ULONG)Info.Sid.size();
    PutText(Head.UserName, ShortField, Info.UserName);
    PutText(Head.WksDomain, ShortField, Info.UserDomain);
    PutText(Head.SamName, LongField, Info.AccountName);
    // LSA gave no answer, so the first usable source wins: a DNS domain that differs from
    // USERDOMAIN (3), then a differing primary controller (2), then a LAN group that fits the
    // field (4), else USERDOMAIN itself (1). With USERDOMAIN "LAB" and USERDNSDOMAIN "lab.example"
    // the texts differ, so the DNS name is taken with kind 3.
    if (Info.DomainKind == 0) {
        const std::u16string* Chosen = &Info.UserDomain;
        Info.DomainKind = 1;
        if (!Info.DnsDomain.empty() && _wcsicmp(Info.DnsDomain.c_str(), Info.UserDomain.c_str()) != 0) {
            Chosen = &Info.DnsDomain;
            Info.DomainKind = 3;
        } else if (!Info.PrimaryController.empty() &&
                   _wcsicmp(Info.PrimaryController.c_str(), Info.UserDomain.c_str()) != 0) {
            Chosen = &Info.PrimaryController;
            Info.DomainKind = 2;
        } else if (Info.LanGroup.size() < ShortField) {
            Chosen = &Info.LanGroup;
            Info.DomainKind = 4;
        }
        // PutText writes no terminator and skips a text that is too long, so old content would
        // show through without this.
        memset(Head.NetDomain, 0, sizeof Head.NetDomain);
        PutText(Head.NetDomain, ShortField, *Chosen);
    }
    Head.NetDomainKind = Info.DomainKind;
    WORD Major = 0, Minor = 0, Build = 0, Platform = 0;
    Frame->GetOsVersion(&Major, &Minor, &Build, &Platform);
    Head.NtlmVersion[0] = Major;
    Head.NtlmVersion[1] = Minor;
    Head.NtlmVersion[2] = Build;
    Head.NtlmVersion[3] = Platform;
    // Copies just the part before the SID, whose bytes then start at that same offset.
    memcpy(Block.data(), &Head, offsetof(PlvUserSetup, Sid));
    if (!Info.Sid.empty())
        memcpy(Block.data() + offsetof(PlvUserSetup, Sid), Info.Sid.data(), Info.Sid.size());
    return Block;
}

DWORD UpdateMrxUserConfig(ProtoFrame* Frame, LogonAccount& Account)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"UpdateMrxUserConfig");
    // The three result flags are taken back first, so that those set afterwards describe this run.
    Frame->ModifyFlags(DRVUIFLAG_ADMINNOTELEVATED | DRVUIFLAG_CONFIGACCESSDENIED | DRVUIFLAG_CONFIGREFUSED, 0);
    AccountInfo Info(Frame);
    HANDLE Token = NULL;
    // If the token can't be read, ElevationType stays 0 and counts as neither limited nor full.
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token)) {
        DWORD Type = 0, Size = 0;
        if (GetTokenInformation(Token, TokenElevationType, &Type, sizeof Type, &Size))
            Info.ElevationType = Type;
        CloseHandle(Token);
    }
    Frame->LogFormat(DRVUILOG_PROGRAM, u"TOKEN_ELEVATION_TYPE: %d", Info.ElevationType);
    Info.LogUserAccountInfo();
    DWORD Result = Info.LogMachineAccountInfo();
    MrxMan Mrx(Frame);
    // Without the computer's facts there is no block, no stored account and no registration; the
    // language and option parameters further down are sent all the same.
    if (Result == 0) {
        std::vector<BYTE> Block = BuildUserFolderBlock(Frame, Info);
        // Setup and the Field pointers in Folders point into Block, so it must not be resized
        // while they are in use.
        PlvUserSetup* Setup = (PlvUserSetup*)Block.data();
        RegistryKey Location(HKEY_CURRENT_USER, LocationKey);
        struct Folder {
            const WCHAR* Value;
            WCHAR* Field;
            const WCHAR* Kind;
        } const Folders[] = {{u"UserHome", Setup->HomeFolder, u"USERHOME"},
                             {u"LVDrive", Setup->WorkFolder, u"WORK"},
                             {u"TempFiles", Setup->TempFolder, u"CACHE"}};
        for (const Folder& F : Folders)
            Location.QueryStringOrEmpty(F.Value, PLV_SETUP_FOLDER_CHARS, F.Field);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"WORK=%s", Setup->WorkFolder);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"CACHE=%s", Setup->TempFolder);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"HOME=%s", Setup->HomeFolder);
        DWORD Problem = 0;
        // IDOK ends the check at this folder, and its code becomes the result: a work folder on a
        // network drive gives 15. After another answer the loop goes on, and the block is still
        // sent with that path.
        for (const Folder& F : Folders) {
            FolderProblem Found = CheckFolder(F.Field);
            if (Found.Code == 0)
                continue;
            WString Text;
            Text.Format(u"There is a problem with a user folder setting. The Lumavault network driver may not be "
                        u"initialized correctly. Choose OK to stop.\n\nProblem: %s\nFolder type: %s\nPath: %s",
                        Found.Text, F.Kind, F.Field);
            if (Found.Warn)
                Frame->LogFormat(DRVUILOG_ALERT, u"WARN: %s", Text.GetText());
            if (Frame->ShowMessage(Text.GetText(), MB_ICONEXCLAMATION | MB_DEFBUTTON2) == IDOK) {
                Frame->ModifyFlags(0, DRVUIFLAG_CONFIGREFUSED);
                Problem = Found.Code;
                break;
            }
        }
        if (Problem == 0) {
            // A refused block is sent once more, but only after MrxAddMSLogonUser returned 1. If
            // it still fails, this shows in the flag and the alert, not in Result, which comes
            // from the folder check or the registration.
            HRESULT Sent = Frame->UpdateMrxParam(ParamUserFolders, 0, (ULONG)Block.size(), Block.data());
            if (FAILED(Sent) && Mrx.MrxAddMSLogonUser(Info.AccountDomain.c_str(), Info.UserName.c_str()) == 1)
                Sent = Frame->UpdateMrxParam(ParamUserFolders, 0, (ULONG)Block.size(), Block.data());
            if (FAILED(Sent)) {
                Frame->ModifyFlags(0, DRVUIFLAG_CONFIGREFUSED);
                WString Text;
                Text.FormatResource(StringDriverNotInitialized);
                Frame->Alert(Text.GetText(), NULL, NULL);
            }
        }
        // The block holds the SID and account names, so it is wiped before release. Setup and the
        // folder fields read as zero from here on.
        ZeroSecret(Block.data(), Block.size());
        if (Info.LsaStatus == STATUS_ACCESS_DENIED)
            Frame->ModifyFlags(0, DRVUIFLAG_CONFIGACCESSDENIED);
        if (Info.ElevationType == LimitedToken)
            Frame->ModifyFlags(0, DRVUIFLAG_ADMINNOTELEVATED);
        // Stored even when a folder problem kept the block from being sent, so GetLogonAccount can
        // still answer.
        Account.Domain = Info.AccountDomain;
        Account.User = Info.UserName;
        ProductKey UserInfo(u"UserInfo");
        UserInfo.SetString(Info.AccountDomain.c_str(), u"Domain");
        UserInfo.SetString(Info.UserName.c_str(), u"UserName");
        LPWSTR SidText = NULL;
        // Cleared first, so that a failed conversion doesn't leave the SID of an earlier run. The
        // converted text is allocated by Windows and must go back through LocalFree once copied.
        Account.Sid.clear();
        if (!Info.Sid.empty() && ConvertSidToStringSidW(Info.Sid.data(), &SidText)) {
            Account.Sid = SidText;
            LocalFree(SidText);
        }
        // Registration is tried whatever became of the block. A folder problem takes precedence
        // over its error in Result.
        DWORD Registered = Mrx.MrxRegisterSysuser(TRUE);
        if (Registered == ERROR_SUCCESS)
            Account.Registered = true;
        Result = Problem != 0 ? Problem : Registered;
    }

    // The machine's value is read only if the user's can't be. The length sent is in bytes without
    // the terminator: "en-US" makes 10. With no tag at all the parameter isn't sent.
    WCHAR Tag[41] = {};
    if (RegistryKey(HKEY_CURRENT_USER, ClientSettingsKey).QueryString(u"LangTag", 41, Tag) != ERROR_SUCCESS)
        RegistryKey(HKEY_LOCAL_MACHINE, MachineNetworkKey).QueryString(u"LangTag", 41, Tag);
    if (Tag[0] != 0 && SUCCEEDED(Frame->UpdateMrxParam(ParamLangTag, 3, (ULONG)(wcslen(Tag) * sizeof(WCHAR)), Tag)))
        Frame->LogFormat(DRVUILOG_PROGRAM, u"MrxLangTag set to: %s", Tag);
    HRESULT Last = Frame->UpdateMrxParam(ParamUserConfigured, 1, 0, NULL);
    WORD Major = 0, Minor = 0, Build = 0, Platform = 0;
    Frame->GetOsVersion(&Major, &Minor, &Build, &Platform);
    // True from version 6.2 on; 6.1 doesn't get the parameter. Last then holds this call's result
    // instead of the previous one's, and is used just for the closing log entry.
    if (Major > 6 || (Major == 6 && Minor > 1))
        Last = Frame->UpdateMrxParam(ParamNewerSystem, 1, 1, NULL);
    // These four are sent even when their value is 0, with AutoRefresh alone defaulting to 1;
    // ReflectChangeEvents goes out only when it is switched on.
    Frame->UpdateMrxParam(ParamAddLVHandle, 1, ReadOption(u"DirQuery", u"AddLVHandle", 0), NULL);
    Frame->UpdateMrxParam(ParamExtendAddLVHandle, 1, ReadOption(u"DirQuery", u"ExtendAddLVHandle", 0), NULL);
    Frame->UpdateMrxParam(ParamAutoRefresh, 1, ReadOption(u"DirQuery", u"AutoRefresh", 1), NULL);
    Frame->UpdateMrxParam(ParamFilemanUsesUI, 1, ReadOption(u"Checkin", u"FilemanUsesUI", 0), NULL);
    if (ReadOption(u"DirQuery", u"ReflectChangeEvents", 0) != 0)
        Frame->UpdateMrxParam(ParamReflectChangeEvents, 1, 1, NULL);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"UpdateMrxUserConfig completed: RES=%d, HR=%X", Result, Last);
    return Result;
}

HRESULT GetLogonAccount(LogonAccount& Account, WCHAR* Domain, ULONG DomainChars, WCHAR* User, ULONG UserChars)
{
    // A length of 0 means the caller doesn't want that name. The stored text must fit with its
    // terminator, so "LAB" needs at least 4 characters. Domain may already be written when the
    // user part fails.
    if (DomainChars != 0) {
        if (Account.Domain.empty() || Account.Domain.size() >= DomainChars)
            return E_INVALIDARG;
        memcpy(Domain, Account.Domain.c_str(), (Account.Domain.size() + 1) * sizeof(WCHAR));
    }
    if (UserChars != 0) {
        // With no user stored yet, Windows is asked directly and the name is kept in Account for
        // later calls, which is why Account isn't const.
        if (Account.User.empty()) {
            DWORD Size = UserChars;
            if (!GetUserNameW(User, &Size))
                return E_INVALIDARG;
            Account.User = User;
        } else {
            if (Account.User.size() >= UserChars)
                return E_INVALIDARG;
            memcpy(User, Account.User.c_str(), (Account.User.size() + 1) * sizeof(WCHAR));
        }
    }
    return S_OK;
}
