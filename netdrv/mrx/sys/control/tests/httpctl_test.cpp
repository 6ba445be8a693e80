// User HTTP sessions through the control device, their prepared requests
// and directory queries sent by the driver to the emulated server.
#include "credcache.h"
#include "dirnotify.h"
#include "httpsession.h"
#include "ioctl.h"
#include "mrxentry.h"
#include "plvdircache.h"
#include "proclist.h"
#include "sessionhooks.h"
#include "settings.h"

#include "httptest.h"
#include "loadeddriver.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Map sessions given back: MapSession_Free stops each one's change
// notification.
ULONG FreedSessions;

// Runs each test as the user the process really runs as, with bob logged on beside him. Sessions
// are counted twice, in Opened when the driver hands one out and in FreedSessions when it cleans
// one up, and TearDown compares the two.
class HttpSessionTest : public PlvLoadedDriverTest {
protected:
    void SetUp() override
    {
        PlvLoadedDriverTest::SetUp();
        // Counted on the way to the real cleanup, which frees the session's notify sync.
        PlvSessionHooks.NotifyCleanupUser = [](PlvMapSession* Session) {
            // The lambda captures nothing, so that it can be stored as a plain function pointer;
            // the counter therefore has to be a global.
            FreedSessions++;
            PlvNotify_CleanupUser(Session);
        };
        // The global outlives the fixture, so the count of the test before is dropped here.
        FreedSessions = 0;
        File = Open();
        // Bob is logged on too, so that the refusals he meets in the tests come from ownership and
        // not from a missing logon. The test's own user comes last and is the caller when a test
        // begins.
        NtTest_SetCallerIdentity(1001, "bob", 9);
        ASSERT_EQ(Logon(File, u"bob"), STATUS_SUCCESS);
        As(Me);
        ASSERT_EQ(Logon(File, Name16().c_str()), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // The base unloads the driver first, which has to free the sessions a test left open. Only
        // then can the counts agree: a lower one means a leaked session, a higher one a session
        // cleaned up twice.
        PlvLoadedDriverTest::TearDown();
        EXPECT_EQ(FreedSessions, Opened);
    }

    // The test's own user, whose rights decide the body file.
    struct Who {
        ULONG Uid;
        std::string Name;
    };
    // The real user is needed because the file system judges the body file by him. A uid without a
    // passwd entry gets a made-up name.
    static Who Self()
    {
        passwd* P = getpwuid(getuid());
        return {getuid(), P != nullptr ? P->pw_name : "self"};
    }
    // Widens byte by byte, which is right for ASCII names only.
    std::u16string Name16() const { return std::u16string(Me.Name.begin(), Me.Name.end()); }
    // The owner key is the user name in upper case, as "BOB" is for bob. The cast keeps toupper
    // away from negative values, for which it is undefined.
    std::string Key() const
    {
        std::string K = Me.Name;
        for (char& C : K)
            C = (char)toupper((unsigned char)C);
        return K;
    }
    void As(const Who& W) { NtTest_SetCallerIdentity(W.Uid, W.Name.c_str(), W.Uid + 100); }

    NTSTATUS Call(ULONG Code, const void* In, ULONG InLength, ULONG OutLength = 0, std::vector<UCHAR>* Out = nullptr,
                  ULONG_PTR* Information = nullptr)
    {
        return Control(File, Code, In, InLength, OutLength, Out, Information);
    }
    // Opens a session on the emulated server's address. The map carries the key of Me whoever the
    // caller is, so a call made as Bob asks for somebody else's map. Size can be given wrongly to
    // test the check of that field. Opening needs no running server; the first test never starts
    // one.
    NTSTATUS OpenSession(ULONGLONG* Handle, USHORT Size = sizeof(PlvUserHttpSetup), USHORT Flags = 0,
                         ULONG StateFlags = 0)
    {
        PlvUserHttpSetup Setup{};
        Setup.Size = Size;
        Setup.Flags = Flags;
        Setup.Map.StateFlags = StateFlags;
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        // Widens the ASCII address into the zeroed field, which supplies the terminator.
        for (size_t I = 0; I < Url.size(); I++)
            Setup.Map.ServerAddress[I] = Url[I];
        memcpy(Setup.Map.ServerName, u"srv", 6);
        strncpy(Setup.Map.SysuserId.Name, Key().c_str(), 31);
        std::vector<UCHAR> Out;
        NTSTATUS Status = Call(IOCTL_PLVMRX_OPENHTTPSESSION, &Setup, sizeof Setup, 8, &Out);
        memcpy(Handle, Out.data(), 8);
        // Only a session that was really handed out has to be freed later. Handle has no meaning
        // after a failure.
        if (NT_SUCCESS(Status))
            Opened++;
        return Status;
    }
    // A request of kind and command with its texts laid out in order.
    struct Request {
        PlvUserHttpRequest Head{};
        std::string Area;
        // Appends Value to the text area and notes where it lies. Offsets count from the start of
        // that area, not of the request: "doc.txt" followed by the cookie "VelinUser=abc" gives
        // offset 0, length 7 and offset 7, length 13. As they are no pointers, a Request can be
        // copied freely.
        void Text(PlvUserHttpText* Ref, const std::string& Value)
        {
            Ref->Offset = (ULONG)Area.size();
            Ref->Length = (ULONG)Value.size();
            Area += Value;
        }
        // Joins head and texts, with eight zero bytes behind them. Size is written before the head
        // is copied and is the only field set here, so an offset or length that a test has spoiled
        // goes out as it is.
        std::vector<UCHAR> Bytes()
        {
            std::vector<UCHAR> B(PLV_HTTPREQ_TEXT_AREA + Area.size() + 8);
            Head.Size = (ULONG)B.size();
            memcpy(B.data(), &Head, PLV_HTTPREQ_TEXT_AREA);
            memcpy(B.data() + PLV_HTTPREQ_TEXT_AREA, Area.data(), Area.size());
            return B;
        }
    };
    // Without BodyFile the body comes back in the reply; with it the driver writes the body to
    // that path. More texts may be added to the result before it is sent.
    Request Get(ULONGLONG Session, const std::string& Path, const std::string& BodyFile = "")
    {
        Request R;
        R.Head.Session = Session;
        R.Head.Kind = PLV_HTTPREQ_PREPARED;
        R.Head.Command = PLV_HTTPREQ_COMMAND_GET;
        R.Head.Flags = PLV_HTTPREQ_HEADER_FIELDS;
        R.Text(&R.Head.Target, Path);
        if (!BodyFile.empty())
            R.Text(&R.Head.BodyFile, BodyFile);
        return R;
    }
    // Reply is copied from the start of the output, so it may be asked for only with an OutLength
    // of at least its size. Its own byte count must match what the control call reports. Refused
    // requests are sent without it, since then only the status counts.
    NTSTATUS Send(Request& R, ULONG OutLength, std::vector<UCHAR>* Out, PlvUserHttpReply* Reply = nullptr)
    {
        std::vector<UCHAR> In = R.Bytes();
        ULONG_PTR Information = 0;
        NTSTATUS Status = Call(IOCTL_PLVMRX_HTTPREQUEST, In.data(), (ULONG)In.size(), OutLength, Out, &Information);
        if (Reply != nullptr) {
            memcpy(Reply, Out->data(), sizeof *Reply);
            EXPECT_EQ(Reply->Bytes, Information);
        }
        return Status;
    }
    // The input is 24 bytes, with the session handle at 8 and the mode at 16; the rest stays zero.
    NTSTATUS Query(ULONGLONG Handle, ULONG Mode, ULONG OutLength, std::vector<UCHAR>* Out, ULONG_PTR* Information)
    {
        UCHAR In[24] = {};
        memcpy(In + 8, &Handle, 8);
        memcpy(In + 16, &Mode, 4);
        return Call(IOCTL_PLVMRX_QUERYHTTPSESSION, In, sizeof In, OutLength, Out, Information);
    }
    void StartServer()
    {
        HttpTest_StartEmulatedServer(&Server, Root());
        HttpTest_WriteFile(Server.Folder() + "/doc.txt", "the document's body");
    }
    // The server with a repository: alice, and a collection of two documents.
    void StartRepository(std::vector<std::string> Options)
    {
        std::string SeedFile = Root() + "/seed.json";
        // The stream is a temporary that ends with this statement, so the seed is closed and
        // complete on disk before the server starts to read it.
        std::ofstream(SeedFile) << R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],
            "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12", "children": [
                {"kind": "File", "name": "Q1", "versions": [{"document": "q1.doc", "content": "x"}]},
                {"kind": "File", "name": "Q2", "versions": [{"document": "q2.txt", "content": "y"}]}]}]})";
        Options.insert(Options.end(), {"--seed", SeedFile});
        // A server that does not start is a failure in CI but only a skipped test on a developer's
        // machine.
        if (!Server.Start(Root(), Options)) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
    }
    // A listing of that collection, stored in the cache under Folder when
    // it is not empty.
    Request ListReports(ULONGLONG Session, const std::string& Folder = "")
    {
        Request R;
        R.Head.Session = Session;
        R.Head.Kind = PLV_HTTPREQ_QUERY;
        R.Head.Command = 6;
        R.Text(&R.Head.Target, "Collection-12");
        // With an empty Folder neither the flag nor the path is set, and the listing is only
        // answered, not stored.
        if (!Folder.empty()) {
            R.Head.Flags = PLV_HTTPREQ_STORE_LISTING;
            R.Text(&R.Head.FolderPath, Folder);
        }
        return R;
    }
    // The map of the caller's session of Handle.
    PlvServerMap SessionMap(ULONGLONG Handle)
    {
        // The lookup is made as the system account, so it finds the session whoever owns it.
        PlvCaller System{};
        System.IsSystem = TRUE;
        PlvServerMap Map{};
        PlvUserHttpSession* S = PlvUserHttpSessionList_Find(PlvDevice, &System, Handle);
        EXPECT_NE(S, nullptr);
        if (S != nullptr) {
            // The map is copied while the reference from the lookup is held; the session and its
            // map may go once it is given back.
            Map = *S->MapSession->ServerMap;
            PlvUserHttpSession_Release(PlvDevice, S);
        }
        return Map;
    }
    // A local folder as a drive path and its place on disk.
    std::string DriveFolder(const std::string& Name)
    {
        // Drive C: of the driver lies in the folder C below the root, so "Users/me" is what a
        // request calls C:\Users\me.
        std::string Path = Root() + "/C/" + Name;
        std::filesystem::create_directories(Path);
        return Path;
    }

    const Who Me = Self();
    const Who Bob{1001, "bob"};
    // Raised by OpenSession. A test that sends the open code itself must raise it too, or TearDown
    // finds one session freed too many.
    ULONG Opened = 0;
    PFILE_OBJECT File = nullptr;
    PlvEmulatedServer Server;
};

// The process that opens a session matters here: 4242 opens the first two and 4343 the third, so
// that closing by hand and the end of a process can be told apart by the count of freed sessions.
TEST_F(HttpSessionTest, SessionsBelongToTheirOwnerAndEndWithCloseOrTheirProcess)
{
    ULONGLONG First = 0, Second = 0, Third = 0;
    // The input has its full length; only the Size field inside is one byte short.
    EXPECT_EQ(OpenSession(&First, sizeof(PlvUserHttpSetup) - 1), STATUS_INVALID_PARAMETER);
    NtTest_SetCurrentIds(4242, 1);
    ASSERT_EQ(OpenSession(&First), STATUS_SUCCESS);
    ASSERT_EQ(OpenSession(&Second), STATUS_SUCCESS);
    NtTest_SetCurrentIds(4343, 1);
    ASSERT_EQ(OpenSession(&Third), STATUS_SUCCESS);
    EXPECT_NE(First, 0u);
    EXPECT_NE(First, Second);
    EXPECT_NE(Second, Third);
    // Handles are not a count.
    EXPECT_NE(Second - First, Third - Second);

    std::vector<UCHAR> Out;
    ULONG_PTR Information = 0;
    EXPECT_EQ(Query(First, PLV_HTTPQUERY_COOKIE | PLV_HTTPQUERY_LENGTH_ONLY, 64, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(Information, 8u);
    // A mode that asks for nothing is an error, not an empty answer.
    EXPECT_EQ(Query(First, 0, 64, &Out, &Information), STATUS_INVALID_PARAMETER);

    // Another user reaches none of them.
    As(Bob);
    // Bob gets the same statuses for a live session of another user as the owner gets below for a
    // closed one, so the answers do not tell him that the handle exists.
    EXPECT_EQ(Query(First, PLV_HTTPQUERY_COOKIE, 64, &Out, &Information), STATUS_OBJECT_NAME_NOT_FOUND);
    Request R = Get(First, "doc.txt");
    EXPECT_EQ(Send(R, 256, &Out), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Call(IOCTL_PLVMRX_CLOSEHTTPSESSION, &First, 8), STATUS_OBJECT_NAME_NOT_FOUND);
    // Nor may he open one on the owner's map.
    ULONGLONG Foreign = 0;
    // The setup names the owner's key while Bob is the caller.
    EXPECT_EQ(OpenSession(&Foreign), STATUS_ACCESS_DENIED);

    As(Me);
    ULONGLONG Zero = 0;
    // Zero is never a handle and is refused as a bad parameter, unlike an unknown handle.
    EXPECT_EQ(Call(IOCTL_PLVMRX_CLOSEHTTPSESSION, &Zero, 8), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Call(IOCTL_PLVMRX_CLOSEHTTPSESSION, &Third, 8), STATUS_SUCCESS);
    EXPECT_EQ(Call(IOCTL_PLVMRX_CLOSEHTTPSESSION, &Third, 8), STATUS_OBJECT_NAME_NOT_FOUND);
    R = Get(Third, "doc.txt");
    EXPECT_EQ(Send(R, 256, &Out), STATUS_INVALID_PARAMETER);
    // Only the third session has gone so far; the failed second close must not clean it up again.
    EXPECT_EQ(FreedSessions, 1u);

    // The end of the process that opened two frees both.
    ProcessNotify((HANDLE)1, (HANDLE)4242, FALSE);
    EXPECT_EQ(FreedSessions, 3u);
    EXPECT_EQ(Query(First, PLV_HTTPQUERY_COOKIE, 64, &Out, &Information), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Query(Second, PLV_HTTPQUERY_COOKIE, 64, &Out, &Information), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Follows one cookie through the driver: set by a request, sent to the server, returned by the
// query and handed to a connection that names the session.
TEST_F(HttpSessionTest, TheCookieReplacedByARequestIsWhatTheQueryReturns)
{
    StartServer();
    ULONGLONG Handle = 0;
    ASSERT_EQ(OpenSession(&Handle), STATUS_SUCCESS);
    Request R = Get(Handle, "doc.txt");
    R.Text(&R.Head.Cookie, "VelinUser=abc");
    std::vector<UCHAR> Out;
    PlvUserHttpReply Reply;
    ASSERT_EQ(Send(R, 512, &Out, &Reply), STATUS_SUCCESS);
    EXPECT_EQ(Reply.HttpStatus, 200u);
    EXPECT_EQ(Reply.ResultFlags, PLV_HTTPREPLY_BODY_WHOLE);
    // Like the request's texts, those of the reply are counted from the start of their own area.
    EXPECT_EQ(std::string((char*)Out.data() + PLV_HTTPREPLY_DATA_AREA + Reply.Body.Offset, Reply.Body.Length),
              "the document's body");
    EXPECT_EQ(std::string((char*)Out.data() + PLV_HTTPREPLY_DATA_AREA + Reply.Header.Offset, 12), "HTTP/1.1 200");
    // The request went out with the cookie it set.
    std::vector<std::string> Log = Server.LogLines();
    ASSERT_FALSE(Log.empty());
    EXPECT_NE(Log.back().find("GET /doc.txt HTTP/1.1"), std::string::npos) << Log.back();
    EXPECT_NE(Log.back().find("VelinUser=abc"), std::string::npos) << Log.back();
    // A reply buffer that holds only part of the body.
    ASSERT_EQ(Send(R, 80 + 16 + 4, &Out, &Reply), STATUS_SUCCESS);
    EXPECT_EQ(Reply.ResultFlags, PLV_HTTPREPLY_CUT | PLV_HTTPREPLY_BODY_CUT);
    EXPECT_EQ(Reply.Header.Length + Reply.Body.Length, 20u);

    ULONG_PTR Information = 0;
    // The answer takes 21 bytes, 8 more than the 13 characters of the cookie, so a buffer of 20 is
    // one byte short.
    EXPECT_EQ(Query(Handle, PLV_HTTPQUERY_COOKIE, 8 + 12, &Out, &Information), STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(Query(Handle, PLV_HTTPQUERY_COOKIE, 64, &Out, &Information), STATUS_SUCCESS);
    ASSERT_EQ(Information, 8u + 13);
    // The text starts behind the four bytes of its length. It is read up to a zero, so the driver
    // has to terminate it.
    EXPECT_EQ(std::string((char*)Out.data() + 4), "VelinUser=abc");
    // Asking for the length alone needs only 8 bytes, so a caller can learn the size before he
    // provides the buffer.
    ASSERT_EQ(Query(Handle, PLV_HTTPQUERY_COOKIE | PLV_HTTPQUERY_LENGTH_ONLY, 8, &Out, &Information), STATUS_SUCCESS);
    ULONG Length;
    memcpy(&Length, Out.data(), 4);
    EXPECT_EQ(Length, 13u);

    // A connection that names the session by its handle takes its cookie,
    // through the hook driver entry set.
    AString Taken{};
    ASSERT_EQ(SessionHooks_UserHttpSessionCookie(PlvDevice, Handle, &Taken), STATUS_SUCCESS);
    EXPECT_EQ(std::string(Taken.Buffer, Taken.Length), "VelinUser=abc");
    // The hook hands out a string of its own, which the caller has to free.
    AString_Free(&Taken);
    EXPECT_EQ(SessionHooks_UserHttpSessionCookie(PlvDevice, Handle ^ 1, &Taken), STATUS_OBJECT_NAME_NOT_FOUND);

    Request Bad = Get(Handle, "doc.txt");
    Bad.Head.Kind = 3;
    EXPECT_EQ(Send(Bad, 256, &Out), STATUS_INVALID_PARAMETER);
    // A text beyond the input.
    Bad = Get(Handle, "doc.txt");
    // Bytes() recomputes Size but leaves this length alone, so the text claims to run far past the
    // end of the input.
    Bad.Head.Target.Length = 4096;
    EXPECT_EQ(Send(Bad, 256, &Out), STATUS_INVALID_PARAMETER);
}

// A session of a stored map starts with the cookie saved for it.
TEST_F(HttpSessionTest, ASessionOfAStoredMapTakesItsSavedCookie)
{
    std::vector<UCHAR> Save(PLV_SAVEMAP_TEXT_AREA + 16);
    PlvSaveMapRequest Head{};
    memcpy(Head.Map.ServerName, u"srv", 6);
    memcpy(Head.Map.ServerAddress, u"http://127.0.0.1/", 34);
    strncpy(Head.Map.SysuserId.Name, Key().c_str(), 31);
    // The map is stored under this handle, and the setup below refers to it by the same number.
    Head.Map.Handle = 5;
    Head.SaveFlags = PLV_SAVEMAP_COOKIE;
    // Offset 0 and length 13, the cookie's place in the text area.
    Head.Texts[0] = {0, 13};
    memcpy(Save.data(), &Head, PLV_SAVEMAP_TEXT_AREA);
    memcpy(Save.data() + PLV_SAVEMAP_TEXT_AREA, "VelinUser=xyz", 13);
    ASSERT_EQ(Call(IOCTL_PLVMRX_SAVEMAP, Save.data(), (ULONG)Save.size()), STATUS_SUCCESS);

    // This setup gives neither server name nor address. Owner and handle alone have to lead to the
    // stored map.
    PlvUserHttpSetup Setup{};
    Setup.Size = sizeof Setup;
    strncpy(Setup.Map.SysuserId.Name, Key().c_str(), 31);
    Setup.Map.StateFlags = 0x20000;
    Setup.Map.Handle = 5;
    std::vector<UCHAR> Out;
    ASSERT_EQ(Call(IOCTL_PLVMRX_OPENHTTPSESSION, &Setup, sizeof Setup, 8, &Out), STATUS_SUCCESS);
    Opened++;
    ULONGLONG Handle;
    memcpy(&Handle, Out.data(), 8);
    ULONG_PTR Information = 0;
    ASSERT_EQ(Query(Handle, PLV_HTTPQUERY_COOKIE, 64, &Out, &Information), STATUS_SUCCESS);
    EXPECT_EQ(std::string((char*)Out.data() + 4), "VelinUser=xyz");
    // Another user cannot borrow the stored map by its handle.
    As(Bob);
    // Bob uses his own key this time, so it is the stored map behind handle 5 that is denied him.
    // strncpy fills the field with zeros, which clears the rest of a longer name.
    strncpy(Setup.Map.SysuserId.Name, "BOB", 31);
    EXPECT_EQ(Call(IOCTL_PLVMRX_OPENHTTPSESSION, &Setup, sizeof Setup, 8), STATUS_ACCESS_DENIED);
}

// A directory query runs the driver's PROPFIND; a session without login
// is refused by the server, and the refusal travels in the reply.
TEST_F(HttpSessionTest, AQueryAnswersWithTheOperationsOutcomeInItsReply)
{
    StartServer();
    ULONGLONG Handle = 0;
    ASSERT_EQ(OpenSession(&Handle), STATUS_SUCCESS);
    Request R;
    R.Head.Session = Handle;
    R.Head.Kind = PLV_HTTPREQ_QUERY;
    R.Head.Command = 6;
    R.Text(&R.Head.Target, "Collection-1");
    std::vector<UCHAR> Out;
    PlvUserHttpReply Reply;
    // The control call succeeds because the query was carried out. What the server made of it is
    // in Reply.Status, so a caller has to check both.
    ASSERT_EQ(Send(R, 4096, &Out, &Reply), STATUS_SUCCESS);
    EXPECT_FALSE(NT_SUCCESS((NTSTATUS)Reply.Status));
    EXPECT_EQ(Reply.HttpStatus, 401u);
    EXPECT_EQ(Reply.EntriesCopied, 0u);
    std::vector<std::string> Log = Server.LogLines();
    ASSERT_FALSE(Log.empty());
    EXPECT_NE(Log.back().find("PROPFIND"), std::string::npos) << Log.back();
    // The same request with another command is refused as a bad parameter.
    R.Head.Command = 5;
    EXPECT_EQ(Send(R, 4096, &Out), STATUS_INVALID_PARAMETER);
}

// The driver must write the body with the rights of the caller. The path checks come first, then,
// where a second user exists, the file system's own refusal.
TEST_F(HttpSessionTest, TheBodyGoesOnlyToAPlainFileTheCallerMayWrite)
{
    StartServer();
    ULONGLONG Handle = 0;
    ASSERT_EQ(OpenSession(&Handle), STATUS_SUCCESS);
    std::string Folder = DriveFolder("Users/me");
    std::vector<UCHAR> Out;
    PlvUserHttpReply Reply;
    Request R = Get(Handle, "doc.txt", "C:\\Users\\me\\body.txt");
    ASSERT_EQ(Send(R, 256, &Out, &Reply), STATUS_SUCCESS);
    EXPECT_EQ(Reply.ResultFlags, PLV_HTTPREPLY_BODY_IN_FILE);
    // The length is that of the body written to the file, 19 characters, although none of it is in
    // the reply.
    EXPECT_EQ(Reply.Body.Length, 19u);
    std::ifstream Written(Folder + "/body.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Written), {}), "the document's body");

    const char* Refused[] = {
        "\\\\.\\PhysicalDrive0",      "\\\\?\\C:\\Users\\me\\a.txt",  "\\??\\C:\\Users\\me\\a.txt",
        "\\Device\\PLVMRX\\a.txt",    "\\\\server\\share\\a.txt",      "\\\\PLV@srv\\home\\a.txt",
        "C:\\Users\\me\\a.txt:extra", "C:Users\\me\\a.txt",            "C:\\Users\\me\\..\\a.txt",
        "C:\\Users\\\\me\\a.txt",     "C:/Users/me/a.txt",             "NUL",
    };
    for (const char* Path : Refused) {
        SCOPED_TRACE(Path);
        Request Bad = Get(Handle, "doc.txt", Path);
        EXPECT_FALSE(NT_SUCCESS(Send(Bad, 256, &Out)));
    }
    // The one entry is body.txt from above; no refused path may have left a file here.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder), {}), 1);

    // A folder that is not the caller's: the open is his, so the file
    // system refuses it (as root this needs the second user).
    passwd* Other = getpwnam("plvtest2");
    // Giving a folder to another user takes root and an existing account, so elsewhere the test
    // ends here with its first half done.
    if (getuid() != 0 || Other == nullptr) {
        if (PlvTest_InCi())
            ADD_FAILURE() << "CI runs as root with the user plvtest2 (tools/setup)";
        return;
    }
    std::string Theirs = DriveFolder("Users/plvtest2");
    ASSERT_EQ(chown(Theirs.c_str(), Other->pw_uid, Other->pw_gid), 0);
    // The other user has to pass through these folders to reach his own. Without the modes his
    // open could fail on the way, and the refusal below would prove nothing about the target
    // folder.
    chmod(Root().c_str(), 0711);
    chmod((Root() + "/C").c_str(), 0755);
    chmod((Root() + "/C/Users").c_str(), 0755);
    Who Second{Other->pw_uid, "plvtest2"};
    As(Second);
    // SetUp logged on only bob and the test's own user.
    ASSERT_EQ(Logon(File, u"plvtest2"), STATUS_SUCCESS);
    ULONGLONG Own = 0;
    // The setup is filled in by hand because OpenSession would write the key of Me, which this
    // caller may not use.
    PlvUserHttpSetup Setup{};
    Setup.Size = sizeof Setup;
    std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
    for (size_t I = 0; I < Url.size(); I++)
        Setup.Map.ServerAddress[I] = Url[I];
    strncpy(Setup.Map.SysuserId.Name, "PLVTEST2", 31);
    ASSERT_EQ(Call(IOCTL_PLVMRX_OPENHTTPSESSION, &Setup, sizeof Setup, 8, &Out), STATUS_SUCCESS);
    Opened++;
    memcpy(&Own, Out.data(), 8);
    Request Mine = Get(Own, "doc.txt", "C:\\Users\\plvtest2\\body.txt");
    ASSERT_EQ(Send(Mine, 256, &Out, &Reply), STATUS_SUCCESS);
    struct stat Info{};
    ASSERT_EQ(stat((Theirs + "/body.txt").c_str(), &Info), 0);
    // The test runs as root, so a file owned by the other user shows that it was created under his
    // identity and not that of the process.
    EXPECT_EQ(Info.st_uid, Other->pw_uid);
    Request NotMine = Get(Own, "doc.txt", "C:\\Users\\me\\body.txt");
    EXPECT_EQ(Send(NotMine, 256, &Out), STATUS_ACCESS_DENIED);
    // The refused open must not have emptied or changed the file that was there.
    std::ifstream Kept(Folder + "/body.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Kept), {}), "the document's body");
}

// A listing asked to be stored goes into the directory cache of the
// session's user under the share the request names, where a lookup of
// that user's share finds it and another user's finds nothing.
TEST_F(HttpSessionTest, AListingAskedForIsStoredInTheCacheOfTheSessionsUser)
{
    StartRepository({"--guest"});
    // The level is a global of the driver; any listing is stored only while the cache is on, and
    // it is set to 0 further down to show that.
    PlvDirectoryCacheLevel = 5;
    ULONGLONG Handle = 0;
    ASSERT_EQ(OpenSession(&Handle), STATUS_SUCCESS);
    std::vector<UCHAR> Out;
    PlvUserHttpReply Reply;
    Request R = ListReports(Handle, "Home");
    ASSERT_EQ(Send(R, 8192, &Out, &Reply), STATUS_SUCCESS);
    ASSERT_EQ(Reply.Status, 0u) << std::hex << Reply.Status;
    EXPECT_EQ(Reply.EntriesCopied, 2u);
    EXPECT_EQ(Reply.ResultFlags, PLV_HTTPREPLY_STORED);

    // Looks into the cache directly, with a map and session that exist only on the stack and carry
    // just the server name and the owner. A lookup that does not succeed counts as no names.
    auto Children = [&](const char* Owner, const std::u16string& Share) {
        PlvServerMap Map{};
        memcpy(Map.ServerName, u"srv", 6);
        strncpy(Map.SysuserId.Name, Owner, 31);
        PlvMapSession Session{};
        Session.ServerMap = &Map;
        UNICODE_STRING Name{(USHORT)(Share.size() * 2), (USHORT)(Share.size() * 2), (PWCH)Share.data()};
        UNICODE_STRING Parent;
        RtlInitUnicodeString(&Parent, u"Collection-12");
        PtrVector* Found = nullptr;
        std::set<std::u16string> Names;
        if (PlvDirectoryCache_GetChildren(PlvDevice, &Session, &Name, &Parent, &Found) == STATUS_SUCCESS) {
            // The loop runs over the capacity because slots may be empty.
            for (LONG I = 0; I < Found->Capacity; I++) {
                auto* E = static_cast<PlvDirEntry*>(Found->Items[I]);
                if (E != nullptr) {
                    const WCHAR* Area = PlvDirEntry_TextArea(E);
                    // The offset counts characters and the length bytes, so only the length is
                    // halved: "Q1.doc" has 12 bytes and 6 characters.
                    Names.insert(std::u16string(Area + E->LongName.Offset, E->LongName.Length / 2));
                }
            }
            // The vector and the entries in it belong to the caller of the lookup.
            PtrVector_DeleteWith(&Found, [](PVOID Item) { Pool_Free(Item); });
        }
        return Names;
    };
    // The folder path "Home" has become a share of the server srv, and each name has the extension
    // of its document: item Q1 with q1.doc is listed as Q1.doc.
    EXPECT_EQ(Children(Key().c_str(), u"\\PLV@srv\\Home"), (std::set<std::u16string>{u"Q1.doc", u"Q2.txt"}));
    EXPECT_TRUE(Children("BOB", u"\\PLV@srv\\Home").empty());
    EXPECT_TRUE(Children(Key().c_str(), u"\\PLV@srv\\Other").empty());
    // What the cache holds at unload is freed there (the sanitizer build
    // sees a leak).

    // Not stored: without a folder path, or with the cache off; a listing
    // not asked for is not stored either.
    R = ListReports(Handle, "Home");
    // The store flag remains set, so the reply has to say that the wish was not met; the listing
    // itself still succeeds.
    R.Head.FolderPath.Length = 0;
    ASSERT_EQ(Send(R, 8192, &Out, &Reply), STATUS_SUCCESS);
    EXPECT_EQ(Reply.ResultFlags, PLV_HTTPREPLY_NOT_STORED);
    PlvDirectoryCacheLevel = 0;
    R = ListReports(Handle, "Home");
    ASSERT_EQ(Send(R, 8192, &Out, &Reply), STATUS_SUCCESS);
    EXPECT_EQ(Reply.ResultFlags, PLV_HTTPREPLY_NOT_STORED);
    R = ListReports(Handle);
    ASSERT_EQ(Send(R, 8192, &Out, &Reply), STATUS_SUCCESS);
    // Nothing was asked for, so neither the stored nor the not-stored flag may appear.
    EXPECT_EQ(Reply.ResultFlags, 0u);
    // A folder path beyond the input.
    R = ListReports(Handle, "Home");
    // An offset outside the input fails the whole request, whereas an empty path only leaves the
    // listing unstored.
    R.Head.FolderPath.Offset = 4096;
    EXPECT_EQ(Send(R, 8192, &Out), STATUS_INVALID_PARAMETER);
}

// A session keeps its connection to the server between requests, unless
// its setup says it keeps no network state of its own.
TEST_F(HttpSessionTest, OnlyASessionWithNetworkStateReusesItsConnection)
{
    StartServer();
    for (USHORT Flags : {USHORT(0), PLV_HTTPSETUP_NO_NETWORK_STATE}) {
        SCOPED_TRACE(Flags);
        ULONGLONG Handle = 0;
        ASSERT_EQ(OpenSession(&Handle, sizeof(PlvUserHttpSetup), Flags), STATUS_SUCCESS);
        // The log keeps the lines of the first round, so the second round has to look behind them.
        size_t Before = Server.LogLines().size();
        std::vector<UCHAR> Out;
        for (int I = 0; I < 2; I++) {
            Request R = Get(Handle, "doc.txt");
            ASSERT_EQ(Send(R, 512, &Out), STATUS_SUCCESS);
        }
        // The server may write its log line after the reply has arrived, so the lines are waited
        // for.
        ASSERT_TRUE(HttpTest_WaitFor([&] { return Server.LogLines().size() >= Before + 2; }));
        std::vector<std::string> Log = Server.LogLines();
        // The client's port identifies the connection: two requests over one connection show the
        // same port. The comparison takes in the rest of the line as well.
        auto Port = [](const std::string& Line) { return Line.substr(Line.find("\"peer_port\"")); };
        EXPECT_EQ(Port(Log[Before]) == Port(Log[Before + 1]), Flags == 0) << Log[Before] << "\n" << Log[Before + 1];
        EXPECT_EQ(Call(IOCTL_PLVMRX_CLOSEHTTPSESSION, &Handle, 8), STATUS_SUCCESS);
    }
}

// A web-login session takes its owner's stored web credential for the
// server, or, when that has no password, the owner's logon password; the
// credential's scheme chooses the access bit. Without such a credential,
// or for a session that is no web login, the map stays as it came.
TEST_F(HttpSessionTest, AWebLoginSessionTakesTheOwnersStoredWebCredential)
{
    const std::string Url = "http://127.0.0.1:9/";
    // In turn: an entry for another server, an entry with its own password, one without a password
    // so that the logon password steps in, and a matching entry for a session that is no web
    // login. The two password sources are never both set, so the value shows which one was used.
    struct {
        const char* Server;        // of the stored entry
        const char16_t* Password;  // of the stored entry
        const char16_t* Logon;     // the owner's logon password
        ULONG StateFlags;
        bool Filled;
    } Cases[] = {
        {"http://other.example/", u"pw", u"", SERVERMAP_STATE_PROMPT, false},
        {"http://127.0.0.1:9/", u"pw", u"", SERVERMAP_STATE_PROMPT, true},
        {"http://127.0.0.1:9/", u"", u"pw", SERVERMAP_STATE_PROMPT, true},
        {"http://127.0.0.1:9/", u"pw", u"", 0, false},
    };
    for (auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Server) + " " + std::to_string(C.StateFlags));
        // Each case logs on again to replace the logon password left by the case before.
        PlvLogonUser Logon{};
        memcpy(Logon.UserName, Name16().data(), Name16().size() * 2);
        memcpy(Logon.Domain, u"HOME", 8);
        memcpy(Logon.Password, C.Logon, std::char_traits<char16_t>::length(C.Logon) * 2);
        ASSERT_EQ(Call(IOCTL_PLVMRX_MSLOGIN, &Logon, sizeof Logon), STATUS_SUCCESS);
        PlvServerMap Entry{};
        for (size_t I = 0; C.Server[I] != 0; I++)
            Entry.ServerAddress[I] = C.Server[I];
        strncpy(Entry.SysuserId.Name, Key().c_str(), 31);
        // The entry's access bit differs from the 0x1 in the setup below. A filled map must hold
        // exactly 0x10, so the bit is replaced and not added.
        Entry.AccessFlags = 0x10;
        memcpy(Entry.WwwAuthUserName, u"alice", 10);
        memcpy(Entry.WwwAuthPassword, C.Password, std::char_traits<char16_t>::length(C.Password) * 2);
        ASSERT_EQ(Cred_StoreFromMap(PlvDevice, &Entry), STATUS_SUCCESS);

        PlvUserHttpSetup Setup{};
        Setup.Size = sizeof Setup;
        for (size_t I = 0; I < Url.size(); I++)
            Setup.Map.ServerAddress[I] = Url[I];
        strncpy(Setup.Map.SysuserId.Name, Key().c_str(), 31);
        Setup.Map.StateFlags = C.StateFlags;
        Setup.Map.AccessFlags = 0x1;
        std::vector<UCHAR> Out;
        ASSERT_EQ(Call(IOCTL_PLVMRX_OPENHTTPSESSION, &Setup, sizeof Setup, 8, &Out), STATUS_SUCCESS);
        Opened++;
        ULONGLONG Handle;
        memcpy(&Handle, Out.data(), 8);
        // Read from the driver's own session, as the result to be checked is the map and not an
        // answer to the caller.
        PlvServerMap Map = SessionMap(Handle);
        EXPECT_EQ(std::u16string(Map.WwwAuthUserName), C.Filled ? u"alice" : u"");
        EXPECT_EQ(std::u16string(Map.WwwAuthPassword), C.Filled ? u"pw" : u"");
        EXPECT_EQ(Map.AccessFlags, C.Filled ? 0x10u : 0x1u);
        EXPECT_EQ(Call(IOCTL_PLVMRX_CLOSEHTTPSESSION, &Handle, 8), STATUS_SUCCESS);
    }
}

}  // namespace
