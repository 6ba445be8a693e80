// The offline library's commands on the real drive: a folder taken offline
// and taken again, the link followed to the server item and cut, the offline
// copy removed or deleted, and the linked server document deleted.
#include "offlinedrive.h"

#include "shellext/offlinebinding.h"
#include "shellext/offlinecommands.h"
#include "shellext/offlineremove.h"

#include "shell/namespace.h"
#include "shell/shell.h"
#include "shell/shellfolder.h"
#include "win32/win32test.h"

#include <filesystem>
#include <set>

namespace {

// Each test starts with a logged-on drive and the handle of Projects, which is the parent part of
// the storage names "[handle@parent]name". The commands are given drive paths with plain names,
// and the result is then checked in the global offline list (Listed), on the disk (Exists) and on
// the server (ItemValue). A copy that loses its link goes back to its plain name on disk and
// leaves the list, so the tests usually check both together.
class OfflineCommandsTest : public OfflineDriveTest {
protected:
    void SetUp() override
    {
        OfflineDriveTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it must be
        // checked here before the drive is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(LogOnMap());
        Projects = Handle("Projects");
    }
    static std::u16string Home(const char16_t* Below) { return std::u16string(u"\\\\PLV@srv\\Home\\Projects\\") + Below; }
    static std::u16string Offline(const char16_t* Name) { return std::u16string(u"\\\\PLV@srv\\Offline Files\\") + Name; }
    LvComPtr<IItemObj> Item(const std::u16string& Path)
    {
        LvComPtr<IItemObj> Resolved;
        EXPECT_EQ(ResolveServerObject(TRUE, Path.c_str(), Resolved.Put()), S_OK);
        return Resolved;
    }
    // ASSERT macros need a void function and leave only this one when they fail. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void TakeOffline(const char16_t* Name)
    {
        LvComPtr<IItemObj> Document = Item(Home(Name));
        ASSERT_TRUE(Document);
        ASSERT_EQ(CmdIncludeFileOffline(NULL, Document.Get(), Home(Name).c_str(), NULL), S_OK);
    }
    // The list is searched by plain name and server, with no handle given, so a storage name would
    // be the wrong argument here.
    bool Listed(const char16_t* Name) { return PlvOfflineFileList::Global().Find(Name, NULL, u"srv") != nullptr; }
    bool Exists(const std::string& Below) { return std::filesystem::exists(OfflineFolder + "/" + Below); }

    std::string Projects;
};

TEST_F(OfflineCommandsTest, AFolderIsTakenOfflineUnderItsLinkedNameAndTakenAgainIntoIt)
{
    LvComPtr<IItemObj> Sub = Item(Home(u"Sub"));
    ASSERT_TRUE(Sub);
    // The server's offline folder is the drive's to make.
    EXPECT_EQ(CmdIncludeFolderOffline(NULL, Sub.Get(), Home(u"Sub").c_str()), E_ACCESSDENIED);
    // Taking a document offline first makes the server's offline folder, after which the same
    // folder command that was just refused succeeds.
    ASSERT_NO_FATAL_FAILURE(TakeOffline(u"Notes.txt"));
    const std::string Linked = "[" + Handle("Sub") + "@" + Projects + "]Sub";
    ASSERT_EQ(CmdIncludeFolderOffline(NULL, Sub.Get(), Home(u"Sub").c_str()), S_OK);
    EXPECT_TRUE(std::filesystem::is_directory(OfflineFolder + "/" + Linked));
    EXPECT_EQ(PlvTest_ReadFile(OfflineFolder + "/" + Linked + "/Draft.txt"), "draft\n");
    EXPECT_TRUE(Listed(u"Sub"));
    // A file inside it is a child entry, made at its first lookup, whose
    // state the driver answers.
    std::u16string Child = Offline(u"Sub\\Draft.txt");
    PlvOfflineEntryRef Draft = OfflineEntryFromDrivePath(Child.c_str());
    ASSERT_NE(Draft, nullptr);
    // The second lookup must return the very same entry, so that state kept on it is not lost
    // between calls.
    EXPECT_EQ(OfflineEntryFromDrivePath(Child.c_str()), Draft);
    // SubPath is relative to the linked folder: Draft.txt lies directly in Sub, so it is a lone
    // backslash. The parent is Sub itself, not Projects.
    EXPECT_EQ(Draft->SubPath, u"\\");
    const std::string SubHandle = Handle("Sub");
    EXPECT_EQ(Draft->ParentHandle, std::u16string(SubHandle.begin(), SubHandle.end()));
    // Only the linked bit is tested; whether the file also counts as in sync is left open.
    EXPECT_NE(PlvOfflineFileList::Global().GetSyncState(Draft, Child.c_str(), FILE_ATTRIBUTE_READONLY) &
                  OfflineSyncLinked,
              0u);
    // Taken again: the copy goes into the existing folder, which keeps its link.
    std::ofstream(OfflineFolder + "/" + Linked + "/mine.txt") << "my own";
    ASSERT_EQ(CmdIncludeFolderOffline(NULL, Sub.Get(), Home(u"Sub").c_str()), S_OK);
    EXPECT_EQ(PlvTest_ReadFile(OfflineFolder + "/" + Linked + "/mine.txt"), "my own");
    // A second copy under the plain name would mean that the command had missed the linked folder.
    EXPECT_FALSE(Exists("Sub"));
    size_t Subs = 0;
    for (const PlvOfflineEntryRef& E : PlvOfflineFileList::Global().Entries())
        Subs += E->Name == u"Sub";
    EXPECT_EQ(Subs, 1u);
    // A plain folder of the name is not overwritten unless the user says so.
    ASSERT_EQ(CmdRemoveServerLink(NULL, Offline(u"Sub").c_str()), S_OK);
    Win32Test_AnswerMessageBox(IDNO, u"bereits vorhanden");
    EXPECT_EQ(CmdIncludeFolderOffline(NULL, Sub.Get(), Home(u"Sub").c_str()), E_ABORT);
    EXPECT_FALSE(Exists(Linked));
}

TEST_F(OfflineCommandsTest, AnItemChosenOnTheServerIsTakenOffline)
{
    std::u16string Root, Title;
    // The two answers are used in order, one for each browse: the first command gets Budget.xlsx,
    // the second gets NULL.
    ShellTest_AnswerBrowse([&](const BROWSEINFOW& Info, HWND) -> LPITEMIDLIST {
        WCHAR Path[MAX_PATH] = {};
        SHGetPathFromIDListW(Info.pidlRoot, Path);
        Root = Path;
        Title = Info.lpszTitle != NULL ? Info.lpszTitle : u"";
        LPITEMIDLIST Chosen = NULL;
        SHParseDisplayName(Home(u"Budget.xlsx").c_str(), NULL, &Chosen, 0, NULL);
        return Chosen;
    });
    ShellTest_AnswerBrowse([](const BROWSEINFOW&, HWND) -> LPITEMIDLIST { return NULL; });
    // The path passed in only tells the command which server to browse. The dialog's root is Home,
    // not Projects, and the file fetched is the chosen Budget.xlsx, not Notes.txt.
    ASSERT_EQ(CmdGetFileFromServer(NULL, Home(u"Notes.txt").c_str()), S_OK);
    EXPECT_EQ(Root, u"\\\\PLV@srv\\Home");
    EXPECT_EQ(Title, u"Eine Lumavault-Datei oder einen Lumavault-Ordner zum Abrufen auswählen.");
    EXPECT_EQ(PlvTest_ReadFile(OfflineFolder + "/[" + Handle("Budget.xlsx") + "@" + Projects + "]Budget.xlsx"), "cells\n");
    EXPECT_TRUE(Listed(u"Budget.xlsx"));
    // Nothing chosen.
    EXPECT_EQ(CmdGetFileFromServer(NULL, Home(u"Notes.txt").c_str()), E_ABORT);
}

TEST_F(OfflineCommandsTest, TheLinkIsFollowedToTheServerItemAndCut)
{
    ASSERT_NO_FATAL_FAILURE(TakeOffline(u"Plan.txt"));
    LvComPtr<IItemObj> Linked;
    std::u16string ServerPath, Storage;
    ASSERT_EQ(OpenOfflineItem(Offline(u"Plan.txt").c_str(), Linked.Put(), &ServerPath, &Storage), S_OK);
    EXPECT_EQ(ServerPath, Home(u"Plan.txt"));
    EXPECT_EQ(Storage, u"[File-20@" + std::u16string(Projects.begin(), Projects.end()) + u"]Plan.txt");
    LvBstr LinkedHandle;
    ASSERT_EQ(Linked->get_Handle(LinkedHandle.Put()), S_OK);
    EXPECT_EQ(std::u16string(LinkedHandle.Get()), u"File-20");
    // The server file knows its offline copy, which loses its cached state.
    PlvOfflineEntryRef Entry = PlvOfflineFileList::Global().Find(u"Plan.txt", NULL, u"srv");
    ASSERT_NE(Entry, nullptr);
    // The flags are set by hand so that the zero checked below can only come from
    // OfflineCopyExists clearing them.
    Entry->SyncFlags = OfflineSyncLinked | OfflineSyncInSync;
    EXPECT_EQ(OfflineCopyExists(Home(u"Plan.txt").c_str()), S_OK);
    EXPECT_EQ(Entry->SyncFlags, 0u);
    EXPECT_EQ(OfflineCopyExists(Home(u"Notes.txt").c_str()), E_INVALIDARG);
    EXPECT_EQ(CmdGoToServerItem(NULL, Offline(u"Plan.txt").c_str(), FALSE), S_OK);
    std::vector<std::string> Opened = ShellTest_OpenedFolders();
    ASSERT_FALSE(Opened.empty());
    // An opened folder is recorded as its path, a tab and the item selected in it, so this checks
    // both the folder and the selection.
    EXPECT_EQ(Opened.back(), "\\\\PLV@srv\\Home\\Projects\t\\\\PLV@srv\\Home\\Projects\\Plan.txt");

    ASSERT_EQ(CmdRemoveServerLink(NULL, Offline(u"Plan.txt").c_str()), S_OK);
    EXPECT_FALSE(Listed(u"Plan.txt"));
    EXPECT_FALSE(Exists("[File-20@" + Projects + "]Plan.txt"));
    EXPECT_EQ(PlvTest_ReadFile(OfflineFolder + "/Plan.txt"), "Plan v1\n");
    // The plain copy is the user's to edit.
    std::u16string Plain = DataFolder + u"\\OfflineFiles\\srv\\Plan.txt";
    // A missing file fails this check too: GetFileAttributesW then returns a value with all bits
    // set, and the read-only bit would be among them.
    EXPECT_EQ(GetFileAttributesW(Plain.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    // The plain copy is linked to nothing: the drive knows no server object
    // of it, and the server's share is not taken for one.
    EXPECT_EQ(OfflineEntryFromServerPath(Offline(u"Plan.txt").c_str()), nullptr);
    // With the link cut, the delete command must find no target; the server's Plan.txt is read
    // afterwards to show that it is still there.
    EXPECT_EQ(CmdDeleteLinkedServerItem(NULL, Offline(u"Plan.txt").c_str(), FALSE), E_INVALIDARG);
    EXPECT_EQ(ItemValue("Plan.txt", "i['name']"), "['Plan.txt']\n");
    // A copy without a link has nothing to follow.
    Win32Test_AnswerMessageBox(IDOK, u"keine verknüpfte Serverdatei");
    // The missing link is told to the user in a box and the command returns 1, whereas following
    // it on the next line returns E_INVALIDARG.
    EXPECT_EQ(CmdRemoveServerLink(NULL, Offline(u"Nothing.txt").c_str()), 1);
    EXPECT_EQ(CmdGoToServerItem(NULL, Offline(u"Nothing.txt").c_str(), FALSE), E_INVALIDARG);
}

TEST_F(OfflineCommandsTest, OfflineCopiesAreRemovedAndDeleted)
{
    ASSERT_NO_FATAL_FAILURE(TakeOffline(u"Notes.txt"));
    ASSERT_NO_FATAL_FAILURE(TakeOffline(u"Budget.xlsx"));
    const std::string Notes = "[" + Handle("Notes.txt") + "@" + Projects + "]Notes.txt";
    const std::string Budget = "[" + Handle("Budget.xlsx") + "@" + Projects + "]Budget.xlsx";
    ASSERT_TRUE(Exists(Notes));

    // On the server document: the copy is made plain, then deleted on Yes.
    LvComPtr<IItemObj> Document = Item(Home(u"Notes.txt"));
    Win32Test_AnswerMessageBox(IDYES, u"Online-Verknüpfung wurde entfernt");
    EXPECT_EQ(CmdRemoveOfflineCopy(NULL, Document.Get()), S_OK);
    // Both names are checked because the copy passes through two: the link is removed first, which
    // renames it to Notes.txt, and then that plain file is deleted.
    EXPECT_FALSE(Exists(Notes));
    EXPECT_FALSE(Exists("Notes.txt"));
    EXPECT_FALSE(Listed(u"Notes.txt"));
    EXPECT_EQ(CmdRemoveOfflineCopy(NULL, Document.Get()), E_INVALIDARG);

    // On the offline document: deleted without a question.
    EXPECT_EQ(CmdDeleteOfflineFile(Offline(u"Budget.xlsx").c_str()), S_OK);
    EXPECT_FALSE(Exists(Budget));
    EXPECT_FALSE(Listed(u"Budget.xlsx"));
    // A repeated delete finds no entry any more and is refused as a bad argument.
    EXPECT_EQ(CmdDeleteOfflineFile(Offline(u"Budget.xlsx").c_str()), E_INVALIDARG);
}

TEST_F(OfflineCommandsTest, TheLinkedServerDocumentIsDeletedAndTheCopyKeptPlain)
{
    ASSERT_NO_FATAL_FAILURE(TakeOffline(u"Notes.txt"));
    // No to the first question ends the command with E_ABORT before anything is touched on the
    // server.
    Win32Test_AnswerMessageBox(IDNO, u"wirklich vom Lumavault-Server");
    EXPECT_EQ(CmdDeleteLinkedServerItem(NULL, Offline(u"Notes.txt").c_str(), FALSE), E_ABORT);
    EXPECT_EQ(ItemValue("Notes.txt", "i['name']"), "['Notes.txt']\n");

    Win32Test_AnswerMessageBox(IDYES, u"wirklich vom Lumavault-Server");
    // The two answers belong to two questions in this order: Yes deletes the server document, and
    // No to the second leaves the local file. The command then returns 1, the entry leaves the
    // list and the copy stays as plain Notes.txt.
    Win32Test_AnswerMessageBox(IDNO, u"vom Server gelöscht");
    EXPECT_EQ(CmdDeleteLinkedServerItem(NULL, Offline(u"Notes.txt").c_str(), FALSE), 1);
    EXPECT_EQ(ItemValue("Notes.txt", "i['name']"), "[]\n");
    EXPECT_FALSE(Listed(u"Notes.txt"));
    EXPECT_EQ(PlvTest_ReadFile(OfflineFolder + "/Notes.txt"), "notes\n");
}

TEST_F(OfflineCommandsTest, HostileTitlesOfFolderItemsStayOneNameInsideTheOfflineFolder)
{
    // This makes the server's offline folder exist before the cases create their own folders in
    // it.
    ASSERT_NO_FATAL_FAILURE(TakeOffline(u"Notes.txt"));
    LvComPtr<IItemObj> Sub = Item(Home(u"Sub"));
    ASSERT_TRUE(Sub);
    LvComPtr<IDispatch> Server;
    ASSERT_EQ(Sub->get_Server(Server.Put()), S_OK);
    // What "..\..\x" would reach from the server's offline folder.
    std::string Outside = OfflineFolder + "/../../x";
    std::filesystem::create_directories(Outside);
    struct Case {
        const WCHAR* Title;
        std::string Plain;
    } Cases[] = {{u"..\\..\\x", ".._.._x"}, {u"a\\b", "a_b"}, {u"CON", "_CON"}, {u"\\Lead", "Lead"}};
    // The prefix is the same for all cases: changing the title changes neither the handle of Sub
    // nor that of its parent.
    const std::string Prefix = "[" + Handle("Sub") + "@" + Projects + "]";
    auto Beside = [this] {
        std::set<std::string> Names;
        for (const auto& E : std::filesystem::recursive_directory_iterator(OfflineFolder + "/../.."))
            if (E.path().string().find("/OfflineFiles/") == std::string::npos)
                Names.insert(E.path().string());
        return Names;
    };
    const std::set<std::string> Before = Beside();
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Plain);
        LvBstr Title(C.Title);
        ASSERT_EQ(Sub->put_Title(Title.Get()), S_OK);
        // Nothing of the name yet: nothing moves, nothing is listed.
        EXPECT_EQ(LinkOfflineItem(Sub.Get(), Server.Get()), 0);
        // The plain folder is made by hand under the cleaned name. Linking finds it there, returns
        // 1 and renames it to the prefix plus that name; unlinking further down reverses this.
        // With no such folder the call above returns 0.
        std::filesystem::create_directories(OfflineFolder + "/" + C.Plain);
        EXPECT_EQ(LinkOfflineItem(Sub.Get(), Server.Get()), 1);
        EXPECT_TRUE(std::filesystem::is_directory(OfflineFolder + "/" + Prefix + C.Plain));
        std::u16string Listed(C.Plain.begin(), C.Plain.end());
        // The local string hides the method of the same name, so the method has to be called
        // through this.
        EXPECT_TRUE(this->Listed(Listed.c_str()));
        EXPECT_EQ(UnlinkOfflineItem(Sub.Get(), Server.Get()), 1);
        EXPECT_TRUE(std::filesystem::is_directory(OfflineFolder + "/" + C.Plain));
        EXPECT_FALSE(this->Listed(Listed.c_str()));
    }
    EXPECT_EQ(Beside(), Before);
}

}  // namespace
