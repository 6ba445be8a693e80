#include "console/baseframe.h"

#include "security/security.h"
#include "support/driverclient.h"
#include "support/wstring.h"

#include <cstring>

namespace {

const WCHAR LocationKey[] = u"Software\\Pelam\\Lumavault Client\\Location\\x64";
const WCHAR CurrentVersionKey[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion";

// A folder of the location key with a trailing backslash, or the default.
BOOL ReadLocationFolder(const WCHAR* Value, const WCHAR* Default, WString& Out)
{
    WCHAR Folder[MAX_PATH + 2] = {};
    HKEY Key = NULL;
    BOOL Read = FALSE;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, LocationKey, 0, KEY_READ, &Key) == ERROR_SUCCESS) {
        WCHAR Raw[MAX_PATH + 1] = {};
        DWORD Type = 0;
        DWORD Size = MAX_PATH * sizeof(WCHAR);
        if (RegQueryValueExW(Key, Value, NULL, &Type, (BYTE*)Raw, &Size) == ERROR_SUCCESS &&
            (Type == REG_SZ || Type == REG_EXPAND_SZ)) {
            if (Type == REG_EXPAND_SZ) {
                DWORD Length = ExpandEnvironmentStringsW(Raw, Folder, MAX_PATH + 1);
                Read = Length > 0 && Length <= MAX_PATH + 1;
            } else {
                std::memcpy(Folder, Raw, MAX_PATH * sizeof(WCHAR));
                Read = TRUE;
            }
        }
        RegCloseKey(Key);
    }
    if (!Read || Folder[0] == 0)
        return Out.Assign(Default) && Out.Append(u"\\");
    size_t Length = 0;
    while (Folder[Length] != 0)
        Length++;
    if (Folder[Length - 1] != u'\\') {
        Folder[Length] = u'\\';
        Folder[Length + 1] = 0;
    }
    return Out.Assign(Folder);
}

WORD NumberOf(const WCHAR* Text)
{
    DWORD Value = 0;
    for (; *Text >= u'0' && *Text <= u'9'; Text++)
        Value = Value * 10 + (*Text - u'0');
    return (WORD)Value;
}

void ReadRegistryVersion(DriveUiBaseFrame::RegistryVersion& Out)
{
    Out = {};
    HKEY Key = NULL;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, CurrentVersionKey, 0, KEY_READ, &Key) != ERROR_SUCCESS)
        return;
    DWORD Type = 0, Major = 0, Minor = 0, Size = sizeof Major;
    if (RegQueryValueExW(Key, u"CurrentMajorVersionNumber", NULL, &Type, (BYTE*)&Major, &Size) == ERROR_SUCCESS &&
        Type == REG_DWORD) {
        Size = sizeof Minor;
        if (RegQueryValueExW(Key, u"CurrentMinorVersionNumber", NULL, &Type, (BYTE*)&Minor, &Size) != ERROR_SUCCESS ||
            Type != REG_DWORD)
            Minor = 0;
        Out.Major = (WORD)Major;
        Out.Minor = (WORD)Minor;
        for (auto [Name, Field] : {std::pair{u"CurrentBuildNumber", &Out.Build}, {u"ReleaseId", &Out.ReleaseId}}) {
            WCHAR Text[32] = {};
            Size = sizeof Text - sizeof(WCHAR);
            if (RegQueryValueExW(Key, Name, NULL, &Type, (BYTE*)Text, &Size) == ERROR_SUCCESS && Type == REG_SZ)
                *Field = NumberOf(Text);
        }
    }
    RegCloseKey(Key);
}

BOOL TokenIsAdministrator(HANDLE Token, PSID Administrators)
{
    BOOL Member = FALSE;
    return CheckTokenMembership(Token, Administrators, &Member) && Member;
}

}

DriveUiBaseFrame::DriveUiBaseFrame() : Flags(0), Mutex(NULL), Link{NULL, NULL, this}, OsVersionInfo{}, AdminState{}
{
    OsVersionInfo.dwOSVersionInfoSize = sizeof OsVersionInfo;
    static_assert(sizeof OsVersionInfo == 276);
    GetVersionExW(&OsVersionInfo);
    ReadRegistryVersion(OsRegistryVersion);

    BYTE Sid[SECURITY_MAX_SID_SIZE];
    DWORD SidSize = sizeof Sid;
    HANDLE Token = NULL;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &Token) &&
        CreateWellKnownSid(WinBuiltinAdministratorsSid, NULL, Sid, &SidSize)) {
        if (TokenIsAdministrator(NULL, Sid)) {
            AdminState.IsAdministrator = 1;
            AdminState.IsElevated = 1;
        } else if (OsVersionInfo.dwMajorVersion >= 6) {
            // Without a linked token (1312, 1314) the user is no administrator.
            TOKEN_LINKED_TOKEN Linked = {};
            DWORD Returned = 0;
            if (GetTokenInformation(Token, TokenLinkedToken, &Linked, sizeof Linked, &Returned)) {
                if (TokenIsAdministrator(Linked.LinkedToken, Sid))
                    AdminState.IsAdministrator = 1;
                CloseHandle(Linked.LinkedToken);
            }
        }
    }
    if (Token)
        CloseHandle(Token);
    if (AdminState.IsAdministrator && !AdminState.IsElevated)
        Flags |= DRVUIFLAG_ADMINNOTELEVATED;
}

DriveUiBaseFrame::~DriveUiBaseFrame() = default;

DWORD DriveUiBaseFrame::GetFlags()
{
    return Flags.load();
}

DWORD DriveUiBaseFrame::ModifyFlags(DWORD ClearMask, DWORD SetBits)
{
    DWORD Old = Flags.load();
    while (!Flags.compare_exchange_weak(Old, SetBits | (Old & ~ClearMask)))
        ;
    return Old & ClearMask;
}

BOOL DriveUiBaseFrame::GetProgramsFolder(WString& Out)
{
    return ReadLocationFolder(u"Programs", u"C:\\Program Files\\Pelam\\LVDrive", Out);
}

BOOL DriveUiBaseFrame::GetDataFolder(WString& Out)
{
    return ReadLocationFolder(u"Data", u"C:\\ProgramData\\LumavaultDrive", Out);
}

void DriveUiBaseFrame::GetUserNameUpper(SysuserId* Out)
{
    DriverClient_CallerKey(Out);
}

int DriveUiBaseFrame::GetOsVersion(WORD* Major, WORD* Minor, WORD* Build, WORD* Platform)
{
    *Major = (WORD)OsVersionInfo.dwMajorVersion;
    *Minor = (WORD)OsVersionInfo.dwMinorVersion;
    *Build = (WORD)OsVersionInfo.dwBuildNumber;
    *Platform = (WORD)OsVersionInfo.dwPlatformId;
    return 1;
}

BOOL DriveUiBaseFrame::RunElevated(const WCHAR* Parameters)
{
    WCHAR Program[MAX_PATH] = {};
    if (!GetModuleFileNameW(NULL, Program, MAX_PATH))
        return FALSE;
    return (INT_PTR)ShellExecuteW(NULL, u"runas", Program, Parameters, NULL, SW_SHOWNORMAL) > 32;
}

WORD DriveUiBaseFrame::IsAdministrator()
{
    return AdminState.IsAdministrator;
}

WORD DriveUiBaseFrame::IsElevated()
{
    return AdminState.IsElevated;
}

FrameLink* DriveUiBaseFrame::GetLink()
{
    return &Link;
}

HANDLE DriveUiBaseFrame::GetMutex()
{
    return Mutex;
}
