/*
 * Checks how libraries are loaded, counted, named and freed, and how their exports, strings and
 * messages are found. Each test starts with a copy of the test module in C:\Mods, which is loaded
 * by path; other tests load system images by name from the image table. The module notes attaching
 * and detaching in an environment variable, so a test clears that variable, loads or frees, and
 * then reads which of the two happened. Loads of one module share a handle and a count, so every
 * load needs its own free before the module is gone.
 */
#include "win32/win32.h"
#include "win32/win32test.h"

#include "nt/nttest.h"

#include "testing/plvtest.h"

#include <filesystem>
#include <string>

namespace {
// Puts the test module under a path of its own, apart from the image table.
class ModuleTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Mods", NULL));
        // The C: drive is the folder C below the root, which the base class must have set up
        // first. Copying on the host gives the file its exact name, TestMod.dll.
        std::filesystem::copy_file(PLV_TEST_MODULE, Root() + "/C/Mods/TestMod.dll");
    }

    // Reads what the module last wrote about itself. The buffer starts zeroed, so a variable that
    // is not set reads as an empty string.
    std::u16string State()
    {
        WCHAR Value[16] = {};
        GetEnvironmentVariableW(u"TestModuleState", Value, 16);
        return Value;
    }
};

TEST_F(ModuleTest, LoadsAttachesAndUnloads)
{
    // Emptied first, so that "attached" below can come only from this load.
    SetEnvironmentVariableW(u"TestModuleState", u"");
    // The path differs in case from the file on disk and must still find it.
    HMODULE Module = LoadLibraryW(u"c:\\mods\\TESTMOD.DLL");
    ASSERT_NE(Module, nullptr) << GetLastError();
    EXPECT_EQ(State(), u"attached");
    WCHAR Text[32];
    // The length leaves out the terminator: "Modultext" has 9 characters.
    EXPECT_EQ(LoadStringW(Module, 101, Text, 32), 9);
    EXPECT_EQ(std::u16string(Text), u"Modultext");

    auto Answer = (int (*)())GetProcAddress(Module, "TestModule_Answer");
    ASSERT_NE(Answer, nullptr);
    EXPECT_EQ(Answer(), 42);
    EXPECT_EQ(GetProcAddress(Module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);

    // A second load is the same module, counted; the last free detaches it.
    SetEnvironmentVariableW(u"TestModuleState", u"");
    // The variable was emptied just before, so an attach that ran again would show here.
    EXPECT_EQ(LoadLibraryW(u"C:\\Mods\\TestMod.dll"), Module);
    EXPECT_EQ(State(), u"");
    // The count goes from 2 to 1 and nothing runs; the second free takes it to 0 and detaches.
    EXPECT_TRUE(FreeLibrary(Module));
    EXPECT_EQ(State(), u"");
    EXPECT_TRUE(FreeLibrary(Module));
    EXPECT_EQ(State(), u"detached");
    // The handle is stale from here on: strings, a further free and exports must all fail on it
    // without a crash.
    EXPECT_EQ(LoadStringW(Module, 101, Text, 32), 0);
    EXPECT_FALSE(FreeLibrary(Module));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(Module, "TestModule_Answer"), nullptr);
}

TEST_F(ModuleTest, FailuresNameTheirCause)
{
    // A file that exists and is named like a library but holds plain text, for the case of a bad
    // format.
    HANDLE File = CreateFileW(u"C:\\Mods\\Text.dll", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    DWORD Written;
    WriteFile(File, "not a library", 13, &Written, NULL);
    // Opened with no sharing, so it has to be closed before the load tries to read it.
    CloseHandle(File);

    // Each name fails for a different reason: no file, no folder, no library in the file, a folder
    // in place of a file, and a network path.
    struct Case {
        const WCHAR* Name;
        DWORD Error;
    } Cases[] = {
        {u"C:\\Mods\\Missing.dll", ERROR_MOD_NOT_FOUND},
        {u"C:\\NoFolder\\TestMod.dll", ERROR_MOD_NOT_FOUND},
        {u"C:\\Mods\\Text.dll", ERROR_BAD_EXE_FORMAT},
        {u"C:\\Mods", ERROR_ACCESS_DENIED},
        {u"\\\\server\\share\\TestMod.dll", ERROR_NOT_SUPPORTED},
    };
    for (size_t i = 0; i < sizeof(Cases) / sizeof(Cases[0]); i++) {
        SCOPED_TRACE(i);
        // Cleared in each round, so an error left by the case before cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(Cases[i].Name), nullptr);
        EXPECT_EQ(GetLastError(), Cases[i].Error);
    }
}

// Relative paths are taken from the current directory; a bare name is
// looked up in the image-name table alone, never in a folder.
TEST_F(ModuleTest, BareNamesComeFromTheImageTableOnly)
{
    // Makes C:\Mods current, so that the bare name fails although the file lies right there.
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Mods"));
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"TestMod.dll"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    // The leading dot makes this a path and no bare name, so the current directory counts.
    HMODULE Module = LoadLibraryW(u".\\TestMod.dll");
    ASSERT_NE(Module, nullptr);
    // Another spelling of the same file gives the same module and counts as a second load, hence
    // the two frees.
    EXPECT_EQ(LoadLibraryW(u"..\\Mods\\testmod.dll"), Module);
    EXPECT_TRUE(FreeLibrary(Module));
    EXPECT_TRUE(FreeLibrary(Module));
}

// The system's images resolve to the built files by name, with or without
// their folder, and know their installed path.
TEST_F(ModuleTest, SystemImagesResolveByName)
{
    // A name without .dll gets it added. The third path leads to no real folder and is resolved by
    // its file name alone, but the module then reports the path it was asked for.
    struct Case {
        const WCHAR* Name;
        const WCHAR* Path;    // what GetModuleFileNameW gives
    } Cases[] = {
        {u"PlvTestMod.dll", u"C:\\Program Files\\Pelam\\LVDrive\\PlvTestMod.dll"},
        {u"plvtestmod", u"C:\\Program Files\\Pelam\\LVDrive\\PlvTestMod.dll"},
        {u"C:\\Somewhere\\Else\\PLVTESTMOD.DLL", u"C:\\Somewhere\\Else\\PLVTESTMOD.DLL"},
        {u"comctl32.dll", u"C:\\Windows\\System32\\comctl32.dll"},
        {u"WinHttp", u"C:\\Windows\\System32\\winhttp.dll"},
    };
    for (const Case& C : Cases) {
        // Narrows the name one character at a time, which is enough as all names here are plain
        // ASCII.
        SCOPED_TRACE(std::string(C.Name, C.Name + wcslen(C.Name)));
        HMODULE Module = LoadLibraryW(C.Name);
        ASSERT_NE(Module, nullptr) << GetLastError();
        WCHAR Path[MAX_PATH];
        EXPECT_EQ(GetModuleFileNameW(Module, Path, MAX_PATH), wcslen(C.Path));
        EXPECT_EQ(std::u16string(Path), C.Path);
        // Freed in each round, because three cases load the same image and each has to report the
        // path of its own load.
        EXPECT_TRUE(FreeLibrary(Module));
    }

    // The built test module, loaded by two names, is one module.
    HMODULE ByName = LoadLibraryW(u"PlvTestMod.dll");
    HMODULE ByPath = LoadLibraryW(u"C:\\Program Files\\Pelam\\LVDrive\\PlvTestMod.dll");
    EXPECT_EQ(ByName, ByPath);
    // Finds a loaded module in any case, with or without .dll or its folder. It adds nothing to
    // the count: after the two frees for the two loads the module is gone.
    EXPECT_EQ(GetModuleHandleW(u"plvtestmod.DLL"), ByName);
    EXPECT_EQ(GetModuleHandleW(u"PlvTestMod"), ByName);
    EXPECT_EQ(GetModuleHandleW(u"C:\\Program Files\\Pelam\\LVDrive\\PlvTestMod.dll"), ByName);
    EXPECT_EQ(GetModuleHandleW(u"Other.dll"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    FreeLibrary(ByName);
    FreeLibrary(ByPath);
    EXPECT_EQ(GetModuleHandleW(u"PlvTestMod.dll"), nullptr);

    for (const WCHAR* Unknown : {u"nosuch.dll", u"nosuch", u"kernel33.dll"}) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(Unknown), nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    }
}

// A system image a test takes off the machine is missing by name and by
// path until the platform reset; the others stay.
TEST_F(ModuleTest, ARemovedSystemImageIsNotFound)
{
    Win32Test_RemoveImage(u"plvtestmod.dll");
    for (const WCHAR* Name : {u"PlvTestMod.dll", u"PLVTESTMOD", u"C:\\Program Files\\Pelam\\LVDrive\\PlvTestMod.dll"}) {
        SCOPED_TRACE(std::string(Name, Name + wcslen(Name)));
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(Name), nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    }
    // Shows that only the named image was taken away.
    HMODULE Comctl = LoadLibraryW(u"comctl32.dll");
    EXPECT_NE(Comctl, nullptr);
    FreeLibrary(Comctl);
    // Brings the removed image back, so the load after it succeeds.
    NtTest_ResetPlatform();
    HMODULE Module = LoadLibraryW(u"PlvTestMod.dll");
    EXPECT_NE(Module, nullptr) << GetLastError();
    FreeLibrary(Module);
}

TEST_F(ModuleTest, ExportsByOrdinal)
{
    HMODULE Module = LoadLibraryW(u"C:\\Mods\\TestMod.dll");
    ASSERT_NE(Module, nullptr);
    // An ordinal is passed as a small number in place of the name pointer. Ordinal 1 gives 42, the
    // same answer as TestModule_Answer.
    auto First = (int (*)())GetProcAddress(Module, (LPCSTR)(ULONG_PTR)1);
    ASSERT_NE(First, nullptr);
    EXPECT_EQ(First(), 42);
    auto Fifth = (int (*)())GetProcAddress(Module, (LPCSTR)(ULONG_PTR)5);
    ASSERT_NE(Fifth, nullptr);
    EXPECT_EQ(Fifth(), 7);
    // 0 and 0xFFFF are the ends of the ordinal range, 2 falls in the gap between the exports 1 and
    // 5, and 6 lies just past them.
    for (ULONG_PTR Ordinal : {0, 2, 6, 0xFFFF}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(Module, (LPCSTR)Ordinal), nullptr) << Ordinal;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    }
    // A module without an ordinal table has none.
    HMODULE Comctl = LoadLibraryW(u"comctl32.dll");
    EXPECT_EQ(GetProcAddress(Comctl, (LPCSTR)(ULONG_PTR)1), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    FreeLibrary(Comctl);
    FreeLibrary(Module);
}

TEST_F(ModuleTest, ModuleFileNameFitsTheBuffer)
{
    HMODULE Module = LoadLibraryW(u"c:/mods/TestMod.dll");
    ASSERT_NE(Module, nullptr);
    WCHAR Path[MAX_PATH];
    // The path is the one asked for, with backslashes and a capital drive letter but its folder
    // still in lower case. C:\mods\TestMod.dll has 19 characters.
    EXPECT_EQ(GetModuleFileNameW(Module, Path, MAX_PATH), 19u);
    EXPECT_EQ(std::u16string(Path), u"C:\\mods\\TestMod.dll");
    // One character longer than the size passed below, so the last x shows whether anything was
    // written past the end.
    WCHAR Small[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
    SetLastError(0);
    // A buffer of 5 holds 4 characters and the terminator, "C:\m". The result is the buffer size,
    // so only the error tells a cut path from one that fits.
    EXPECT_EQ(GetModuleFileNameW(Module, Small, 5), 5u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(Small), u"C:\\m");
    EXPECT_EQ(Small[5], u'x');
    FreeLibrary(Module);
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(Module, Path, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    // A library the program links is found by an address in it; the
    // platform library is the Windows libraries' stand-in.
    HMODULE Platform = Win32_ModuleOfAddress((const void*)&GetModuleFileNameW);
    ASSERT_NE(Platform, nullptr);
    EXPECT_GT(GetModuleFileNameW(Platform, Path, MAX_PATH), 0u);
    // A search from the end limited to position 0 finds the text only if the path starts with it.
    EXPECT_EQ(std::u16string(Path).rfind(u"C:\\Windows\\System32\\", 0), 0u);
    EXPECT_EQ(GetProcAddress(Platform, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);    // a module handle, though no such export
    SetLastError(0);
    // The address of a local buffer is no module and must be refused, not read as one.
    EXPECT_EQ(GetModuleFileNameW((HMODULE)&Path, Path, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    // This test program is no image of the system and lies outside the root.
    EXPECT_NE(GetModuleHandleW(NULL), nullptr);
    EXPECT_EQ(GetModuleFileNameW(NULL, Path, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
}

// A module loaded as data runs nothing and exports nothing; its message
// table gives the texts with their inserts, and an id it lacks the
// system's text.
TEST_F(ModuleTest, AModuleLoadedAsDataGivesItsMessages)
{
    SetEnvironmentVariableW(u"TestModuleState", u"");
    // The module is mapped without running its attach code, so the variable stays empty.
    HMODULE Module = LoadLibraryExW(u"C:\\Mods\\TestMod.dll", NULL, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(Module, nullptr) << GetLastError();
    EXPECT_EQ(State(), u"");
    EXPECT_EQ(GetProcAddress(Module, "TestModule_Answer"), nullptr);
    // The other data flag gives the same module and counts as a second load, which the two frees
    // at the end make up for.
    EXPECT_EQ(LoadLibraryExW(u"c:\\mods\\testmod.dll", NULL, LOAD_LIBRARY_AS_DATAFILE), Module);

    const WCHAR* Server = u"demo";
    const WCHAR* Driver = u"PLVMRX";
    // Inserts go by position: %1 is the driver and %2 the server, though the text names the server
    // first.
    ULONG_PTR Texts[] = {(ULONG_PTR)Driver, (ULONG_PTR)Server};
    // The second number is printed as four hex digits, so 0x2A becomes 002A.
    ULONG_PTR Numbers[] = {7, 0x2A};
    // With the array flag the arguments are a plain array of ULONG_PTR and no va_list; the cast in
    // the calls only satisfies the parameter's type.
    const DWORD FromModule = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    struct Case {
        DWORD Flags;
        DWORD Id;
        ULONG_PTR* Arguments;
        const char16_t* Expected;
    } Cases[] = {
        {FromModule, 0x402A0006, Texts, u"Redirector started\r\n"},
        {FromModule, 0xC02A0005, Texts, u"User logon failed (server 'demo', by PLVMRX)\r\n"},
        {FromModule, 0x100, Numbers, u"7 of 002A% done\r\n"},
        {FromModule, 0x101, Texts, u"Cut here"},
        {FromModule, 0x102, Texts, u"Caf\u00e9 \t \r."},
        {FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, 0xC02A0005, nullptr,
         u"User logon failed (server '%2', by %1)\r\n"},
        {FromModule | FORMAT_MESSAGE_FROM_SYSTEM, ERROR_ACCESS_DENIED, Texts, u"Access is denied.\r\n"},
    };
    for (const Case& C : Cases) {
        WCHAR Text[128] = {};
        DWORD Length = FormatMessageW(C.Flags, Module, C.Id, 0, Text, 128, (va_list*)C.Arguments);
        EXPECT_EQ(std::u16string(Text), C.Expected) << std::hex << C.Id;
        // The length leaves out the terminator but counts the line end.
        EXPECT_EQ(Length, std::u16string(C.Expected).size()) << std::hex << C.Id;
    }
    WCHAR Text[128];
    // The same id gave the system's text above; without FORMAT_MESSAGE_FROM_SYSTEM only the
    // module's table is searched.
    EXPECT_EQ(FormatMessageW(FromModule, Module, ERROR_ACCESS_DENIED, 0, Text, 128, (va_list*)Texts), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MR_MID_NOT_FOUND);
    // Neither the array flag nor the one that ignores inserts is given and the argument list is
    // null, so the call is refused.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE, Module, 0x402A0006, 0, Text, 128, NULL), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);

    EXPECT_TRUE(FreeLibrary(Module));
    EXPECT_TRUE(FreeLibrary(Module));
    EXPECT_FALSE(FreeLibrary(Module));
    // The table went with the last free, so the error now says that the resource is missing and
    // not the id.
    EXPECT_EQ(FormatMessageW(FromModule, Module, 0x402A0006, 0, Text, 128, (va_list*)Texts), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(LoadLibraryExW(u"C:\\Mods\\None.dll", NULL, DONT_RESOLVE_DLL_REFERENCES), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
}
}
