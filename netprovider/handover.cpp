// The logon hand-over to the driver and the user's environment.
#include "netprovider/plvnp.h"

#include "shell/shell.h"
#include "win32/win32account.h"

namespace {
const WCHAR* const UserMapsKey = u"SOFTWARE\\Pelam\\LumavaultDrive\\UserMaps\\";

// A counted string's text into a field, at most 78 bytes.
void CopyCounted(WCHAR* Field, const UNICODE_STRING& Text)
{
    SIZE_T Bytes = Text.Length < 78 ? Text.Length : 78;
    if (Text.Buffer != nullptr)
        memcpy(Field, Text.Buffer, Bytes & ~(SIZE_T)1);
}

bool MatchesPattern(const WCHAR* Name, const WCHAR* Pattern)
{
    SIZE_T N = wcslen(Name), P = wcslen(Pattern);
    if (P != 0 && Pattern[P - 1] == u'*')
        return wcsncmp(Name, Pattern, P - 1) == 0;
    if (P != 0 && Pattern[0] == u'*')
        return N >= P - 1 && wcscmp(Name + N - (P - 1), Pattern + 1) == 0;
    return wcscmp(Name, Pattern) == 0;
}

void UserMapKey(const WCHAR* User, WCHAR* Path)
{
    _snwprintf(Path, 200, u"%ws%.127ws", UserMapsKey, User);
}

bool SameUser(const WCHAR* A, const WCHAR* B) { return _wcsicmp(A, B) == 0; }
}

BOOL PlvNp_IsExcludedUser(const WCHAR* User, BOOL UserMapSwitch)
{
    static const WCHAR* const Excluded[] = {u"MSSQL*", u"POSTGRES*", u"IUSR_*", u"IWAM_*", u"SYSTEM", u"* SERVICE"};
    WCHAR Upper[128];
    PlvNp_CopyText(Upper, 128, User);
    for (WCHAR* C = Upper; *C != 0; C++)
        *C = towupper(*C);
    for (const WCHAR* Pattern : Excluded)
        if (MatchesPattern(Upper, Pattern))
            return TRUE;
    if (UserMapSwitch) {
        WCHAR Path[200];
        UserMapKey(User, Path);
        if (PlvNp_ReadDword(HKEY_LOCAL_MACHINE, Path, u"NonInteractive", 0) != 0)
            return TRUE;
    }
    return FALSE;
}

BOOL PlvNp_SendLogonCredentials(const LUID* LogonId, const MSV1_0_INTERACTIVE_LOGON* Logon, const WCHAR* Station,
                                UCHAR Switch)
{
    PlvLogonUser Record = {};
    Record.LogonKind = Logon->MessageType;
    Record.UpdateOnly = Switch;
    if (LogonId != nullptr)
        Record.LogonId = *LogonId;
    if (Station != nullptr)
        PlvNp_CopyText(Record.StationName, 40, Station);
    CopyCounted(Record.Domain, Logon->LogonDomainName);
    CopyCounted(Record.UserName, Logon->UserName);
    CopyCounted(Record.Password, Logon->Password);
    WCHAR WindowsUser[40];
    PlvNp_CopyText(WindowsUser, 40, Record.UserName);
    if (PlvNp_Module.Options & PLVNP_OPT_USER_MAP) {
        WCHAR Path[200];
        UserMapKey(WindowsUser, Path);
        WCHAR Value[40];
        if (PlvNp_ReadString(HKEY_LOCAL_MACHINE, Path, u"LogonUserName", Value, 40, nullptr) == ERROR_SUCCESS)
            PlvNp_CopyText(Record.UserName, 40, Value);
        if ((PlvNp_Module.Options & PLVNP_OPT_USER_MAP_DOMAIN) &&
            PlvNp_ReadString(HKEY_LOCAL_MACHINE, Path, u"LogonDomainName", Value, 40, nullptr) == ERROR_SUCCESS)
            PlvNp_CopyText(Record.Domain, 40, Value);
    }
    // Only the caller's own logon goes to the driver: a logon of another
    // account would hand that account's password to this user's maps.
    WCHAR Caller[64];
    DWORD Chars = 64;
    bool Own = GetUserNameW(Caller, &Chars) && SameUser(Caller, WindowsUser);
    bool Skip = !Own ||
                (!(PlvNp_Module.Options & PLVNP_OPT_SERVICE_STATION) && Station != nullptr &&
                 _wcsicmp(Station, u"SvcCtl") == 0) ||
                PlvNp_IsExcludedUser(Record.UserName, (PlvNp_Module.Options & PLVNP_OPT_USER_MAP) != 0);
    if (!Skip) {
        DWORD Out = 0;
        PlvNp_ControlDevice(IOCTL_PLVMRX_MSLOGIN, &Record, sizeof Record, nullptr, &Out);
    }
    explicit_bzero(&Record, sizeof Record);
    return !Skip;
}

WIN32_EXPORT DWORD NPLogonNotify(PLUID lpLogonId, LPCWSTR lpAuthentInfoType, LPVOID lpAuthentInfo,
                                 LPCWSTR lpPreviousAuthentInfoType, LPVOID lpPreviousAuthentInfo,
                                 LPWSTR lpStationName, LPVOID StationHandle, LPWSTR* lpLogonScript)
{
    (void)StationHandle;
    if (lpLogonScript != nullptr)
        *lpLogonScript = nullptr;
    if (lpAuthentInfoType != nullptr && lpAuthentInfo != nullptr &&
        _wcsicmp(lpAuthentInfoType, u"MSV1_0:Interactive") == 0)
        PlvNp_SendLogonCredentials(lpLogonId, (const MSV1_0_INTERACTIVE_LOGON*)lpAuthentInfo, lpStationName,
                                   lpPreviousAuthentInfoType != nullptr && lpPreviousAuthentInfo != nullptr);
    return ERROR_SUCCESS;
}

WIN32_EXPORT DWORD NPPasswordChangeNotify(LPCWSTR lpAuthentInfoType, LPVOID lpAuthentInfo,
                                          LPCWSTR lpPreviousAuthentInfoType, LPVOID lpPreviousAuthentInfo,
                                          LPWSTR lpStationName, LPVOID StationHandle, DWORD dwChangeInfo)
{
    (void)lpPreviousAuthentInfoType, (void)lpPreviousAuthentInfo, (void)StationHandle, (void)dwChangeInfo;
    if (lpAuthentInfoType != nullptr && lpAuthentInfo != nullptr &&
        _wcsicmp(lpAuthentInfoType, u"MSV1_0:Interactive") == 0)
        PlvNp_SendLogonCredentials(nullptr, (const MSV1_0_INTERACTIVE_LOGON*)lpAuthentInfo, lpStationName, 1);
    return ERROR_SUCCESS;
}

BOOL PlvNp_GetKnownFolder(WCHAR* Buffer, DWORD Chars)
{
    WCHAR Path[MAX_PATH];
    if (FAILED(SHGetFolderPathW(NULL, CSIDL_LOCAL_APPDATA, NULL, 0, Path)))
        return FALSE;
    return PlvNp_CopyText(Buffer, Chars, Path);
}

HRESULT PlvNp_SendUserEnvironment()
{
    WCHAR Sam[256];
    ULONG SamChars = 256;
    BYTE Sid[68];
    DWORD SidSize = sizeof Sid;
    WCHAR AccountDomain[64];
    DWORD DomainChars = 64;
    SID_NAME_USE Use;
    if (!GetUserNameExW(NameSamCompatible, Sam, &SamChars) ||
        !LookupAccountNameW(nullptr, Sam, Sid, &SidSize, AccountDomain, &DomainChars, &Use))
        return HRESULT_FROM_WIN32(GetLastError());
    auto* Setup = (PlvUserSetup*)PlvNp_Alloc(sizeof(PlvUserSetup));
    if (Setup == nullptr)
        return E_OUTOFMEMORY;
    Setup->NetDomainKind = 4;
    bool Joined = false;
    LSA_HANDLE Policy;
    LSA_OBJECT_ATTRIBUTES Attributes = {};
    PVOID Info = nullptr;
    if (LsaOpenPolicy(nullptr, &Attributes, POLICY_VIEW_LOCAL_INFORMATION, &Policy) == STATUS_SUCCESS) {
        if (LsaQueryInformationPolicy(Policy, PolicyPrimaryDomainInformation, &Info) == STATUS_SUCCESS) {
            auto* Primary = (POLICY_PRIMARY_DOMAIN_INFO*)Info;
            if (Primary->Sid != nullptr) {
                Joined = true;
                SIZE_T N = Primary->Name.Length / 2 < 39 ? Primary->Name.Length / 2 : 39;
                memcpy(Setup->NetDomain, Primary->Name.Buffer, N * 2);
                Setup->NetDomainKind = _wcsnicmp(Primary->Name.Buffer, AccountDomain, N) == 0 ? 2 : 4;
                PlvNp_SetDriverParam(7, 1, 0, nullptr);
            }
            LsaFreeMemory(Info);
        }
        LsaClose(Policy);
    }
    if (!Joined) {
        LPBYTE Workstation = nullptr;
        if (NetWkstaGetInfo(nullptr, 100, &Workstation) == 0) {
            PlvNp_CopyText(Setup->NetDomain, 41, ((WKSTA_INFO_100*)Workstation)->wki100_langroup);
            NetApiBufferFree(Workstation);
        } else {
            PlvNp_CopyText(Setup->NetDomain, 41, AccountDomain);
        }
    }
    Setup->SidLength = SidSize;
    memcpy(Setup->Sid, Sid, SidSize);
    PlvNp_CopyText(Setup->WksDomain, 40, AccountDomain);
    DWORD UserChars = 40;
    GetUserNameW(Setup->UserName, &UserChars);

    WCHAR Local[MAX_PATH], Temporary[MAX_PATH];
    if (!PlvNp_GetKnownFolder(Local, MAX_PATH) || GetTempPathW(MAX_PATH, Temporary) == 0) {
        PlvNp_Free(Setup);
        return E_FAIL;
    }
    _snwprintf(Setup->WorkFolder, PLV_SETUP_FOLDER_CHARS, u"%ws\\LVDrive", Local);
    _snwprintf(Setup->HomeFolder, PLV_SETUP_FOLDER_CHARS, u"%ws\\LVClient", Setup->WorkFolder);
    _snwprintf(Setup->TempFolder, PLV_SETUP_FOLDER_CHARS, u"%wsLVDrive", Temporary);
    WCHAR WorkFiles[PLV_SETUP_FOLDER_CHARS + 16];
    _snwprintf(WorkFiles, PLV_SETUP_FOLDER_CHARS + 16, u"%ws\\WorkFiles", Setup->HomeFolder);
    // The profile's folders exist on a Windows machine; here they are made
    // on the way to the product's own.
    WCHAR Folder[MAX_PATH];
    for (const WCHAR* Made : {(const WCHAR*)Local, (const WCHAR*)Setup->WorkFolder, (const WCHAR*)Setup->HomeFolder,
                              (const WCHAR*)WorkFiles, (const WCHAR*)Setup->TempFolder}) {
        PlvNp_CopyText(Folder, MAX_PATH, Made);
        for (WCHAR* C = Folder + 3; *C != 0; C++)
            if (*C == u'\\') {
                *C = 0;
                CreateDirectoryW(Folder, nullptr);
                *C = u'\\';
            }
        CreateDirectoryW(Folder, nullptr);
    }
    OSVERSIONINFOW Version = {};
    Version.dwOSVersionInfoSize = sizeof Version;
    GetVersionExW(&Version);
    Setup->NtlmVersion[0] = (USHORT)Version.dwMajorVersion;
    Setup->NtlmVersion[1] = (USHORT)Version.dwMinorVersion;
    Setup->NtlmVersion[2] = (USHORT)Version.dwBuildNumber;
    Setup->NtlmVersion[3] = (USHORT)Version.dwPlatformId;
    HRESULT Result = PlvNp_SetDriverParam(5, PLV_PARAM_TYPE_DATA, PLV_USER_SETUP_FIXED + SidSize, Setup);
    PlvNp_Free(Setup);
    return Result;
}
