/*
 * Brings the user's folders and registry settings in line with what setup and the administrator
 * left for the machine. ConfigProductPerUser compares the recorded version and build with this
 * program's and drops the recorded results of both configuration steps when they differ. Each step
 * then runs in full if its result is missing or non-zero, else in its quick form, and a full run
 * records its result for the next start. DriveConfiguration does the drive step: folders first,
 * then the driver's refresh interval, then the administrator's options. The client's own start and
 * the tray icon come last.
 */
#include "console/productconfig.h"

#include "console/clientlibconfig.h"
#include "console/configvalues.h"
#include "console/consolelater.h"
#include "console/driveassignment.h"
#include "console/gotourlmaps.h"
#include "console/kvtsettings.h"
#include "console/mrxman.h"
#include "console/options.h"
#include "console/windowparts.h"

#include "shell/namespace.h"
#include "support/fileutil.h"
#include "support/productkeys.h"
#include "support/texthelpers.h"
#include "support/wstring.h"

#include <ctime>

namespace {

const WCHAR Install[] = u"Install";
const WCHAR ClientLocation64[] = u"Software\\Pelam\\Lumavault Client\\Location\\x64";
const WCHAR ClientLocation[] = u"Software\\Pelam\\Lumavault Client\\Location";
const WCHAR ClientInstaller[] = u"Software\\Pelam\\Lumavault Client\\Installer";
const WCHAR MrxParameters[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
// Bit 18 (0x40000) is set here, so without a GeneralOptions value DeferCheckin becomes 1.
constexpr DWORD DefaultGeneralOptions = 0x10040440;
constexpr ULONG ParamRefreshInterval = 95;
// ERROR_FILE_NOT_FOUND (2) as an HRESULT. Being non-zero, it makes a missing result lead to a full
// run.
constexpr HRESULT ConfigResultMissing = (HRESULT)0x80070002;
// The answer when the folder, the library or its entry point is not there; the caller goes on only
// with 0.
constexpr int UnreachablePlaces = 5;
// A value name and ".exe" must fit the 256-character name buffer.
constexpr DWORD AppNameChars = 256;
// Bounds the enumeration; values that are passed over count too.
constexpr DWORD MaxAppValues = 1024;
// ReflectLogin's bits: web logins, server logins.
constexpr UINT ReflectLoginWww = 0x1, ReflectLoginLv = 0x2;

// Logs only when there is a set-up log.
class SetupLog {
public:
    explicit SetupLog(ProtoEventLogger* Logger) : m_logger(Logger) {}
    // The values go on to a printf-style variable argument list, so strings must be passed as
    // plain char pointers, not as std::string objects.
    template <typename... Arguments> void operator()(const char* Format, Arguments... Values)
    {
        if (m_logger != nullptr)
            m_logger->WriteFormat(Format, Values...);
    }
    void Line(const char* Text)
    {
        if (m_logger != nullptr)
            m_logger->WriteLine(Text);
    }

private:
    // Borrowed from the caller and possibly null; never deleted here.
    ProtoEventLogger* m_logger;
};

// A logger that writes nothing, for the import of a start-up without set-up log.
class NoLog : public ProtoEventLogger {
public:
    bool Open(const WCHAR*, const WCHAR*, const char*) override { return true; }
    void WriteLine(const char*) override {}
    void WriteLineW(const WCHAR*) override {}
    DWORD WriteFormat(const char*, ...) override { return 0; }
    DWORD Write(const char*, int) override { return 0; }
    DWORD WriteW(const WCHAR*, int) override { return 0; }
};

// The result is a temporary: its c_str() is good only until the end of the statement that calls
// this.
std::string Utf8(const std::u16string& Text) { return Wide_ToUtf8(Text.c_str()); }

DWORD Now() { return (DWORD)std::time(nullptr); }

// A DWORD of the Preferences sub-key Sub, written through a fresh key.
LSTATUS WritePreference(const WCHAR* Sub, const WCHAR* Name, DWORD Value)
{
    return PreferencesKey(Sub).WriteDword(Name, Value);
}

DWORD ReadDword(HKEY Root, const WCHAR* Key, const WCHAR* Name, DWORD Default)
{
    return RegistryKey(Root, Key).QueryDword(Name, Default);
}

// Install's recorded result: the value, 0x80070002 when missing, 0 when
// unreadable otherwise; logged with the read's error.
HRESULT ReadConfigResult(const WCHAR* Name, const char* Format, SetupLog& Log)
{
    DWORD Value = 0;
    LSTATUS Read = ProductKey(Install).QueryValue(Name, &Value);
    // The two failures part ways here: a missing value asks for a full run, while any other read
    // error gives 0 and so the quick one.
    HRESULT Status = Read == ERROR_SUCCESS ? (HRESULT)Value : Read == ERROR_FILE_NOT_FOUND ? ConfigResultMissing : 0;
    Log(Format, (int)Read, (unsigned)Status);
    return Status;
}

class DriveConfiguration {
public:
    DriveConfiguration(ProtoFrame* Frame, ProtoEventLogger* Logger) : m_frame(Frame), m_log(Logger) {}

    HRESULT Run(BOOL Quick);

private:
    BOOL Present(const WCHAR* Name);
    void MakeFolder(const std::u16string& Path);
    void MakeFolders();
    void CopyAdministratorSettings();
    void ClassifyProxy();

    ProtoFrame* m_frame;
    SetupLog m_log;
};

// True only when the path is recorded and its folder passes the check, so either a lost registry
// value or a lost folder makes a quick run build the folders again.
BOOL DriveConfiguration::Present(const WCHAR* Name)
{
    std::u16string Path;
    BOOL Found = ConfigValue_ReadPath(HKEY_CURRENT_USER, ClientLocation64, Name, Path) == ERROR_SUCCESS &&
                 ConfigValue_FolderPresent(Path);
    m_frame->LogFormat(DRVUILOG_PROGRAM, Found ? u"%s folder OK: '%s'" : u"%s folder not found: '%s'", Name,
                       Path.c_str());
    return Found;
}

// A failure is logged but not returned, and MakeFolders records the path in the registry all the
// same.
void DriveConfiguration::MakeFolder(const std::u16string& Path)
{
    DWORD Made = ConfigValue_MakeFolder(Path);
    if (Made == 0)
        m_log("CreateDirectory succeeded: '%s'\n", Utf8(Path).c_str());
    else
        m_log("CreateDirectory failed: %d; '%s'\n", (int)Made, Utf8(Path).c_str());
}

void DriveConfiguration::MakeFolders()
{
    LPWSTR Local = NULL;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, NULL, &Local))) {
        std::u16string Base = Local;
        // Base holds its own copy by now, so the buffer the shell allocated can be released.
        CoTaskMemFree(Local);
        m_log("FOLDERID_LocalAppData: %s\n", Utf8(Base).c_str());
        if (Base.empty() || Base.back() != u'\\')
            Base += u'\\';
        Base += u"LVDrive";
        MakeFolder(Base);
        m_log("RegWrite(HKCU LVDrive): %d; %s\n", (int)ConfigValue_WriteText(ClientLocation64, u"LVDrive", Base),
              Utf8(Base).c_str());
        // LVDrive and the three folders below it are recorded under both location keys; the x64
        // key is the one Present and ClientPrograms read.
        m_log("RegWrite(HKCU32 LVDrive): %d\n", (int)ConfigValue_WriteText(ClientLocation, u"LVDrive", Base));
        for (const WCHAR* Name : {u"WorkFiles", u"OfflineFiles", u"SubmissionBoxes"}) {
            std::u16string Path = Base + u"\\" + Name;
            MakeFolder(Path);
            LSTATUS Result = ConfigValue_WriteText(ClientLocation64, Name, Path);
            // Only WorkFiles is hidden, and only once its path is recorded. The bit is added to
            // the attributes the folder has, so the others are kept.
            if (Result == ERROR_SUCCESS && wcscmp(Name, u"WorkFiles") == 0) {
                DWORD Attributes = GetFileAttributesW(Path.c_str());
                if (Attributes != INVALID_FILE_ATTRIBUTES)
                    SetFileAttributesW(Path.c_str(), Attributes | FILE_ATTRIBUTE_HIDDEN);
            }
            // Read afresh, so that the logs show the attributes after the hidden bit was set;
            // 0xFFFFFFFF in the log means that the write or this query failed.
            DWORD Attributes = Result == ERROR_SUCCESS ? GetFileAttributesW(Path.c_str()) : INVALID_FILE_ATTRIBUTES;
            std::string Label = Wide_ToUtf8(Name);
            m_log("RegWrite(HKCU %s): %d; %s; 0x%X\n", Label.c_str(), (int)Result, Utf8(Path).c_str(),
                  (unsigned)Attributes);
            m_frame->LogFormat(DRVUILOG_PROGRAM, u"RegWrite for %s: RES=%d, Path=%s (Attributes=%X)", Name, Result,
                               Path.c_str(), Attributes);
            m_log("RegWrite(HKCU32 %s): %d\n", Label.c_str(), (int)ConfigValue_WriteText(ClientLocation, Name, Path));
        }
    }
    WCHAR Temp[MAX_PATH + 1] = {};
    DWORD Length = GetTempPathW(MAX_PATH, Temp);
    // GetTempPathW gives 0 on failure and the needed size when the buffer is too small; both are
    // ruled out here. A length above 0 also makes Path.back() valid below.
    if (Length > 0 && Length < MAX_PATH) {
        std::u16string Path = Temp;
        m_log("GetTempPath: %s\n", Utf8(Path).c_str());
        if (Path.back() != u'\\' && Path.size() + 1 < MAX_PATH)
            Path += u'\\';
        Path += u"LVDrive";
        MakeFolder(Path);
        // Unlike the folders above, TempFiles goes only to the x64 key, where Present looks for
        // it.
        LSTATUS Result = ConfigValue_WriteText(ClientLocation64, u"TempFiles", Path);
        DWORD Attributes = Result == ERROR_SUCCESS ? GetFileAttributesW(Path.c_str()) : INVALID_FILE_ATTRIBUTES;
        m_log("RegWrite(HKCU TempFiles): %d; %s; 0x%X\n", (int)Result, Utf8(Path).c_str(), (unsigned)Attributes);
        m_frame->LogFormat(DRVUILOG_PROGRAM, u"RegWrite for TempFiles: RES=%d; Path=%s (Attributes=%X)", Result,
                           Path.c_str(), Attributes);
    }
    if (OpenInstallerOptionsKey().QueryDword(u"LVClientUpdate", 0) != 0) {
        WritePreference(u"LegacyClient", u"PathRedirection", 0x17);
        WritePreference(u"LegacyClient", u"SystrayRedirection", 1);
    }
}

// Network ProxyType (and ProxyHost, ProxyPort) from the first map's proxy
// address that setup left.
void DriveConfiguration::ClassifyProxy()
{
    // 2 stays when there is no address or it has another form; an http address gives 1 and the
    // word "none" gives 0.
    DWORD Type = 2;
    std::u16string Address;
    if (ConfigValue_ReadPath(HKEY_LOCAL_MACHINE, MrxParameters, u"FirstMap.ProxyAddress", Address) == ERROR_SUCCESS) {
        m_log("FirstMap.ProxyAddress: %s\n", Utf8(Address).c_str());
        size_t Scheme = Address.find(u"://");
        // Comparing four letters lets https through as well, in any case; without "://" the
        // address is not split.
        if (_wcsnicmp(Address.c_str(), u"http", 4) == 0 && Scheme != std::u16string::npos) {
            std::u16string Host = Address.substr(Scheme + 3);
            // Cuts the path off: "proxy:8080/x" leaves "proxy:8080", from which the port 8080 and
            // then the host "proxy" are taken. With no slash, find gives npos and the whole text
            // stays.
            Host = Host.substr(0, Host.find(u'/'));
            size_t Colon = Host.find(u':');
            if (Colon != std::u16string::npos) {
                std::u16string Port = Host.substr(Colon + 1);
                Host.resize(Colon);
                // Only a port number the network can use is kept.
                DWORD Number = 0;
                // Five digits at most keep Number below 100000, far from overflow. For a longer
                // text the sum may wrap, but Digits is already false and stays so.
                BOOL Digits = !Port.empty() && Port.size() <= 5;
                for (WCHAR C : Port) {
                    Digits = Digits && C >= u'0' && C <= u'9';
                    Number = Number * 10 + (DWORD)(C - u'0');
                }
                // "0" and "70000" consist of digits but are out of range, so they are not written.
                if (Digits && Number >= 1 && Number <= 65535)
                    PreferencesKey(u"Network").WriteString(u"ProxyPort", Port.c_str());
            }
            PreferencesKey(u"Network").WriteString(u"ProxyHost", Host.c_str());
            Type = 1;
        } else if (_wcsicmp(Address.c_str(), u"none") == 0) {
            Type = 0;
        }
    }
    WritePreference(u"Network", u"ProxyType", Type);
    m_log("ProxyType: %d\n", (int)Type);
}

// Runs only in a full configuration and overwrites the user's preferences, so choices made since
// are replaced then. For most options a missing administrator value counts as the default given at
// its read.
void DriveConfiguration::CopyAdministratorSettings()
{
    DWORD Libraries = OpenInstallerOptionsKey().QueryDword(u"LibrariesIntegration", 0);
    // Bit 0 says whether the administrator decides at all, bit 16 what: 0x10001 writes 1, 0x1
    // writes 0, and 0x10000 leaves the user's RedirectCheckout alone.
    if (Libraries & 1) {
        m_log("PLV_ADMINOPTION_LIBRARIESINTEGRATION_ENABLE\n");
        DWORD Redirect = (Libraries >> 16) & 1;
        m_log("RegWrite(OfflineFiles\\RedirectCheckout): %d; %d\n",
              (int)WritePreference(u"OfflineFiles", u"RedirectCheckout", Redirect), (int)Redirect);
    }
    DWORD ReflectLogin = CommonSettingsKey(u"DesktopIntegration").QueryDword(u"ReflectLogin", 0);
    m_log("DesktopIntegration\\ReflectLogin: %d\n", (int)ReflectLogin);
    WritePreference(u"Network", u"WWWLoginCanInterrupt", (ReflectLogin & ReflectLoginWww) ? 1 : 0);
    WritePreference(u"Network", u"LVLoginCanInterrupt", (ReflectLogin & ReflectLoginLv) ? 1 : 0);
    DWORD ReflectCheckin = CommonSettingsKey(u"DesktopIntegration").QueryDword(u"ReflectCheckin", 0);
    m_log("DesktopIntegration\\ReflectCheckin: %d\n", (int)ReflectCheckin);
    WritePreference(u"Checkin", u"InteractiveCheckin", ReflectCheckin);
    DWORD General = ReadDword(HKEY_LOCAL_MACHINE, MrxParameters, u"GeneralOptions", DefaultGeneralOptions);
    m_log("MrxConfigParameters\\GeneralOptions: %d\n", (int)General);
    // Bit 18 alone: 0x40000 gives 1, 0x20000 gives 0.
    WritePreference(u"Checkin", u"DeferCheckin", (General >> 18) & 1);
    for (const WCHAR* Name :
         {u"IncludeCommdlgApps", u"IncludeInteractiveApps", u"DeferUntilAppExits", u"ExcludeHiddenFiles", u"SafeSave"})
        WritePreference(u"Checkin", Name, 1);
    DWORD MayChange = CommonSettingsKey(u"DesktopIntegration").QueryDword(u"MayChangeDefaultMenu", 0);
    m_log("DesktopIntegration\\MayChangeDefaultMenu: %d\n", (int)MayChange);
    // Bit 1 can only switch the option on; without it the user's value stays as it is.
    if (MayChange & 2)
        WritePreference(u"General", u"ContextMenuOptions", 1);
    DWORD ShellMenu = CommonSettingsKey(u"DesktopIntegration").QueryDword(u"ShellMenuOptions", 0);
    m_log("DesktopIntegration\\ShellMenuOptions: %d\n", (int)ShellMenu);
    // One call per bit, because the function sets its whole mask when any bit of it matches: a
    // single call with 0x30000 and the value 0x10000 would set both bits.
    SetShellIntegrationOptionFlag(m_frame, 0x10000, ShellMenu);
    SetShellIntegrationOptionFlag(m_frame, 0x20000, ShellMenu);
    m_log("ReInitInteractiveCheckinApps returned %d\n", (int)ReInitInteractiveCheckinApps());
    WritePreference(u"Reflector", u"EnableLog", 1);
    WritePreference(u"DirQuery", u"CaseSensitive", 0);
    WritePreference(u"Volume", u"WriteRestrictionLevel", 0);
    DWORD LogonMode = CommonSettingsKey(u"Network").QueryDword(u"LogonMode", 5);
    m_log("LogonMode: %d\n", (int)LogonMode);
    WritePreference(u"Network", u"LogonMode", LogonMode);
    DWORD Control = CommonSettingsKey(u"WebCheckout").QueryDword(u"ControlFlags", 0);
    m_log("WebCheckout ControlFlags: %d\n", (int)Control);
    WritePreference(u"WebCheckout", u"ControlFlags", Control);
    DWORD Delay = 0;
    // QueryValue tells a missing value from 0: a missing one leaves the user's delay settings
    // alone, while 0 switches the delay off.
    if (CommonSettingsKey(u"DesktopIntegration").QueryValue(u"DelayDriveMount", &Delay) == ERROR_SUCCESS) {
        m_log("DelayDriveMount: %d\n", (int)Delay);
        if (Delay == 0) {
            WritePreference(u"Console", u"StartDelaySeconds", 0);
            WritePreference(u"Console", u"StartDelayAlert", 0);
        } else {
            WritePreference(u"Console", u"StartDelayAlert", 1);
            // 1 becomes 0xFFFFFFFF, which as a signed number is -1, the delay without end in the
            // window's status tick; 30 stays 30 seconds.
            WritePreference(u"Console", u"StartDelaySeconds", Delay > 1 ? Delay : 0xFFFFFFFF);
        }
    }
    m_log("TransportOptions: %d\n", (int)ReadDword(HKEY_LOCAL_MACHINE, MrxParameters, u"TransportOptions", 0));
    DWORD Options = ReadDword(HKEY_LOCAL_MACHINE, MrxParameters, u"GeneralOptions", 0);
    m_log("GeneralOptions: %d\n", (int)Options);
    // Bit 20 (0x100000) goes both to the preference and to the secure-session options, which keeps
    // the two in step.
    DWORD IgnoreTemp = (Options >> 20) & 1;
    WritePreference(u"Network", u"IgnoreTempSSLCert", IgnoreTemp);
    SetSecureSessionOptions(IgnoreTemp);
    ClassifyProxy();
    DWORD CacheLevel = ReadDword(HKEY_LOCAL_MACHINE, MrxParameters, u"DirectoryCacheLevel", 0);
    m_log("DirectoryCacheLevel: %d\n", (int)CacheLevel);
    // Compared as a signed number, so a value from 0x80000000 up counts as negative and does not
    // switch the option on.
    if ((int)CacheLevel > 0)
        WritePreference(u"Console", u"CanUpdateDirCache", 1);
    DWORD CacheControl = OpenInstallerOptionsKey().QueryDword(u"CacheControl", 0);
    // The sense is reversed: a set bit 0 forbids the flush, and a missing value allows it.
    WritePreference(u"Console", u"CanFlushFileCache", (CacheControl & 1) ? 0 : 1);
}

// A quick run only repairs the folders and passes on the refresh interval; the administrator's
// options are copied in a full run alone. Both return S_OK, and folder failures show in the logs.
HRESULT DriveConfiguration::Run(BOOL Quick)
{
    m_frame->LogText(DRVUILOG_PROGRAM, u"ConfigLVDrivePerUser");
    m_log.Line("ConfigLVDrivePerUser");
    BOOL Due = TRUE;
    if (Quick) {
        // Both checks run before they are combined, so that each folder gets its log line; joined
        // directly by &&, a missing WorkFiles would hide the state of TempFiles.
        BOOL Work = Present(u"WorkFiles");
        BOOL Temp = Present(u"TempFiles");
        Due = !(Work && Temp);
    }
    if (Due)
        MakeFolders();
    DWORD Interval = 0;
    // Done in quick runs too. Without a stored interval the driver keeps the one it has.
    if (PreferencesKey(u"DirQuery").QueryValue(u"RefreshInterval", &Interval) == ERROR_SUCCESS)
        m_frame->UpdateMrxParam(ParamRefreshInterval, 2, Interval, NULL);
    if (Quick)
        return S_OK;
    CopyAdministratorSettings();
    return S_OK;
}

// Whether a value name carries an extension: its last part has a "." that
// is not its last character, with no blank from that "." on.
BOOL HasExtension(const std::u16string& Name)
{
    // Only the part after the last backslash counts: "a.b\tool" has no extension, nor have "tool."
    // and "my.app tool", while "tool.exe" has one.
    size_t Slash = Name.rfind(u'\\');
    std::u16string Tail = Slash == std::u16string::npos ? Name : Name.substr(Slash + 1);
    size_t Dot = Tail.rfind(u'.');
    return Dot != std::u16string::npos && Dot + 1 < Tail.size() && Tail.find(u' ', Dot) == std::u16string::npos;
}

// The client's programs folder with a trailing backslash; empty when unknown.
std::u16string ClientPrograms()
{
    std::u16string Folder;
    if (ConfigValue_ReadPath(HKEY_CURRENT_USER, ClientLocation64, u"Programs.LVClient", Folder) != ERROR_SUCCESS)
        return u"";
    // An empty path stays empty instead of turning into a lone backslash, since the callers take
    // empty to mean unknown.
    if (!Folder.empty() && Folder.back() != u'\\')
        Folder += u'\\';
    return Folder;
}

}

// Any difference counts, so an older program after a newer one also asks for an update. Missing
// values are reported as 0. The out pointers must not be null; the logger may be.
int NeedToUpdateConfig(DWORD* ExistingVersion, DWORD* ExistingBuild, ProtoEventLogger* Logger)
{
    ProductKey Key(Install);
    *ExistingVersion = Key.QueryDword(u"ProductVersion", 0);
    *ExistingBuild = Key.QueryDword(u"Build", 0);
    SetupLog Log(Logger);
    Log("NeedToUpdateConfig: Existing=%X.%d New=%X.%d\n", (unsigned)*ExistingVersion, (int)*ExistingBuild,
        (unsigned)ProductConfigVersion, (int)ProductConfigBuild);
    return *ExistingVersion != ProductConfigVersion || *ExistingBuild != ProductConfigBuild;
}

HRESULT ConfigLVDrivePerUser(ProtoFrame* Frame, ProtoEventLogger* Logger, BOOL Quick)
{
    return DriveConfiguration(Frame, Logger).Run(Quick);
}

// Merges the common list of programs into the user's: a value of the same name is overwritten, and
// names found only in the user's key stay. An error is returned only when one of the two keys
// cannot be had.
DWORD ReInitInteractiveCheckinApps()
{
    PreferencesKey Target(u"Checkin\\InteractiveApps");
    LSTATUS Result = Target.Create();
    if (Result != ERROR_SUCCESS)
        return Result;
    CommonSettingsKey Source(u"InteractiveCheckinApps");
    Result = Source.Open(KEY_READ);
    if (Result != ERROR_SUCCESS)
        return Result;
    for (DWORD Index = 0; Index < MaxAppValues; Index++) {
        WCHAR Name[AppNameChars] = {};
        // RegEnumValueW overwrites the sizes it is given, so they have to be set to the full
        // buffer again on each pass.
        DWORD NameChars = AppNameChars;
        DWORD Type = 0, Value = 0, Bytes = sizeof Value;
        LSTATUS Read = RegEnumValueW(Source.GetHandle(), Index, Name, &NameChars, NULL, &Type, (BYTE*)&Value, &Bytes);
        if (Read == ERROR_NO_MORE_ITEMS)
            break;
        // A name or data too long for its buffer is passed over.
        if (Read != ERROR_SUCCESS || Type != REG_DWORD || Bytes != sizeof Value)
            continue;
        std::u16string Written = Name;
        if (!HasExtension(Written)) {
            // 251 characters are the longest name that still takes ".exe": 255 and the terminating
            // null fill the 256.
            if (Written.size() + 4 >= AppNameChars)
                continue;
            Written += u".exe";
        }
        RegSetValueExW(Target.GetHandle(), Written.c_str(), 0, REG_DWORD, (const BYTE*)&Value, sizeof Value);
    }
    return 0;
}

// S_OK means the program was started, E_FAIL that it is there but did not start, 1 that only the
// DLL was found, E_INVALIDARG that the folder is unknown or holds neither. As 1 passes SUCCEEDED,
// callers must compare with S_OK itself.
HRESULT StartVEKConsole(HWND Owner)
{
    std::u16string Folder = ClientPrograms();
    if (Folder.empty())
        return E_INVALIDARG;
    HRESULT Result = File_Exists((Folder + u"LVKVT.DLL").c_str()) ? 1 : E_INVALIDARG;
    std::u16string Program = Folder + u"PLVVEK.EXE";
    if (File_Exists(Program.c_str()))
        Result = (INT_PTR)ShellExecuteW(Owner, NULL, Program.c_str(), NULL, NULL, SW_HIDE) > 32 ? S_OK : E_FAIL;
    return Result;
}

int InitLVPlaces()
{
    std::u16string Folder = ClientPrograms();
    if (Folder.empty())
        return UnreachablePlaces;
    // Loaded by its full path, so the library search order plays no part.
    HMODULE Library = LoadLibraryW((Folder + u"LVInstall.dll").c_str());
    if (Library == NULL)
        return UnreachablePlaces;
    typedef int (*InitPlacesFn)();
    InitPlacesFn Init = (InitPlacesFn)GetProcAddress(Library, "InitLVPlaces");
    int Result = Init != NULL ? Init() : UnreachablePlaces;
    // Freed only after the call, because Init points into the library's code.
    FreeLibrary(Library);
    return Result;
}

void ConfigProductPerUser(ProtoFrame* Frame, ProtoEventLogger* Logger, DriveUiTrayPart* Tray)
{
    SetupLog Log(Logger);
    Frame->LogText(DRVUILOG_PROGRAM, u"ConfigProductPerUser");
    Log.Line("ConfigProductPerUser");
    DWORD Version = 0, Build = 0;
    if (NeedToUpdateConfig(&Version, &Build, Logger)) {
        // The new version is recorded before the steps run. If the run is cut short, the deleted
        // results are what still make the next start configure in full.
        ProductKey(Install).WriteDword(u"ProductVersion", ProductConfigVersion);
        ProductKey(Install).WriteDword(u"Build", ProductConfigBuild);
        ProductKey(Install).DeleteValue(u"LVDriveConfigResult");
        ProductKey(Install).DeleteValue(u"LVClientConfigResult");
    }
    if (ReadConfigResult(u"LVDriveConfigResult", "LVDriveConfigResult: %d; 0x%X\n", Log) != 0) {
        HRESULT Result = ConfigLVDrivePerUser(Frame, Logger, FALSE);
        Log("ConfigLVDrivePerUser returned 0x%X\n", (unsigned)Result);
        ProductKey(Install).WriteDword(u"LVDriveConfigResult", (DWORD)Result);
        ProductKey(Install).WriteDword(u"LVDriveConfigTime", Now());
        // Follows a full drive configuration only; the quick branch leaves the assignment alone.
        RestoreServermapDriveAssignment(Frame);
    } else {
        ConfigLVDrivePerUser(Frame, Logger, TRUE);
    }
    if (ReadConfigResult(u"LVClientConfigResult", "LVClientConfigResult: %d; 0x%X\n", Log) != 0) {
        HRESULT Result = ConfigLVClientLibraryPerUser(Frame, Logger, FALSE, NULL);
        Log("ConfigLVClientLibraryPerUser returned 0x%X\n", (unsigned)Result);
        ProductKey(Install).WriteDword(u"LVClientConfigResult", (DWORD)Result);
        NoLog Silent;
        // Import takes a reference, so a missing logger has to be replaced by an object.
        GotoUrlMaps::Import(Logger != nullptr ? *Logger : Silent);
    } else {
        ConfigLVClientLibraryPerUser(Frame, Logger, TRUE, NULL);
    }

    DWORD InstallTime = 0;
    // Without InstallTime the client part is skipped. A LVVEKConfigured value from an earlier run
    // then brings one last restore of the drive assignment, unless it is 0, and is deleted so that
    // this does not repeat.
    if (RegistryKey(HKEY_CURRENT_USER, ClientInstaller).QueryValue(u"InstallTime", &InstallTime) != ERROR_SUCCESS) {
        DWORD Configured = 0;
        if (ProductKey(Install).QueryValue(u"LVVEKConfigured", &Configured) != ERROR_SUCCESS)
            return;
        if (Configured != 0)
            RestoreServermapDriveAssignment(Frame);
        ProductKey(Install).DeleteValue(u"LVVEKConfigured");
        return;
    }
    // 1 marks an installation still to be initialised. On success the current time replaces it, so
    // this block runs once; after a failure the 1 stays and the next start tries again.
    if (InstallTime == 1 && InitLVPlaces() == 0) {
        WriteKvtSettings(Frame);
        DWORD Time = Now();
        ConfigValue_WriteNumber(ClientInstaller, u"InstallTime", Time);
        ProductKey(Install).WriteDword(u"LVVEKConfigured", Time);
    }
    DWORD Present = 0;
    // Only the successful read counts; the number in Present is not looked at, here or in the next
    // test.
    if (RegistryKey(HKEY_LOCAL_MACHINE, ClientInstaller).QueryValue(u"ExplorerIntegration", &Present) == ERROR_SUCCESS)
        Frame->ModifyFlags(0, DRVUIFLAG_DESKTOPINTEGRATION);
    if (RegistryKey(HKEY_LOCAL_MACHINE, ClientInstaller).QueryValue(u"WIPFolder", &Present) == ERROR_SUCCESS)
        Frame->ModifyFlags(0, DRVUIFLAG_DESKTOPSTATE3);
    HRESULT Started = StartVEKConsole(Frame->GetWindowHandle());
    // Only Explorer-integration mode hands the tray over: outside it the
    // console keeps its own icon and full menu.
    if (!(Frame->GetFlags() & DRVUIFLAG_DESKTOPINTEGRATION))
        return;
    // Once the client's program runs, the console gives up the integration icon. With any other
    // result, 1 included, it records that state in a flag and shows the icon itself.
    if (Started == S_OK) {
        if (Tray != nullptr)
            Tray->ShowIntegrationIcon(FALSE);
    } else {
        Frame->ModifyFlags(0, DRVUIFLAG_DESKTOPSTATE2);
        if (Tray != nullptr)
            Tray->ShowIntegrationIcon(TRUE);
    }
}
