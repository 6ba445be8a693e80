// Creation, downloads, locks, upload permissions and uploads against the
// emulated server, bytes compared with what the repository keeps: the
// CGI upload with its token and the XML forms with the session, downloads
// whole, as a version, checked out and by range (plain and multipart),
// locks met by another user, the unlock of an unlocked document, the
// collection form, and the quota texts.
#include "gateway/tasks/changeditems.h"
#include "gateway/objects/listingcache.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/handler/gatewayhandler.h"
#include "gateway/objects/lvobjcreate.h"
#include "gateway/objects/lvobjdownload.h"
#include "gateway/objects/lvobjlock.h"
#include "gateway/objects/lvobjupload.h"
#include "requesttesting.h"
#include "gateway/objects/textlines.h"
#include "uploadtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "win32/win32test.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

const WCHAR* const BigPath = u"C:\\up\\Big.bin";
const WCHAR* const NextPath = u"C:\\up\\Next.bin";
constexpr size_t BigSize = 3000;

// Each request reports its end to Sink. Run pumps messages until that happens, so the tests read
// as a straight sequence of requests although the requests are asynchronous.
class TransferTest : public UploadTest {
protected:
    void SetUp() override
    {
        UploadTest::SetUp();
        // A fatal assertion in the base's SetUp leaves only that function, so this one has to stop
        // by itself before it touches the server or the settings.
        if (HasFatalFailure())
            return;
        // The same repository, with switches a test queues per command.
        Server.Stop();
        Faults = Root() + "/faults";
        ASSERT_TRUE(Server.Start(Root() + "/transfers", {"--repository", Repository, "--fault-queue", Faults}));
        // The login has to follow the restart, because the session is asked from the server just
        // started.
        LogIn();
        Access->SetSettings(Settings.Get());
        // These switches keep message boxes away, which would otherwise wait for an answer; the
        // drive A: test clears NoErrorDialog again to see one.
        Settings->Silent = 1;
        Settings->NoErrorDialog = 1;
        Report = LvComPtr_Make<RecordingReport>();
        Settings->put_ErrorReportObject(Report.Get());
        // Source comes first because Sink is built on its pointer.
        Source = std::make_unique<TestEventSource>(Owner.Window, Access.get(), Settings.Get());
        Sink = std::make_unique<RecordingSink>(Source.get());
        std::string Wide = Url("/lvcgi/lv.py/");
        // Widens character by character, which is enough for a URL of plain ASCII.
        Base.assign(Wide.begin(), Wide.end());
    }
    void TearDown() override
    {
        // Settings may still be NULL when SetUp stopped early. Otherwise the report is detached
        // before this fixture lets go of it.
        if (Settings.Get() != NULL)
            Settings->put_ErrorReportObject(NULL);
        Report.Reset();
        // Sink points to Source and therefore goes first.
        Sink.reset();
        Source.reset();
        UploadTest::TearDown();
    }

    // Starts a request and pumps until its owner heard the end: its status.
    int Run(CLvObject& request, int started)
    {
        // A request that never started reports no end, so its status is returned at once; waiting
        // would use up the whole deadline.
        EXPECT_EQ(started, LVOSTR_INPROG) << LogText();
        if (started != LVOSTR_INPROG)
            return started;
        // The count is taken after Execute has already run, so Run relies on the end being heard
        // while messages are pumped, not inside Execute.
        int Before = Sink->Completions;
        // Twenty seconds turn a lost completion into a failed expectation instead of a test that
        // hangs.
        ULONGLONG Deadline = GetTickCount64() + 20000;
        MSG Message;
        // With an empty queue the loop sleeps at most 10 milliseconds at a time, then looks at the
        // count and the deadline again.
        while (Sink->Completions == Before && GetTickCount64() < Deadline) {
            if (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
                DispatchMessageW(&Message);
            else
                MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
        }
        EXPECT_EQ(Sink->Completions, Before + 1) << LogText();
        return request.status;
    }
    // The stream is a temporary, so the line is written out and the file closed before Queue
    // returns. Append mode keeps lines queued earlier.
    void Queue(const std::string& line) { std::ofstream(Faults, std::ios::app) << line << "\n"; }

    int Permit(int type, int number)
    {
        // The token lands in Access->cachedToken, where the next CGI upload takes it from. The
        // request object lives on the stack, so Run has to finish before Permit returns.
        CLvObjUploadAuthenticator Permission(Access.get(), Sink.get(), Settings.Get());
        return Run(Permission, Permission.Execute(Base.c_str(), type, number, 0));
    }
    // A new document in Collection-11 by the CGI form: its number.
    int UploadNew(const std::string& bytes)
    {
        // The order counts: the local file has to exist before Execute, and the token has to be
        // granted for Collection-11, the same target the upload names.
        WriteLocal(BigPath, bytes);
        EXPECT_EQ(Permit(ItemClassCollection, 11), 0);
        CLvObjFileUploaderEx Upload(Access.get(), Sink.get(), Settings.Get());
        EXPECT_TRUE(Upload.SetUploadFields(FALSE, ItemClassCollection, 11, BigPath, u"Big report", u"first cut", NULL));
        // New documents go up with 3 in the low word of the flags; the version uploads in these
        // tests pass 4 there.
        EXPECT_EQ(Run(Upload, Upload.Execute(Base.c_str(), ItemClassCollection, 11, (3 << 16) | 3)), 0);
        EXPECT_EQ(Upload.resultType, ItemClassFile);
        return Upload.resultNumber;
    }
    // The preferred version's digest and file name as the repository has them.
    std::string Stored(int number)
    {
        std::vector<std::string> Found = Lines(Check({"stored", Repository, "File-" + std::to_string(number)}));
        // No output becomes an empty string, so a comparison fails cleanly instead of indexing an
        // empty vector.
        return Found.empty() ? "" : Found[0];
    }
    // What the repository says of a document field ("locked_by" ...).
    std::string ItemField(int number, const std::string& field)
    {
        // With -c the first argument after the script is sys.argv[1], here the repository file,
        // then the handle and the field. A field that is missing or null prints as "None", which
        // is how the tests recognise an unlocked document.
        std::vector<std::string> Argv{"/usr/bin/python3", "-c",
                                      "import json,sys; items={i['handle']: i for i in json.load(open(sys.argv[1]))"
                                      "['items']}; print(items[sys.argv[2]].get(sys.argv[3]))",
                                      Repository + "/repository.json", "File-" + std::to_string(number), field};
        int Status = -1;
        std::string Out = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out.substr(0, Out.find('\n'));
    }
    // Another session on the same server, as bob.
    std::unique_ptr<CLVAccessData> LogInAs(const WCHAR* user, const WCHAR* password)
    {
        // Access keeps the first user's session; the new one is the caller's, and both work with
        // the same Settings and so with the same error report.
        std::unique_ptr<CLVAccessData> Other = std::make_unique<CLVAccessData>(FALSE);
        std::unique_ptr<CHttpClientXmlPost> Client(Bind<CHttpClientXmlPost>(Url("/lvcgi/lv.py/Login")));
        std::u16string Body = std::u16string(u"<?xml version=\"1.0\"?><authorization><username>") + user +
                              u"</username><password>" + password + u"</password></authorization>";
        EXPECT_EQ(Client->SetBody(Body.c_str()), 0);
        // The login is heard by Owner, not by Sink, so Owner's count is cleared first.
        Owner.Completions = 0;
        EXPECT_EQ(Client->Start(), 0);
        // The base's Run has to be named, because the Run of this class hides it.
        UploadTest::Run();
        Other->TakeLoginCookies(*Client->GetResponse()->EnsureContentData());
        Other->SetSettings(Settings.Get());
        EXPECT_FALSE(Other->cookieText.empty());
        return Other;
    }

    // The file the server was started with as its fault queue; Queue appends to it while the
    // server runs.
    std::string Faults;
    std::u16string Base;
    LvComPtr<RecordingReport> Report;
    // Declared before Sink, so that Sink is destroyed first even without TearDown.
    std::unique_ptr<TestEventSource> Source;
    std::unique_ptr<RecordingSink> Sink;
};

// Follows one document through three CGI uploads: new, as a second version, and with a token for
// the wrong target. After each one the repository is asked what it really keeps.
TEST_F(TransferTest, TheCgiUploadStandsOnItsTokenAndStoresDocumentAndVersion)
{
    std::string First = BinaryBytes(BigSize, 7);
    int Number = UploadNew(First);
    ASSERT_GT(Number, 0);
    // The token names the user; the session cookie is gone and the upload
    // went without it.
    EXPECT_TRUE(std::regex_match(Access->cachedToken, std::regex("[0-9a-f]+\\[User-5:Collection-11\\]")))
        << Access->cachedToken;
    EXPECT_EQ(Access->userHandle, 5u);
    EXPECT_EQ(Access->cookieText.find("VelinUser"), std::string::npos);
    std::string Sent = LastRequest();
    // Searching backwards from position 0 matches only at the very start, so this tests a prefix.
    // The other request-line checks do the same.
    EXPECT_EQ(Sent.rfind("POST /lvcgi/lv.py/ApplyUpload/Collection-11 HTTP/1.1\r\n", 0), 0u) << Sent;
    EXPECT_EQ(Sent.find("Cookie:"), std::string::npos) << Sent;
    EXPECT_EQ(Stored(Number), "version " + Sha256(First) + " Big.bin application/octet-stream");

    // A new version needs a token for the document itself, asked in a
    // session of its own.
    LogIn();
    // Another seed and 11 more bytes, so the digest cannot match the first version's.
    std::string Second = BinaryBytes(BigSize + 11, 9);
    WriteLocal(NextPath, Second);
    ASSERT_EQ(Permit(ItemClassFile, Number), 0);
    CLvObjFileUploaderEx Version(Access.get(), Sink.get(), Settings.Get());
    ASSERT_TRUE(Version.SetUploadFields(TRUE, ItemClassFile, Number, NextPath, NULL, u"second cut", NULL));
    EXPECT_EQ(Run(Version, Version.Execute(Base.c_str(), ItemClassFile, Number, (3 << 16) | 4)), 0);
    // A new version keeps the document's number; it does not get one of its own.
    EXPECT_EQ(Version.resultNumber, Number);
    EXPECT_EQ(Stored(Number), "version " + Sha256(Second) + " Next.bin application/octet-stream");

    // A token of another target is refused and nothing is stored.
    LogIn();
    // The token is granted for Collection-11 while the upload goes to the document, which the
    // server answers with 401. The last check finds the second version still in place.
    ASSERT_EQ(Permit(ItemClassCollection, 11), 0);
    CLvObjFileUploaderEx Refused(Access.get(), Sink.get(), Settings.Get());
    ASSERT_TRUE(Refused.SetUploadFields(TRUE, ItemClassFile, Number, BigPath, NULL, u"third", NULL));
    EXPECT_EQ(Run(Refused, Refused.Execute(Base.c_str(), ItemClassFile, Number, (3 << 16) | 4)), LVOSTR_E_HTTP);
    EXPECT_EQ(Refused.errorCode, 401);
    EXPECT_EQ(Stored(Number), "version " + Sha256(Second) + " Next.bin application/octet-stream");
}

TEST_F(TransferTest, TheXmlFormsUploadADocumentAndAVersionWithTheSession)
{
    // The second text contains a line break followed by two hyphens, the way a multipart delimiter
    // begins. A reader that looked for less than the whole boundary would cut the file there.
    std::string First = BinaryBytes(1200, 3), Second = "second\r\n--text";
    WriteLocal(BigPath, First);
    CLvObjFileUploader Upload(Access.get(), Sink.get(), Settings.Get());
    ASSERT_TRUE(Upload.SetNewDocumentFields(BigPath, ItemClassCollection, 11, u"Bericht", NULL, NULL, NULL, NULL, NULL,
                                            NULL));
    EXPECT_EQ(Run(Upload, Upload.Execute(Base.c_str(), ItemClassCollection, 11, (3 << 16) | 3)), 0);
    int Number = Upload.resultNumber;
    ASSERT_GT(Number, 0);
    // The title given for the new document is also its target text.
    EXPECT_EQ(Narrow(Upload.targetText), "Bericht");
    EXPECT_EQ(ItemField(Number, "name"), "Bericht");
    EXPECT_EQ(Stored(Number), "version " + Sha256(First) + " Big.bin application/octet-stream");

    WriteLocal(u"C:\\up\\Next.txt", Second);
    CLvObjFileUploader Version(Access.get(), Sink.get(), Settings.Get());
    ASSERT_TRUE(Version.SetVersionUploadFields(u"zweite", ItemClassFile, Number, u"C:\\up\\Next.txt", NULL, NULL));
    // Without a title the text is built from the file name and the document's handle. It is
    // already there before Execute.
    EXPECT_EQ(Narrow(Version.targetText), "Next.txt (neue Version von File-" + std::to_string(Number) + ")");
    EXPECT_EQ(Run(Version, Version.Execute(Base.c_str(), ItemClassFile, Number, (3 << 16) | 4)), 0);
    // The blank after the number closes the match, so File-2 cannot pass for File-20.
    EXPECT_EQ(LastRequest().rfind("POST /lvcgi/lv.py/ApplyUpload/File-" + std::to_string(Number) + " ", 0), 0u);
    // The .txt file is kept as text/plain, where the .bin files are application/octet-stream.
    EXPECT_EQ(Stored(Number), "version " + Sha256(Second) + " Next.txt text/plain");
}

// One row describes a request and the slice of the content it should bring; the loop below builds
// the matching request class from Kind and checks the same things for each row.
struct DownloadCase {
    const char* Name;
    int Kind;    // 0 file downloader, 1 check-out, 2 range
    DWORD Flags;
    // Both ends count, so 10 and 19 ask for ten bytes. -1 leaves a side open: 100 and -1 mean from
    // byte 100 on, -1 and 500 mean the last 500 bytes.
    LONG Start, End;
    const char* Fault;    // queued for the command, or ""
    const char* Path;     // the request line's path after the server, %d the number
    size_t From, Length;  // of the content (version 2 unless flags name 1)
    // TRUE reads the bytes from the local file, FALSE from the response body.
    BOOL ToFile;
};

TEST_F(TransferTest, DownloadsGiveTheBytesWholeAsVersionCheckedOutAndByRange)
{
    // The versions have 3000 and 3500 bytes, so a mix-up already shows in the length.
    std::string Version1 = BinaryBytes(BigSize, 21);
    int Number = UploadNew(Version1);
    // The CGI upload has used up the session cookie, and the XML form below needs a session.
    LogIn();
    std::string Version2 = BinaryBytes(BigSize + 500, 22);
    WriteLocal(NextPath, Version2);
    CLvObjFileUploader Upload(Access.get(), Sink.get(), Settings.Get());
    ASSERT_TRUE(Upload.SetVersionUploadFields(NULL, ItemClassFile, Number, NextPath, NULL, NULL));
    ASSERT_EQ(Run(Upload, Upload.Execute(Base.c_str(), ItemClassFile, Number, (3 << 16) | 4)), 0);

    // The expected slices follow from version 2 with its 3500 bytes: from byte 100 on there are
    // 3400 left, which is BigSize + 400, and the last 500 begin at byte 3000, which is BigSize.
    const DownloadCase Cases[] = {
        {"whole", 0, 0, 0, 0, "", "/lvcgi/lv.py/Get/File-%d", 0, BigSize + 500, FALSE},
        {"whole to a file, handle checked", 0, Download_CheckHandle, 0, 0, "", "/lvcgi/lv.py/Get/File-%d", 0,
         BigSize + 500, TRUE},
        {"version 1", 0, 1, 0, 0, "", "/lvcgi/lv.py/GetVersion/File-%d/1", 0, BigSize, TRUE},
        {"check-out", 1, 0, 0, 0, "", "/lvcgi/lv.py/CheckOut/File-%d", 0, BigSize + 500, FALSE},
        {"from 100", 2, 0, 100, -1, "", "/lvweb/Get/File-%d", 100, BigSize + 400, FALSE},
        {"the last 500", 2, 0, -1, 500, "", "/lvweb/Get/File-%d", BigSize, 500, TRUE},
        {"multipart", 2, 0, 10, 19, "Get range=multipart", "/lvweb/Get/File-%d", 10, 10, FALSE},
        {"multipart to a file", 2, 0, 0, 9, "Get range=multipart", "/lvweb/Get/File-%d", 0, 10, TRUE},
    };
    for (const DownloadCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        if (Case.Fault[0] != 0)
            Queue(Case.Fault);
        const WCHAR* Target = u"C:\\up\\got.bin";
        // Removes the file of the row before, so old bytes cannot pass for a fresh download.
        DeleteFileW(Target);
        // Settings is shared by the rows; without the reset a memory download would still carry
        // the file target of an earlier row.
        Settings->ResetStorageMedia();
        if (Case.ToFile) {
            LvBstr Path(Target);
            Settings->put_File(Path.Get());
            Settings->put_StorageMedium(STGMEDIUM_FILE);
        }
        std::unique_ptr<CLvObjFileDownloader> Request;
        if (Case.Kind == 0)
            Request = std::make_unique<CLvObjFileDownloader>(Access.get(), Sink.get(), Settings.Get());
        else if (Case.Kind == 1)
            Request = std::make_unique<CLvObjCheckOut>(Access.get(), Sink.get(), Settings.Get());
        else {
            // The range is set while the pointer still has the derived type; after the move only
            // the base class is visible.
            auto Range = std::make_unique<CLvObjFileRangeDownloader>(Access.get(), Sink.get(), Settings.Get(), u"");
            Range->rangeStart = Case.Start;
            Range->rangeEnd = Case.End;
            Request = std::move(Range);
        }
        // -1 stands for an unknown size, so the expected size plays no part here.
        ASSERT_EQ(Request->SetTarget(u"Big", -1), S_OK);
        ASSERT_EQ(Run(*Request, Request->Execute(Base.c_str(), ItemClassFile, Number, Case.Flags)), 0);
        // The low 16 bits of the flags pick the version, and option bits above them are masked
        // off: 1 gives version 1, 0 the current version 2.
        const std::string& Content = (Case.Flags & 0xFFFF) == 1 ? Version1 : Version2;
        std::string Expected = Content.substr(Case.From, Case.Length);
        CServerResponse* Response = Source->User.serverResponse;
        ASSERT_NE(Response, nullptr);
        std::string Got;
        if (Case.ToFile)
            Got = ReadLocal(Target);
        else
            ASSERT_TRUE(Response->BodyBytes(Got));
        EXPECT_EQ(Got.size(), Expected.size());
        // Compared as a bool so that a mismatch does not print thousands of binary bytes.
        EXPECT_TRUE(Got == Expected);
        // For the multipart rows this is the ten bytes of the part, without the headers and
        // delimiters around it.
        EXPECT_EQ(Request->receivedLength, Expected.size());
        EXPECT_EQ(Request->resultType, ItemClassFile);
        EXPECT_EQ(Request->resultNumber, Number);
        char Line[128];
        // The row's path is the format itself, with one %d for the number.
        snprintf(Line, sizeof Line, Case.Path, Number);
        std::string Sent = LastRequest();
        EXPECT_EQ(Sent.rfind("GET " + std::string(Line) + " HTTP/1.1\r\n", 0), 0u) << Sent;
        if (Case.Kind == 2) {
            // The three forms for these rows are bytes=100-, bytes=-500 and, for instance,
            // bytes=10-19.
            std::string Range = Case.End == -1   ? "Range: bytes=" + std::to_string(Case.Start) + "-"
                                : Case.Start == -1 ? "Range: bytes=-" + std::to_string(Case.End)
                                                   : "Range: bytes=" + std::to_string(Case.Start) + "-" +
                                                         std::to_string(Case.End);
            // The line breaks on both sides make this a match of the whole header line; otherwise
            // bytes=0-9 would also be found in bytes=0-99.
            EXPECT_NE(Sent.find("\r\n" + Range + "\r\n"), std::string::npos) << Sent;
            EXPECT_NE(Sent.find("\r\nAccept: */*\r\n"), std::string::npos) << Sent;
            // The range GET names neither the product version nor an agent.
            EXPECT_EQ(Sent.find("Lumavault-Version:"), std::string::npos) << Sent;
            EXPECT_EQ(Sent.find("User-Agent:"), std::string::npos) << Sent;
            // The positions are absolute and the end is inclusive. For the last 500 bytes that is
            // 3000 to 3499, with an instance length of 3500.
            EXPECT_EQ(Response->RangeStart, (LONG)Case.From);
            EXPECT_EQ(Response->RangeEnd, (LONG)(Case.From + Case.Length - 1));
            EXPECT_EQ(Response->InstanceLength, (LONG)Content.size());
        }
    }
    // The check-out took the lock; a version names its title.
    EXPECT_EQ(ItemField(Number, "locked_by"), "User-5");
    // The title given to SetTarget is extended with the version that the flags ask for, here 1.
    CLvObjFileDownloader Titled(Access.get(), Sink.get(), Settings.Get());
    Titled.SetTarget(u"Big", -1);
    Run(Titled, Titled.Execute(Base.c_str(), ItemClassFile, Number, 1));
    EXPECT_EQ(Narrow(Titled.targetText), "Big (Version 1)");
}

// The first half expects Execute itself to refuse, the second half lets the server refuse and
// looks at what stays behind on disk.
TEST_F(TransferTest, DownloadsThatCannotBeAskedSendNothingAndAFailureLeavesNoFile)
{
    struct Refused {
        const char* Name;
        BOOL CheckOut;
        DWORD Flags;
    } Cases[] = {{"representation 4", FALSE, Download_Representation | 4},
                 {"representation 0", FALSE, Download_Representation},
                 {"check-out of a version", TRUE, 2}};
    // The count of logged requests must stay the same, which proves the refusal came before
    // anything was sent.
    size_t Before = RequestLines().size();
    for (const Refused& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::unique_ptr<CLvObjFileDownloader> Request =
            Case.CheckOut ? std::make_unique<CLvObjCheckOut>(Access.get(), Sink.get(), Settings.Get())
                          : std::make_unique<CLvObjFileDownloader>(Access.get(), Sink.get(), Settings.Get());
        // No Run here: a refusal comes back from Execute directly, and Run would take anything but
        // LVOSTR_INPROG for a failure.
        EXPECT_EQ(Request->Execute(Base.c_str(), ItemClassFile, 20, Case.Flags), LVOSTR_E_BADPARAM);
    }
    EXPECT_EQ(RequestLines().size(), Before);

    // A version the document lacks: the partial file goes, and an old file
    // of the name was made room for first.
    WriteLocal(u"C:\\up\\got.bin", "old bytes");
    // A read-only file cannot simply be overwritten or deleted, so making room has to deal with
    // the attribute as well.
    SetFileAttributesW(u"C:\\up\\got.bin", FILE_ATTRIBUTE_READONLY);
    LvBstr Path(u"C:\\up\\got.bin");
    Settings->put_File(Path.Get());
    Settings->put_StorageMedium(STGMEDIUM_FILE);
    CLvObjFileDownloader Missing(Access.get(), Sink.get(), Settings.Get());
    // The flags 9 ask for version 9 of File-20, which the server answers with 404.
    EXPECT_EQ(Run(Missing, Missing.Execute(Base.c_str(), ItemClassFile, 20, 9)), LVOSTR_E_HTTP);
    EXPECT_EQ(Missing.errorCode, 404);
    EXPECT_EQ(GetFileAttributesW(u"C:\\up\\got.bin"), INVALID_FILE_ATTRIBUTES);

    // A rendition target goes to Get with the rendition's handle.
    Settings->ResetStorageMedia();
    CLvObjFileDownloader Rendition(Access.get(), Sink.get(), Settings.Get());
    // The request ends in an HTTP error, but only its address matters: the item class given is a
    // file, and the flag turns the target into Rendition-20.
    EXPECT_EQ(Run(Rendition, Rendition.Execute(Base.c_str(), ItemClassFile, 20, Download_CheckHandle | Download_Rendition)),
              LVOSTR_E_HTTP);
    EXPECT_EQ(Rendition.targetType, ItemClassRendition);
    EXPECT_EQ(LastRequest().rfind("GET /lvcgi/lv.py/Get/Rendition-20 ", 0), 0u);
}

// A download into a file on drive A: needs room there for its expected
// size; other drives and unknown sizes are not checked.
TEST_F(TransferTest, ADownloadToDriveANeedsRoomForItsExpectedSize)
{
    std::filesystem::create_directories(Root() + "/A");
    // Leaves 16384 bytes free, the limit the table below is built around.
    Win32Test_LimitFreeSpace(u'A', 16 * 1024);
    Settings->put_StorageMedium(STGMEDIUM_FILE);
    // Gives the final status of a download that started, or the refusal itself. A refused one must
    // not go through Run, which would record it as a failed expectation.
    auto Download = [&](const WCHAR* path, LONG expected) {
        LvBstr Path(path);
        Settings->put_File(Path.Get());
        CLvObjFileDownloader Request(Access.get(), Sink.get(), Settings.Get());
        Request.SetTarget(u"Budget", expected);
        int Started = Request.Execute(Base.c_str(), ItemClassFile, 21, 0);
        return Started == LVOSTR_INPROG ? Run(Request, Started) : Started;
    };
    // File-21 holds 3 bytes.
    const struct {
        const WCHAR* Path;
        LONG Expected;
        int Status;
    } Cases[] = {
        {u"A:\\fits.csv", 16 * 1024, LVOSTR_SUCCESS},
        {u"a:\\unknown.csv", -1, LVOSTR_SUCCESS},
        {u"A:\\none.csv", 0, LVOSTR_SUCCESS},
        {u"C:\\up\\big.csv", 1 << 30, LVOSTR_SUCCESS},
        {u"A:\\big.csv", 16 * 1024 + 1, LVOSTR_E_CREATEFILE},
        {u"a:\\huge.csv", 1 << 30, LVOSTR_E_CREATEFILE},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Path, Case.Path + wcslen(Case.Path)));
        size_t Before = RequestLines().size();
        EXPECT_EQ(Download(Case.Path, Case.Expected), Case.Status);
        bool Refused = Case.Status != LVOSTR_SUCCESS;
        // A refused download sends no request, a permitted one exactly one.
        EXPECT_EQ(RequestLines().size(), Before + (Refused ? 0 : 1));
        // The refusal also has to come before the target file is created.
        EXPECT_EQ(GetFileAttributesW(Case.Path) != INVALID_FILE_ATTRIBUTES, !Refused);
    }
    // Two rows were refused, yet NoErrorDialog kept both silent.
    EXPECT_TRUE(Win32Test_MessageBoxes().empty());
    // More than 4 GB free (where the disk has them) is not cut to its low
    // 32 bits, which here would leave 16 KB.
    Win32Test_LimitFreeSpace(u'A', (4ull << 30) + 16 * 1024);
    EXPECT_EQ(Download(u"A:\\wide.csv", 1 << 20), LVOSTR_SUCCESS);
    Win32Test_LimitFreeSpace(u'A', 16 * 1024);

    // With dialogs allowed the refusal is shown first, as a warning on top.
    Settings->NoErrorDialog = 0;
    // Cleared so that the change to ERRDISP_MSGBOX at the end is the work of this one refusal.
    Settings->ErrorDisplayStatus = ERRDISP_NONE;
    // The answer has to be ready before the download, since the box is shown inside the call and
    // waits for it.
    Win32Test_AnswerMessageBox(IDOK, u"Laufwerk A:");
    // 20480 bytes against the 16384 that are free again.
    EXPECT_EQ(Download(u"A:\\big.csv", 20 * 1024), LVOSTR_E_CREATEFILE);
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, u"Auf Laufwerk A: ist nicht genug Platz für die zu ladende Datei. "
                             u"Der Ladevorgang wurde abgebrochen.");
    // Only these two bits are compared; others in the type do not matter.
    EXPECT_EQ(Boxes[0].Type & (MB_ICONWARNING | MB_TOPMOST), (UINT)(MB_ICONWARNING | MB_TOPMOST));
    EXPECT_EQ(Settings->ErrorDisplayStatus, ERRDISP_MSGBOX);
}

TEST_F(TransferTest, LocksMeetAnotherUsersLockWithHisNameAndUnlock)
{
    // alice locks Plan.txt by the CGI command: the reply names her.
    CLvObjFileLock Lock(Access.get(), Sink.get(), Settings.Get());
    // The last argument chooses the command: 1 locks, 0 unlocks, in both request classes.
    EXPECT_EQ(Run(Lock, Lock.Execute(Base.c_str(), ItemClassFile, 20, 1)), 0);
    EXPECT_EQ(Lock.commandId, CMDID_LOCK);
    EXPECT_EQ(Lock.resultNumber, 20);
    EXPECT_EQ(LastRequest().rfind("GET /lvcgi/lv.py/Lock/File-20 ", 0), 0u);
    EXPECT_EQ(ItemField(20, "locked_by"), "User-5");

    // bob meets her lock, by either form, locking and unlocking.
    std::unique_ptr<CLVAccessData> Bob = LogInAs(u"bob", u"bob-demo");
    // The two messages differ by one word, "bereits", which belongs to the attempt to lock.
    struct Conflict {
        DWORD Flags;
        const char* Text;
    } Conflicts[] = {{1, "Die Datei ist bereits durch folgenden Benutzer gesperrt:\r\n\r\nAlice Archer"},
                     {0, "Die Datei ist durch folgenden Benutzer gesperrt:\r\n\r\nAlice Archer"}};
    for (const Conflict& Case : Conflicts) {
        SCOPED_TRACE(Case.Flags);
        // The request carries bob's session but reports to the same Sink, so Run works unchanged.
        CLvXmlFileLock Meets(Bob.get(), Sink.get(), Settings.Get());
        EXPECT_EQ(Run(Meets, Meets.Execute(Base.c_str(), ItemClassFile, 20, Case.Flags)), LVOSTR_E_HTTP);
        EXPECT_EQ(Meets.errorCode, 409);
        // The owner's name is taken out of the 409 answer and stands both in the request and in
        // the error text.
        EXPECT_EQ(Narrow(Meets.ownerName), "Alice Archer");
        ASSERT_NE(Source->User.serverResponse, nullptr);
        EXPECT_EQ(Narrow(Source->User.serverResponse->ErrorDescription), Case.Text);
    }
    // Neither of bob's attempts may have changed the lock.
    EXPECT_EQ(ItemField(20, "locked_by"), "User-5");

    // alice unlocks by the XML form; unlocking again is answered 204, and
    // with the switch 409 "Objekt nicht gesperrt", which counts as done.
    CLvXmlFileLock Unlock(Access.get(), Sink.get(), Settings.Get());
    EXPECT_EQ(Run(Unlock, Unlock.Execute(Base.c_str(), ItemClassFile, 20, 0)), 0);
    EXPECT_EQ(Unlock.commandId, CMDID_UNLOCK);
    // A lock leaves the document's number as result, an unlock 0, and an unlock of a document that
    // was not locked, answered with 409, leaves -1.
    EXPECT_EQ(Unlock.resultNumber, 0);
    EXPECT_EQ(LastRequest().rfind("GET /lvcgi/lv.py/Unlock/File-20 ", 0), 0u);
    EXPECT_EQ(ItemField(20, "locked_by"), "None");
    // Remembered because the 409 below counts as success and must not reach the error report.
    int Shown = Report->Shown;
    Queue("Unlock unlock=409");
    CLvXmlFileLock Again(Access.get(), Sink.get(), Settings.Get());
    EXPECT_EQ(Run(Again, Again.Execute(Base.c_str(), ItemClassFile, 20, 0)), 0);
    EXPECT_EQ(Again.resultNumber, -1);
    EXPECT_EQ(Report->Shown, Shown);
}

TEST_F(TransferTest, TheCollectionFormCreatesAndNamesTheNewCollection)
{
    // Another user's cached listing of the parent goes with the creation.
    Access->SetServerUrl(Base.c_str());
    WCHAR Other[DirCacheNameChars];
    // One more than the user's own key gives the file name another user's listing of the same
    // collection would have.
    ASSERT_EQ(DirCache_MakeFileName(Other, Base.c_str(), ItemClassCollection, 11, Access->GetUserKey() + 1),
              LVOSTR_SUCCESS);
    WriteLocal(Other, "stale listing");
    CLvObjCollectionCreator Create(Access.get(), Sink.get(), Settings.Get());
    // The texts hold an ampersand, an umlaut, an equals sign, a plus and a percent sign, each of
    // which would damage the form if sent as it stands.
    ASSERT_TRUE(Create.SetProperties(u"Berichte & Pläne", NULL, u"a=b+c%", NULL));
    // A parent has to be a collection. The refusal leaves the object usable, and the same one runs
    // in the next line.
    EXPECT_EQ(Create.Execute(Base.c_str(), ItemClassFile, 11, 0), LVOSTR_E_BADPARAM);
    EXPECT_EQ(Run(Create, Create.Execute(Base.c_str(), ItemClassCollection, 11, 0)), 0);
    // Flags of 0 are replaced by the default ones.
    EXPECT_EQ(Create.flags, Create_DefaultFlags);
    EXPECT_EQ(Create.resultType, ItemClassCollection);
    EXPECT_GT(Create.resultNumber, 0);
    EXPECT_FALSE(Access->utf8);
    EXPECT_EQ(GetFileAttributesW(Other), INVALID_FILE_ATTRIBUTES);
    std::vector<std::string> Log = Server.LogLines();
    ASSERT_FALSE(Log.empty());
    // The umlaut goes out as two UTF-8 bytes, %C3%A4. The properties given as NULL, summary and
    // keywords, are still sent, as empty fields.
    EXPECT_NE(Log.back().find("parent=Collection-11&obj_type=Collection&title=Berichte%20%26%20Pl%C3%A4ne&summary="
                              "&description=a%3Db%2Bc%25&keywords="),
              std::string::npos)
        << Log.back();
    // The server read the values back as they were written.
    std::vector<std::string> Argv{"/usr/bin/python3", "-c",
                                  "import json,sys; i={i['handle']: i for i in json.load(open(sys.argv[1]))['items']}"
                                  "[sys.argv[2]]; print(i['name']); print(i['properties'].get('description'))",
                                  Repository + "/repository.json", "Collection-" + std::to_string(Create.resultNumber)};
    // Name and description are printed on a line each, so one comparison covers both.
    int Status = -1;
    EXPECT_EQ(PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true), "Berichte & Pläne\na=b+c%\n");
}

TEST_F(TransferTest, AnUploadOverQuotaShowsTheQuotaTextOnlyFor403)
{
    // 100 bytes against a quota of 10, so both uploads are over it; the two switches differ only
    // in the status the server answers with, 403 or 430.
    WriteLocal(BigPath, std::string(100, 'q'));
    struct Quota {
        const char* Fault;
        int Code;
        BOOL QuotaText;
    } Cases[] = {{"ApplyUpload quota=10:403", 403, TRUE}, {"ApplyUpload quota=10", 430, FALSE}};
    WString Text2692;
    // The expected text comes from the module's resources, so the test does not repeat its
    // wording.
    Text2692.LoadModuleResourceText(2692);
    for (const Quota& Case : Cases) {
        SCOPED_TRACE(Case.Fault);
        Queue(Case.Fault);
        CLvObjFileUploader Upload(Access.get(), Sink.get(), Settings.Get());
        ASSERT_TRUE(Upload.SetVersionUploadFields(NULL, ItemClassFile, 21, BigPath, NULL, NULL));
        EXPECT_EQ(Run(Upload, Upload.Execute(Base.c_str(), ItemClassFile, 21, (3 << 16) | 4)), LVOSTR_E_HTTP);
        EXPECT_EQ(Upload.errorCode, Case.Code);
        ASSERT_NE(Source->User.serverResponse, nullptr);
        // Equality itself is compared with the flag, so for 430 the text has to be a different
        // one.
        EXPECT_EQ(Narrow(Source->User.serverResponse->ErrorDescription) == Narrow(Text2692), Case.QuotaText);
    }
}

TEST(TextLinesTest, ACursorOfEachCallerKeepsItsOwnPlace)
{
    // Two parses interleaved on one thread, then many on two threads.
    std::u16string A = u"one\r\ntwo\nrest", B = u"alpha\nbeta\n";
    // The cursor holds the place in the text: the first call passes the text, later ones pass NULL
    // to go on. With one shared place, the call on Second would move First.
    TextLinesCursor First, Second;
    WCHAR Line[16];
    // The result is the length without the line end, 3 for "one" although CR and LF follow it.
    EXPECT_EQ(TextLines_Next(First, &A[0], Line, 16), 3);
    EXPECT_EQ(TextLines_Next(Second, &B[0], Line, 16), 5);
    EXPECT_EQ(TextLines_Next(First, NULL, Line, 16), 3);
    EXPECT_EQ(std::u16string(Line), u"two");
    EXPECT_EQ(TextLines_Next(Second, NULL, Line, 16), 4);
    EXPECT_EQ(std::u16string(Line), u"beta");
    // Text after the last line feed is no line.
    EXPECT_EQ(TextLines_Next(First, NULL, Line, 16), 0);
    // At the end the line is emptied as well, so no text of the call before stays in it.
    EXPECT_EQ(Line[0], 0);
    // The second line read is "[User-1:y]" for seed 1, and the text between bracket and colon is
    // "User-1". If the threads shared a place, one would meet the other's number. Failures are
    // counted, not asserted, inside the thread.
    auto Parse = [](int seed, int* wrong) {
        for (int Round = 0; Round < 2000; Round++) {
            std::u16string Text = u"x\n[User-" + std::u16string(1, (char16_t)(u'0' + seed)) + u":y]\n";
            TextLinesCursor Cursor;
            WCHAR Out[32];
            TextLines_Next(Cursor, &Text[0], Out, 32);
            TextLines_Next(Cursor, NULL, Out, 32);
            WCHAR Inner[32];
            TextLinesCursor Search;
            TextLines_Between(Search, u'[', u':', Out, Inner, 32);
            if (std::u16string(Inner) != u"User-" + std::u16string(1, (char16_t)(u'0' + seed)))
                (*wrong)++;
        }
    };
    // Each thread has its own counter, read only after the joins, so no lock is needed.
    int WrongA = 0, WrongB = 0;
    std::thread T1(Parse, 1, &WrongA), T2(Parse, 2, &WrongB);
    T1.join();
    T2.join();
    EXPECT_EQ(WrongA, 0);
    EXPECT_EQ(WrongB, 0);
}

TEST(UploadPermissionTest, TheThirdLineIsTheTokenAndNamesTheUser)
{
    // The token is the third line with blanks and line end trimmed, and it counts only if a line
    // feed closes it. The user's number is read from the bracket: [User-57: gives 57. Without a
    // hyphen there the token is still stored and the number stays 5.
    struct Answer {
        const char* Text;
        BOOL Stored;
        const char* Token;
        int Number;    // the user handle after the parse (5 before)
    } Cases[] = {
        {"OK\nCollection-12\n  ab12[User-57:Collection-12] \n", TRUE, "ab12[User-57:Collection-12]", 57},
        {"OK\r\nCollection-12\r\ncafe\r\n", TRUE, "cafe", 5},
        {"OK\nCollection-12\n", FALSE, "", 5},
        {"OK\nCollection-12\nno line feed", FALSE, "", 5},
        {"OK\nx\n[noHyphen:z]\n", TRUE, "[noHyphen:z]", 5},
    };
    for (const Answer& Case : Cases) {
        SCOPED_TRACE(Case.Text);
        CLVAccessData Access(FALSE);
        Access.userHandle = 5;
        Access.cookieText = "VelinUser=abc; other=1";
        // An old token must not outlive a failed parse: the rows with FALSE expect an empty one.
        Access.cachedToken = "old";
        // The parse works on the answer's text and the request's fields, so neither a sink nor
        // settings are needed.
        CLvObjUploadAuthenticator Request(&Access, NULL, NULL);
        Request.resultNumber = 5;
        EXPECT_EQ(UploadPermission_Parse(Case.Text, &Request), Case.Stored);
        EXPECT_EQ(Access.cachedToken, Case.Token);
        EXPECT_EQ((int)Access.userHandle, Case.Number);
        EXPECT_EQ(Request.resultNumber, Case.Number);
        // The session cookie goes in the rows without a token too.
        EXPECT_EQ(Access.cookieText.find("VelinUser"), std::string::npos);
    }
}

TEST(RangeReplyTest, RangeLinesAndTheFirstPartOfAMultipartAnswer)
{
    // -1 leaves its side of the range open; both ends are otherwise written as given.
    EXPECT_EQ(RangeHeaderLine(100, -1), "Range: bytes=100-");
    EXPECT_EQ(RangeHeaderLine(-1, 500), "Range: bytes=-500");
    EXPECT_EQ(RangeHeaderLine(0, 9), "Range: bytes=0-9");
    // The boundary ends at a semicolon or a blank, and the blank before the parameter may be
    // missing. Without the parameter the result is empty.
    EXPECT_EQ(MultipartBoundary("multipart/x-byteranges; boundary=abc; x=1"), "abc");
    EXPECT_EQ(MultipartBoundary("multipart/x-byteranges; boundary=abc def"), "abc");
    EXPECT_EQ(MultipartBoundary("multipart/x-byteranges;boundary=abc"), "abc");
    EXPECT_EQ(MultipartBoundary("multipart/x-byteranges"), "");
    // Only a closing delimiter proves the part complete: without it the headers are still given
    // but the body stays empty. Bare line feeds are accepted in place of CR LF.
    struct Part {
        const char* Name;
        std::string Content, Headers, Body;
    } Cases[] = {
        {"one part", "--b\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-9/100\r\n\r\n0123456789\r\n--b--\r\n",
         "Content-Type: text/plain\r\nContent-Range: bytes 0-9/100", "0123456789"},
        {"bare line feeds", "--b\ncontent-range: bytes 0-1/2\n\nab\n--b--\n", "content-range: bytes 0-1/2", "ab"},
        {"no closing delimiter", "--b\r\nContent-Range: bytes 0-9/100\r\n\r\n0123456789\r\n",
         "Content-Range: bytes 0-9/100", ""},
        {"no blank line", "--b\r\nContent-Range: bytes 0-9/100", "Content-Range: bytes 0-9/100", ""},
    };
    for (const Part& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        std::string Headers, Body;
        MultipartFirstPart(Case.Content, "b", Headers, Body);
        EXPECT_EQ(Headers, Case.Headers);
        EXPECT_EQ(Body, Case.Body);
    }
    std::string Value;
    // The name is matched without regard to case, and blanks on both sides of the value are
    // dropped. The last line needs no line end.
    EXPECT_TRUE(HeaderBlockValue("content-range:  bytes 1-2/3 \r\nX: y", "Content-Range", Value));
    EXPECT_EQ(Value, "bytes 1-2/3");
    EXPECT_TRUE(HeaderBlockValue("Content-range: a", "Content-Range", Value));
    EXPECT_EQ(Value, "a");
    EXPECT_FALSE(HeaderBlockValue("Content-Type: a", "Content-Range", Value));
}

// These tests change the options word and the cache folder, which belong to the running modules
// and not to the fixture, so TearDown has to put both back for later tests.
class ChangeListTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        SavedWord = GatewayApp.Options().GetWord();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
        // Copies the whole array, so the restore does not depend on the length of the path.
        memcpy(SavedCache, LvsupModuleCore.CacheFolder, sizeof SavedCache);
        wcscpy(LvsupModuleCore.CacheFolder, u"C:\\cache");
    }
    void TearDown() override
    {
        memcpy(LvsupModuleCore.CacheFolder, SavedCache, sizeof SavedCache);
        GatewayApp.Options().SetWord(SavedWord);
        PlvRootTest::TearDown();
    }
    // What the change notifier heard, a line per announcement.
    static std::string Announced()
    {
        std::string Text = ReadLocal(u"C:\\IpcChangeNotifier.log");
        // ReadLocal gives "<missing>" for an absent file; here that means nothing was announced.
        return Text == "<missing>" ? "" : Text;
    }
    DWORD SavedWord = 0;
    WCHAR SavedCache[MAX_PATH] = {};
};

TEST_F(ChangeListTest, TheHandleListNamesEachEntryWithItsPath)
{
    CChangedItems Empty;
    WString Text;
    EXPECT_EQ(CGatewayHandler::FormatHandleList(Empty, Text), 0);
    // An empty list is still text: its count alone.
    EXPECT_EQ(Narrow(Text), "0");

    CChangedItems List;
    ASSERT_EQ(List.AddItem(ItemClassFile, 20), 1);
    ASSERT_EQ(List.Add(u"Reports, 2026\\Plan", ItemClassCollection, 11, 0), 1);
    // The same item again; entries are not merged, so it counts twice and the list has four.
    ASSERT_EQ(List.AddItem(ItemClassFile, 20), 1);
    ASSERT_EQ(List.Add(u"old", ItemClassFile, 21, 2), 1);
    EXPECT_EQ(CGatewayHandler::FormatHandleList(List, Text), 4);
    // The versioned handle is taken from the handle class itself; the last check makes sure it
    // really differs from the plain one.
    LVHandleStringT Version(ItemClassFile, 21, 2);
    // The path's comma stands as U+000C: the list splits at its own commas.
    EXPECT_EQ(Narrow(Text), "4,File-20,Collection-11:Reports\x0C 2026\\Plan,File-20," + Narrow(Version) + ":old");
    EXPECT_NE(Narrow(Version), "File-21");
}

TEST_F(ChangeListTest, OnlyEntriesWithoutAVersionAreAnnounced)
{
    CChangedCollections List;
    List.AddItem(ItemClassCollection, 11);
    List.Add(NULL, ItemClassFile, 20, 3);
    // Number 11 of a collection is announced as 0200000B, type 2 in the top byte. 0x1234567 needs
    // more than the 24 bits below it and comes out as 03234567, so the type stays readable.
    List.AddItem(ItemClassFile, 0x1234567);
    EXPECT_EQ(NotifyChangedItems(&List.entries, u"http://docs:8443/lvcgi/lv.py/"), S_OK);
    // The address is reduced to the server's root, and the entry with version 3 is absent.
    EXPECT_EQ(Announced(), "00000001 0 0200000B 0 http://docs:8443/\r\n"
                           "00000001 0 03234567 0 http://docs:8443/\r\n");
    EXPECT_EQ(NotifyChangedItems(NULL, u"http://docs:8443/"), E_POINTER);

    // With the gateway's option 0x10 nothing is announced.
    DeleteFileW(u"C:\\IpcChangeNotifier.log");
    // The bit is added to the saved word, so the other options stay as they were.
    GatewayApp.Options().SetWord(SavedWord | 0x10);
    EXPECT_EQ(NotifyChangedItems(&List.entries, u"http://docs:8443/"), 1);
    EXPECT_EQ(Announced(), "");
}

TEST_F(ChangeListTest, AnAnnouncementFirstDropsEveryCachedListingOfItsEntries)
{
    const WCHAR* Url = u"http://docs:8443/lvcgi/lv.py/";
    CChangedCollections List;
    List.AddItem(ItemClassCollection, 11);
    List.Add(NULL, ItemClassCollection, 12, 3);
    // Collection 11 has listings under two user keys and both must go. 12 is in the list only with
    // a version, and 13 is not in it, so its listing stays.
    struct Listing {
        int Number;
        DWORD Key;
        bool Stays;
    } Listings[] = {{11, 1, false}, {11, 2, false}, {12, 1, false}, {13, 1, true}};
    // The listings are written anew in each round, because the first round has already removed
    // most of them.
    for (DWORD Word : {SavedWord, SavedWord | 0x10}) {
        GatewayApp.Options().SetWord(Word);
        DeleteFileW(u"C:\\IpcChangeNotifier.log");
        std::vector<std::u16string> Paths;
        for (const Listing& Entry : Listings) {
            WCHAR Path[DirCacheNameChars];
            // The file name depends on the address, the collection and the user key, so Url has to
            // be the one passed to Announce.
            ASSERT_EQ(DirCache_MakeFileName(Path, Url, ItemClassCollection, Entry.Number, Entry.Key), LVOSTR_SUCCESS);
            WriteLocal(Path, "cached listing");
            Paths.push_back(Path);
        }
        // Versioned entries lose their listings too, though unannounced;
        // option 0x10 stops the announcement, not the clearing.
        EXPECT_EQ(List.Announce(Url), (Word & 0x10) ? 1 : S_OK);
        for (size_t Index = 0; Index < Paths.size(); Index++)
            EXPECT_EQ(GetFileAttributesW(Paths[Index].c_str()) != INVALID_FILE_ATTRIBUTES, Listings[Index].Stays)
                << Narrow(Paths[Index].c_str());
        // Of the two entries only the one without a version appears, even though both lost their
        // listings.
        EXPECT_EQ(Announced(), (Word & 0x10) ? "" : "00000001 0 0200000B 0 http://docs:8443/\r\n");
    }
}

}  // namespace
