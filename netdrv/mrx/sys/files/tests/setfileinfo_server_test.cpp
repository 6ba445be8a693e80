// Set file information against the emulated document server: renames in
// place and moves reach the server and the directory cache, an editor's
// save keeps the document's identity, read-only is the server lock, hiding
// takes a single-version document off the server, and the work file takes
// times and sizes; the refusals.
#include "setfileinfo.h"

#include "servertest.h"
#include "workfiletest.h"

#include "close.h"
#include "direntlist.h"
#include "entryrecord.h"
#include "fshelp.h"
#include "netquery.h"
#include "nfcache.h"
#include "objectops.h"
#include "plvdircache.h"
#include "propparse.h"
#include "sequploader.h"
#include "settings.h"
#include "sysuser.h"
#include "userconfig.h"
#include "userflags.h"
#include "workfile.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

const char Seed[] = R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],
  "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12", "children": [
              {"kind": "Collection", "handle": "Collection-13", "name": "Drafts", "children": []},
              {"kind": "File", "handle": "File-20", "name": "Report.docx",
               "versions": [{"document": "report.docx", "content": "old text"}]},
              {"kind": "File", "handle": "File-21", "name": "Notes.txt",
               "versions": [{"document": "notes.txt", "content": "n1"}, {"document": "notes.txt", "content": "n2"}]},
              {"kind": "File", "handle": "File-22", "name": "Budget.xls",
               "versions": [{"document": "budget.xls", "content": "b"}]}]}]})";

class SetInfoServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        if (!StartLoggedOn(Seed, {"--fault-queue", Root() + "/faults"}))
            return;
        AddTestUser(&State, Root(), u"alice");
        PlvLogonUser Logon{};
        TestSetSlot(Logon.UserName, 40, u"alice");
        ASSERT_EQ(STATUS_SUCCESS, AddUserConfig(&State, &Logon));
        memcpy(Map.SysuserId.Name, "ALICE", 5);
        memcpy(Map.ServerName, u"srv1", 8);
        Session.NetRootKind = PlvNetRoot_Home;
        PlvDirectoryCacheLevel = 5;
    }
    void TearDown() override
    {
        for (auto& W : Opens)
            WorkFileDiskTest_Close(W->Open);
        Opens.clear();
        if (Started) {
            PlvWorkFileList_Clear(&State);
            PlvDirentList_Clear(&State);
            PlvDirectoryCache_Clear(&State);
            PlvNFDircache_Clear(&State);
            UserConfigList_FreeAll(&State);
            SysUser_FreeAll(&State);
        }
        ServerTest::TearDown();
    }
    static void WorkFileDiskTest_Close(PlvFobxExtension& Open)
    {
        if (Open.WorkFileHandle != NULL && Open.WorkFileHandle != PLV_NO_WORK_FILE && !Open.WorkFileInvalid)
            ZwClose(Open.WorkFileHandle);
        Open.WorkFileHandle = NULL;
    }

    // An open of Path on alice's Home share as the create leaves it: the
    // object Handle (none: new content) in Reports, writable attributes.
    WorkShare& OpenOf(const std::u16string& Path, const std::u16string& Handle, ULONG Kind = PlvOpenKind_ServerObject)
    {
        Opens.push_back(std::make_unique<WorkShare>("ALICE"));
        WorkShare& W = *Opens.back();
        W.Sessions.Sessions = &Session;
        W.VNetRoot.Context = &Session;
        Session.User = W.Session.User;
        W.SetFile(Path);
        W.SetObject(Handle);
        TestSetSlot(W.Open.ObjectHandle, PLV_OPEN_HANDLE_CHARS, Handle.empty() ? u"Collection-12" : Handle);
        W.Open.NodeTypeCode = PLV_NTC_FOBX_EXTENSION;
        W.Open.OpenKind = Kind;
        W.Open.ObjectType = PLV_OBJECT_TYPE_DOCUMENT;
        W.Open.DesiredAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE;
        W.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        W.Open.PathDepth = 1;
        return W;
    }
    // The open gets its work file, recorded for its path.
    void GiveWorkFile(WorkShare& W, const std::string& Content = "")
    {
        UNICODE_STRING Path = W.PathView();
        ASSERT_EQ(STATUS_SUCCESS, PlvWorkFile_OpenForAttributes(&State, &W.SrvOpen, &Path, &W.Open));
        ASSERT_EQ(STATUS_SUCCESS, PlvWorkFileList_AddForOpen(&State, &W.SrvOpen, &W.Open, &Path));
        if (!Content.empty()) {
            IO_STATUS_BLOCK Io;
            ASSERT_EQ(STATUS_SUCCESS, ZwWriteFile(W.Open.WorkFileHandle, NULL, NULL, NULL, &Io, (PVOID)Content.data(),
                                                  (ULONG)Content.size(), NULL, NULL));
        }
    }
    NTSTATUS Set(WorkShare& W, FILE_INFORMATION_CLASS Class, PVOID Record, ULONG Length)
    {
        W.Rx.Info.FileInformationClass = Class;
        W.Rx.Info.Buffer = Record;
        W.Rx.Info.Length = (LONG)Length;
        return PlvMRxSetFileInfo(&W.Rx);
    }
    NTSTATUS Rename(WorkShare& W, const std::u16string& Target, BOOLEAN Replace = FALSE)
    {
        std::vector<ULONGLONG> Space(8 + Target.size());
        auto* Record = (PFILE_RENAME_INFORMATION)Space.data();
        Record->ReplaceIfExists = Replace;
        Record->FileNameLength = (ULONG)(Target.size() * sizeof(WCHAR));
        memcpy(Record->FileName, Target.data(), Record->FileNameLength);
        return Set(W, FileRenameInformation, Record,
                   (ULONG)(offsetof(FILE_RENAME_INFORMATION, FileName) + Record->FileNameLength));
    }
    NTSTATUS SetAttributes(WorkShare& W, ULONG Attributes)
    {
        FILE_BASIC_INFORMATION Basic{};
        Basic.FileAttributes = Attributes;
        return Set(W, FileBasicInformation, &Basic, sizeof Basic);
    }
    // The long names of a folder's children on the server.
    std::vector<std::string> Children(WorkShare& W, PCWSTR Folder) { return ServerTest_Children(&W.Rx, Folder); }
    // The server's entry of Handle into the directory cache.
    void Cache(WorkShare& W, PCWSTR Handle)
    {
        PlvDirEntry* Entry = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryObjectWithRelogin(&W.Rx, Handle, 0, &Entry));
        ASSERT_EQ(STATUS_SUCCESS, PlvDirectoryCache_AddEntry(&State, &W.Rx, Entry));
        Pool_Free(Entry);
    }
    std::string CachedName(WorkShare& W, const std::u16string& Handle)
    {
        UString Name;
        AString_Init(&Name);
        UNICODE_STRING H = TestView(Handle);
        NTSTATUS Status = PlvDirectoryCache_GetNameForHandle(&State, &W.Rx, &H, &Name);
        std::string Out = NT_SUCCESS(Status) ? ServerTest_Narrow(Name) : "<none>";
        AString_Free(&Name);
        return Out;
    }
    PlvDirEntry* Query(WorkShare& W, PCWSTR Handle, NTSTATUS* Status)
    {
        PlvDirEntry* Entry = nullptr;
        *Status = PlvNetQueryObjectWithRelogin(&W.Rx, Handle, 0, &Entry);
        return Entry;
    }
    size_t LoggedCommands(const char* Command, size_t From)
    {
        size_t N = 0;
        for (const std::string& Line : LogFrom(From, 0))
            if (ServerTest_LogField(Line, "request_line").find(Command) != std::string::npos)
                N++;
        return N;
    }

    std::vector<std::unique_ptr<WorkShare>> Opens;
};

}  // namespace

TEST_F(SetInfoServerTest, RenameInPlaceThenMoveReachServerAndCache)
{
    if (!Started)
        return;
    WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
    Cache(W, u"File-22");
    ASSERT_EQ(STATUS_SUCCESS, Rename(W, u"\\Reports\\Plan.xls"));
    EXPECT_STREQ("Plan.xls", W.Open.NameUtf8);
    EXPECT_EQ((std::vector<std::string>{"Drafts", "Report.docx", "Notes.txt", "Plan.xls"}),
              Children(W, u"Collection-12"));
    EXPECT_EQ("Plan.xls", CachedName(W, u"File-22"));

    // The same name in another folder is a move.
    WorkShare& Moved = OpenOf(u"\\Reports\\Plan.xls", u"File-22");
    Cache(Moved, u"File-22");
    ASSERT_EQ(STATUS_SUCCESS, Rename(Moved, u"\\Reports\\Drafts\\Plan.xls"));
    EXPECT_EQ(std::vector<std::string>{"Plan.xls"}, Children(Moved, u"Collection-13"));
    EXPECT_EQ((std::vector<std::string>{"Drafts", "Report.docx", "Notes.txt"}), Children(Moved, u"Collection-12"));
    EXPECT_EQ(u"Collection-13", TestSlot(Moved.FcbExt.ParentHandle));
    // The open still stands for the document its close uploads into.
    EXPECT_EQ(u"File-22", TestSlot(Moved.Open.ObjectHandle));
}

// A move onto another document of the same name in the target folder is
// refused when replacing was not asked for; both stay where they are.
TEST_F(SetInfoServerTest, MoveOntoAnotherDocumentOfTheNameIsRefused)
{
    if (!Started)
        return;
    WorkShare& First = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
    ASSERT_EQ(STATUS_SUCCESS, Rename(First, u"\\Reports\\Drafts\\Budget.xls"));
    WorkShare& Renamed = OpenOf(u"\\Reports\\Notes.txt", u"File-21");
    ASSERT_EQ(STATUS_SUCCESS, Rename(Renamed, u"\\Reports\\Budget.xls"));

    WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-21");
    EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, Rename(W, u"\\Reports\\Drafts\\Budget.xls"));
    EXPECT_EQ(std::vector<std::string>{"Budget.xls"}, Children(W, u"Collection-13"));
    EXPECT_EQ((std::vector<std::string>{"Drafts", "Report.docx", "Budget.xls"}), Children(W, u"Collection-12"));
    EXPECT_EQ(u"Collection-12", TestSlot(W.FcbExt.ParentHandle));
}

// Word-style save: Report.docx goes aside to a temporary name, the freshly
// written temporary file is renamed onto Report.docx and takes the
// document over. The server sees neither rename; the temporary file's open
// now stands for File-20, and its record tells close to upload it there.
TEST_F(SetInfoServerTest, SmartSaveKeepsTheDocument)
{
    if (!Started)
        return;
    WorkShare& Old = OpenOf(u"\\Reports\\Report.docx", u"File-20");
    GiveWorkFile(Old, "old text");
    WorkShare& Temp = OpenOf(u"\\Reports\\0C1D2E3F.tmp", u"", PlvOpenKind_TempName);
    GiveWorkFile(Temp, "new text");
    size_t Before = Server.LogLines().size();

    ASSERT_EQ(STATUS_SUCCESS, Rename(Old, u"\\Reports\\A1B2C3D4.tmp"));
    EXPECT_EQ(1, Old.Open.SmartSaveRenamed);
    EXPECT_NE(std::u16string::npos, TestSlot(Old.Open.WorkFilePath).find(u"A1B2C3D4.tmp"));
    {
        WorkCopy Away;
        UNICODE_STRING Path = TestView(u"\\Reports\\Report.docx");
        ASSERT_EQ(STATUS_SUCCESS, PlvWorkFileList_FindForOpen(&State, &Old.VNetRoot, NULL, &Path, &Away.Copy));
        EXPECT_EQ((ULONG)PLV_WORK_RENAMED_AWAY, Away->Record.Flags & PLV_WORK_RENAMED_AWAY);
        EXPECT_EQ(u"A1B2C3D4.tmp", TestSlot(Away->Record.CurrentName));
        EXPECT_EQ(u"File-20", TestSlot(Away->Record.ObjectHandle));
    }

    ASSERT_EQ(STATUS_SUCCESS, Rename(Temp, u"\\Reports\\Report.docx", TRUE));
    EXPECT_EQ(u"File-20", TestSlot(Temp.Open.ObjectHandle));
    EXPECT_EQ((ULONG)PlvOpenKind_TempName, Temp.Open.OpenKind);
    EXPECT_EQ(1, Temp.Open.Renamed);
    EXPECT_EQ(1u, Temp.Open.ChangeCount);
    {
        WorkCopy Taken;
        UNICODE_STRING Path = TestView(u"\\Reports\\Report.docx");
        ASSERT_EQ(STATUS_SUCCESS, PlvWorkFileList_FindForOpen(&State, &Old.VNetRoot, NULL, &Path, &Taken.Copy));
        EXPECT_EQ((ULONG)(PLV_WORK_RENAMED_AWAY | PLV_WORK_IDENTITY_TAKEN | PLV_WORK_FOLLOWS_NAME),
                  Taken->Record.Flags & (PLV_WORK_RENAMED_AWAY | PLV_WORK_IDENTITY_TAKEN | PLV_WORK_FOLLOWS_NAME));
    }
    {
        WorkCopy Own;
        UNICODE_STRING Path = TestView(u"\\Reports\\0C1D2E3F.tmp");
        ASSERT_EQ(STATUS_SUCCESS, PlvWorkFileList_FindForOpen(&State, &Temp.VNetRoot, NULL, &Path, &Own.Copy));
        EXPECT_EQ(u"File-20", TestSlot(Own->Record.ObjectHandle));
        EXPECT_EQ(u"Report.docx", TestSlot(Own->Record.CurrentName));
    }
    // Nothing was renamed, moved, created or deleted on the server.
    EXPECT_EQ(0u, LoggedCommands("PROPPATCH", Before) + LoggedCommands("MOVE", Before) +
                      LoggedCommands("DELETE", Before) + LoggedCommands("Upload", Before));
    EXPECT_EQ((std::vector<std::string>{"Drafts", "Report.docx", "Notes.txt", "Budget.xls"}),
              Children(Temp, u"Collection-12"));
}

// Renaming a document to ".tmp" by its lock owner renames its work file only.
TEST_F(SetInfoServerTest, TmpNameOfALockedDocumentStaysLocal)
{
    if (!Started)
        return;
    WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
    W.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_READONLY;
    W.Open.LockOwnerId = 5;
    GiveWorkFile(W, "b");
    size_t Before = Server.LogLines().size();
    ASSERT_EQ(STATUS_SUCCESS, Rename(W, u"\\Reports\\Budget.tmp"));
    EXPECT_EQ((ULONG)PlvOpenKind_TempName, W.Open.OpenKind);
    EXPECT_STREQ("Budget.tmp", W.Open.NameUtf8);
    EXPECT_NE(std::u16string::npos, TestSlot(W.Open.WorkFilePath).find(u"Budget.tmp"));
    EXPECT_EQ(0u, LoggedCommands("PROPPATCH", Before));
}

// Clearing read-only locks the document for the user, setting it unlocks;
// a document locked by someone else stays read-only.
TEST_F(SetInfoServerTest, ReadOnlyIsTheServerLock)
{
    if (!Started)
        return;
    WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
    W.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_READONLY;
    ASSERT_EQ(STATUS_SUCCESS, SetAttributes(W, FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(PLV_ATTRIBUTE_LOCKED | FILE_ATTRIBUTE_NORMAL, W.Open.BasicInfo.FileAttributes);
    EXPECT_EQ(5u, W.Open.LockOwnerId);
    NTSTATUS Status;
    PlvDirEntry* Entry = Query(W, u"File-22", &Status);
    ASSERT_EQ(STATUS_SUCCESS, Status);
    EXPECT_EQ(5u, Entry->LockOwnerId);
    Pool_Free(Entry);

    ASSERT_EQ(STATUS_SUCCESS, SetAttributes(W, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ((ULONG)FILE_ATTRIBUTE_READONLY, W.Open.BasicInfo.FileAttributes);
    EXPECT_EQ(0u, W.Open.LockOwnerId);
    Entry = Query(W, u"File-22", &Status);
    ASSERT_EQ(STATUS_SUCCESS, Status);
    EXPECT_EQ(0u, Entry->LockOwnerId);
    Pool_Free(Entry);

    WorkShare& Other = OpenOf(u"\\Reports\\Notes.txt", u"File-21");
    Other.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_READONLY | PLV_ATTRIBUTE_LOCKED;
    Other.Open.LockOwnerId = 9;
    EXPECT_EQ(STATUS_ACCESS_DENIED, SetAttributes(Other, FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ((ULONG)(FILE_ATTRIBUTE_READONLY | PLV_ATTRIBUTE_LOCKED), Other.Open.BasicInfo.FileAttributes);
}

// The owner of a document, with the user flag that lets owners change what
// they own, does not take the lock by clearing read-only: the request is
// refused and the server keeps the document unlocked.
TEST_F(SetInfoServerTest, OwnerWithOwnerFlagIsNotLockedByClearingReadOnly)
{
    if (!Started)
        return;
    WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
    ASSERT_EQ(STATUS_SUCCESS, UpdateUserConfig_Wrap(&State, &W.Map.SysuserId, PLV_USER_OWNER_WRITABLE, TRUE));
    W.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_READONLY;
    W.Open.OwnerId = 5;
    EXPECT_EQ(STATUS_ACCESS_DENIED, SetAttributes(W, FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ((ULONG)FILE_ATTRIBUTE_READONLY, W.Open.BasicInfo.FileAttributes);
    EXPECT_EQ(0u, W.Open.LockOwnerId);
    NTSTATUS Status;
    PlvDirEntry* Entry = Query(W, u"File-22", &Status);
    ASSERT_EQ(STATUS_SUCCESS, Status);
    EXPECT_EQ(0u, Entry->LockOwnerId);
    Pool_Free(Entry);

    // Someone else's document takes the lock as for any user.
    W.Open.OwnerId = 9;
    ASSERT_EQ(STATUS_SUCCESS, SetAttributes(W, FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(5u, W.Open.LockOwnerId);
}

// Hiding a single-version document deletes it on the server and keeps it as
// a hidden local file; one of several versions is marked instead.
TEST_F(SetInfoServerTest, HidingTakesASingleVersionOffTheServer)
{
    if (!Started)
        return;
    WorkShare& Single = OpenOf(u"\\Reports\\Report.docx", u"File-20");
    GiveWorkFile(Single);
    ASSERT_EQ(STATUS_SUCCESS, SetAttributes(Single, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ((ULONG)PlvOpenKind_Hidden, Single.Open.OpenKind);
    EXPECT_EQ((std::vector<std::string>{"Drafts", "Notes.txt", "Budget.xls"}), Children(Single, u"Collection-12"));
    FILE_BASIC_INFORMATION Basic{};
    FILE_STANDARD_INFORMATION Standard{};
    ASSERT_EQ(STATUS_SUCCESS, Filesys_QueryBasicInfo(Single.Open.WorkFilePath, &Basic, &Standard));
    EXPECT_NE(0u, Basic.FileAttributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(8, Standard.EndOfFile.QuadPart);

    WorkShare& Several = OpenOf(u"\\Reports\\Notes.txt", u"File-21");
    GiveWorkFile(Several);
    size_t Before = Server.LogLines().size();
    ASSERT_EQ(STATUS_SUCCESS, SetAttributes(Several, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN));
    bool Marked = false;
    for (const std::string& Line : LogFrom(Before, 0))
        Marked |= ServerTest_LogField(Line, "body").find("W32FAHidden(1)") != std::string::npos;
    EXPECT_TRUE(Marked);
    EXPECT_EQ(FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN, Several.Open.BasicInfo.FileAttributes);
}

// Delete disposition: the value close acts on, and a server folder that
// still holds members.
TEST_F(SetInfoServerTest, DeleteDisposition)
{
    if (!Started)
        return;
    struct Case {
        std::u16string Path;
        BOOLEAN Delete;
        UCHAR Expected;
    } Cases[] = {
        {u"\\Projects\\Reports\\a.doc", TRUE, 255},
        {u"\\ThirteenChars\\a.doc", TRUE, 1},
        {u"\\Twelve_Chars\\a.doc", TRUE, 255},
        {u"\\a.doc", TRUE, 1},
        {u"\\Projects\\a.doc", FALSE, 0},
    };
    for (const Case& C : Cases) {
        WorkShare& W = OpenOf(C.Path, u"File-22");
        W.Open.StandardInfo.DeletePending = 7;
        FILE_DISPOSITION_INFORMATION D{C.Delete};
        EXPECT_EQ(STATUS_SUCCESS, Set(W, FileDispositionInformation, &D, sizeof D));
        EXPECT_EQ(C.Expected, W.Open.StandardInfo.DeletePending) << ServerTest_Narrow(TestView(C.Path));
    }

    FILE_DISPOSITION_INFORMATION Delete{TRUE};
    WorkShare& Full = OpenOf(u"\\Reports", u"Collection-12");
    Full.Open.StandardInfo.Directory = TRUE;
    EXPECT_EQ(STATUS_DIRECTORY_NOT_EMPTY, Set(Full, FileDispositionInformation, &Delete, sizeof Delete));
    EXPECT_EQ(0, Full.Open.StandardInfo.DeletePending);
    WorkShare& Empty = OpenOf(u"\\Reports\\Drafts", u"Collection-13");
    Empty.Open.StandardInfo.Directory = TRUE;
    EXPECT_EQ(STATUS_SUCCESS, Set(Empty, FileDispositionInformation, &Delete, sizeof Delete));
    EXPECT_EQ(1, Empty.Open.StandardInfo.DeletePending);

    // A delete the user was told is refused stays refused once.
    WorkShare& Refused = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
    ASSERT_EQ(STATUS_SUCCESS, UserConfig_AddFileEvent(&State, &Refused.Rx, u"File-22", "Budget.xls",
                                                      PLV_FILE_EVENT_REFUSE_DELETE, NULL));
    EXPECT_EQ(STATUS_ACCESS_DENIED, Set(Refused, FileDispositionInformation, &Delete, sizeof Delete));
    EXPECT_EQ(0, Refused.Open.StandardInfo.DeletePending);
    EXPECT_EQ(STATUS_SUCCESS, Set(Refused, FileDispositionInformation, &Delete, sizeof Delete));
    EXPECT_EQ(255, Refused.Open.StandardInfo.DeletePending);
}

// Times, end of file and allocation go to the work file; without one the
// sizes have nowhere to go.
TEST_F(SetInfoServerTest, WorkFileTakesTimesAndSizes)
{
    if (!Started)
        return;
    WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
    GiveWorkFile(W, "0123456789");
    FILE_END_OF_FILE_INFORMATION Eof{};
    Eof.EndOfFile.QuadPart = 4;
    ASSERT_EQ(STATUS_SUCCESS, Set(W, FileEndOfFileInformation, &Eof, sizeof Eof));
    EXPECT_EQ(4, W.Open.StandardInfo.EndOfFile.QuadPart);
    FILE_ALLOCATION_INFORMATION Allocation{};
    Allocation.AllocationSize.QuadPart = 8192;
    EXPECT_EQ(STATUS_SUCCESS, Set(W, FileAllocationInformation, &Allocation, sizeof Allocation));

    FILE_BASIC_INFORMATION Basic{};
    W.Open.ChangeCount = 1;
    const LONGLONG Written = 133000000000000000LL;
    Basic.CreationTime.QuadPart = Written - 10000000;
    Basic.LastWriteTime.QuadPart = Written;
    ASSERT_EQ(STATUS_SUCCESS, Set(W, FileBasicInformation, &Basic, sizeof Basic));
    FILE_BASIC_INFORMATION OnDisk{};
    FILE_STANDARD_INFORMATION Standard{};
    WorkFileDiskTest_Close(W.Open);
    W.Open.WorkFileInvalid = 1;
    ASSERT_EQ(STATUS_SUCCESS, Filesys_QueryBasicInfo(W.Open.WorkFilePath, &OnDisk, &Standard));
    EXPECT_EQ(4, Standard.EndOfFile.QuadPart);
    EXPECT_EQ(Written / 10000000, OnDisk.LastWriteTime.QuadPart / 10000000);

    // A console writer of a sequential file gets the check-in dialog ahead,
    // once; without anyone to show it, its writes are refused later.
    WorkShare& Console = OpenOf(u"\\Reports\\Report.docx", u"File-20");
    Console.Open.ConsoleApp = 1;
    Console.Open.CreateOptions = FILE_SEQUENTIAL_ONLY;
    GiveWorkFile(Console);
    ASSERT_EQ(STATUS_SUCCESS, Set(Console, FileEndOfFileInformation, &Eof, sizeof Eof));
    EXPECT_EQ(1, Console.Open.CheckinUiShown);
    EXPECT_EQ(1, Console.Open.CheckinUiFailed);
    EXPECT_EQ(1, Console.Open.SilentCheckinApp);

    WorkShare& Bare = OpenOf(u"\\Reports\\Notes.txt", u"File-21");
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Set(Bare, FileEndOfFileInformation, &Eof, sizeof Eof));
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, Set(Bare, FileAllocationInformation, &Allocation, sizeof Allocation));
}

// The server takes no times from the driver: given times are the open's,
// its work file's and, once the server's entry is cached, the cached
// entry's. Times that neither would keep are refused and change nothing.
TEST_F(SetInfoServerTest, GivenTimesAreKeptByTheOpenTheWorkFileAndTheCache)
{
    if (!Started)
        return;
    const LONGLONG Given = 133000000001230000LL;
    FILE_BASIC_INFORMATION Times{};
    Times.LastAccessTime.QuadPart = Given + 10000000;
    Times.LastWriteTime.QuadPart = Given;
    UNICODE_STRING Handle = TestView(u"File-21");

    WorkShare& Bare = OpenOf(u"\\Reports\\Notes.txt", u"File-21");
    Cache(Bare, u"File-21");
    ASSERT_EQ(STATUS_SUCCESS, Set(Bare, FileBasicInformation, &Times, sizeof Times));
    EXPECT_EQ(Given, Bare.Open.BasicInfo.LastWriteTime.QuadPart);
    EXPECT_EQ(Given + 10000000, Bare.Open.BasicInfo.LastAccessTime.QuadPart);
    PlvEntryTimes Cached{};
    ASSERT_EQ(STATUS_SUCCESS, PlvDirectoryCache_GetTimes(&State, &Bare.Rx, &Handle, 0, &Cached));
    EXPECT_EQ(Given, Cached.LastWriteTime);

    WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
    GiveWorkFile(W, "0123");
    W.Open.ChangeCount = 1;
    ASSERT_EQ(STATUS_SUCCESS, Set(W, FileBasicInformation, &Times, sizeof Times));
    EXPECT_EQ(Given, W.Open.BasicInfo.LastWriteTime.QuadPart);
    FILE_BASIC_INFORMATION OnDisk{};
    WorkFileDiskTest_Close(W.Open);
    W.Open.WorkFileInvalid = 1;
    ASSERT_EQ(STATUS_SUCCESS, Filesys_QueryBasicInfo(W.Open.WorkFilePath, &OnDisk, NULL));
    EXPECT_EQ(Given, OnDisk.LastWriteTime.QuadPart);

    // With the cache off, an open without a work file, or with one but no
    // changes to check in (its close drops the work file's times), keeps
    // nothing.
    PlvDirectoryCacheLevel = 0;
    WorkShare& Unchanged = OpenOf(u"\\Reports\\Report.docx", u"File-20");
    GiveWorkFile(Unchanged, "0123");
    FILE_BASIC_INFORMATION Before{};
    ASSERT_EQ(STATUS_SUCCESS, Filesys_QueryBasicInfo(Unchanged.Open.WorkFilePath, &Before, NULL));
    WorkShare& Kept = OpenOf(u"\\Reports\\Report.docx", u"File-20");
    FILE_BASIC_INFORMATION Both = Times;
    Both.FileAttributes = FILE_ATTRIBUTE_READONLY;
    for (WorkShare* Refused : {&Kept, &Unchanged}) {
        EXPECT_EQ(STATUS_PRIVILEGE_NOT_HELD, Set(*Refused, FileBasicInformation, &Both, sizeof Both));
        EXPECT_EQ(0, Refused->Open.BasicInfo.LastWriteTime.QuadPart);
        EXPECT_EQ(0, Refused->Open.BasicInfo.LastAccessTime.QuadPart);
        EXPECT_EQ((ULONG)FILE_ATTRIBUTE_NORMAL, Refused->Open.BasicInfo.FileAttributes);
    }
    FILE_BASIC_INFORMATION After{};
    ASSERT_EQ(STATUS_SUCCESS, Filesys_QueryBasicInfo(Unchanged.Open.WorkFilePath, &After, NULL));
    EXPECT_EQ(Before.LastWriteTime.QuadPart, After.LastWriteTime.QuadPart);
    // So does one with changes to check in: its check-in dates the document
    // with the server's time, which nothing replaces without the cache;
    // only "now", which that check-in gives, is taken.
    Unchanged.Open.ChangeCount = 1;
    EXPECT_EQ(STATUS_PRIVILEGE_NOT_HELD, Set(Unchanged, FileBasicInformation, &Times, sizeof Times));
    EXPECT_EQ(0, Unchanged.Open.BasicInfo.LastWriteTime.QuadPart);
    FILE_BASIC_INFORMATION Now{};
    KeQuerySystemTime(&Now.LastWriteTime);
    EXPECT_EQ(STATUS_SUCCESS, Set(Unchanged, FileBasicInformation, &Now, sizeof Now));
    EXPECT_EQ(Now.LastWriteTime.QuadPart, Unchanged.Open.BasicInfo.LastWriteTime.QuadPart);
}

TEST_F(SetInfoServerTest, Refusals)
{
    if (!Started)
        return;
    WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
    size_t Before = Server.LogLines().size();
    // Names that are no path on the share, or that would leave it.
    for (const std::u16string& Target :
         {std::u16string(u"Plan.xls"), std::u16string(u"\\Reports\\..\\..\\Plan.xls"), std::u16string(u"\\Reports\\\\x"),
          std::u16string(u"\\Reports\\."), std::u16string(u"\\")})
        EXPECT_EQ(STATUS_OBJECT_NAME_INVALID, Rename(W, Target)) << ServerTest_Narrow(TestView(Target));
    // A record that claims more name than it holds.
    FILE_RENAME_INFORMATION Short{};
    Short.FileNameLength = 40;
    EXPECT_EQ(STATUS_OBJECT_NAME_INVALID, Set(W, FileRenameInformation, &Short, sizeof Short));
    // An existing target without replace.
    EXPECT_EQ(STATUS_OBJECT_NAME_COLLISION, Rename(W, u"\\Reports\\Report.docx"));
    EXPECT_EQ(0u, LoggedCommands("PROPPATCH", Before) + LoggedCommands("MOVE", Before));

    // Content without a server object cannot move to another folder.
    WorkShare& Local = OpenOf(u"\\Reports\\new.txt", u"", PlvOpenKind_LocalOnly);
    GiveWorkFile(Local);
    EXPECT_EQ(STATUS_ACCESS_DENIED, Rename(Local, u"\\Reports\\Drafts\\new.txt"));
    EXPECT_EQ(STATUS_ACCESS_DENIED, Rename(Local, u"\\Reports\\Drafts\\other.txt"));
    // A server object the open may not change.
    WorkShare& Url = OpenOf(u"\\Reports\\Budget.xls", u"File-22", PlvOpenKind_NoContent);
    EXPECT_EQ(STATUS_ACCESS_DENIED, Rename(Url, u"\\Reports\\Other.xls"));
    // Attributes need FILE_WRITE_ATTRIBUTES; positions are not kept.
    WorkShare& ReadOnly = OpenOf(u"\\Reports\\Notes.txt", u"File-21");
    ReadOnly.Open.DesiredAccess = FILE_GENERIC_READ & ~FILE_WRITE_ATTRIBUTES;
    EXPECT_EQ(STATUS_NETWORK_ACCESS_DENIED, SetAttributes(ReadOnly, FILE_ATTRIBUTE_READONLY));
    FILE_POSITION_INFORMATION Position{};
    EXPECT_EQ(STATUS_NOT_IMPLEMENTED, Set(W, FilePositionInformation, &Position, sizeof Position));
    FILE_BASIC_INFORMATION Basic{};
    EXPECT_EQ(STATUS_INFO_LENGTH_MISMATCH, Set(W, FileBasicInformation, &Basic, sizeof Basic - 1));
    EXPECT_EQ(std::vector<std::string>{}, Children(W, u"Collection-13"));
}

// A console application replacing an existing document: its content goes
// up as the target's next version and the source object goes. Only a
// target the user may change is replaced.
TEST_F(SetInfoServerTest, ConsoleReplaceUploadsThenDeletesTheSource)
{
    if (!Started)
        return;
    WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
    W.Open.ConsoleApp = 1;
    GiveWorkFile(W, "console copy");
    EXPECT_EQ(STATUS_ACCESS_DENIED, Rename(W, u"\\Reports\\Report.docx", TRUE));
    ASSERT_EQ(STATUS_SUCCESS, PlvNetLockLVObjectWithRelogin(&W.Rx, u"File-20", TRUE));
    ASSERT_EQ(STATUS_SUCCESS, Rename(W, u"\\Reports\\Report.docx", TRUE));
    EXPECT_EQ(u"File-20", TestSlot(W.FcbExt.ObjectHandle));
    EXPECT_STREQ("Report.docx", W.Open.NameUtf8);
    EXPECT_EQ((std::vector<std::string>{"Drafts", "Report.docx", "Notes.txt"}), Children(W, u"Collection-12"));
    PtrVector* Versions = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryVersionsWithRelogin(&W.Rx, u"File-20", "test", &Versions));
    ASSERT_NE(nullptr, Versions);
    EXPECT_EQ(2, Versions->Count);
    PtrVector_Delete(&Versions);
}

// An open created hidden that loses the attribute: its object was taken off
// the server, so the local file goes up into the folder as a new object.
TEST_F(SetInfoServerTest, UnhidingUploadsWhatTheServerNoLongerHas)
{
    if (!Started)
        return;
    WorkShare& W = OpenOf(u"\\Reports\\Memo.txt", u"", PlvOpenKind_Hidden);
    W.Open.ObjectType = 0;
    W.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NORMAL;
    GiveWorkFile(W, "memo");
    ASSERT_EQ(STATUS_SUCCESS, SetAttributes(W, FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ((ULONG)PlvOpenKind_ServerObject, W.Open.OpenKind);
    EXPECT_EQ(1, W.Open.ServerChanged);
    EXPECT_EQ((ULONG)FILE_ATTRIBUTE_NORMAL, W.Open.BasicInfo.FileAttributes);
    EXPECT_EQ(0u, TestSlot(W.FcbExt.ObjectHandle).rfind(u"File-", 0));
    EXPECT_EQ((std::vector<std::string>{"Drafts", "Report.docx", "Notes.txt", "Budget.xls", "Memo.txt"}),
              Children(W, u"Collection-12"));
}

// Attribute requests that change nothing on the server: a silent check-in
// application resetting a file it just wrote, attributes kept or cleared.
TEST_F(SetInfoServerTest, AttributeRequestsWithoutServerChange)
{
    if (!Started)
        return;
    WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
    W.Open.SilentCheckinApp = 1;
    W.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_READONLY;
    LARGE_INTEGER Now;
    KeQuerySystemTime(&Now);
    W.Open.BasicInfo.LastWriteTime = Now;
    size_t Before = Server.LogLines().size();
    struct Case {
        ULONG Attributes;
        NTSTATUS Expected;
    } Cases[] = {
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL, STATUS_SUCCESS},
        {0xFFFFFFFF, STATUS_NOT_IMPLEMENTED},
        {0, STATUS_SUCCESS},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL, STATUS_SUCCESS},
    };
    for (const Case& C : Cases) {
        EXPECT_EQ(C.Expected, SetAttributes(W, C.Attributes)) << std::hex << C.Attributes;
        EXPECT_EQ((ULONG)FILE_ATTRIBUTE_READONLY, W.Open.BasicInfo.FileAttributes) << std::hex << C.Attributes;
    }
    EXPECT_EQ(0u, LoggedCommands("Lock", Before));
}

// Setting only the last-write time back to what the work file had at open
// makes the file count as unchanged; another time is a change like any.
TEST_F(SetInfoServerTest, WriteTimeSetBackCountsAsUnchanged)
{
    if (!Started)
        return;
    const LONGLONG AtOpen = 133000000000000000LL;
    for (LONGLONG Given : {AtOpen, AtOpen + 10000000}) {
        WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
        W.Open.BasicInfo.LastWriteTime.QuadPart = AtOpen;
        GiveWorkFile(W);
        W.Open.ChangeCount = 3;
        FILE_BASIC_INFORMATION Basic{};
        Basic.LastWriteTime.QuadPart = Given;
        EXPECT_EQ(STATUS_SUCCESS, Set(W, FileBasicInformation, &Basic, sizeof Basic));
        EXPECT_EQ(Given == AtOpen ? 0u : 3u, W.Open.ChangeCount);
        WorkFileDiskTest_Close(W.Open);
        PlvWorkFileList_Clear(&State);
    }
}

// In a folder that shows handles in names, a new name carrying the object's
// own handle renames it to the plain name; another handle stays in the name.
TEST_F(SetInfoServerTest, HandleInANewNameIsDroppedWhenItIsTheObjects)
{
    if (!Started)
        return;
    PlvFilenameOptions = PLV_FILENAME_HANDLES_ALWAYS;
    WorkShare& Own = OpenOf(u"\\Reports\\Budget [File-22].xls", u"File-22");
    NTSTATUS Status = Rename(Own, u"\\Reports\\Plan 2 [File-22].xls");
    WorkShare& Other = OpenOf(u"\\Reports\\Notes [File-21].txt", u"File-21");
    NTSTATUS OtherStatus = Rename(Other, u"\\Reports\\Notes [File-22].txt");
    PlvFilenameOptions = 0;
    ASSERT_EQ(STATUS_SUCCESS, Status);
    ASSERT_EQ(STATUS_SUCCESS, OtherStatus);
    EXPECT_STREQ("Plan 2.xls", Own.Open.NameUtf8);
    EXPECT_EQ((std::vector<std::string>{"Drafts", "Report.docx", "Notes [File-22].txt", "Plan 2.xls"}),
              Children(Own, u"Collection-12"));
}

// Any other application replacing an existing document writes the new
// content itself: the open takes the target over for close, and the server
// sees nothing yet.
TEST_F(SetInfoServerTest, EditorReplaceTakesTheTargetOver)
{
    if (!Started)
        return;
    WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
    GiveWorkFile(W, "edited");
    ASSERT_EQ(STATUS_SUCCESS, PlvNetLockLVObjectWithRelogin(&W.Rx, u"File-20", TRUE));
    size_t Before = Server.LogLines().size();
    ASSERT_EQ(STATUS_SUCCESS, Rename(W, u"\\Reports\\Report.docx", TRUE));
    EXPECT_EQ(u"File-20", TestSlot(W.Open.ObjectHandle));
    EXPECT_EQ((ULONG)PlvOpenKind_LocalOnly, W.Open.OpenKind);
    EXPECT_EQ(1, W.Open.StandardInfo.DeletePending);
    EXPECT_EQ(1, W.Open.SmartSaveRenamed);
    EXPECT_EQ(1, W.Open.LockedByOpen);
    EXPECT_EQ(1u, W.Open.ChangeCount);
    EXPECT_NE(std::u16string::npos, TestSlot(W.Open.WorkFilePath).find(u"Report.docx"));
    EXPECT_EQ(0u, LoggedCommands("PROPPATCH", Before) + LoggedCommands("DELETE", Before) +
                      LoggedCommands("Upload", Before));
}

// The take-over's close gives the source the file's name and deletes it.
// When that delete fails the source takes its own name back, on the server
// and in the cache: the folder never shows two objects of one name. The
// next take-over, with a server that deletes, ends the source.
TEST_F(SetInfoServerTest, ATakeOverWhoseDeleteFailsLeavesTheSourceUnderItsName)
{
    if (!Started)
        return;
    struct Case {
        const char* Faults;
        std::vector<std::string> Children;
        const char* CachedSource;
    } Cases[] = {
        {"DELETE unavailable=1\n", {"Drafts", "Report.docx", "Notes.txt", "Budget.xls"}, "Budget.xls"},
        {"", {"Drafts", "Report.docx", "Notes.txt"}, "<none>"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Faults);
        PlvDirectoryCache_Clear(&State);
        WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
        Cache(W, u"File-22");
        GiveWorkFile(W, "taken over");
        ASSERT_EQ(STATUS_SUCCESS, PlvNetLockLVObjectWithRelogin(&W.Rx, u"File-20", TRUE));
        ASSERT_EQ(STATUS_SUCCESS, Rename(W, u"\\Reports\\Report.docx", TRUE));
        std::ofstream(Root() + "/faults") << C.Faults;
        PlvMRxCloseSrvOpen(&W.Rx);
        EXPECT_EQ(C.Children, Children(W, u"Collection-12"));
        EXPECT_EQ(C.CachedSource, CachedName(W, u"File-22"));
        WorkFileDiskTest_Close(W.Open);
        PlvWorkFileList_Clear(&State);
    }
}

namespace {

// The bytes of an open's work file.
std::string WorkFileBytes(const std::string& Root, const PlvFobxExtension& Open)
{
    std::u16string Path = TestSlot(Open.WorkFilePath);
    size_t At = Path.find(u"\\Users\\");
    if (At == std::u16string::npos)
        return "<no work file>";
    std::string Tail;
    for (char16_t C : Path.substr(At + 1))
        Tail += (char)C;
    std::ifstream In(TestDiskPath(Root, Tail), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

}  // namespace

// Server renames end with the name and the folder asked for: a name without
// extension, which the server would show with the stored file's, is stored
// as a new version under that name; a new name in another folder is a move
// and a rename. Opens as a rename makes them, without content.
TEST_F(SetInfoServerTest, ServerRenamesEndWithTheNameAndFolderAsked)
{
    if (!Started)
        return;
    WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
    Cache(W, u"File-22");
    ASSERT_EQ(STATUS_SUCCESS, Rename(W, u"\\Reports\\Budget", TRUE));
    EXPECT_STREQ("Budget", W.Open.NameUtf8);
    EXPECT_EQ((std::vector<std::string>{"Drafts", "Report.docx", "Notes.txt", "Budget"}), Children(W, u"Collection-12"));
    PtrVector* Versions = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryVersionsWithRelogin(&W.Rx, u"File-22", "test", &Versions));
    ASSERT_NE(nullptr, Versions);
    EXPECT_EQ(2, Versions->Count);
    PtrVector_Delete(&Versions);

    WorkShare& Moved = OpenOf(u"\\Reports\\Notes.txt", u"File-21");
    Cache(Moved, u"File-21");
    ASSERT_EQ(STATUS_SUCCESS, Rename(Moved, u"\\Reports\\Drafts\\Memo.txt", TRUE));
    EXPECT_EQ(std::vector<std::string>{"Memo.txt"}, Children(Moved, u"Collection-13"));
    EXPECT_EQ((std::vector<std::string>{"Drafts", "Report.docx", "Budget"}), Children(Moved, u"Collection-12"));
    EXPECT_EQ(u"Collection-13", TestSlot(Moved.FcbExt.ParentHandle));
    EXPECT_EQ("Memo.txt", CachedName(Moved, u"File-21"));
}

// Replacing a document by an open without content (a rename's own open):
// the source's bytes are fetched into the work file of the target's name,
// and the open takes the target over, for close to upload them there under
// the target's name and delete the source.
TEST_F(SetInfoServerTest, ReplaceByAnOpenWithoutContentFetchesIt)
{
    if (!Started)
        return;
    WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
    W.Open.DesiredAccess = DELETE | FILE_READ_ATTRIBUTES;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetLockLVObjectWithRelogin(&W.Rx, u"File-20", TRUE));
    ASSERT_EQ(STATUS_SUCCESS, Rename(W, u"\\Reports\\Report.docx", TRUE));
    EXPECT_EQ(u"File-20", TestSlot(W.Open.ObjectHandle));
    EXPECT_STREQ("Report.docx", W.Open.NameUtf8);
    EXPECT_EQ((ULONG)PlvOpenKind_LocalOnly, W.Open.OpenKind);
    EXPECT_EQ(1, W.Open.StandardInfo.DeletePending);
    EXPECT_NE(std::u16string::npos, TestSlot(W.Open.WorkFilePath).find(u"Report.docx"));
    EXPECT_EQ("b", WorkFileBytes(Root(), W.Open));
    WorkCopy Record;
    UNICODE_STRING Path = TestView(u"\\Reports\\Report.docx");
    ASSERT_EQ(STATUS_SUCCESS, PlvWorkFileList_FindForOpen(&State, &W.VNetRoot, NULL, &Path, &Record.Copy));
    EXPECT_EQ(u"File-20", TestSlot(Record->Record.ObjectHandle));
}

// With the offline share configured, the offline copy of a document follows
// the lock that read-only set or cleared on the server share: its local file
// turns writable or read-only and its .dirent entry takes the attributes and
// the lock owner. Without the share, or for the copy of another object of
// the same name, the local file stays as it was.
TEST_F(SetInfoServerTest, OfflineCopyFollowsTheLockChange)
{
    if (!Started)
        return;
    const std::filesystem::path Offline = TestDiskPath(Root(), "Users\\alice\\LVDrive\\OfflineFiles\\srv1");
    auto LocalAttributes = [&](const std::string& Name) {
        std::u16string Path = u"\\DosDevices\\C:\\Users\\alice\\LVDrive\\OfflineFiles\\srv1\\" +
                              std::u16string(Name.begin(), Name.end());
        HANDLE File = Filesys_Open(Path.c_str(), FSOPEN_ATTRIBUTES);
        EXPECT_NE(nullptr, File) << Name;
        FILE_BASIC_INFORMATION Basic{};
        IO_STATUS_BLOCK Io;
        if (File != nullptr) {
            EXPECT_EQ(STATUS_SUCCESS, ZwQueryInformationFile(File, &Io, &Basic, sizeof Basic, FileBasicInformation));
        }
        Filesys_Close(File);
        return Basic.FileAttributes & FILE_ATTRIBUTE_READONLY;
    };
    struct Case {
        const char* Name;
        UCHAR AddOfflineShare;
        const char* LocalName;  // the copy on the disk
        bool Follows;
    } Cases[] = {
        {"copy of the document", 1, "[File-22@Collection-12]Budget.xls", true},
        {"offline share off", 0, "[File-22@Collection-12]Budget.xls", false},
        {"copy of another object", 1, "[File-99@Collection-12]Budget.xls", false},
    };
    UCHAR Saved = PlvAddOfflineShare;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::filesystem::remove_all(Offline);
        std::filesystem::create_directories(Offline);
        std::ofstream(Offline / C.LocalName) << "offline copy";
        PlvAddOfflineShare = C.AddOfflineShare;
        WorkShare& W = OpenOf(u"\\Reports\\Budget.xls", u"File-22");
        W.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_READONLY;
        NTSTATUS Status;
        PlvDirEntry* Server = Query(W, u"File-22", &Status);
        ASSERT_EQ(STATUS_SUCCESS, Status);
        ASSERT_EQ(STATUS_SUCCESS, PlvDirentList_Add(&State, &W.Rx, Server));
        Pool_Free(Server);
        auto Dirent = [&](ULONG* LockOwner, ULONG* Attributes) {
            PlvDirentRecord* Copy = nullptr;
            ASSERT_EQ(STATUS_SUCCESS, PlvDirentList_Find(&State, &W.Rx, u"File-22", &Copy));
            *LockOwner = Copy->Entry.LockOwnerId;
            *Attributes = Copy->Entry.Attributes;
            Pool_Free(Copy);
        };
        ULONG FirstOwner, FirstAttributes;
        ASSERT_NO_FATAL_FAILURE(Dirent(&FirstOwner, &FirstAttributes));

        // Normal takes the lock.
        ASSERT_EQ(STATUS_SUCCESS, SetAttributes(W, FILE_ATTRIBUTE_NORMAL));
        ASSERT_EQ(5u, W.Open.LockOwnerId);
        ULONG Owner, Attributes;
        ASSERT_NO_FATAL_FAILURE(Dirent(&Owner, &Attributes));
        EXPECT_EQ(C.Follows ? 5u : FirstOwner, Owner);
        EXPECT_EQ(C.Follows ? (ULONG)(PLV_ATTRIBUTE_LOCKED | FILE_ATTRIBUTE_NORMAL) : FirstAttributes, Attributes);
        EXPECT_EQ(0u, LocalAttributes(C.LocalName));

        // Read-only gives it up.
        ASSERT_EQ(STATUS_SUCCESS, SetAttributes(W, FILE_ATTRIBUTE_READONLY));
        ASSERT_EQ(0u, W.Open.LockOwnerId);
        ASSERT_NO_FATAL_FAILURE(Dirent(&Owner, &Attributes));
        EXPECT_EQ(C.Follows ? 0u : FirstOwner, Owner);
        EXPECT_EQ(C.Follows ? (ULONG)FILE_ATTRIBUTE_READONLY : FirstAttributes, Attributes);
        EXPECT_EQ(C.Follows ? (ULONG)FILE_ATTRIBUTE_READONLY : 0u, LocalAttributes(C.LocalName));
    }
    PlvAddOfflineShare = Saved;
}

// An open that streams to the sequential uploader passes its size,
// allocation and delete to the job instead of a work file; the deleted
// stream closes without changing the document.
TEST_F(SetInfoServerTest, SequentialUploadTakesSizeAllocationAndDelete)
{
    if (!Started)
        return;
    WorkShare& W = OpenOf(u"\\Reports\\Report.docx", u"File-20");
    UNICODE_STRING Name = TestView(u"Report.docx");
    ASSERT_EQ(STATUS_SUCCESS, PlvSequentialUploader_Start(&W.Rx, &W.Open, &Name));
    W.Open.SeqUploadState = 1;
    UPLOADTHREADPARAMS* Job = W.Open.UploadJob;
    FILE_ALLOCATION_INFORMATION Allocation{};
    Allocation.AllocationSize.QuadPart = 8192;
    EXPECT_EQ(STATUS_SUCCESS, Set(W, FileAllocationInformation, &Allocation, sizeof Allocation));
    EXPECT_EQ(8192, Job->AllocationHint);
    FILE_END_OF_FILE_INFORMATION Eof{};
    Eof.EndOfFile.QuadPart = 5000;
    ASSERT_EQ(STATUS_SUCCESS, Set(W, FileEndOfFileInformation, &Eof, sizeof Eof));
    EXPECT_EQ(5000, Job->EndOfFile);
    EXPECT_EQ(5000, W.Open.StandardInfo.EndOfFile.QuadPart);
    std::string Piece(1000, 'x');
    ASSERT_EQ(STATUS_SUCCESS, PlvSequentialUploader_Write(Job, 0, Piece.data(), (ULONG)Piece.size()));
    // The upload's length is fixed once it runs.
    Eof.EndOfFile.QuadPart = 9000;
    EXPECT_EQ(STATUS_INTERNAL_ERROR, Set(W, FileEndOfFileInformation, &Eof, sizeof Eof));
    FILE_DISPOSITION_INFORMATION Delete{TRUE};
    EXPECT_EQ(STATUS_SUCCESS, Set(W, FileDispositionInformation, &Delete, sizeof Delete));
    EXPECT_EQ(1, W.Open.StandardInfo.DeletePending);
    EXPECT_NE(0u, Job->Flags & UPLOAD_JOB_DELETE_REQUESTED);
    EXPECT_EQ(STATUS_SUCCESS, PlvSequentialUploader_Stop(&W.Rx, &W.Open, nullptr));
    EXPECT_EQ(nullptr, W.Open.UploadJob);
    NTSTATUS Status;
    PlvDirEntry* Entry = Query(W, u"File-20", &Status);
    ASSERT_NE(nullptr, Entry);
    EXPECT_EQ((LONGLONG)sizeof "old text" - 1, Entry->EndOfFile);
    Pool_Free(Entry);
}
