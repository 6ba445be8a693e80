// Close against the emulated document server: the open's state is built the
// way the create leaves it, with a work file on the test root's disk, and
// the server's log and content tell what close sent.
#include "close.h"

#include "localstoretest.h"
#include "servertest.h"

#include "autodefer.h"
#include "checkindecision.h"
#include "checkininfo.h"
#include "closehelpers.h"
#include "contentops.h"
#include "deferredclose.h"
#include "direntry.h"
#include "editsession.h"
#include "handlelessrename.h"
#include "fshelp.h"
#include "netquery.h"
#include "objectops.h"
#include "nfcache.h"
#include "plvdircache.h"
#include "sequploader.h"
#include "servermap.h"
#include "settings.h"
#include "sysuser.h"
#include "userconfig.h"
#include "userflags.h"
#include "workfilelist.h"

#include "wsk/wsktest.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

const char Seed[] = R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],
  "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12", "children": [
              {"kind": "File", "handle": "File-22", "name": "Budget.xls",
               "versions": [{"document": "budget.xls", "content": "budget"}]}]}]})";

const std::u16string WorkPath = u"\\DosDevices\\C:\\work\\Budget.xls";

class CloseServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        StartServer(Seed, {"--repository", Root() + "/repository"});
        if (!Started)
            return;
        ASSERT_EQ(STATUS_SUCCESS, Login());
        // Listed, so that the network check finds the session's map.
        std::u16string(u"srv").copy(Map.ServerName, 3);
        Map.Handle = 7;
        UserKey_FromName(&Map.SysuserId, nullptr, u"alice");
        ULONG Result;
        ASSERT_EQ(STATUS_SUCCESS, ServerMap_Add(&State, FALSE, &Map, 0, &Result));
        Context.NetRoot.pNetRootName = &NetRootName;
        // The session carries alice's key, whose temporary folder takes
        // rescue copies.
        UserKey_FromName(&Session.User, nullptr, u"alice");
        SrvCall.pSrvCallName = &CallName;
        Context.NetRoot.pSrvCall = &SrvCall;
        AddTestUser(&State, Root(), u"alice");
        std::filesystem::create_directories(Root() + "/C/work");
    }
    void TearDown() override
    {
        PlvFobxExtension& Open = Context.Open;
        if (Open.WorkFileHandle != NULL && Open.WorkFileHandle != PLV_NO_WORK_FILE && !Open.WorkFileInvalid)
            ZwClose(Open.WorkFileHandle);
        ServerMap_FreeAll(&State);
        SysUser_FreeAll(&State);
        PlvNFDircache_Clear(&State);
        PlvDirectoryCache_Clear(&State);
        PlvHandlelessRenameList_Clear(&State);
        PlvDeferredClose_Cleanup(&State);
        PlvCheckinInfoList_Clear(&State);
        PlvEditSessionList_Clear(&State);
        PlvWorkFileList_Clear(&State);
        UserConfigList_FreeAll(&State);
        PlvAdminOptions = 0;
        PlvDirectoryCacheLevel = 0;
        ValueList_Delete(State.AppLists[PlvAppList_DelayedUnlock]);
        State.AppLists[PlvAppList_DelayedUnlock] = NULL;
        ServerTest::TearDown();
    }

    // An open of a file in Reports with its work file holding Bytes.
    void OpenFile(const char* Leaf, const std::u16string& ObjectHandle, ULONG CreateAction, ULONG OpenKind,
                  const std::string& Bytes)
    {
        Context.Open = PlvFobxExtension{};
        Context.FcbExt = PlvFcbExtension{};
        PlvFobxExtension& Open = Context.Open;
        std::u16string Path = u"\\DosDevices\\C:\\work\\" + std::u16string(Leaf, Leaf + strlen(Leaf));
        std::ofstream(Disk(Leaf), std::ios::binary) << Bytes;
        Open.WorkFileHandle = Filesys_Open((PCWSTR)Path.c_str(), FSOPEN_READWRITE);
        ASSERT_NE(nullptr, Open.WorkFileHandle);
        Path.copy(Open.WorkFilePath, Path.size());
        strcpy(Open.NameUtf8, Leaf);
        std::u16string(u"Collection-12").copy(Context.FcbExt.ParentHandle, 13);
        ObjectHandle.copy(Context.FcbExt.ObjectHandle, ObjectHandle.size());
        // A new object's open names the folder it is created in.
        std::u16string OpenHandle = ObjectHandle.empty() ? u"Collection-12" : ObjectHandle;
        OpenHandle.copy(Open.ObjectHandle, OpenHandle.size());
        Open.CreateAction = CreateAction;
        Open.OpenKind = OpenKind;
        Open.ProcessId = 4242;
        std::u16string(u"editor.exe").copy(Open.ImageName, 10);
        Open.StandardInfo.EndOfFile.QuadPart = (LONGLONG)Bytes.size();
        Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
        Open.ChangeCount = Bytes.empty() ? 0 : 1;
    }

    std::filesystem::path Disk(const std::string& Leaf) const { return Root() + "/C/work/" + Leaf; }

    std::string DiskBytes(const std::string& Leaf) const
    {
        std::ifstream In(Disk(Leaf), std::ios::binary);
        std::stringstream Bytes;
        Bytes << In.rdbuf();
        return Bytes.str();
    }

    std::string Download(const std::u16string& Handle)
    {
        HANDLE File = Filesys_Open(u"\\DosDevices\\C:\\work\\download.bin", FSOPEN_REPLACE);
        EXPECT_NE(nullptr, File);
        TestRxContext Reader(&Session);
        PlvServerOp Op{};
        EXPECT_TRUE(PlvServerOp_Init(PLVOP_DOWNLOAD, &Op, &Session, (PCWSTR)Handle.c_str()));
        Op.ReplyFile = File;
        EXPECT_EQ(STATUS_SUCCESS, PlvHttp_DownloadFile(&Reader.Rx, &Op));
        Filesys_Close(File);
        PlvServerOp_FreeStrings(&Op.Result);
        PlvServerOp_Free(&Op);
        return DiskBytes("download.bin");
    }

    // The request lines of the commands logged from index From on that name Command.
    std::vector<std::string> Sent(size_t From, const std::string& Command)
    {
        std::vector<std::string> Out;
        std::vector<std::string> Lines = Server.LogLines();
        for (size_t I = From; I < Lines.size(); I++) {
            std::string Line = ServerTest_LogField(Lines[I], "request_line");
            if (Line.find("/" + Command) != std::string::npos)
                Out.push_back(Line);
        }
        return Out;
    }

    LONG LockOwner(const std::u16string& Handle)
    {
        LONG Owner = -1;
        EXPECT_EQ(STATUS_SUCCESS, PlvNetQueryObjectForClose(&Context.Rx, (PCWSTR)Handle.c_str(), &Owner));
        return Owner;
    }

    std::u16string FcbHandle() const { return std::u16string(Context.FcbExt.ObjectHandle); }

    // The open stands for Path on the test root.
    void SetPath(const std::u16string& Path)
    {
        Context.PathText = Path;
        Context.Fcb.PrivateAlreadyPrefixedName.Length = Context.Fcb.PrivateAlreadyPrefixedName.MaximumLength =
            (USHORT)(Context.PathText.size() * 2);
        Context.Fcb.PrivateAlreadyPrefixedName.Buffer = Context.PathText.data();
    }

    // A save session of the open's process tying TempPath to Budget.xls,
    // with Closes closes of content held in SessionWork.
    void AddSaveSession(const std::u16string& TempPath, ULONG Closes, const std::string& SessionWork)
    {
        UNICODE_STRING Path, Name, Handle, Parent;
        RtlInitUnicodeString(&Path, TempPath.c_str());
        RtlInitUnicodeString(&Name, u"Budget.xls");
        RtlInitUnicodeString(&Handle, u"File-22");
        RtlInitUnicodeString(&Parent, u"Collection-12");
        PlvEditSessionTexts Texts{&NetRootName, &Path, NULL, &Name, &Handle, &Parent};
        PlvEditSessionEntry* Entry = NULL;
        ASSERT_EQ(STATUS_SUCCESS, PlvEditSessionEntry_Create(&Texts, Map.Handle, Context.Open.ImageName, 4242, TRUE,
                                                             &Session.User, &Entry));
        Entry->CloseCount = Closes;
        if (!SessionWork.empty()) {
            std::u16string Work = u"\\DosDevices\\C:\\work\\" + std::u16string(SessionWork.begin(), SessionWork.end());
            Work.copy(Entry->WorkPath, Work.size());
            Entry->FileSize = (LONGLONG)DiskBytes(SessionWork).size();
        }
        InsertHeadList(&State.EditSessions, &Entry->Link);
    }

    BOOLEAN HasSaveSession(const std::u16string& TempPath)
    {
        UNICODE_STRING Path;
        RtlInitUnicodeString(&Path, TempPath.c_str());
        return PlvEditSessionList_CopyByPath(&State, &NetRootName, &Path, PLV_EDIT_MODE_SAVE, NULL) == STATUS_SUCCESS;
    }

    // The files named Leaf below alice's temporary folder, with their bytes.
    std::vector<std::string> RescueCopies(const std::string& Leaf) const
    {
        std::vector<std::string> Out;
        std::filesystem::path Temp = TestDiskPath(Root(), "Temp\\alice");
        for (const auto& Entry : std::filesystem::recursive_directory_iterator(Temp))
            if (Entry.is_regular_file() && Entry.path().filename() == Leaf) {
                std::ifstream In(Entry.path(), std::ios::binary);
                std::stringstream Bytes;
                Bytes << In.rdbuf();
                Out.push_back(Bytes.str());
            }
        return Out;
    }

    // Removes the files named Leaf below alice's temporary folder.
    void RemoveRescueCopies(const std::string& Leaf) const
    {
        std::vector<std::filesystem::path> Copies;
        for (const auto& Entry : std::filesystem::recursive_directory_iterator(TestDiskPath(Root(), "Temp\\alice")))
            if (Entry.is_regular_file() && Entry.path().filename() == Leaf)
                Copies.push_back(Entry.path());
        for (const auto& Copy : Copies)
            std::filesystem::remove(Copy);
    }

    std::u16string CallText = u"\\PLV@srv";
    UNICODE_STRING CallName = {(USHORT)(CallText.size() * 2), (USHORT)(CallText.size() * 2), CallText.data()};
    SRV_CALL SrvCall{};
    std::u16string NetRootText = u"\\PLV@srv\\Home";
    UNICODE_STRING NetRootName = {(USHORT)(NetRootText.size() * 2), (USHORT)(NetRootText.size() * 2),
                                  NetRootText.data()};
    TestRxContext Context{&Session, u"\\Reports\\Budget.xls"};
};

}  // namespace

// The edited work file of a document becomes one new version holding
// exactly the written bytes. An ordinary editor gets the document locked
// again for its later saves; a silent check-in leaves it unlocked.
TEST_F(CloseServerTest, EditedDocumentBecomesOneNewVersion)
{
    if (!Started)
        return;
    struct Case {
        UCHAR SilentCheckinApp;
        LONG LockOwnerAfter;
    };
    for (Case C : {Case{1, 0}, Case{0, 5}}) {
        SCOPED_TRACE((int)C.SilentCheckinApp);
        const std::string Bytes = "edited budget " + std::to_string(C.SilentCheckinApp);
        OpenFile("Budget.xls", u"File-22", FILE_OPENED, PlvOpenKind_ServerObject, Bytes);
        Context.Open.SilentCheckinApp = C.SilentCheckinApp;
        size_t Before = Server.LogLines().size();
        EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
        EXPECT_EQ(std::vector<std::string>{"POST /lvcgi/lv.py/ApplyUpload/File-22 HTTP/1.1"},
                  Sent(Before, "ApplyUpload"));
        EXPECT_EQ(Bytes, Download(u"File-22"));
        EXPECT_EQ(C.LockOwnerAfter, LockOwner(u"File-22"));
        EXPECT_EQ(0, Context.Open.ChangeCount);
    }
}

// Content this open created becomes a new document of its folder, whose
// handle the FCB takes.
TEST_F(CloseServerTest, NewFileBecomesADocumentOfItsFolder)
{
    if (!Started)
        return;
    Context.PathText = u"\\Reports\\new.txt";
    Context.Fcb.PrivateAlreadyPrefixedName.Length = Context.Fcb.PrivateAlreadyPrefixedName.MaximumLength =
        (USHORT)(Context.PathText.size() * 2);
    Context.Fcb.PrivateAlreadyPrefixedName.Buffer = Context.PathText.data();
    OpenFile("new.txt", u"", FILE_CREATED, PlvOpenKind_LocalOnly, "a new document");
    size_t Before = Server.LogLines().size();
    EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
    EXPECT_EQ(std::vector<std::string>{"POST /lvcgi/lv.py/ApplyUpload/Collection-12 HTTP/1.1"},
              Sent(Before, "ApplyUpload"));
    ASSERT_EQ(0u, FcbHandle().rfind(u"File-", 0));
    EXPECT_EQ("a new document", Download(FcbHandle()));
}

// Closes that send no content: an unchanged file, a new hidden file and the
// mail program's empty new file. Their work files stay.
TEST_F(CloseServerTest, ClosesThatUploadNothing)
{
    if (!Started)
        return;
    struct Case {
        const char* Name;
        ULONG CreateAction;
        ULONG OpenKind;
        UCHAR AppClass;
        std::string Bytes;
        USHORT ChangeCount;
    };
    for (const Case& C : {Case{"unchanged", FILE_OPENED, PlvOpenKind_ServerObject, 0, "budget", 0},
                          Case{"hidden", FILE_CREATED, PlvOpenKind_Hidden, 0, "secret", 1},
                          Case{"mail", FILE_CREATED, PlvOpenKind_LocalOnly, 0x81, "", 1}}) {
        SCOPED_TRACE(C.Name);
        OpenFile("Budget.xls", C.CreateAction == FILE_OPENED ? u"File-22" : u"", C.CreateAction, C.OpenKind, C.Bytes);
        Context.Open.AppClass = C.AppClass;
        Context.Open.ChangeCount = C.ChangeCount;
        size_t Before = Server.LogLines().size();
        EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
        EXPECT_EQ(std::vector<std::string>{}, Sent(Before, "ApplyUpload"));
        EXPECT_EQ(C.Bytes, DiskBytes("Budget.xls"));
        EXPECT_EQ("budget", Download(u"File-22"));
    }
}

// A folder this open made is created on the server at close.
TEST_F(CloseServerTest, NewFolderIsCreatedAtClose)
{
    if (!Started)
        return;
    PlvFobxExtension& Open = Context.Open;
    Open.WorkFileHandle = PLV_NO_WORK_FILE;
    Open.WorkFileInvalid = 1;
    Open.StandardInfo.Directory = 1;
    Open.ChangeCount = 1;
    Open.CreateAction = FILE_CREATED;
    Open.OpenKind = PlvOpenKind_LocalOnly;
    strcpy(Open.NameUtf8, "Plans");
    std::u16string(u"Collection-12").copy(Open.ObjectHandle, 13);
    std::u16string(u"Collection-12").copy(Context.FcbExt.ParentHandle, 13);
    size_t Before = Server.LogLines().size();
    EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
    EXPECT_EQ(1u, Sent(Before, "MKCOL").size());
    ASSERT_FALSE(FcbHandle().empty());
    PlvDirEntry* Entry = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryObjectWithRelogin(&Context.Rx, Context.FcbExt.ObjectHandle, 0, &Entry));
    Pool_Free(Entry);
}

// A delete on close of a document deletes it on the server, and its work
// file with it; its name goes into the not-found cache.
TEST_F(CloseServerTest, DeleteOnCloseDeletesOnTheServer)
{
    if (!Started)
        return;
    OpenFile("Budget.xls", u"File-22", FILE_OPENED, PlvOpenKind_ServerObject, "budget");
    Context.Open.ChangeCount = 0;
    Context.Open.StandardInfo.DeletePending = 255;
    PlvDirectoryCacheLevel = 5;
    size_t Before = Server.LogLines().size();
    EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
    EXPECT_EQ(1u, Sent(Before, "DELETE").size());
    PlvDirEntry* Entry = nullptr;
    EXPECT_NE(STATUS_SUCCESS, PlvNetQueryObjectWithRelogin(&Context.Rx, u"File-22", 0, &Entry));
    Pool_Free(Entry);
    EXPECT_FALSE(std::filesystem::exists(Disk("Budget.xls")));
    // The name is known to be gone from its folder.
    UNICODE_STRING Folder, Leaf;
    RtlInitUnicodeString(&Folder, u"Collection-12");
    RtlInitUnicodeString(&Leaf, u"Budget.xls");
    EXPECT_EQ(STATUS_SUCCESS, PlvNFDircache_Lookup(&State, &Context.Rx, 0, &Folder, NULL, &Leaf, NULL));
}

// A silent check-in program's delete of an existing document is put off:
// close deletes nothing on the server yet, drops the work file and leaves
// a deferred close that holds the document's record.
TEST_F(CloseServerTest, SilentProgramsDeleteIsDelayed)
{
    if (!Started)
        return;
    OpenFile("Budget.xls", u"File-22", FILE_OPENED, PlvOpenKind_ServerObject, "budget");
    Context.Open.ChangeCount = 0;
    Context.Open.SilentCheckinApp = 1;
    Context.Open.StandardInfo.DeletePending = 255;
    size_t Before = Server.LogLines().size();
    EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
    EXPECT_EQ(std::vector<std::string>{}, Sent(Before, "DELETE"));
    EXPECT_FALSE(std::filesystem::exists(Disk("Budget.xls")));
    EXPECT_FALSE(IsListEmpty(&State.DeferredJobs));
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, Context.PathText.c_str());
    EXPECT_EQ(STATUS_SUCCESS, PlvWorkFileList_TestFlags(&State, &Context.VNetRoot, &Name, NULL,
                                                        PLV_WORK_DEFERRED_CLOSE));
    EXPECT_EQ("budget", Download(u"File-22"));
}

// With the server gone the upload fails: close reports it and every written
// byte is in the rescue copy of the user's temporary folder, for an edited
// document and for a new one, and even when set-information had marked the
// work file for deletion.
TEST_F(CloseServerTest, ServerDownKeepsTheWorkFile)
{
    if (!Started)
        return;
    Server.Stop();
    struct Case {
        ULONG CreateAction;
        ULONG OpenKind;
        const char16_t* Handle;
        UCHAR ServerChanged;
    };
    for (Case C : {Case{FILE_OPENED, PlvOpenKind_ServerObject, u"File-22", 0},
                   Case{FILE_OPENED, PlvOpenKind_ServerObject, u"File-22", 1},
                   Case{FILE_CREATED, PlvOpenKind_LocalOnly, u"", 0}}) {
        SCOPED_TRACE(C.CreateAction * 10 + C.ServerChanged);
        OpenFile("Budget.xls", C.Handle, C.CreateAction, C.OpenKind, "unsaved work");
        Context.Open.ServerChanged = C.ServerChanged;
        EXPECT_FALSE(NT_SUCCESS(PlvMRxCloseSrvOpen(&Context.Rx)));
        EXPECT_EQ(std::vector<std::string>{"unsaved work"}, RescueCopies("Budget.xls"));
        // Each case leaves its own copy.
        RemoveRescueCopies("Budget.xls");
    }
}

// An upload whose reply times out after the server stored it is done:
// close asks the server (an edit under its document, a new file under its
// name in the folder), finds the bytes and keeps no rescue copy. One that
// fails with the bytes nowhere on the server saves the work file into the
// user's temporary folder, unless the administrator turned rescue copies
// off: then it stays where it is; close reports the failure.
TEST_F(CloseServerTest, FailedUploadLeavesARescueCopyUnlessTheServerHoldsIt)
{
    if (!Started)
        return;
    struct Case {
        const char* Leaf;
        std::u16string Handle;
        ULONG CreateAction;
        ULONG OpenKind;
    };
    const Case Cases[] = {
        {"Budget.xls", u"File-22", FILE_OPENED, PlvOpenKind_ServerObject},
        {"new.txt", u"", FILE_CREATED, PlvOpenKind_LocalOnly},
    };
    auto Open = [this](const Case& C, const std::string& Bytes) {
        SetPath(u"\\Reports\\" + std::u16string(C.Leaf, C.Leaf + strlen(C.Leaf)));
        OpenFile(C.Leaf, C.Handle, C.CreateAction, C.OpenKind, Bytes);
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Leaf);
        // Bytes of their own per case, so the store watch below sees this
        // upload and not the case before.
        const std::string Bytes = std::string("stored work of ") + C.Leaf;
        Open(C, Bytes);
        // The time-out comes once the server has stored the upload, as it
        // does in use, where the socket layer waits minutes for the reply.
        struct StoreWatch {
            std::string Repository;
            const std::string* Bytes;
        } Watch{Root() + "/repository", &Bytes};
        WskTest_FailNextReceiveWhen(STATUS_IO_TIMEOUT,
                                    [](PVOID Context) -> BOOLEAN {
                                        auto* W = (const StoreWatch*)Context;
                                        return ServerTest_Stored(W->Repository, *W->Bytes);
                                    },
                                    &Watch);
        EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
        WskTest_FailNext(WskTestReceive, STATUS_SUCCESS);
        EXPECT_EQ(std::vector<std::string>{}, RescueCopies(C.Leaf));
        ASSERT_EQ(0u, FcbHandle().rfind(u"File-", 0));
        EXPECT_EQ(Bytes, Download(FcbHandle()));
    }
    Server.Stop();
    for (const Case& C : Cases)
        for (BOOLEAN Rescue : {FALSE, TRUE}) {
            SCOPED_TRACE(std::string(C.Leaf) + (Rescue ? " rescue" : " no rescue"));
            PlvAdminOptions = Rescue ? 0 : 0x10000000;
            Open(C, "unsaved work");
            EXPECT_FALSE(NT_SUCCESS(PlvMRxCloseSrvOpen(&Context.Rx)));
            EXPECT_EQ(Rescue ? std::vector<std::string>{"unsaved work"} : std::vector<std::string>{},
                      RescueCopies(C.Leaf));
            EXPECT_EQ(!Rescue, std::filesystem::exists(Disk(C.Leaf)));
            if (!Rescue) {
                EXPECT_EQ("unsaved work", DiskBytes(C.Leaf));
            }
        }
}

// A check-in put off for user mode (here by the user's rule for changed
// documents) sends nothing and keeps the work file; the edit session and
// the check-in information hold the document until then.
TEST_F(CloseServerTest, DeferredCheckinKeepsSessionAndCheckinInformation)
{
    if (!Started)
        return;
    PlvLogonUser Logon{};
    std::u16string(u"alice").copy((char16_t*)Logon.UserName, 5);
    ASSERT_EQ(STATUS_SUCCESS, AddUserConfig(&State, &Logon));
    ASSERT_EQ(STATUS_SUCCESS, RxContext_UpdateUserFlags(&State, &Context.Rx,
                                                        PLV_USER_CHECKIN_DIALOG | PLV_USER_DEFER_CHANGED, TRUE));
    PlvAdminOptions = PLV_ADMIN_CHECKIN_DIALOG_ALWAYS;
    OpenFile("Budget.xls", u"File-22", FILE_OPENED, PlvOpenKind_ServerObject, "for later");
    size_t Before = Server.LogLines().size();
    EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
    EXPECT_EQ(std::vector<std::string>{}, Sent(Before, "ApplyUpload"));
    EXPECT_EQ("for later", DiskBytes("Budget.xls"));
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, u"\\Reports\\Budget.xls");
    EXPECT_EQ(STATUS_SUCCESS, PlvEditSessionList_CopyByPath(&State, &NetRootName, &Name, PLV_EDIT_MODE_ANY, NULL));
    PlvCheckinInfo* Holder = NULL;
    EXPECT_TRUE(RemoveCheckinInfo(&State, (HANDLE)(ULONG_PTR)4242, &Holder));
    PlvCheckinInfo_Free(Holder);
}

// An unchanged file whose record carries another process's check-in
// decision gives up the check-in lock, unless the deciding program is the
// one closing it.
TEST_F(CloseServerTest, UnchangedFileEndsAnotherProgramsCheckinDecision)
{
    if (!Started)
        return;
    struct Case {
        const char16_t* DecidingImage;
        LONG LockOwnerAfter;
    };
    for (Case C : {Case{u"EDITOR.EXE", 5}, Case{u"viewer.exe", 0}}) {
        SCOPED_TRACE(std::string(C.DecidingImage, C.DecidingImage + 10));
        ASSERT_EQ(STATUS_SUCCESS, PlvNetLockLVObjectWithRelogin(&Context.Rx, u"File-22", TRUE));
        ASSERT_EQ(5, LockOwner(u"File-22"));
        OpenFile("Budget.xls", u"File-22", FILE_OPENED, PlvOpenKind_TempName, "budget");
        Context.Open.ChangeCount = 0;
        UNICODE_STRING Name;
        RtlInitUnicodeString(&Name, Context.PathText.c_str());
        ASSERT_EQ(STATUS_SUCCESS, PlvWorkFileList_AddForOpen(&State, &Context.SrvOpen, &Context.Open, &Name));
        // The record took the test's own process; the open is the editor's.
        memset(Context.Open.ImageName, 0, sizeof Context.Open.ImageName);
        std::u16string(u"editor.exe").copy(Context.Open.ImageName, 10);
        PlvFobxExtension Decider = Context.Open;
        memset(Decider.ImageName, 0, sizeof Decider.ImageName);
        std::u16string(C.DecidingImage).copy(Decider.ImageName, 10);
        ASSERT_EQ(STATUS_SUCCESS, PlvWorkFileList_SetFlags(&State, &Context.VNetRoot, &Decider, PLV_WORK_SET_DECIDED));
        EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
        EXPECT_EQ(C.LockOwnerAfter, LockOwner(u"File-22"));
        EXPECT_EQ(STATUS_NO_SUCH_FILE, PlvWorkFileList_FindForOpen(&State, &Context.VNetRoot, NULL, &Name, NULL));
    }
}

// The attribute word close gives an object: from its cached entry's bits,
// writable for its owner (the cached one) only under the owners' rule, for
// everybody under the all-writable rule, locked as the lock owner says.
TEST_F(CloseServerTest, EntryAttributesAfterCloseComeFromTheCachedEntry)
{
    if (!Started)
        return;
    PlvLogonUser Logon{};
    std::u16string(u"alice").copy((char16_t*)Logon.UserName, 5);
    ASSERT_EQ(STATUS_SUCCESS, AddUserConfig(&State, &Logon));
    OpenFile("Budget.xls", u"File-22", FILE_OPENED, PlvOpenKind_ServerObject, "");
    PlvDirectoryCacheLevel = 5;
    PlvDirEntry* Entry = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryObjectWithRelogin(&Context.Rx, u"File-22", 0, &Entry));
    struct Case {
        ULONG Owner;         // of the cached entry; 0: not cached
        ULONG Flags;         // per-user flags
        ULONG LockOwner;
        ULONG Attributes;
    } Cases[] = {
        {0, 0, 0, FILE_ATTRIBUTE_READONLY},
        {0, PLV_USER_ALL_WRITABLE, 0, FILE_ATTRIBUTE_NORMAL},
        {5, 0, 0, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
        {5, PLV_USER_OWNER_WRITABLE, 0, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NORMAL},
        {9, PLV_USER_OWNER_WRITABLE, 0, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
        {9, 0, 5, FILE_ATTRIBUTE_HIDDEN | PLV_ATTRIBUTE_LOCKED | FILE_ATTRIBUTE_NORMAL},
        {5, 0, 9, FILE_ATTRIBUTE_HIDDEN | PLV_ATTRIBUTE_LOCKED | FILE_ATTRIBUTE_READONLY},
    };
    UNICODE_STRING Handle;
    RtlInitUnicodeString(&Handle, u"File-22");
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Owner * 100000000ULL + C.Flags + C.LockOwner);
        PlvDirectoryCache_Clear(&State);
        if (C.Owner != 0) {
            Entry->OwnerId = C.Owner;
            Entry->Attributes = FILE_ATTRIBUTE_HIDDEN | PLV_ATTRIBUTE_LOCKED | FILE_ATTRIBUTE_READONLY;
            ASSERT_EQ(STATUS_SUCCESS, PlvDirectoryCache_AddEntry(&State, &Context.Rx, Entry));
        }
        ASSERT_EQ(STATUS_SUCCESS, RxContext_UpdateUserFlags(&State, &Context.Rx,
                                                            PLV_USER_ALL_WRITABLE | PLV_USER_OWNER_WRITABLE, FALSE));
        if (C.Flags != 0) {
            ASSERT_EQ(STATUS_SUCCESS, RxContext_UpdateUserFlags(&State, &Context.Rx, C.Flags, TRUE));
        }
        EXPECT_EQ(C.Attributes, PlvClose_GetEntryAttributes(&Context.Rx, &Handle, C.LockOwner));
    }
    Pool_Free(Entry);
}

// With the user's edit-session rule an edit session still open for the
// document takes the closed content for its later check-in: nothing goes
// up now and the session holds the work file.
TEST_F(CloseServerTest, OpenEditSessionTakesTheContent)
{
    if (!Started)
        return;
    PlvLogonUser Logon{};
    std::u16string(u"alice").copy((char16_t*)Logon.UserName, 5);
    ASSERT_EQ(STATUS_SUCCESS, AddUserConfig(&State, &Logon));
    ASSERT_EQ(STATUS_SUCCESS, RxContext_UpdateUserFlags(&State, &Context.Rx, PLV_USER_CHECKIN_DIALOG, TRUE));
    OpenFile("Budget.xls", u"File-22", FILE_OPENED, PlvOpenKind_ServerObject, "still editing");
    UNICODE_STRING Name, Parent, Handle;
    RtlInitUnicodeString(&Name, u"\\Reports\\Budget.xls");
    RtlInitUnicodeString(&Parent, u"Collection-12");
    RtlInitUnicodeString(&Handle, u"File-22");
    ASSERT_EQ(STATUS_SUCCESS, PlvEditSessionList_AddForClose(&State, &Context.Rx, &Parent, &Handle, &Name,
                                                             Context.Open.ImageName, Context.Open.ProcessId));
    size_t Before = Server.LogLines().size();
    EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
    EXPECT_EQ(std::vector<std::string>{}, Sent(Before, "ApplyUpload"));
    EXPECT_EQ("still editing", DiskBytes("Budget.xls"));
    PlvEditSessionEntry* Session = NULL;
    ASSERT_EQ(STATUS_SUCCESS, PlvEditSessionList_CopyByPath(&State, &NetRootName, &Name, PLV_EDIT_MODE_ANY, &Session));
    EXPECT_EQ(WorkPath, std::u16string(Session->WorkPath));
    Pool_Free(Session);
}

// Content streamed to the server while it was written is complete when
// close returns: one upload, the FCB holds the new document, and close
// does nothing more (not even the delete an open asked for).
TEST_F(CloseServerTest, SequentialUploadEndsAtClose)
{
    if (!Started)
        return;
    PlvFobxExtension& Open = Context.Open;
    std::u16string(u"Collection-12").copy(Open.ObjectHandle, 13);
    std::u16string(u"Collection-12").copy(Context.FcbExt.ParentHandle, 13);
    strcpy(Open.NameUtf8, "Budget.xls");
    Open.CreateAction = FILE_CREATED;
    Open.OpenKind = PlvOpenKind_LocalOnly;
    size_t Before = Server.LogLines().size();
    UNICODE_STRING Leaf;
    RtlInitUnicodeString(&Leaf, u"Budget.xls");
    ASSERT_EQ(STATUS_SUCCESS, PlvSequentialUploader_Start(&Context.Rx, &Open, &Leaf));
    const std::string Bytes(70000, 's');
    Open.UploadJob->EndOfFile = (LONGLONG)Bytes.size();
    ASSERT_EQ(STATUS_SUCCESS, PlvSequentialUploader_Write(Open.UploadJob, 0, Bytes.data(), (ULONG)Bytes.size()));
    Open.SeqUploadState = 1;
    Open.ChangeCount = 1;
    Open.StandardInfo.DeletePending = 1;
    EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
    EXPECT_EQ(std::vector<std::string>{"POST /lvcgi/lv.py/ApplyUpload/Collection-12 HTTP/1.1"},
              Sent(Before, "ApplyUpload"));
    EXPECT_EQ(std::vector<std::string>{}, Sent(Before, "DELETE"));
    EXPECT_EQ(0, Open.StandardInfo.DeletePending);
    EXPECT_EQ(nullptr, Open.UploadJob);
    ASSERT_EQ(0u, FcbHandle().rfind(u"File-", 0));
    EXPECT_TRUE(Download(FcbHandle()) == Bytes);
}

// An editor's save: the new content written under a temporary name and
// renamed onto the document goes up as one new version of that document
// (the record carries it and its current name); no new document appears.
TEST_F(CloseServerTest, EditorSaveBecomesOneNewVersion)
{
    if (!Started)
        return;
    Context.PathText = u"\\Reports\\~WRL0001.tmp";
    Context.Fcb.PrivateAlreadyPrefixedName.Length = Context.Fcb.PrivateAlreadyPrefixedName.MaximumLength =
        (USHORT)(Context.PathText.size() * 2);
    Context.Fcb.PrivateAlreadyPrefixedName.Buffer = Context.PathText.data();
    OpenFile("~WRL0001.tmp", u"", FILE_CREATED, PlvOpenKind_TempName, "saved by the editor");
    Context.Open.Renamed = 1;
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, Context.PathText.c_str());
    ASSERT_EQ(STATUS_SUCCESS, PlvWorkFileList_AddForOpen(&State, &Context.SrvOpen, &Context.Open, &Name));
    auto Image = std::make_unique<PlvWorkFileRecord>();
    memset(Image.get(), 0, sizeof(PlvWorkFileRecord));
    std::u16string(u"Budget.xls").copy(Image->CurrentName, 10);
    std::u16string(u"File-22").copy(Image->ObjectHandle, 7);
    ASSERT_EQ(STATUS_SUCCESS, PlvWorkFileList_Rename(&State, &Context.VNetRoot, &Name, Image.get(),
                                                     PLV_WORK_UPDATE_CURRENT | PLV_WORK_UPDATE_HANDLE));
    size_t Before = Server.LogLines().size();
    EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
    EXPECT_EQ(std::vector<std::string>{"POST /lvcgi/lv.py/ApplyUpload/File-22 HTTP/1.1"},
              Sent(Before, "ApplyUpload"));
    EXPECT_EQ("saved by the editor", Download(u"File-22"));
    EXPECT_EQ(u"", FcbHandle());
}

// Close refuses a request without the redirector's extensions; the FOBX's
// release frees the open's server path and leaves a FOBX without extension
// alone.
// The delete of a save-temporary name ends its save session: content closed
// into the session goes up as one new version of its document and the
// session's work file goes; a session whose document was checked in
// elsewhere only drops its outdated work file.
TEST_F(CloseServerTest, SaveTempDeleteChecksInTheSessionsContent)
{
    if (!Started)
        return;
    struct Case {
        const char* Name;
        UCHAR Noticed;
        size_t Uploads;
    };
    for (const Case& C : {Case{"closed into", 0, 1}, Case{"noticed", 1, 0}}) {
        SCOPED_TRACE(C.Name);
        SetPath(u"\\Reports\\~$dget.xls");
        std::ofstream(Disk("session.xls"), std::ios::binary) << "saved budget";
        OpenFile("~$dget.xls", u"", FILE_CREATED, PlvOpenKind_SaveTemp, "");
        Context.Open.StandardInfo.DeletePending = 1;
        AddSaveSession(Context.PathText, 1, "session.xls");
        CONTAINING_RECORD(State.EditSessions.Flink, PlvEditSessionEntry, Link)->Noticed = C.Noticed;
        std::string Prior = Download(u"File-22");
        size_t Before = Server.LogLines().size();
        EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
        EXPECT_EQ(C.Uploads, Sent(Before, "ApplyUpload/File-22").size());
        EXPECT_EQ(std::vector<std::string>{}, Sent(Before, "DELETE"));
        EXPECT_EQ(C.Uploads != 0 ? "saved budget" : Prior, Download(u"File-22"));
        EXPECT_FALSE(std::filesystem::exists(Disk("session.xls")));
        EXPECT_FALSE(std::filesystem::exists(Disk("~$dget.xls")));
        EXPECT_FALSE(HasSaveSession(Context.PathText));
    }
}

// A failed upload of the session's content keeps it: in place, or as a
// rescue copy in the user's temporary folder after a time-out.
TEST_F(CloseServerTest, SaveTempDeleteKeepsContentThatFailedToGoUp)
{
    if (!Started)
        return;
    for (bool TimeOut : {true, false}) {
        SCOPED_TRACE(TimeOut);
        SetPath(u"\\Reports\\~$dget.xls");
        std::ofstream(Disk("session.xls"), std::ios::binary) << "saved budget";
        OpenFile("~$dget.xls", u"", FILE_CREATED, PlvOpenKind_SaveTemp, "");
        Context.Open.StandardInfo.DeletePending = 1;
        AddSaveSession(Context.PathText, 1, "session.xls");
        if (TimeOut)
            WskTest_FailNext(WskTestReceive, STATUS_IO_TIMEOUT);
        else
            Server.Stop();
        EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
        WskTest_FailNext(WskTestReceive, STATUS_SUCCESS);
        std::vector<std::string> Kept = RescueCopies("Budget.xls");
        if (std::filesystem::exists(Disk("session.xls")))
            Kept.push_back(DiskBytes("session.xls"));
        EXPECT_EQ(std::vector<std::string>{"saved budget"}, Kept);
        EXPECT_FALSE(HasSaveSession(Context.PathText));
        RemoveRescueCopies("Budget.xls");
    }
}

// A save session without closed content: the document is unlocked, unless
// a delayed-unlock application closes it and the document's record takes
// the check-in decision; without a record one is made for the decision and
// the unlock goes ahead (the next open locks it again).
TEST_F(CloseServerTest, SaveTempDeleteUnlocksOrKeepsTheDocument)
{
    if (!Started)
        return;
    State.AppLists[PlvAppList_DelayedUnlock] = ValueList_New(',', "OUTLOOK.EXE");
    ASSERT_NE(nullptr, State.AppLists[PlvAppList_DelayedUnlock]);
    struct Case {
        const char16_t* Image;
        bool Record;
        LONG LockOwnerAfter;
        ULONG RecordFlag;
    };
    for (Case C : {Case{u"editor.exe", false, 0, 0}, Case{u"OUTLOOK.EXE", true, 5, PLV_WORK_DECIDED},
                   Case{u"OUTLOOK.EXE", false, 0, PLV_WORK_DECIDED_NEW}}) {
        SCOPED_TRACE(std::string(C.Image, C.Image + 10) + (C.Record ? " with record" : ""));
        ASSERT_EQ(STATUS_SUCCESS, PlvNetLockLVObjectWithRelogin(&Context.Rx, u"File-22", TRUE));
        UNICODE_STRING Document;
        RtlInitUnicodeString(&Document, u"\\Reports\\Budget.xls");
        SetPath(Document.Buffer);
        if (C.Record) {
            OpenFile("Budget.xls", u"File-22", FILE_OPENED, PlvOpenKind_ServerObject, "budget");
            ASSERT_EQ(STATUS_SUCCESS, PlvWorkFileList_AddForOpen(&State, &Context.SrvOpen, &Context.Open, &Document));
            ZwClose(Context.Open.WorkFileHandle);
        }
        SetPath(u"\\Reports\\~$dget.xls");
        OpenFile("~$dget.xls", u"", FILE_CREATED, PlvOpenKind_SaveTemp, "");
        memset(Context.Open.ImageName, 0, sizeof Context.Open.ImageName);
        std::u16string(C.Image).copy(Context.Open.ImageName, 11);
        Context.Open.StandardInfo.DeletePending = 1;
        AddSaveSession(Context.PathText, 0, "");
        EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
        EXPECT_EQ(C.LockOwnerAfter, LockOwner(u"File-22"));
        EXPECT_FALSE(HasSaveSession(Context.PathText));
        if (C.RecordFlag != 0)
            EXPECT_EQ(STATUS_SUCCESS,
                      PlvWorkFileList_TestFlags(&State, &Context.VNetRoot, &Document, NULL, C.RecordFlag));
        else
            EXPECT_EQ(STATUS_NO_SUCH_FILE, PlvWorkFileList_FindForOpen(&State, &Context.VNetRoot, NULL, &Document, NULL));
        PlvWorkFileList_Clear(&State);
    }
}

// Whether the user holds the session's document locked: the cached entry
// answers unless the administrator sends the question to the server, which
// also answers when nothing is cached.
TEST_F(CloseServerTest, LockOfTheSessionsDocumentIsLookedUp)
{
    if (!Started)
        return;
    AddSaveSession(u"\\Reports\\~$dget.xls", 0, "");
    PlvEditSessionEntry* Session = CONTAINING_RECORD(State.EditSessions.Flink, PlvEditSessionEntry, Link);
    EXPECT_FALSE(Open_LookupCheckinEntry(&Context.Rx, Session));
    // Cached while unlocked, then locked on the server.
    PlvDirectoryCacheLevel = 5;
    PlvDirEntry* Entry = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryObjectWithRelogin(&Context.Rx, u"File-22", 0, &Entry));
    ASSERT_EQ(STATUS_SUCCESS, PlvDirectoryCache_AddEntry(&State, &Context.Rx, Entry));
    Pool_Free(Entry);
    ASSERT_EQ(STATUS_SUCCESS, PlvNetLockLVObjectWithRelogin(&Context.Rx, u"File-22", TRUE));
    struct Case {
        ULONG AdminOptions;
        BOOLEAN Locked;
    };
    for (Case C : {Case{0, FALSE}, Case{PLV_ADMIN_SERVER_LOCK_OWNER, TRUE}}) {
        SCOPED_TRACE(C.AdminOptions);
        PlvAdminOptions = C.AdminOptions;
        EXPECT_EQ(C.Locked, Open_LookupCheckinEntry(&Context.Rx, Session));
    }
    PlvDirectoryCache_Clear(&State);
    PlvAdminOptions = 0;
    EXPECT_TRUE(Open_LookupCheckinEntry(&Context.Rx, Session));
}

// The delete of a new file that the user holds locked is put off when the
// close may be deferred: its record takes the deferred close and nothing
// is deleted on the server; a console program's delete is not put off.
TEST_F(CloseServerTest, LockedNewFileDeleteIsDeferred)
{
    if (!Started)
        return;
    struct Case {
        UCHAR ConsoleApp;
        NTSTATUS Deferred;
    };
    for (Case C : {Case{0, STATUS_SUCCESS}, Case{1, STATUS_NO_SUCH_FILE}}) {
        SCOPED_TRACE((int)C.ConsoleApp);
        SetPath(u"\\Reports\\new.txt");
        OpenFile("new.txt", u"", FILE_CREATED, PlvOpenKind_LocalOnly, "draft");
        Context.Open.ChangeCount = 0;
        Context.Open.LockOwnerId = 5;
        Context.Open.ConsoleApp = C.ConsoleApp;
        Context.Open.StandardInfo.DeletePending = 1;
        UNICODE_STRING Name;
        RtlInitUnicodeString(&Name, Context.PathText.c_str());
        ASSERT_EQ(STATUS_SUCCESS, PlvWorkFileList_AddForOpen(&State, &Context.SrvOpen, &Context.Open, &Name));
        size_t Before = Server.LogLines().size();
        EXPECT_EQ(STATUS_SUCCESS, PlvMRxCloseSrvOpen(&Context.Rx));
        EXPECT_EQ(std::vector<std::string>{}, Sent(Before, "DELETE"));
        EXPECT_FALSE(std::filesystem::exists(Disk("new.txt")));
        EXPECT_EQ(C.Deferred,
                  PlvWorkFileList_TestFlags(&State, &Context.VNetRoot, &Name, NULL, PLV_WORK_DEFERRED_CLOSE));
        PlvWorkFileList_Clear(&State);
    }
}

TEST_F(CloseServerTest, MissingExtensionsAndTheFobxRelease)
{
    TestRxContext Bare(&Session);
    Bare.Fobx.Context = nullptr;
    EXPECT_EQ(STATUS_INTERNAL_ERROR, PlvMRxCloseSrvOpen(&Bare.Rx));
    EXPECT_EQ(STATUS_SUCCESS, PlvMRxDeallocateForFobx(&Bare.Fobx));

    PlvFobxExtension& Open = Context.Open;
    Open.ServerPath.Buffer = static_cast<PWCH>(Pool_Alloc(16, PLV_TAG_MISC));
    Open.ServerPath.Length = Open.ServerPath.MaximumLength = 16;
    EXPECT_EQ(STATUS_SUCCESS, PlvMRxDeallocateForFobx(&Context.Fobx));
    EXPECT_EQ(nullptr, Open.ServerPath.Buffer);
    EXPECT_EQ(0, Open.ServerPath.Length);
}
