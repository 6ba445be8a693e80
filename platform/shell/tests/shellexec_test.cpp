#include "shell/namespace.h"
#include "shell/shell.h"

#include "testing/plvtest.h"
#include "win32/win32int.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {
// The process tests' program, installed where our programs are: the double
// of the programs a document's class names.
const char16_t Double[] = u"C:\\Program Files\\Pelam\\LVDrive\\plvtestchild.exe";

class ShellExecTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Make("C/Data/My Letter.plvdoc", "a letter");
        std::filesystem::create_directories(Root() + "/C/Data/Folder");
        // A class of the user's: open and edit run the double, print an
        // outside program that has no double.
        SetClassValue(u".plvdoc", u"PlvTest.Document");
        SetClassValue(u"PlvTest.Document\\shell", u"edit");
        SetClassValue(u"PlvTest.Document\\shell\\open\\command",
                      std::u16string(u"\"") + Double + u"\" report C:\\opened.txt \"%1\"");
        SetClassValue(u"PlvTest.Document\\shell\\edit\\command", u"plvtestchild.exe report C:\\edited.txt %1 %*");
        SetClassValue(u"PlvTest.Document\\shell\\print\\command", u"\"C:\\Windows\\System32\\notepad.exe\" /p \"%1\"");
        SetClassValue(u"plvtest\\shell\\open\\command", u"plvtestchild.exe report C:\\url.txt \"%1\"");
    }
    void Make(const std::string& Below, const std::string& Text)
    {
        std::filesystem::path Path = Root() + "/" + Below;
        std::filesystem::create_directories(Path.parent_path());
        std::ofstream(Path) << Text;
    }
    static void SetClassValue(const std::u16string& Key, const std::u16string& Value)
    {
        HKEY Handle;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + Key).c_str(), 0, NULL, 0, KEY_ALL_ACCESS,
                                  NULL, &Handle, NULL),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(Handle, NULL, 0, REG_SZ, (const BYTE*)Value.c_str(),
                                 (DWORD)((Value.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
        RegCloseKey(Handle);
    }
    std::map<std::string, std::string> ReportOf(const std::string& Name)
    {
        std::ifstream In(Root() + "/C/" + Name);
        std::map<std::string, std::string> Values;
        std::string Line;
        while (std::getline(In, Line)) {
            size_t Eq = Line.find('=');
            if (Eq != std::string::npos)
                Values[Line.substr(0, Eq)] = Line.substr(Eq + 1);
        }
        return Values;
    }
    // Runs the call and waits for the program it started, if any.
    static BOOL Run(SHELLEXECUTEINFOW& Info)
    {
        Info.fMask |= SEE_MASK_NOCLOSEPROCESS;
        BOOL Done = ShellExecuteExW(&Info);
        if (Info.hProcess != NULL) {
            EXPECT_EQ(WaitForSingleObject(Info.hProcess, 20000), WAIT_OBJECT_0);
            CloseHandle(Info.hProcess);
        }
        return Done;
    }
};

// A document runs its class's command for the verb, the default verb being
// the class's; the path fills %1 as one argument and the parameters %*.
TEST_F(ShellExecTest, DocumentsRunTheCommandOfTheirClassesVerb)
{
    struct Case {
        const char16_t* Verb;
        const char16_t* Parameters;
        const char* Report;
        const char* Argv;
    } Cases[] = {
        {u"open", nullptr, "opened.txt", "[report][C:\\opened.txt][C:\\Data\\My Letter.plvdoc]"},
        {u"edit", u"-x", "edited.txt", "[report][C:\\edited.txt][C:\\Data\\My Letter.plvdoc][-x]"},
        {nullptr, nullptr, "edited.txt", "[report][C:\\edited.txt][C:\\Data\\My Letter.plvdoc]"},
    };
    for (const Case& C : Cases) {
        std::filesystem::remove(Root() + "/C/" + C.Report);
        SHELLEXECUTEINFOW Info = {sizeof(SHELLEXECUTEINFOW)};
        Info.lpVerb = C.Verb;
        Info.lpFile = u"C:\\Data\\My Letter.plvdoc";
        Info.lpParameters = C.Parameters;
        Info.nShow = SW_SHOW;
        ASSERT_TRUE(Run(Info)) << GetLastError();
        EXPECT_EQ((LONG_PTR)Info.hInstApp, 33);
        auto Values = ReportOf(C.Report);
        EXPECT_EQ(Values["argv"], C.Argv);
        EXPECT_EQ(Values["show"], std::to_string(SW_SHOW));
        EXPECT_EQ(Values["module"], Win32_Narrow(Double));
    }
    auto Calls = ShellTest_Executions();
    ASSERT_EQ(Calls.size(), 3u);
    EXPECT_EQ(Calls[0], "open\tC:\\Data\\My Letter.plvdoc\t\t5\t33\t\"" + Win32_Narrow(Double) +
                            "\" report C:\\opened.txt \"C:\\Data\\My Letter.plvdoc\"");
    EXPECT_EQ(Calls[1], "edit\tC:\\Data\\My Letter.plvdoc\t-x\t5\t33\tplvtestchild.exe report C:\\edited.txt "
                        "\"C:\\Data\\My Letter.plvdoc\" -x");
}

// An id list runs as its path does; one without a path, a folder without a
// command and "properties" are the shell's own windows: done, no process.
TEST_F(ShellExecTest, IdListsFoldersAndPropertiesOpenInTheShell)
{
    LPITEMIDLIST Letter = NULL;
    ASSERT_EQ(SHParseDisplayName(u"C:\\Data\\My Letter.plvdoc", NULL, &Letter, 0, NULL), S_OK);
    SHELLEXECUTEINFOW ByList = {sizeof(SHELLEXECUTEINFOW)};
    ByList.fMask = SEE_MASK_IDLIST;
    ByList.lpVerb = u"open";
    ByList.lpIDList = Letter;
    ASSERT_TRUE(Run(ByList)) << GetLastError();
    EXPECT_EQ(ReportOf("opened.txt")["argv"], "[report][C:\\opened.txt][C:\\Data\\My Letter.plvdoc]");
    ILFree(Letter);

    LPITEMIDLIST Computer = NULL;
    ASSERT_EQ(SHGetSpecialFolderLocation(NULL, CSIDL_DRIVES, &Computer), S_OK);
    struct Case {
        ULONG Mask;
        const char16_t* Verb;
        const char16_t* File;
        void* List;
        DWORD Error;
        LONG_PTR Code;
    } Cases[] = {
        {SEE_MASK_IDLIST, u"open", nullptr, Computer, ERROR_SUCCESS, 33},
        {SEE_MASK_IDLIST, u"print", nullptr, Computer, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
        {0, nullptr, u"C:\\Data\\Folder", nullptr, ERROR_SUCCESS, 33},
        {0, u"edit", u"C:\\Data\\Folder", nullptr, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
        {SEE_MASK_INVOKEIDLIST, u"properties", u"C:\\Data\\My Letter.plvdoc", nullptr, ERROR_SUCCESS, 33},
        {SEE_MASK_INVOKEIDLIST, u"properties", u"C:\\Data\\Gone.plvdoc", nullptr, ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
    };
    for (const Case& C : Cases) {
        SHELLEXECUTEINFOW Info = {sizeof(SHELLEXECUTEINFOW)};
        Info.fMask = C.Mask | SEE_MASK_NOCLOSEPROCESS;
        Info.lpVerb = C.Verb;
        Info.lpFile = C.File;
        Info.lpIDList = C.List;
        SetLastError(0xDEAD);
        EXPECT_EQ(ShellExecuteExW(&Info), C.Error == ERROR_SUCCESS);
        EXPECT_EQ(GetLastError(), C.Error);
        EXPECT_EQ((LONG_PTR)Info.hInstApp, C.Code);
        EXPECT_EQ(Info.hProcess, nullptr);
    }
    ILFree(Computer);
    auto Calls = ShellTest_Executions();
    ASSERT_EQ(Calls.size(), 7u);
    EXPECT_EQ(Calls[1], "open\t(item id list)\t\t0\t33\t");
    EXPECT_EQ(Calls[3], "\tC:\\Data\\Folder\t\t0\t33\t");
}

// A "::{class id}" name opens the namespace folder of a registered class in
// the shell's own window, and a path below Computer's as that path opens;
// a class that is not registered, or no class id at all, is not found.
TEST_F(ShellExecTest, ClassNamesOpenTheirNamespaceFolder)
{
    const std::u16string Class = u"{5C0B6A3E-3F1D-4B52-9A57-0C6E2D7B9F14}";
    SetClassValue(u"CLSID\\" + Class, u"Test Folder");
    const std::u16string Named = u"::" + Class;
    struct Case {
        const char16_t* Verb;
        std::u16string File;
        DWORD Error;
        LONG_PTR Code;
        std::string Recorded;
    } Cases[] = {
        {nullptr, Named, ERROR_SUCCESS, 33, "\t::" + Win32_Narrow(Class) + "\t\t1\t33\t"},
        {u"explore", Named + u"\\", ERROR_SUCCESS, 33, "explore\t::" + Win32_Narrow(Class) + "\\\t\t1\t33\t"},
        {u"print", Named, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC, "print\t::" + Win32_Narrow(Class) + "\t\t1\t31\t"},
        {u"open", u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\C:\\Data\\Folder", ERROR_SUCCESS, 33,
         "open\tC:\\Data\\Folder\t\t1\t33\t"},
        {u"open", u"::{00000000-0000-0000-0000-0000000000F1}", ERROR_FILE_NOT_FOUND, SE_ERR_FNF,
         "open\t::{00000000-0000-0000-0000-0000000000F1}\t\t1\t2\t"},
        {u"open", u"::{not a class", ERROR_FILE_NOT_FOUND, SE_ERR_FNF, "open\t::{not a class\t\t1\t2\t"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Win32_Narrow(C.File));
        SHELLEXECUTEINFOW Info = {sizeof(SHELLEXECUTEINFOW)};
        Info.fMask = SEE_MASK_NOCLOSEPROCESS;
        Info.lpVerb = C.Verb;
        Info.lpFile = C.File.c_str();
        Info.nShow = SW_SHOWNORMAL;
        SetLastError(0xDEAD);
        EXPECT_EQ(ShellExecuteExW(&Info), C.Error == ERROR_SUCCESS);
        EXPECT_EQ(GetLastError(), C.Error);
        EXPECT_EQ((LONG_PTR)Info.hInstApp, C.Code);
        EXPECT_EQ(Info.hProcess, nullptr);
        EXPECT_EQ(ShellTest_Executions().back(), C.Recorded);
    }
    EXPECT_EQ((LONG_PTR)ShellExecuteW(NULL, NULL, Named.c_str(), NULL, NULL, SW_SHOWNORMAL), 33);
}

// Only images of the table start: a program file on a drive, or a class
// whose command names an outside program without a double, is refused and
// never runs; a verb without a command and a missing document fail with the
// shell's codes, as does a working folder that is not there, and each
// attempt is recorded. An outside program that is
// not there (print's) is not found.
TEST_F(ShellExecTest, OnlyOurImagesAndDoublesStart)
{
    std::string Trace = Root() + "/ran";
    std::string Script = Root() + "/C/Data/tool.exe";
    std::ofstream(Script) << "#!/bin/sh\ntouch '" << Trace << "'\n";
    chmod(Script.c_str(), 0755);
    SetClassValue(u".plvtool", u"PlvTest.Tool");
    SetClassValue(u"PlvTest.Tool\\shell\\open\\command", u"C:\\Data\\tool.exe \"%1\"");
    Make("C/Data/Job.plvtool", "a job");
    struct Case {
        const char16_t* Verb;
        const char16_t* File;
        const char16_t* Directory;
        DWORD Error;
        LONG_PTR Code;
    } Cases[] = {
        {u"open", u"C:\\Data\\tool.exe", nullptr, ERROR_ACCESS_DENIED, SE_ERR_ACCESSDENIED},
        {nullptr, u"C:\\Data\\Job.plvtool", nullptr, ERROR_ACCESS_DENIED, SE_ERR_ACCESSDENIED},
        {u"print", u"C:\\Data\\My Letter.plvdoc", nullptr, ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
        {u"frobnicate", u"C:\\Data\\My Letter.plvdoc", nullptr, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
        {u"open", u"C:\\Data\\Gone.plvdoc", nullptr, ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
        {u"edit", u"C:\\Data\\My Letter.plvdoc", u"C:\\Nowhere", ERROR_DIRECTORY, SE_ERR_PNF},
    };
    for (const Case& C : Cases) {
        SHELLEXECUTEINFOW Info = {sizeof(SHELLEXECUTEINFOW)};
        Info.fMask = SEE_MASK_NOCLOSEPROCESS;
        Info.lpVerb = C.Verb;
        Info.lpFile = C.File;
        Info.lpDirectory = C.Directory;
        SetLastError(0);
        EXPECT_FALSE(ShellExecuteExW(&Info)) << Win32_Narrow(C.File);
        EXPECT_EQ(GetLastError(), C.Error) << Win32_Narrow(C.File);
        EXPECT_EQ((LONG_PTR)Info.hInstApp, C.Code);
        EXPECT_EQ(Info.hProcess, nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(Trace));
    auto Calls = ShellTest_Executions();
    ASSERT_EQ(Calls.size(), 6u);
    EXPECT_EQ(Calls[0], "open\tC:\\Data\\tool.exe\t\t0\t5\t");
    EXPECT_EQ(Calls[4], "open\tC:\\Data\\Gone.plvdoc\t\t0\t2\t");
    EXPECT_EQ(Calls[5], "edit\tC:\\Data\\My Letter.plvdoc\t\t0\t3\t");    // nothing started
}

// A URL runs its scheme's command, whatever the rest of it says.
TEST_F(ShellExecTest, UrlsRunTheCommandOfTheirScheme)
{
    SHELLEXECUTEINFOW Info = {sizeof(SHELLEXECUTEINFOW)};
    Info.lpFile = u"plvtest://server/Item?id=1 2&x=\"C:\\Data\\tool.exe\"";
    ASSERT_TRUE(Run(Info)) << GetLastError();
    EXPECT_EQ(ReportOf("url.txt")["argv"], "[report][C:\\url.txt][plvtest://server/Item?id=1 2&x=\"C:\\Data\\tool.exe\"]");
    EXPECT_EQ((LONG_PTR)ShellExecuteW(NULL, u"open", u"nosuch://server/", NULL, NULL, SW_SHOWNORMAL), SE_ERR_NOASSOC);
}

// ShellExecuteW gives the same codes and runs the same commands.
TEST_F(ShellExecTest, ShellExecuteGivesTheResultAsItsInstance)
{
    EXPECT_EQ((LONG_PTR)ShellExecuteW(NULL, u"edit", u"C:\\Data\\My Letter.plvdoc", NULL, NULL, SW_SHOWNORMAL), 33);
    EXPECT_EQ((LONG_PTR)ShellExecuteW(NULL, u"edit", u"C:\\Data\\Gone.plvdoc", NULL, NULL, SW_SHOWNORMAL),
              SE_ERR_FNF);
    EXPECT_EQ((LONG_PTR)ShellExecuteW(NULL, u"print", u"C:\\Data\\My Letter.plvdoc", NULL, NULL, SW_SHOWNORMAL),
              SE_ERR_FNF);
    EXPECT_EQ(ShellTest_Executions().size(), 3u);
}
}  // namespace
