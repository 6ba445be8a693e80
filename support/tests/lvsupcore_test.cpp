/*
 * Checks the support core against registry values and folders that the tests fill themselves:
 * first the folders, limits and flags that InitLib reads, then the satellite library that supplies
 * translated texts. CoreTest holds the helpers that write values and place files, and
 * SatelliteTest adds a core that has run InitLib. Flags and the log path are cached, so a later
 * change shows only after a reread or in a fresh core. String 2400 exists in the module's own
 * table and in the test satellite, and its text tells which one answered.
 */
#include "support/fileutil.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/wstring.h"

#include "testing/plvtest.h"

#include <filesystem>
#include <string>

namespace {
// The machine's key, from which LoadSatellite gets its Programs folder. InitLib fills its folder
// fields from the user's Location key instead.
const WCHAR MachineLocation[] = u"SOFTWARE\\Pelam\\Lumavault Client\\Location";
const WCHAR CurrentVersion[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion";
const WCHAR ProgramsFolder[] = u"C:\\Program Files\\Pelam\\Lumavault";

// The module's own string table, under a made-up instance handle.
const WIN32_STRING_RESOURCE OwnStrings[] = {{2400, u"Connecting"}};
const HINSTANCE OwnInstance = (HINSTANCE)&OwnStrings;

class CoreTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Win32_SetStringTable(OwnInstance, OwnStrings, 1);
    }

    static void SetUserString(const WCHAR* subKey, const WCHAR* name, const WCHAR* value)
    {
        // The string setter takes the value first and the name second, the dword setter the other
        // way round. Both are WCHAR pointers here, so swapped arguments would still compile.
        LVClientRegistryKey(subKey).SetString(value, name);
    }
    static void SetUserDword(const WCHAR* subKey, const WCHAR* name, DWORD value)
    {
        LVClientRegistryKey(subKey).SetDword(name, value);
    }
    static void SetMachineString(const WCHAR* path, const WCHAR* name, const WCHAR* value)
    {
        RegistryKey(HKEY_LOCAL_MACHINE, path).SetString(value, name);
    }
    static void SetMachineDword(const WCHAR* path, const WCHAR* name, DWORD value)
    {
        RegistryKey(HKEY_LOCAL_MACHINE, path).SetDword(name, value);
    }

    // Creates a Windows folder with its parents.
    static void MakeFolder(const std::u16string& Path)
    {
        // Starts behind the root's backslash and creates before testing for the end, so the last
        // folder is made too: C:\Work\Ab gives C:\Work at 7, then the whole path at npos. Results
        // are ignored because a parent may exist already.
        for (size_t At = Path.find(u'\\', 3); ; At = Path.find(u'\\', At + 1)) {
            CreateDirectoryW(Path.substr(0, At).c_str(), NULL);
            if (At == std::u16string::npos)
                break;
        }
    }
    // Places the test satellite at a Windows path.
    void PlaceSatellite(const std::u16string& Folder, const char* Name)
    {
        MakeFolder(Folder);
        // Drive C is the folder C under the test root, so C:\Elsewhere becomes Root()/C/Elsewhere.
        // The narrowing copy holds for ASCII paths only.
        std::string Linux = Root() + "/C" + std::string(Folder.begin() + 2, Folder.end());
        for (char& C : Linux)
            if (C == '\\')
                C = '/';
        // Throws if the target exists, so a test can place a given name in a folder only once.
        std::filesystem::copy_file(PLV_TEST_SATELLITE, Linux + "/" + Name);
    }

    static std::u16string Text(const WCHAR* Buffer) { return Buffer; }
};

TEST_F(CoreTest, ConstructedDefaults)
{
    LvsupCore Core;
    EXPECT_EQ(Core.MaxItems, 4096u);
    // Holds until InitLib finds the Location key; from then on the limit is 210 less the length of
    // the Work folder, but not below 0.
    EXPECT_EQ(Core.MaxPath, 130u);
    EXPECT_EQ(Text(Core.DefaultFileName), u"File");
    EXPECT_EQ(Text(Core.InvalidChars), u":\\/*?\"<>|");
    EXPECT_EQ(Core.UserRootKey, HKEY_CURRENT_USER);
    EXPECT_EQ(Text(Core.ProgramsFolder), u"");
    EXPECT_EQ(Text(Core.LogPath), u"");
    EXPECT_EQ(Core.ResourceModule, nullptr);
    EXPECT_EQ(Core.LanguageId, 0);
    EXPECT_EQ(Core.LibraryTag[0], 0);
}

TEST_F(CoreTest, InitLibReadsTheClientFolders)
{
    SetUserString(u"Location", u"Programs", u"C:\\Program Files\\");
    SetUserString(u"Location", u"Data", u"C:\\");
    SetUserString(u"Location", u"Work", u"C:\\Work\\Ab\\");
    SetUserString(u"Location", u"Cache", u"\\\\server\\");
    LvsupCore Core;
    EXPECT_EQ(Core.InitLib(OwnInstance, "PATRON", "ITEMCAT", "Oct 29 2018"), 1);
    EXPECT_EQ(Text(Core.ProgramsFolder), u"C:\\Program Files");
    EXPECT_EQ(Text(Core.DataFolder), u"C:\\");
    EXPECT_EQ(Text(Core.WorkFolder), u"C:\\Work\\Ab");
    EXPECT_EQ(Text(Core.CacheFolder), u"\\\\server\\");
    EXPECT_EQ(Core.MaxPath, 200u);    // a Work folder of 10 characters
    EXPECT_EQ(Core.ModuleInstance, OwnInstance);
    EXPECT_EQ(std::string(Core.LibraryTag), "PATRON");
    EXPECT_EQ(std::string(Core.ModuleName), "ITEMCAT");
    EXPECT_EQ(std::string(Core.BuildTag), "Oct 29 2018");
    EXPECT_EQ(Core.WindowsVersion, GetVersion());

    WCHAR Buffer[8];
    // Eight places hold seven characters and the NUL, so the folder is cut to C:\Work, and the
    // count returned leaves out the NUL.
    EXPECT_EQ(Core.CopyWorkFolder(Buffer, 8), 7);
    EXPECT_EQ(Text(Buffer), u"C:\\Work");
    EXPECT_EQ(Core.CopyCacheFolder(Buffer, 0), 0);
    EXPECT_EQ(Core.CopyDataFolder(NULL, 8), 0);

    // Running it again re-reads; a missing instance keeps the one known, a
    // long tag is cut to 39 characters.
    SetUserString(u"Location", u"Work", u"");
    // NULL keeps the earlier module name too. The tag of 41 characters loses two, and the empty
    // Work folder leaves the limit at the full 210.
    EXPECT_EQ(Core.InitLib(NULL, "A123456789B123456789C123456789D123456789E", NULL, NULL), 1);
    EXPECT_EQ(Core.MaxPath, 210u);
    EXPECT_EQ(Core.ModuleInstance, OwnInstance);
    EXPECT_EQ(std::string(Core.LibraryTag), "A123456789B123456789C123456789D12345678");
    EXPECT_EQ(std::string(Core.ModuleName), "ITEMCAT");
}

// A language adds a backslash and four hex digits, so C:\Data grows from 7 to 12 characters and
// needs 13 places. With 10 places the folder shrinks to 4 characters to save the suffix; with 5
// not even the suffix and its NUL fit, and the buffer stays as it was.
TEST_F(CoreTest, DataFolderOfTheLanguage)
{
    LvsupCore Core;
    wcscpy(Core.DataFolder, u"C:\\Data");
    struct Case {
        WORD Language;
        int Capacity;
        int Length;
        std::u16string Folder;
    } Cases[] = {
        {0, 32, 7, u"C:\\Data"},
        {0x0407, 32, 12, u"C:\\Data\\0407"},
        {0x040C, 13, 12, u"C:\\Data\\040C"},
        {0x0407, 10, 9, u"C:\\D\\0407"},    // the folder gives the room up
        {0x0407, 5, 0, u"junk"},
    };
    for (const Case& C : Cases) {
        Core.LanguageId = C.Language;
        WCHAR Buffer[32] = u"junk";
        EXPECT_EQ(Core.GetDataFolderForLanguage(Buffer, C.Capacity), C.Length) << C.Capacity;
        EXPECT_EQ(Text(Buffer), C.Folder) << C.Capacity;
    }
}

// Work is 233 characters long, and 210 - 233 in an unsigned field would be a number near 2^32. The
// limit is still set although InitLib fails for the missing folders.
TEST_F(CoreTest, PathLengthLimitNeverWrapsAround)
{
    std::u16string Work = u"C:\\" + std::u16string(230, u'w');
    SetUserString(u"Location", u"Work", Work.c_str());
    LvsupCore Core;
    EXPECT_EQ(Core.InitLib(NULL, "PATRON", "X", "Y"), 0);    // no Programs or Data folder
    EXPECT_EQ(Core.MaxPath, 0u);
}

// Without the Location key the fields stay untouched. Once the key exists the folders are read,
// and a missing value empties its field even though the call still fails.
TEST_F(CoreTest, MissingFoldersFailInitLib)
{
    LvsupCore Core;
    wcscpy(Core.CacheFolder, u"C:\\Before");
    EXPECT_EQ(Core.InitLib(NULL, "PATRON", "X", "Y"), 0);    // no Location key
    EXPECT_EQ(Text(Core.CacheFolder), u"C:\\Before");
    EXPECT_EQ(Core.MaxPath, 130u);
    SetUserString(u"Location", u"Programs", u"C:\\P");
    EXPECT_EQ(Core.InitLib(NULL, "PATRON", "X", "Y"), 0);    // Data is missing
    EXPECT_EQ(Text(Core.CacheFolder), u"");
}

// Returns 1 only when it removed the backslash. A drive root keeps it, since C: alone means that
// drive's current folder, and so does a bare server name.
TEST_F(CoreTest, StripTrailingBackslash)
{
    struct Case {
        const WCHAR* In;
        const WCHAR* Out;
        int Result;
    } Cases[] = {
        {u"C:\\Program Files\\", u"C:\\Program Files", 1}, {u"C:\\", u"C:\\", 0},
        {u"\\\\server\\", u"\\\\server\\", 0},              {u"\\\\server\\share\\", u"\\\\server\\share", 1},
        {u"C:\\Data", u"C:\\Data", 0},                     {u"", u"", 0},
    };
    for (const Case& C : Cases) {
        WCHAR Path[64];
        wcscpy(Path, C.In);
        EXPECT_EQ(Path_StripTrailingBackslash(Path), C.Result);
        EXPECT_EQ(Text(Path), Text(C.Out));
    }
}

// The cases show the bits by their differences: the remote name adds 0x20 and the handle prefix
// 0x40, so both turn 0x98 into 0xF8, and 7 counts like 1. KvtAsDrive adds 0x10000, or 0x20000 when
// the major version is 10.
TEST_F(CoreTest, InstallerFlags)
{
    struct Case {
        bool KvtAsDrive;
        DWORD Major;    // 0: no version values
        DWORD RemoteName, PrependHandle;
        DWORD Flags;
    } Cases[] = {
        // Without the version values first: nothing removes them once written.
        {false, 0, 0, 0, 0x80000098},
        {true, 0, 0, 0, 0x80010098},
        {false, 0, 1, 7, 0x800000F8},
        {true, 6, 0, 0, 0x80010098},
        {true, 10, 0, 0, 0x80020098},
        {true, 10, 1, 0, 0x800200B8},
    };
    for (const Case& C : Cases) {
        // Zeros are written as well, because the registry keeps the values of the case before.
        SetMachineDword(u"Software\\Pelam\\Lumavault Client\\Installer", u"KvtAsDrive", C.KvtAsDrive ? 1 : 0);
        if (C.Major != 0) {
            SetMachineDword(CurrentVersion, u"CurrentMajorVersionNumber", C.Major);
            SetMachineDword(CurrentVersion, u"CurrentMinorVersionNumber", 0);
        }
        SetUserDword(u"LvKvt\\Settings", u"RemoteFileNameAsLocalFileName", C.RemoteName);
        SetUserDword(u"LvKvt\\Settings", u"PrependHandleToFileName", C.PrependHandle);
        LvsupCore Core;
        Core.InitLib(NULL, "PATRON", "X", "Y");
        EXPECT_EQ(Core.TestInstallerFlag(0xFFFFFFFF & ~InstallerReread), C.Flags) << C.Major;
    }

    // A value of the wrong type counts as missing; the flags are read again
    // only when asked to.
    SetUserDword(u"LvKvt\\Settings", u"PrependHandleToFileName", 0);
    SetUserString(u"LvKvt\\Settings", u"MaxFolderItemCount", u"9");
    LvsupCore Core;
    Core.InitLib(NULL, "PATRON", "X", "Y");
    EXPECT_EQ(Core.MaxItems, 4096u);
    SetUserDword(u"LvKvt\\Settings", u"MaxFolderItemCount", 50);
    SetUserDword(u"LvKvt\\Settings", u"PrependHandleToFileName", 1);
    EXPECT_EQ(Core.TestInstallerFlag(InstallerPrependHandle), 0u);
    // One reread refreshes the item limit along with the flags, and the request bit does not come
    // back in the result.
    EXPECT_EQ(Core.TestInstallerFlag(InstallerPrependHandle | InstallerReread), InstallerPrependHandle);
    EXPECT_EQ(Core.MaxItems, 50u);
}

TEST_F(CoreTest, WindowsVersionFromTheRegistry)
{
    EXPECT_EQ(LvsupCore::GetWindowsVersion(), 0u);
    SetMachineDword(CurrentVersion, u"CurrentMajorVersionNumber", 10);
    EXPECT_EQ(LvsupCore::GetWindowsVersion(), 0u);    // the minor one is missing
    // Major goes in the high word, minor in the low one. The minor value is cut to 16 bits,
    // 0x10003 to 3; uncut, it would turn the result into 0xB0003.
    SetMachineDword(CurrentVersion, u"CurrentMinorVersionNumber", 0x10003);
    EXPECT_EQ(LvsupCore::GetWindowsVersion(), 0xA0003u);
}

TEST_F(CoreTest, LogPathFromTheLogFolder)
{
    SetEnvironmentVariableW(u"TMP", u"C:\\Temp");
    LvsupCore Core;
    Core.InitLib(NULL, "PATRON", "X", "Y");
    EXPECT_EQ(Text(Core.LogPath), u"C:\\Temp\\LvFileCreation.log");
    // Filled once; a refresh reads the driver's setting.
    SetMachineString(u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters", u"LogFolder", u"D:\\Logs");
    Core.InitLib(NULL, "PATRON", "X", "Y");
    EXPECT_EQ(Text(Core.LogPath), u"C:\\Temp\\LvFileCreation.log");
    EXPECT_EQ(Text(LvsupFileCreationLog::GetPath(Core.LogPath, TRUE)), u"D:\\Logs\\LvFileCreation.log");
    // A log folder that does not fit gives no log, not one in a cut folder.
    std::u16string Long = u"D:\\" + std::u16string(110, u'l');
    SetMachineString(u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters", u"LogFolder", Long.c_str());
    // TMP is made too long as well, so that falling back to it cannot give a path either.
    SetEnvironmentVariableW(u"TMP", (u"C:\\" + std::u16string(120, u't')).c_str());
    EXPECT_EQ(Text(LvsupFileCreationLog::GetPath(Core.LogPath, TRUE)), u"");
}

class SatelliteTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        SetMachineString(MachineLocation, u"Programs", (std::u16string(ProgramsFolder) + u"\\").c_str());
        // InitLib returns 0 here because the user's Location key is missing, and the result is
        // ignored: the instance and the tag are taken all the same, and LoadSatellite needs those.
        Core.InitLib(OwnInstance, "PATRON", "ITEMCAT", "Oct 29 2018");
    }
    // LoadSatellite reads this setting itself, so a test can change it after SetUp has run
    // InitLib.
    void SetLanguage(DWORD Id) { SetUserDword(u"LvOstra\\Settings", u"LangId", Id); }
    std::u16string ResourceText()
    {
        WString S;
        S.LoadResourceText(Core.ResourceModule, 2400);
        return S.GetText();
    }

    LvsupCore Core;
};

TEST_F(SatelliteTest, LanguageFolderSatelliteBecomesTheResourceModule)
{
    SetLanguage(0x0407);
    PlaceSatellite(std::u16string(ProgramsFolder) + u"\\0407", "PATRONSatellite.dll");
    ASSERT_EQ(Core.LoadSatellite(), 1) << Core.LastError;
    EXPECT_EQ(Core.LanguageId, 0x0407);
    EXPECT_NE(Core.ResourceModule, OwnInstance);
    EXPECT_EQ(Core.ResourceModule, Core.Module);
    EXPECT_EQ(Text(Core.LibraryPath), std::u16string(ProgramsFolder) + u"\\0407\\PATRONSatellite.dll");
    EXPECT_EQ(ResourceText(), u"Verbindung wird hergestellt");

    // Loaded once: a second call keeps the module and says so.
    HMODULE Loaded = Core.Module;
    // Success with an error code: callers must go by the return value, since LastError is set
    // although nothing failed.
    EXPECT_EQ(Core.LoadSatellite(), 1);
    EXPECT_EQ(Core.LastError, (int)ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Core.Module, Loaded);

    // Unloading falls back to the module's own texts.
    Core.Unload();
    EXPECT_EQ(Core.ResourceModule, OwnInstance);
    EXPECT_EQ(Core.Module, nullptr);
    EXPECT_EQ(ResourceText(), u"Connecting");
}

// With no language set, the file is looked for in the Programs folder itself. Its name is in lower
// case while the tag is PATRON, so the match must ignore case.
TEST_F(SatelliteTest, NeutralSatelliteWithoutALanguage)
{
    PlaceSatellite(ProgramsFolder, "patronsatellite.dll");
    ASSERT_EQ(Core.LoadSatellite(), 1) << Core.LastError;
    EXPECT_EQ(ResourceText(), u"Verbindung wird hergestellt");
}

// English goes by the primary language, the low ten bits of the id: 0x0409 and 0x0809 both give 9
// and so share one code.
TEST_F(SatelliteTest, MissingSatellitesFallBackToTheModule)
{
    struct Case {
        DWORD Language;
        int Error;
    } Cases[] = {
        {0x0407, SatelliteMissingLanguage},
        {0x0409, SatelliteMissingEnglish},
        {0x0809, SatelliteMissingEnglish},
        {0, SatelliteMissingNeutral},
    };
    // A satellite of another language or in the other place does not count.
    PlaceSatellite(std::u16string(ProgramsFolder) + u"\\040C", "PATRONSatellite.dll");
    // One core serves these cases, since a failed load leaves nothing loaded and the language is
    // read on each call.
    for (const Case& C : Cases) {
        SetLanguage(C.Language);
        EXPECT_EQ(Core.LoadSatellite(), 0);
        EXPECT_EQ(Core.LastError, C.Error) << C.Language;
        EXPECT_EQ(Core.ResourceModule, OwnInstance);
        EXPECT_EQ(ResourceText(), u"Connecting");
    }
    HKEY Location;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, MachineLocation, 0, KEY_SET_VALUE, &Location), ERROR_SUCCESS);
    RegDeleteValueW(Location, u"Programs");
    RegCloseKey(Location);
    LvsupCore Fresh;
    Fresh.InitLib(OwnInstance, "PATRON", "X", "Y");
    EXPECT_EQ(Fresh.LoadSatellite(), 0);
    EXPECT_EQ(Fresh.LastError, SatelliteNoProgramsFolder);
}

// The empty file is found and fails only in the loader, so LastError holds the system's code and
// not one of the missing-satellite codes.
TEST_F(SatelliteTest, FileThatIsNoLibraryReportsTheLoadError)
{
    SetLanguage(0x0407);
    MakeFolder(std::u16string(ProgramsFolder) + u"\\0407");
    HANDLE File = CreateFileW((std::u16string(ProgramsFolder) + u"\\0407\\PATRONSatellite.dll").c_str(),
                              GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    CloseHandle(File);
    EXPECT_EQ(Core.LoadSatellite(), 0);
    EXPECT_EQ(Core.LastError, (int)ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(Core.ResourceModule, OwnInstance);
}

// A satellite path longer than a path may be is no file, whatever a cut
// form of it would name.
TEST_F(SatelliteTest, OverlongPathCountsAsMissing)
{
    // The folder's 243 characters, 5 for the language and 20 for the file make 268, more than the
    // 259 that MAX_PATH leaves beside the NUL.
    std::u16string Deep = u"C:\\" + std::u16string(240, u'p');
    SetMachineString(MachineLocation, u"Programs", Deep.c_str());
    SetLanguage(0x0407);
    EXPECT_EQ(Core.LoadSatellite(), 0);
    EXPECT_EQ(Core.LastError, SatelliteMissingLanguage);
}

// Only the product's own folder: not one that the current directory
// completes, and no tag that climbs out of it.
TEST_F(SatelliteTest, LoadsOnlyFromTheProgramsFolder)
{
    // Real satellites lie where the refused paths lead, so a load that followed one would succeed
    // and be noticed. The first and third case complete to C:\Elsewhere\Lumavault; the second, and
    // the tag with its four steps up, end in C:\Elsewhere.
    PlaceSatellite(u"C:\\Elsewhere", "PATRONSatellite.dll");
    PlaceSatellite(u"C:\\Elsewhere\\Lumavault", "PATRONSatellite.dll");
    SetCurrentDirectoryW(u"C:\\Elsewhere");
    struct Case {
        const WCHAR* Programs;
        const char* Tag;
    } Cases[] = {
        {u"Lumavault", "PATRON"},
        {u"C:\\Program Files\\..\\Elsewhere", "PATRON"},
        {u"C:Lumavault", "PATRON"},
        {ProgramsFolder, "..\\..\\..\\..\\Elsewhere\\PATRON"},
    };
    for (const Case& C : Cases) {
        SetMachineString(MachineLocation, u"Programs", C.Programs);
        LvsupCore Fresh;
        Fresh.InitLib(OwnInstance, C.Tag, "X", "Y");
        EXPECT_EQ(Fresh.LoadSatellite(), 0) << C.Tag;
        EXPECT_EQ(Fresh.LastError, (int)ERROR_BAD_PATHNAME);
        EXPECT_EQ(Fresh.ResourceModule, OwnInstance);
    }
}

// A library named by path loads on the first ask for its handle and keeps it.
TEST_F(SatelliteTest, ExternalLibraryLoadsOnTheFirstAskForItsHandle)
{
    PlaceSatellite(ProgramsFolder, "Extra.dll");
    // The constructor loads nothing, so Module stays NULL until GetHandle is called; Free clears
    // it again.
    ExternalLibrary Library((std::u16string(ProgramsFolder) + u"\\Extra.dll").c_str());
    EXPECT_EQ(Library.Module, nullptr);
    HMODULE Module = Library.GetHandle();
    ASSERT_NE(Module, nullptr) << Library.LastError;
    EXPECT_EQ(Library.GetHandle(), Module);
    WString S;
    S.LoadResourceText(Module, 2400);
    EXPECT_EQ(std::u16string(S.GetText()), u"Verbindung wird hergestellt");
    Library.Free();
    EXPECT_EQ(Library.Module, nullptr);

    ExternalLibrary Missing((std::u16string(ProgramsFolder) + u"\\None.dll").c_str());
    EXPECT_EQ(Missing.GetHandle(), nullptr);
    EXPECT_EQ(Missing.LastError, (int)ERROR_MOD_NOT_FOUND);
}
}
