// The bulk upload task against the emulated server with the item
// library's own items: a local tree goes into a collection (folders as
// collections, files as documents, a file whose name the collection holds
// already as a new version of that document), after which the repository
// equals the local tree by SHA-256; a path of 260 characters or more is
// reported while the rest arrives; a conflicting folder is entered without
// a request; a file the resolver skips is told to the owner.
#include "gateway/tasks/fileenumuploader.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/objects/lvobjupload.h"
#include "requesttesting.h"
#include "resolvertesting.h"
#include "statustesting.h"
#include "uploadtesting.h"

#include "win32/win32test.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfobuild.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The owner of the task: hears each event, and each skipped item's name.
class TaskOwner : public RecordingSink {
public:
    using RecordingSink::RecordingSink;
    void OnStatus(LONG command, UINT text, const WCHAR* name, DWORD, LONG, LONG) override
    {
        Told.push_back(std::to_string(command) + " " + std::to_string(text) + " " + Narrow(name));
    }
    void OnClosed(int status, int code) override { Closed.push_back({status, code}); }
    std::vector<std::string> Told;
    std::vector<std::pair<int, int>> Closed;
};

class FileEnumUploadTest : public UploadTest {
protected:
    // The items of the walk are the item library's own.
    std::vector<std::string> MoreModules() override { return {"ITEMCAT.DLL"}; }
    void SetUp() override
    {
        UploadTest::SetUp();
        if (HasFatalFailure())
            return;
        Access->SetSettings(Settings.Get());
        std::string Address = Url("/");
        Access->serverAddress.assign(Address.begin(), Address.end());
        // The XML forms: listings, collections and version uploads.
        Access->flags |= 0x10;
        Settings->Silent = 1;
        Settings->NoErrorDialog = 1;
        Settings->AddLVCGI = 1;
        Resolver = LvComPtr_Make<SameNameResolver>();
        ASSERT_EQ(Settings->put_NameConflictResolver(Resolver.Get()), S_OK);
        Source = std::make_unique<TestEventSource>(Owner.Window, Access.get(), Settings.Get());
        Sink = std::make_unique<TaskOwner>(Source.get());
        std::string Wide = Url("/lvcgi/lv.py/");
        Base.assign(Wide.begin(), Wide.end());
    }
    void TearDown() override
    {
        Task.reset();
        if (Settings.Get() != NULL)
            Settings->put_NameConflictResolver(NULL);
        Resolver.Reset();
        Sink.reset();
        Source.reset();
        UploadTest::TearDown();
    }

    // A packed record of one entry: a local path, its kind and the
    // server object it already is (0: none).
    static void AddEntry(std::vector<BYTE>& records, const WCHAR* path, WORD type, DWORD number)
    {
        const WCHAR* Names[] = {u"document"};
        const WCHAR* Values[] = {path};
        BYTE* Record = NULL;
        ASSERT_EQ(LvxInfo_Build(Names, Values, 1, NULL, &Record), 0);
        Lvx_Put16(Record + LvxAtClass, type);
        Lvx_Put32(Record + LvxAtId, number);
        records.insert(records.end(), Record, Record + LvxInfoBlock_Size(Record));
        GlobalFree(Record);
    }

    // Runs the task over the entries into Collection-13 until its owner
    // heard the end: the status it heard.
    int Upload(std::vector<BYTE>& records, DWORD count, DWORD flags = 0)
    {
        Task = std::make_unique<CFileEnumUploader>(Access.get(), &Source->User, Sink.get(), Settings.Get());
        EXPECT_EQ(Task->Prepare(0, count, records.data()), count);
        int Before = Sink->Completions;
        int Started = Task->Run(Base.c_str(), ItemClassCollection, 13, flags);
        if (Started != LVOSTR_INPROG)
            return Started;
        ULONGLONG Deadline = GetTickCount64() + 60000;
        MSG Message;
        while (Sink->Completions == Before && GetTickCount64() < Deadline) {
            if (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
                DispatchMessageW(&Message);
            else
                MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
        }
        EXPECT_EQ(Sink->Completions, Before + 1) << LogText();
        return Sink->Status;
    }

    // What the test writes, as the repository must then hold it.
    void Put(const std::u16string& path, const std::string& bytes, const std::string& stored)
    {
        WriteLocal(path.c_str(), bytes);
        Expected.push_back(stored + " " + Sha256(bytes));
    }
    void PutFolder(const std::u16string& path, const std::string& stored)
    {
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), NULL));
        Expected.push_back(stored + "/");
    }
    std::vector<std::string> Tree() { return Lines(Check({"tree", Repository, "Collection-13"})); }
    static std::vector<std::string> Sorted(std::vector<std::string> lines)
    {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // The server started again on the seed with a fault queue, alice logged in anew.
    void FreshServer()
    {
        Server.Stop();
        Repository = Root() + "/repository-" + std::to_string(++Runs);
        Faults = Root() + "/faults-" + std::to_string(Runs);
        ASSERT_TRUE(Server.Start(Root() + "/served-" + std::to_string(Runs),
                                 {"--seed", PlvTest_SourceDir() + "/tests/server/samples/demo.json", "--repository",
                                  Repository, "--fault-queue", Faults}));
        Access->ResetSession(TRUE);
        LogIn();
        std::string Address = Url("/");
        Access->serverAddress.assign(Address.begin(), Address.end());
        std::string Wide = Url("/lvcgi/lv.py/");
        Base.assign(Wide.begin(), Wide.end());
    }

    // bob, by curl with his own session, sends a request: the arguments after the cookie jar.
    void AnotherUser(const std::vector<std::string>& request)
    {
        std::string Jar = Root() + "/bob-cookies";
        int Status = -1;
        std::string Out = PlvTest_RunProgram(
            {"/usr/bin/curl", "-sS", "--fail", "-o", "/dev/null", "-c", Jar, "-H", "Content-Type: text/xml", "--data-binary",
             "<?xml version=\"1.0\"?><authorization><username>bob</username><password>bob-demo</password>"
             "<domain>Lumavault</domain></authorization>",
             Url("/lvcgi/lv.py/Login")},
            &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
        std::vector<std::string> Argv{"/usr/bin/curl", "-sS", "--fail", "-o", "/dev/null", "-b", Jar};
        Argv.insert(Argv.end(), request.begin(), request.end());
        Out = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
    }
    // bob adds a document of that name and those bytes to Collection-13.
    void AnotherUserUploads(const std::string& name, const std::string& bytes)
    {
        std::string File = Root() + "/bob-" + name;
        std::ofstream(File, std::ios::binary) << bytes;
        AnotherUser({"-F", "parent=Collection-13", "-F", "title=" + name, "-F", "file1=@" + File,
                     Url("/lvcgi/lv.py/ApplyUpload/Collection-13")});
    }

    LvComPtr<SameNameResolver> Resolver;
    std::unique_ptr<TestEventSource> Source;
    std::unique_ptr<TaskOwner> Sink;
    std::unique_ptr<CFileEnumUploader> Task;
    std::u16string Base;
    std::vector<std::string> Expected;
    std::string Faults;
    int Runs = 0;
};

TEST_F(FileEnumUploadTest, ATreeArrivesWhole_AFileOfAKnownNameAsANewVersion)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\up\\Templates", NULL));
    // The collection holds Letter.txt already: the local one is its new version.
    Put(u"C:\\up\\Templates\\Letter.txt", "Dear reader,\r\nnew text.\r\n", "Letter.txt");
    Put(u"C:\\up\\Templates\\Notes.txt", BinaryBytes(70000, 9), "Notes.txt");
    PutFolder(u"C:\\up\\Templates\\sub", "sub");
    Put(u"C:\\up\\Templates\\sub\\Deep.bin", BinaryBytes(5000, 2), "sub/Deep.bin");
    PutFolder(u"C:\\up\\Templates\\sub\\more", "sub/more");
    Put(u"C:\\up\\Templates\\sub\\more\\x.txt", "", "sub/more/x.txt");
    PutFolder(u"C:\\up\\Templates\\empty", "empty");
    std::vector<BYTE> Records;
    // The local folder stands for Collection-13 itself.
    AddEntry(Records, u"C:\\up\\Templates", ItemClassCollection, 13);
    EXPECT_EQ(Upload(Records, 1), LVOSTR_SUCCESS) << LogText();
    EXPECT_EQ(Sorted(Tree()), Sorted(Expected));
    // File-23 keeps its number and has the local bytes as a new version.
    std::vector<std::string> Requests = RequestLinesOf(Server);
    EXPECT_TRUE(std::any_of(Requests.begin(), Requests.end(),
                            [](const std::string& line) { return line.find("ApplyUpload/File-23") != std::string::npos; }))
        << LogText();
    EXPECT_EQ(Lines(Check({"stored", Repository, "File-23"}))[0],
              "version " + Sha256("Dear reader,\r\nnew text.\r\n") + " Letter.txt text/plain");
    // Every new collection and document is among the handled items.
    EXPECT_GE(Task->handledItems.entries.size(), 7u);
    EXPECT_EQ(Task->resultType, ItemClassCollection);
}

TEST_F(FileEnumUploadTest, AFolderEntryBecomesANewCollectionAndAKnownFolderIsEntered)
{
    PutFolder(u"C:\\up\\Report", "Report");
    Put(u"C:\\up\\Report\\one.txt", "one", "Report/one.txt");
    Put(u"C:\\up\\Report\\two.txt", "two", "Report/two.txt");
    std::vector<BYTE> Records;
    AddEntry(Records, u"C:\\up\\Report", 0, 0);
    EXPECT_EQ(Upload(Records, 1), LVOSTR_SUCCESS) << LogText();
    std::vector<std::string> First = Tree();
    EXPECT_TRUE(std::find(First.begin(), First.end(), "Report/one.txt " + Sha256("one")) != First.end());
    EXPECT_TRUE(std::find(First.begin(), First.end(), "Report/two.txt " + Sha256("two")) != First.end());

    // Again, with one more file: the collection Report is entered, not made twice.
    WriteLocal(u"C:\\up\\Report\\two.txt", "two, changed");
    WriteLocal(u"C:\\up\\Report\\three.txt", "three");
    std::vector<BYTE> Again;
    AddEntry(Again, u"C:\\up\\Report", 0, 0);
    EXPECT_EQ(Upload(Again, 1), LVOSTR_SUCCESS) << LogText();
    std::vector<std::string> Second = Tree();
    EXPECT_EQ(std::count(Second.begin(), Second.end(), "Report/"), 1);
    EXPECT_TRUE(std::find(Second.begin(), Second.end(), "Report/two.txt " + Sha256("two, changed")) != Second.end());
    EXPECT_TRUE(std::find(Second.begin(), Second.end(), "Report/three.txt " + Sha256("three")) != Second.end());
}

TEST_F(FileEnumUploadTest, AnOverLongPathIsReportedWhileTheOthersArrive)
{
    PutFolder(u"C:\\up\\Deep", "Deep");
    Put(u"C:\\up\\Deep\\first.txt", "first", "Deep/first.txt");
    const std::u16string Long = u"C:\\up\\Deep\\" + std::u16string(230, u'd');
    PutFolder(Long, "Deep/" + std::string(230, 'd'));
    const std::u16string TooLong = Long + u"\\" + std::u16string(40, u'g');
    WriteLocal(TooLong.c_str(), "left out");
    Put(Long + u"\\ok.txt", "fits", "Deep/" + std::string(230, 'd') + "/ok.txt");
    Put(u"C:\\up\\Deep\\zlast.txt", "last", "Deep/zlast.txt");
    std::vector<BYTE> Records;
    AddEntry(Records, u"C:\\up\\Deep", 0, 0);
    // Not success: a path was left out.
    EXPECT_EQ(Upload(Records, 1), LVOSTR_PARTIALSUCCESS) << LogText();
    EXPECT_EQ(Sink->Code, 206);
    std::vector<std::string> Stored = Tree();
    for (const std::string& Line : Expected)
        EXPECT_TRUE(std::find(Stored.begin(), Stored.end(), Line) != Stored.end()) << Line;
    // Nothing else arrived: beside the seeded letter only the tree.
    EXPECT_EQ(std::count_if(Stored.begin(), Stored.end(), [](const std::string& line) { return line.rfind("Deep", 0) == 0; }),
              (long)Expected.size());
    ASSERT_EQ(Sink->Told.size(), 1u);
    EXPECT_EQ(Sink->Told[0], "13 2499 " + Narrow(TooLong.c_str()));
    EXPECT_EQ(Sink->Closed, (std::vector<std::pair<int, int>>{{LVOSTR_E_SKIP, 206}}));
}

TEST_F(FileEnumUploadTest, AFileTheResolverSkipsIsToldToTheOwnerAndNotSent)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\up\\Templates", NULL));
    WriteLocal(u"C:\\up\\Templates\\Letter.txt", "not sent");
    Put(u"C:\\up\\Templates\\New.txt", "sent", "New.txt");
    Resolver->Skipped = {u"Letter.txt"};
    std::vector<BYTE> Records;
    AddEntry(Records, u"C:\\up\\Templates", ItemClassCollection, 13);
    EXPECT_EQ(Upload(Records, 1), LVOSTR_SUCCESS) << LogText();
    std::vector<std::string> Stored = Tree();
    EXPECT_TRUE(std::find(Stored.begin(), Stored.end(), "New.txt " + Sha256("sent")) != Stored.end());
    EXPECT_NE(Lines(Check({"stored", Repository, "File-23"}))[0], "version " + Sha256("not sent") + " Letter.txt text/plain");
    EXPECT_EQ(Sink->Told, (std::vector<std::string>{"13 2463 Letter.txt"}));
    EXPECT_EQ(Sink->Closed, (std::vector<std::pair<int, int>>{{LVOSTR_E_SKIP, 183}}));
    // Without a question to ask and with new documents always, nothing is checked.
    Resolver->Asked.clear();
    std::vector<BYTE> Again;
    AddEntry(Again, u"C:\\up\\Templates\\New.txt", 0, 0);
    EXPECT_EQ(Upload(Again, 1, 0x10000), LVOSTR_SUCCESS) << LogText();
    EXPECT_TRUE(Resolver->Asked.empty());
    std::vector<std::string> Twice = Tree();
    EXPECT_EQ(std::count(Twice.begin(), Twice.end(), "New.txt " + Sha256("sent")), 2);
}

TEST_F(FileEnumUploadTest, KeepAliveIsGivenBackOnlyWhenTheTaskChangedIt)
{
    WriteLocal(u"C:\\up\\solo.txt", "solo");
    const DWORD Word = GatewayApp.Options().GetWord();
    for (LONG Before : {0, 1}) {
        for (BOOL Keep : {FALSE, TRUE}) {
            SCOPED_TRACE(std::to_string(Before) + " " + std::to_string(Keep));
            GatewayApp.Options().SetWord(Keep ? (Word | 0x1) : (Word & ~0x1u));
            Settings->CanKeepAlive = Before;
            std::vector<BYTE> Records;
            AddEntry(Records, u"C:\\up\\solo.txt", 0, 0);
            Task = std::make_unique<CFileEnumUploader>(Access.get(), &Source->User, Sink.get(), Settings.Get());
            ASSERT_EQ(Task->Prepare(0, 1, Records.data()), 1u);
            ASSERT_EQ(Task->Begin(Base.c_str(), ItemClassCollection, 13), LVOSTR_SUCCESS);
            EXPECT_EQ(Settings->CanKeepAlive, Keep ? 1 : Before);
            // A value the caller sets while the task runs stays when the task did not change it.
            if (!Keep || Before == 1)
                Settings->CanKeepAlive = 7;
            Task.reset();
            EXPECT_EQ(Settings->CanKeepAlive, Keep && Before == 0 ? 0 : 7);
        }
    }
    GatewayApp.Options().SetWord(Word);
}

TEST_F(FileEnumUploadTest, AFolderThatCannotBeSearchedIsShownAsAWalkError)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\up\\Vanish", NULL));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\up\\Vanish\\gone", NULL));
    WriteLocal(u"C:\\up\\Vanish\\gone\\lost.txt", "lost");
    // The folder goes after it was handed over, before its contents are searched.
    Resolver->OnAsk = [](const WCHAR* path) {
        if (wcscmp(Path_FileName(path), u"gone") == 0) {
            DeleteFileW(u"C:\\up\\Vanish\\gone\\lost.txt");
            RemoveDirectoryW(path);
        }
    };
    Settings->NoErrorDialog = 0;
    Win32Test_AnswerMessageBox(IDOK, u"Verzeichnisabfrage");
    std::vector<BYTE> Records;
    AddEntry(Records, u"C:\\up\\Vanish", 0, 0);
    EXPECT_EQ(Upload(Records, 1), LVOSTR_SUCCESS) << LogText();
    std::vector<WIN32TEST_MESSAGEBOX> Shown = Win32Test_MessageBoxes();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Narrow(Shown[0].Text.c_str()),
              "Bei der Verzeichnisabfrage f\xC3\xBCr das n\xC3\xA4" "chste zu \xC3\xBC" "bertragende Objekt trat der Fehler '2' auf.");
    EXPECT_EQ(Settings->ErrorDisplayStatus, ERRDISP_MSGBOX);
    std::vector<std::string> Stored = Tree();
    EXPECT_NE(std::find(Stored.begin(), Stored.end(), "Vanish/gone/"), Stored.end());
}

TEST_F(FileEnumUploadTest, TheProgressOfTheWholeUploadRunsToItsEnd)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\up\\Shown", NULL));
    WriteLocal(u"C:\\up\\Shown\\a.bin", BinaryBytes(30000, 1));
    WriteLocal(u"C:\\up\\Shown\\b.bin", BinaryBytes(10000, 2));
    LvComPtr<RecordingStatus> Status = LvComPtr_Make<RecordingStatus>(true);
    Status->Values = {{"IconPath", "C:\\Theirs.ico"}, {"CanReportNetworkStatus", "1"},
                      {"CanReportNetworkProgress", "1"}, {"CreateThread", "0"}};
    Settings->put_StatusObject(Status.Get());
    Settings->Silent = 0;
    std::vector<BYTE> Records;
    AddEntry(Records, u"C:\\up\\Shown", 0, 0);
    EXPECT_EQ(Upload(Records, 1), LVOSTR_SUCCESS) << LogText();
    // The bar of the whole upload only rises, and ends at the whole.
    std::vector<int> Positions;
    std::vector<std::string> Details;
    for (const std::string& Line : Status->Lines) {
        if (Line.rfind("Progress=", 0) == 0)
            Positions.push_back(std::stoi(Line.substr(9)));
        // The detail line shows the file's name, then its size.
        if (Line.rfind("DetailText=", 0) == 0 && Line.size() > 11)
            Details.push_back(Line.substr(11, Line.find('\n') - 11));
    }
    ASSERT_FALSE(Positions.empty());
    EXPECT_TRUE(std::is_sorted(Positions.begin(), Positions.end()));
    EXPECT_EQ(Positions.back(), 100);
    EXPECT_NE(std::find(Details.begin(), Details.end(), "a.bin"), Details.end());
    EXPECT_NE(std::find(Details.begin(), Details.end(), "b.bin"), Details.end());
    EXPECT_EQ(Status->Lines.back(), "MainText=Upload beendet.");
    // Both files were counted beforehand, and both are done.
    EXPECT_EQ(Task->totalBytes, 40000);
    EXPECT_EQ(Task->bytesDone, 40000);
    EXPECT_EQ(Task->filesDone, 2u);
    Settings->put_StatusObject(NULL);
}

// Another user adds a document of a local file's name while the upload
// runs (at the question about the first file). Without the cache each file
// is checked against the server's listing of that moment, so the local file
// becomes the new version of that document; with it the listing is the one
// cached at the start, kept current by the upload's own answers only, so a
// second document of that name is made.
TEST_F(FileEnumUploadTest, ADocumentAnotherUserAddsMeanwhileIsSeenUnlessTheListingIsCached)
{
    const struct {
        BOOL Cache;
        bool Versioned;
    } Cases[] = {{FALSE, true}, {TRUE, false}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Cache ? "EnableCache on" : "EnableCache off");
        FreshServer();
        Settings->EnableCache = Case.Cache;
        Resolver->ThroughItemObj = true;
        ASSERT_TRUE(CreateDirectoryW(u"C:\\up\\Shared", NULL));
        WriteLocal(u"C:\\up\\Shared\\A.txt", "ours A");
        WriteLocal(u"C:\\up\\Shared\\B.txt", "ours B");
        std::string Meanwhile;
        Resolver->OnAsk = [&](const WCHAR* path) {
            if (!Meanwhile.empty())
                return;
            Meanwhile = Narrow(Path_FileName(path)) == "A.txt" ? "B.txt" : "A.txt";
            AnotherUserUploads(Meanwhile, "theirs");
        };
        std::vector<BYTE> Records;
        AddEntry(Records, u"C:\\up\\Shared", ItemClassCollection, 13);
        EXPECT_EQ(Upload(Records, 1), LVOSTR_SUCCESS) << LogText();
        Resolver->OnAsk = nullptr;
        ASSERT_FALSE(Meanwhile.empty());
        std::vector<std::string> Stored = Tree();
        const std::string Ours = Meanwhile + " " + Sha256("ours " + Meanwhile.substr(0, 1)),
                          Theirs = Meanwhile + " " + Sha256("theirs");
        EXPECT_EQ(std::count(Stored.begin(), Stored.end(), Ours), 1) << Meanwhile;
        EXPECT_EQ(std::count(Stored.begin(), Stored.end(), Theirs), Case.Versioned ? 0 : 1) << Meanwhile;
        // One document of the name, or theirs and ours.
        EXPECT_EQ(std::count_if(Stored.begin(), Stored.end(),
                                [&](const std::string& line) { return line.rfind(Meanwhile + " ", 0) == 0; }),
                  Case.Versioned ? 1 : 2);
        std::filesystem::remove_all(Root() + "/C/up/Shared");
    }
}

// Another user deletes the document of a local file's name (Letter.txt,
// File-23) while the upload runs, before that file is checked. Without the
// cache the file's own listing no longer names it, so the file becomes a
// new document; with it the listing cached at the start still does, and the
// version upload onto the deleted document ends the task with the server's
// 404.
TEST_F(FileEnumUploadTest, ADocumentAnotherUserDeletesMeanwhileIsMissedOnlyByACachedListing)
{
    const struct {
        BOOL Cache;
        int Status;
    } Cases[] = {{FALSE, LVOSTR_SUCCESS}, {TRUE, LVOSTR_E_HTTP}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Cache ? "EnableCache on" : "EnableCache off");
        FreshServer();
        Settings->EnableCache = Case.Cache;
        Resolver->ThroughItemObj = true;
        ASSERT_TRUE(CreateDirectoryW(u"C:\\up\\First", NULL));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\up\\Second", NULL));
        WriteLocal(u"C:\\up\\First\\A.txt", "ours A");
        WriteLocal(u"C:\\up\\Second\\Letter.txt", "our letter");
        Resolver->OnAsk = [&](const WCHAR* path) {
            if (Resolver->Asked.size() == 1)
                AnotherUser({Url("/lvcgi/lv.py/Delete/File-23")});
        };
        // Two entries, sent in their order: A.txt first.
        std::vector<BYTE> Records;
        AddEntry(Records, u"C:\\up\\First\\A.txt", 0, 0);
        AddEntry(Records, u"C:\\up\\Second\\Letter.txt", 0, 0);
        Resolver->Asked.clear();
        int Status = Upload(Records, 2);
        Resolver->OnAsk = nullptr;
        EXPECT_EQ(Status, Case.Status) << LogText();
        EXPECT_EQ(Resolver->Asked, (std::vector<std::u16string>{u"A.txt", u"Letter.txt"}));
        std::vector<std::string> Stored = Tree();
        EXPECT_NE(std::find(Stored.begin(), Stored.end(), "A.txt " + Sha256("ours A")), Stored.end());
        EXPECT_EQ(std::count(Stored.begin(), Stored.end(), "Letter.txt " + Sha256("our letter")), Case.Cache ? 0 : 1);
        if (Case.Cache) {
            EXPECT_EQ(Sink->Code, 404);
        }
        std::filesystem::remove_all(Root() + "/C/up/First");
        std::filesystem::remove_all(Root() + "/C/up/Second");
    }
}

// The server refuses the second file (over its quota): the task ends with
// that failure, the first file stays, nothing after the refused one is sent.
TEST_F(FileEnumUploadTest, AFileTheServerRefusesEndsTheUploadAndKeepsWhatWasSent)
{
    FreshServer();
    ASSERT_TRUE(CreateDirectoryW(u"C:\\up\\Quota", NULL));
    for (const char* Name : {"one.txt", "two.txt", "three.txt"}) {
        std::u16string Path = u"C:\\up\\Quota\\" + std::u16string(Name, Name + strlen(Name));
        WriteLocal(Path.c_str(), std::string("bytes of ") + Name);
    }
    std::vector<std::string> Order;
    Resolver->OnAsk = [&](const WCHAR* path) {
        Order.push_back(Narrow(Path_FileName(path)));
        if (Order.size() == 2)
            std::ofstream(Faults, std::ios::app) << "ApplyUpload quota=1\n";
    };
    std::vector<BYTE> Records;
    AddEntry(Records, u"C:\\up\\Quota", ItemClassCollection, 13);
    int Status = Upload(Records, 1);
    Resolver->OnAsk = nullptr;
    // The server's answer as the task's end: its HTTP status as the code.
    EXPECT_EQ(Status, LVOSTR_E_HTTP) << LogText();
    EXPECT_EQ(Sink->Code, 430);
    ASSERT_EQ(Order.size(), 2u) << LogText();
    std::vector<std::string> Stored = Tree();
    EXPECT_NE(std::find(Stored.begin(), Stored.end(), Order[0] + " " + Sha256("bytes of " + Order[0])), Stored.end());
    EXPECT_EQ(std::count_if(Stored.begin(), Stored.end(),
                            [](const std::string& line) { return line.find(".txt ") != std::string::npos; }),
              2);
    std::vector<std::string> Requests = RequestLinesOf(Server);
    EXPECT_EQ(std::count_if(Requests.begin(), Requests.end(),
                            [](const std::string& line) { return line.find("ApplyUpload") != std::string::npos; }),
              2);
}

}  // namespace
