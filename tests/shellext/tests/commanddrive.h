// The ground of the menu commands' tests: the offline library's drive with
// PLVSHEXT.DLL and the web check-in library registered machine-wide, the
// map logged on, and plvexplorer run on a script with its message boxes
// and dialogs answered by scripts of the test.
#pragma once

#include "offlinedrive.h"

#include "shell/shell.h"

#include <filesystem>
#include <fstream>
#include <sstream>

typedef std::vector<std::string> CommandLines;

// Field I of a tab-separated line.
inline std::string CommandField(const std::string& Line, size_t I)
{
    std::istringstream Split(Line);
    std::string Field;
    for (size_t N = 0; std::getline(Split, Field, '\t'); N++)
        if (N == I)
            return Field;
    return "";
}

class CommandDriveTest : public OfflineDriveTest {
protected:
    typedef CommandLines Lines;

    std::string SeedItems() const override
    {
        return R"([{"kind": "Collection", "name": "Projects", "handle": "Collection-10", "children": [)"
               R"({"kind": "File", "name": "Plan.txt", "handle": "File-20",)"
               R"( "versions": [{"document": "Plan.txt", "content": "Plan v1\n"}]},)"
               R"({"kind": "File", "name": "Notes.txt", "handle": "File-21",)"
               R"( "versions": [{"document": "Notes.txt", "content": "notes\n"}]},)"
               R"({"kind": "File", "name": "Kept.txt", "handle": "File-22", "locked_by": "bob",)"
               R"( "versions": [{"document": "Kept.txt", "content": "bob's\n"}]},)"
               R"({"kind": "File", "name": "Site.url", "handle": "File-23",)"
               R"( "versions": [{"document": "Site.url", "content": "[InternetShortcut]\r\nURL=http://a/\r\n"}]},)"
               R"({"kind": "Collection", "name": "Sub", "handle": "Collection-11", "children": [)"
               R"({"kind": "File", "name": "Draft.txt", "handle": "File-24",)"
               R"( "versions": [{"document": "Draft.txt", "content": "draft\n"}]},)"
               R"({"kind": "File", "name": "Final.txt", "handle": "File-25",)"
               R"( "versions": [{"document": "Final.txt", "content": "final\n"}]}]}]},)"
               R"({"kind": "File", "name": "Readme.txt", "handle": "File-26",)"
               R"( "versions": [{"document": "Readme.txt", "content": "top\n"}]}])";
    }

    void SetUp() override
    {
        OfflineDriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        HKEY Options;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, PlvShextOptionsKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Options, NULL),
            ERROR_SUCCESS);
        DWORD One = 1;
        ASSERT_EQ(RegSetValueExW(Options, u"LibrariesIntegration", 0, REG_DWORD, (const BYTE*)&One, sizeof One),
                  ERROR_SUCCESS);
        RegCloseKey(Options);
        int Status = -1;
        std::string Out = PlvTest_RegisterModules(
            {PLV_REGSVR, "shellclasses.dll", "ConfKit.dll", "CipherKit.dll", "PlvOutsideObjects.dll", "LvWebCheckinUI.dll",
             "LvCheckinUI.dll", "PLVSHEXT.DLL"},
            &Status);
        ASSERT_EQ(Status, 0) << Out;
        ASSERT_NO_FATAL_FAILURE(LogOnMap());
        // The user's temporary folder, where the property files for the
        // driver and the check-in dialog's answers go.
        std::string User = getpwuid(getuid())->pw_name;
        TempFolder = "C:\\Users\\" + User + "\\AppData\\Local\\Temp";
        LocalTemp = Root() + "/C/Users/" + User + "/AppData/Local/Temp";
        std::filesystem::create_directories(LocalTemp);
        Boxes = Root() + "/boxes.txt";
        Dialogs = Root() + "/dialogs.txt";
        Pages = Root() + "/pages.txt";
        PageScripts = 0;
    }

    // The server's check-in forms served, the browser control registered,
    // and the forms' scripts as the steps of Lines play them (pagescript.h),
    // in this process and in plvexplorer; each call's script is a file of
    // its own, since a script's lines are used once.
    void ServeForms(const Lines& Steps)
    {
        Pages = Root() + "/pages" + std::to_string(++PageScripts) + ".txt";
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ieframe.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        std::filesystem::copy(PlvTest_SourceDir() + "/tests/server/forms", Server.Folder(),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
        std::ofstream Script(Pages);
        for (const std::string& Line : Steps)
            Script << Line << "\n";
        std::ofstream(Pages + ".log").close();
        setenv("PLV_PAGE_SCRIPT", Pages.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("PLV_PAGE_SCRIPT");
        OfflineDriveTest::TearDown();
    }
    // The pages the forms' scripts ran on, by their last path segment, and
    // the steps that failed.
    Lines PagesRun() const
    {
        Lines Run;
        std::ifstream In(Pages + ".log");
        for (std::string Line; std::getline(In, Line);)
            Run.push_back(Line.rfind("PAGE ", 0) == 0 ? "PAGE " + Line.substr(Line.rfind('/') + 1) : Line);
        return Run;
    }

    // The classic version dialog instead of the web form; it and the side
    // files use this process's temporary folder.
    void UseClassicVersionDialog()
    {
        std::u16string Temp(TempFolder.begin(), TempFolder.end());
        SetEnvironmentVariableW(u"TEMP", Temp.c_str());
        SetEnvironmentVariableW(u"TMP", Temp.c_str());
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Pelam\\Lumavault Client\\LvClient\\Settings", 0, NULL,
                                  0, KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        DWORD Zero = 0;
        RegSetValueExW(Key, u"UseHtmlVersionCheckin", 0, REG_DWORD, (const BYTE*)&Zero, sizeof Zero);
        RegCloseKey(Key);
    }
    // plvexplorer on the script (one step a line, fields separated by
    // tabs), its message boxes answered by BoxAnswers and its dialogs by
    // DialogSteps (the player's script lines): its record, one line each.
    Lines Explore(const std::vector<Lines>& Script, const std::string& BoxAnswers = "",
                  const std::string& DialogSteps = "")
    {
        std::string File = Root() + "/script.txt";
        std::ofstream Out(File);
        for (const Lines& Step : Script) {
            for (size_t I = 0; I < Step.size(); I++)
                Out << (I ? "\t" : "") << Step[I];
            Out << "\n";
        }
        Out.close();
        std::ofstream(Boxes) << BoxAnswers;
        std::ofstream(Boxes + ".log").close();
        std::ofstream(Dialogs) << DialogSteps;
        int Status = -1;
        std::string Output = PlvTest_RunProgram(
            {PLV_EXPLORER, File}, &Status,
            {"PLV_ROOT=" + Root(), "TEMP=" + TempFolder, "PLV_MESSAGEBOX_SCRIPT=" + Boxes, "PLV_DIALOG_SCRIPT=" + Dialogs,
             "PLV_PAGE_SCRIPT=" + Pages});
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Output;
        Lines Record;
        std::istringstream In(Output);
        for (std::string Line; std::getline(In, Line);)
            Record.push_back(Line);
        return Record;
    }
    // Q: as the console leaves it: the user's drive link to the share,
    // which the machine's provider names.
    void ConnectDriveLetter()
    {
        ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"Q:", u"\\Device\\PLVMRX\\;Q:\\PLV@srv\\Home"));
        const struct {
            const char16_t *Key, *Name, *Text;
        } Provider[] = {
            {u"System\\CurrentControlSet\\Control\\NetworkProvider\\Order", u"ProviderOrder", u"PLVMRX"},
            {u"System\\CurrentControlSet\\Services\\PLVMRX\\NetworkProvider", u"ProviderPath",
             u"C:\\Windows\\System32\\PLVNP.dll"},
            {u"System\\CurrentControlSet\\Services\\PLVMRX\\NetworkProvider", u"Name", u"Pelam Lumavault Network"}};
        for (const auto& P : Provider) {
            HKEY Key;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, P.Key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
                      ERROR_SUCCESS);
            std::u16string Text = P.Text;
            RegSetValueExW(Key, P.Name, 0, REG_SZ, (const BYTE*)Text.c_str(), (DWORD)(Text.size() + 1) * 2);
            RegCloseKey(Key);
        }
    }
    // The message boxes the last run showed, as the script's log has them.
    std::string ShownBoxes() const
    {
        std::ifstream In(Boxes + ".log");
        std::stringstream All;
        All << In.rdbuf();
        return All.str();
    }
    // The lines that begin with Prefix.
    static Lines Starting(const Lines& Record, const std::string& Prefix)
    {
        Lines Out;
        for (const std::string& Line : Record)
            if (Line.rfind(Prefix, 0) == 0)
                Out.push_back(Line);
        return Out;
    }
    static std::string FieldOf(const std::string& Line, size_t I) { return CommandField(Line, I); }

    std::string Boxes, Dialogs, Pages, TempFolder, LocalTemp;
    int PageScripts = 0;
};
