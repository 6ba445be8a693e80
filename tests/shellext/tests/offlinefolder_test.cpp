// An offline folder on the real drive: its files are listed and read
// through the "Offline Files" share, its edits and new files are checked in
// by the folder walk, and its copies are locked and unlocked on the server.
#include "commanddrive.h"

#include "shellext/contextmenu.h"
#include "shellext/lockunlock.h"
#include "shellext/offlinecheckin.h"
#include "shellext/offlinecommands.h"

#include "shell/progressdialog.h"
#include "win32/win32test.h"

#include <algorithm>
#include <filesystem>

namespace {

class OfflineFolderTest : public CommandDriveTest {
protected:
    void SetUp() override
    {
        CommandDriveTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The drive makes the offline folder with the first file taken offline.
        LvComPtr<IItemObj> Notes;
        ASSERT_EQ(ResolveServerObject(TRUE, Home(u"Notes.txt").c_str(), Notes.Put()), S_OK);
        ASSERT_EQ(CmdIncludeFileOffline(NULL, Notes.Get(), Home(u"Notes.txt").c_str(), NULL), S_OK);
        NotesName = "[" + Handle("Notes.txt") + "@" + Handle("Projects") + "]Notes.txt";
        LvComPtr<IItemObj> Sub;
        ASSERT_EQ(ResolveServerObject(TRUE, Home(u"Sub").c_str(), Sub.Put()), S_OK);
        ASSERT_EQ(CmdIncludeFolderOffline(NULL, Sub.Get(), Home(u"Sub").c_str()), S_OK);
        SubName = "[" + Handle("Sub") + "@" + Handle("Projects") + "]Sub";
        SubFolder = OfflineFolder + "/" + SubName;
        ASSERT_TRUE(std::filesystem::is_directory(SubFolder));
    }
    static std::u16string Home(const char16_t* Below) { return std::u16string(u"\\\\PLV@srv\\Home\\Projects\\") + Below; }
    static std::u16string Offline(const char16_t* Name) { return std::u16string(u"\\\\PLV@srv\\Offline Files\\") + Name; }
    // The names the drive lists for the pattern, sorted.
    static std::vector<std::string> Listing(const std::u16string& Pattern)
    {
        std::vector<std::string> Names;
        WIN32_FIND_DATAW Found;
        HANDLE Find = FindFirstFileW(Pattern.c_str(), &Found);
        if (Find == INVALID_HANDLE_VALUE)
            return {"error " + std::to_string(GetLastError())};
        do {
            std::u16string Name = Found.cFileName;
            Names.push_back(std::string(Name.begin(), Name.end()));
        } while (FindNextFileW(Find, &Found));
        FindClose(Find);
        std::sort(Names.begin(), Names.end());
        return Names;
    }
    // A file of the drive read whole.
    static std::string DriveFile(const std::u16string& Path)
    {
        HANDLE File = CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return "error " + std::to_string(GetLastError());
        std::string Bytes(4096, '\0');
        DWORD Read = 0;
        ReadFile(File, &Bytes[0], (DWORD)Bytes.size(), &Read, NULL);
        CloseHandle(File);
        Bytes.resize(Read);
        return Bytes;
    }
    // A file of the share written as an editor writes it, made writable first.
    static void Write(const std::u16string& Path, const std::string& Bytes)
    {
        SetFileAttributesW(Path.c_str(), FILE_ATTRIBUTE_NORMAL);
        HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD Written = 0;
        EXPECT_TRUE(WriteFile(File, Bytes.data(), (DWORD)Bytes.size(), &Written, NULL));
        CloseHandle(File);
    }
    // The lock or unlock command on the selection, as the menu runs it.
    HRESULT LockCommand(const std::vector<std::u16string>& Selection, BOOL Lock)
    {
        LvComPtr<PLvContextMenuImpl> Menu;
        Menu.Attach(new PLvContextMenuImpl);
        Menu->firstItem.Assign(Selection.front().c_str());
        Menu->moreItems.assign(Selection.begin() + 1, Selection.end());
        return CmdLockUnlock(Menu.Get(), NULL, Lock);
    }
    std::string LockOf(const char* Name) { return ItemValue(Name, "i.get('locked_by')"); }

    // The attributes of a local copy (its name in the offline folder).
    DWORD CopyAttributes(const std::string& Name)
    {
        std::u16string Path = DataFolder + u"\\OfflineFiles\\srv\\" + std::u16string(Name.begin(), Name.end());
        return GetFileAttributesW(Path.c_str());
    }

    std::string NotesName, SubName, SubFolder;
};

TEST_F(OfflineFolderTest, TheFilesOfAnOfflineFolderAreListedAndReadThroughTheShare)
{
    std::filesystem::create_directories(SubFolder + "/Inner");
    std::ofstream(SubFolder + "/Inner/Deep.txt") << "deep\n";
    std::ofstream(SubFolder + "/Mine.txt") << "my own\n";
    EXPECT_EQ(Listing(Offline(u"*")), (std::vector<std::string>{".", "..", "Notes.txt", "Sub"}));
    EXPECT_EQ(Listing(Offline(u"Sub\\*.*")), (std::vector<std::string>{".", "..", "Draft.txt", "Final.txt", "Inner", "Mine.txt"}));
    EXPECT_EQ(Listing(Offline(u"Sub\\Inner\\*")), (std::vector<std::string>{".", "..", "Deep.txt"}));
    EXPECT_EQ(Listing(Offline(u"Sub\\D*")), (std::vector<std::string>{"Draft.txt"}));
    EXPECT_EQ(DriveFile(Offline(u"Sub\\Draft.txt")), "draft\n");
    EXPECT_EQ(DriveFile(Offline(u"Sub\\Inner\\Deep.txt")), "deep\n");
    // The listing leaves the folder free for the next one and for the disk.
    EXPECT_EQ(Listing(Offline(u"Sub\\*.*")).size(), 6u);
    std::filesystem::remove(SubFolder + "/Mine.txt");
    EXPECT_EQ(Listing(Offline(u"Sub\\*.*")), (std::vector<std::string>{".", "..", "Draft.txt", "Final.txt", "Inner"}));
}

TEST_F(OfflineFolderTest, TheFolderWalkChecksInTheEditAndTheNewFile)
{
    ASSERT_NO_FATAL_FAILURE(Write(Offline(u"Sub\\Draft.txt"), "draft edited offline\n"));
    ASSERT_NO_FATAL_FAILURE(Write(Offline(u"Sub\\Added.txt"), "added offline\n"));
    SetRunCheckinUI(0x10000);
    const size_t Dialogs = ShellTest_ProgressDialogs().size();
    // Draft.txt is not locked: the user checks the edit in anyway.
    Win32Test_AnswerMessageBox(IDYES, u"nicht gesperrt");
    EXPECT_EQ(CmdCheckinOfflineFolder(NULL, Offline(u"Sub").c_str()), S_OK);
    EXPECT_EQ(ItemValue("Draft.txt", "[v['size'] for v in i['versions']]"), "[[6, 21]]\n");
    EXPECT_EQ(ItemValue("Added.txt", "(i['parent'], [v['size'] for v in i['versions']])"),
              "[('" + Handle("Sub") + "', [14])]\n");
    EXPECT_EQ(ServerItem("Projects/Sub/Added.txt", "1\nadded offline\n"), "1\nadded offline\n");
    EXPECT_EQ(PlvTest_ReadFile(SubFolder + "/Draft.txt"), "draft edited offline\n");
    EXPECT_EQ(ShellTest_ProgressDialogs().size(), Dialogs + 1);
    // Checked in, the folder is in step: a second walk finds nothing to do.
    Win32Test_AnswerMessageBox(IDOK, u"");
    EXPECT_EQ(CmdCheckinOfflineFolder(NULL, Offline(u"Sub").c_str()), 1);
    EXPECT_EQ(ItemValue("Draft.txt", "len(i['versions'])"), "[2]\n");
    EXPECT_EQ(ItemValue("Added.txt", "len(i['versions'])"), "[1]\n");
}

TEST_F(OfflineFolderTest, OfflineCopiesLockAndUnlockTheirServerFiles)
{
    // Only the folder's files run under a progress dialog.
    const size_t Dialogs = ShellTest_ProgressDialogs().size();
    const struct {
        std::vector<std::u16string> selection;
        const char* name;
        std::string copy;    // below the offline folder
    } Cases[] = {
        // One offline file alone.
        {{Offline(u"Notes.txt")}, "Notes.txt", NotesName},
        // The files below an offline folder, under the progress dialog.
        {{Offline(u"Sub")}, "Draft.txt", SubName + "\\Draft.txt"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.name);
        ASSERT_EQ(LockOf(Case.name), "[None]\n");
        EXPECT_EQ(LockCommand(Case.selection, TRUE), S_OK);
        EXPECT_EQ(LockOf(Case.name), "['User-5']\n");
        EXPECT_EQ(CopyAttributes(Case.copy) & FILE_ATTRIBUTE_READONLY, 0u);
        EXPECT_EQ(LockCommand(Case.selection, FALSE), S_OK);
        EXPECT_EQ(LockOf(Case.name), "[None]\n");
        EXPECT_EQ(CopyAttributes(Case.copy) & FILE_ATTRIBUTE_READONLY, (DWORD)FILE_ATTRIBUTE_READONLY);
    }
    EXPECT_EQ(ShellTest_ProgressDialogs().size(), Dialogs + 2);
}

}  // namespace
