/*
 * Holds the settings that the whole module shares: trace tags, client folders, installer flags,
 * limits and the path of the file creation log. The constructor sets only defaults; InitLib reads
 * the registry and has to run before the folders mean anything. Afterwards the Copy methods hand
 * out the stored folders, while TestInstallerFlag can read the flags again on request.
 */
#include "support/lvsupcore.h"

#include "support/fileutil.h"
#include "support/regkey.h"
#include "support/texthelpers.h"

// The module's single instance. Code that reads its folders before InitLib sees empty strings.
LvsupCore LvsupModuleCore;

namespace {
const WCHAR DefaultInvalidChars[] = u":\\/*?\"<>|";
const WCHAR MachineInstallerKey[] = u"Software\\Pelam\\Lumavault Client\\Installer";
const WCHAR CurrentVersionKey[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion";
const WCHAR DriverParametersKey[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
const WCHAR LogFileName[] = u"\\LvFileCreation.log";
// Windows 10 and later report major version 10.
constexpr DWORD Windows10Version = 0x9FFFF;

void CopyTag(char* field, const char* tag)
{
    if (tag == NULL)
        return;
    // Clearing the field and copying one character less than its size keeps it terminated. A NULL
    // tag leaves the field as it was.
    memset(field, 0, TraceTagChars);
    strncpy(field, tag, TraceTagChars - 1);
}

int CopyFolder(const WCHAR* folder, WCHAR* buffer, int capacity)
{
    if (buffer == NULL || capacity <= 0)
        return 0;
    Wide_CopyN(folder, capacity, buffer);
    // Measured in the buffer, so the result is the length the caller really received.
    return (int)wcslen(buffer);
}
}

FTraceRoot::FTraceRoot()
{
    memset(LibraryTag, 0, sizeof(LibraryTag));
    memset(ModuleName, 0, sizeof(ModuleName));
    memset(BuildTag, 0, sizeof(BuildTag));
}

int FTraceRoot::SetTags(const char* libraryTag, const char* moduleName, const char* buildTag)
{
    CopyTag(LibraryTag, libraryTag);
    CopyTag(ModuleName, moduleName);
    CopyTag(BuildTag, buildTag);
    return 1;
}

LvsupCore::LvsupCore()
    : LvsupSatelliteLibrary(this), StringCache{0, 0, NULL}, WindowsVersion(0), UserRootKey(HKEY_CURRENT_USER),
      MaxItems(DefaultMaxItems), MaxPath(InitialMaxPath), DefaultFileName(u"File")
{
    Wide_CopyN(DefaultInvalidChars, InvalidNameChars, InvalidChars);
    // An empty string marks a folder as not known.
    ProgramsFolder[0] = DataFolder[0] = WorkFolder[0] = CacheFolder[0] = 0;
}

// The buffer starts as NULL, which free accepts.
LvsupCore::~LvsupCore() { free(StringCache.Buffer); }

int LvsupCore::InitLib(HINSTANCE instance, const char* libraryTag, const char* moduleName, const char* buildTag)
{
    Init(instance, libraryTag, moduleName, buildTag);
    // GetVersion packs the major version into the low byte, while GetWindowsVersion below puts it
    // in the high word, so the two values must not be compared.
    WindowsVersion = GetVersion();
    ReadInstallerSettings();
    Wide_CopyN(DefaultInvalidChars, InvalidNameChars, InvalidChars);
    // The result of InitLib tells only whether the folders were found; a missing log path does not
    // change it.
    int Result = LoadClientFolders();
    // Without a refresh, a log path found by an earlier call is kept.
    LvsupFileCreationLog::GetPath(LogPath, FALSE);
    return Result;
}

int LvsupCore::LoadSatellite() { return LoadForModule(LibraryTag); }

int LvsupCore::CopyWorkFolder(WCHAR* buffer, int capacity) const { return CopyFolder(WorkFolder, buffer, capacity); }
int LvsupCore::CopyDataFolder(WCHAR* buffer, int capacity) const { return CopyFolder(DataFolder, buffer, capacity); }
int LvsupCore::CopyProgramsFolder(WCHAR* buffer, int capacity) const
{
    return CopyFolder(ProgramsFolder, buffer, capacity);
}

int LvsupCore::GetDataFolderForLanguage(WCHAR* buffer, int capacity) const
{
    if (LanguageId == 0)
        return CopyDataFolder(buffer, capacity);
    // The language's folder name takes 5 characters.
    int Length = CopyDataFolder(buffer, capacity - 5);
    // A buffer of 5 characters or fewer has no room for the suffix, and the copy above has then
    // written nothing.
    if (capacity - 5 <= 0)
        return 0;
    // The suffix is a backslash and four hex digits: language 0x409 gives "\0409".
    WString_FormatBuffer(buffer + Length, (SIZE_T)(capacity - Length), u"\\%04X", LanguageId);
    return Length + 5;
}
int LvsupCore::CopyCacheFolder(WCHAR* buffer, int capacity) const { return CopyFolder(CacheFolder, buffer, capacity); }

DWORD LvsupCore::TestInstallerFlag(DWORD mask)
{
    // The reread bit in the mask asks for fresh registry values; without it the stored flags
    // answer.
    if (mask & InstallerReread)
        ReadInstallerSettings();
    return mask & InstallerFlags;
}

void LvsupCore::ReadInstallerSettings()
{
    // The flags are gathered in a local and stored once at the end, so a reread also drops flags
    // whose settings are gone.
    DWORD Flags = InstallerFlagsBase;
    RegistryKey Installer(HKEY_LOCAL_MACHINE, MachineInstallerKey);
    // Version 10.0 is 0xA0000 and lies above the limit, 6.3 is 0x60003 and lies below. An unknown
    // version, 0, takes the older flag.
    if (Installer.QueryDword(u"KvtAsDrive", 0) == 1)
        Flags |= GetWindowsVersion() > Windows10Version ? InstallerKvtAsDriveWin10 : InstallerKvtAsDrive;
    LVClientRegistryKey Settings(u"LvKvt\\Settings", *this);
    MaxItems = Settings.QueryDword(u"MaxFolderItemCount", DefaultMaxItems);
    if (Settings.QueryDword(u"RemoteFileNameAsLocalFileName", 0) != 0)
        Flags |= InstallerRemoteNameAsLocal;
    if (Settings.QueryDword(u"PrependHandleToFileName", 0) != 0)
        Flags |= InstallerPrependHandle;
    InstallerFlags = Flags;
}

int LvsupCore::LoadClientFolders()
{
    LVClientRegistryKey Location(u"Location", *this);
    // Without the Location key the folders and MaxPath keep their present values.
    if (Location.Open(KEY_READ) != ERROR_SUCCESS)
        return 0;
    struct {
        const WCHAR* Name;
        WCHAR* Field;
    } Folders[] = {
        {u"Programs", ProgramsFolder},
        {u"Data", DataFolder},
        {u"Work", WorkFolder},
        {u"Cache", CacheFolder},
    };
    for (const auto& F : Folders) {
        Location.QueryString(F.Name, MAX_PATH, F.Field);
        Path_StripTrailingBackslash(F.Field);
    }
    // A Work folder that takes the whole budget leaves nothing, not a
    // wrapped-around limit.
    DWORD WorkLength = (DWORD)wcslen(WorkFolder);
    MaxPath = WorkLength < LocalPathBudget ? LocalPathBudget - WorkLength : 0;
    // Programs and Data are required; Work and Cache may be empty.
    return ProgramsFolder[0] != 0 && DataFolder[0] != 0 ? 1 : 0;
}

DWORD LvsupCore::GetLogFolder(WCHAR* buffer, DWORD capacity)
{
    RegistryKey Parameters(HKEY_LOCAL_MACHINE, DriverParametersKey);
    if (Parameters.QueryString(u"LogFolder", capacity, buffer) == ERROR_SUCCESS && buffer[0] != 0)
        return (DWORD)wcslen(buffer);
    // For a buffer that is too small GetTempPathW returns the size it needs, so callers must
    // compare the result with their capacity.
    return GetTempPathW(capacity, buffer);
}

DWORD LvsupCore::GetWindowsVersion()
{
    RegistryKey Key(HKEY_LOCAL_MACHINE, CurrentVersionKey);
    DWORD Major, Minor;
    // Both numbers are needed; if either is missing the version counts as unknown. 10 and 0 give
    // 0xA0000.
    if (Key.QueryValue(u"CurrentMajorVersionNumber", &Major) != ERROR_SUCCESS ||
        Key.QueryValue(u"CurrentMinorVersionNumber", &Minor) != ERROR_SUCCESS)
        return 0;
    return (Major << 16) | (Minor & 0xFFFF);
}

WCHAR* LvsupFileCreationLog::GetPath(WCHAR* buffer, BOOL refresh)
{
    if (!refresh && buffer[0] != 0)
        return buffer;
    // Cleared first, so the early return below leaves an empty path, not an outdated one.
    buffer[0] = 0;
    WCHAR Folder[LogFolderChars];
    DWORD Length = LvsupCore::GetLogFolder(Folder, LogFolderChars);
    // A folder that does not fit gives no log rather than one in a cut,
    // different folder.
    if (Length == 0 || Length >= LogFolderChars)
        return buffer;
    // The log file name brings its own backslash, so "C:\Logs\" and "C:\Logs" give the same path.
    Path_StripTrailingBackslash(Folder);
    WString_FormatBuffer(buffer, LogPathChars, u"%s%s", Folder, LogFileName);
    return buffer;
}
