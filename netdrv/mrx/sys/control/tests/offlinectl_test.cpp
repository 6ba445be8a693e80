// QUERYOFFLINE through the control device against the emulated document
// server, as two users: the object behind a path and its flags, the
// caller's own user only, and the input checks.
#include "ioctl.h"

#include "plvdircache.h"
#include "servermap.h"
#include "settings.h"

#include "dircachetest.h"
#include "loadeddriver.h"

#include "testing/peers.h"
#include "mappasswordtest.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

const char Seed[] =
    "{\"root\": \"Collection-1\", \"users\": ["
    "{\"username\": \"alice\", \"password\": \"pw\", \"handle\": \"User-5\"},"
    "{\"username\": \"bob\", \"password\": \"pw\", \"handle\": \"User-6\"}],"
    "\"items\": [{\"kind\": \"Collection\", \"name\": \"Reports\", \"handle\": \"Collection-12\", \"children\": ["
    "{\"kind\": \"File\", \"handle\": \"File-20\", \"name\": \"Q1\", \"created\": \"2013-05-07T10:11:12Z\", "
    "\"versions\": [{\"document\": \"q1.doc\", \"content\": \"first\"}]},"
    "{\"kind\": \"File\", \"handle\": \"File-21\", \"name\": \"Plans\", \"locked_by\": \"bob\", "
    "\"versions\": [{\"document\": \"plans.txt\", \"content\": \"hello!\"}]}]}]}";

template <size_t N>
void Put(WCHAR (&Field)[N], const std::u16string& Text)
{
    memset(Field, 0, sizeof Field);
    memcpy(Field, Text.data(), std::min(Text.size(), N) * 2);
}

// A request of Owner for Path below Folder in the map "srv"; Tail bytes of
// room behind the path's terminator.
std::vector<UCHAR> Query(const char* Owner, const std::u16string& Folder, const std::u16string& Path,
                         const std::u16string& Object = u"", const std::u16string& MapName = u"srv")
{
    std::vector<UCHAR> Bytes(offsetof(PlvOfflineQueryRequest, Path) + (Path.size() + 1) * 2, 0);
    if (Bytes.size() < sizeof(PlvOfflineQueryRequest))
        Bytes.resize(sizeof(PlvOfflineQueryRequest));
    PlvOfflineQueryRequest Head{};
    Head.Size = (ULONG)Bytes.size();
    strncpy(Head.SysuserId.Name, Owner, sizeof Head.SysuserId.Name);
    Put(Head.MapName, MapName);
    Put(Head.ObjectHandle, Object);
    Put(Head.FolderHandle, Folder);
    memcpy(Bytes.data(), &Head, offsetof(PlvOfflineQueryRequest, Path));
    memcpy(Bytes.data() + offsetof(PlvOfflineQueryRequest, Path), Path.data(), Path.size() * 2);
    return Bytes;
}

class QueryOfflineTest : public PlvLoadedDriverTest {
protected:
    void SetUp() override
    {
        PlvLoadedDriverTest::SetUp();
        std::string SeedFile = Root() + "/seed.json";
        std::ofstream(SeedFile) << Seed;
        if (!Server.Start(Root(), {"--seed", SeedFile})) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
        File = Open();
        NtTest_SetCallerIdentity(1001, "bob", 9);
        ASSERT_EQ(Logon(File, u"bob"), STATUS_SUCCESS);
        NtTest_SetCallerIdentity(1000, "alice", 7);
        ASSERT_EQ(Logon(File, u"alice"), STATUS_SUCCESS);
        PlvServerMap Map{};
        Put(Map.ServerName, u"srv");
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        Put(Map.ServerAddress, std::u16string(Url.begin(), Url.end()));
        Put(Map.UserName, u"alice");
        MapPasswordTest_Set(Map, u"pw");
        strcpy(Map.SysuserId.Name, "ALICE");
        ULONG Result = 0;
        ASSERT_EQ(ServerMap_Add(PlvDevice, FALSE, &Map, 0, &Result), STATUS_SUCCESS);
        Alice = Map;
    }
    void TearDown() override
    {
        Server.Stop();
        PlvLoadedDriverTest::TearDown();
    }
    // The status; the reply when one came.
    NTSTATUS Ask(const std::vector<UCHAR>& In, PlvOfflineQueryReply* Reply, ULONG OutLength = 216,
                 ULONG_PTR* Information = nullptr)
    {
        std::vector<UCHAR> Out;
        ULONG_PTR Got = 0;
        NTSTATUS Status = Control(File, IOCTL_PLVMRX_QUERYOFFLINE, In.data(), (ULONG)In.size(), OutLength, &Out, &Got);
        if (Information != nullptr)
            *Information = Got;
        memset(Reply, 0xEE, sizeof *Reply);
        if (Got == sizeof *Reply)
            memcpy(Reply, Out.data(), sizeof *Reply);
        return Status;
    }
    void SetBroken(bool Broken)
    {
        ASSERT_TRUE(ServerMap_SetState(PlvDevice, Broken ? 0 : SERVERMAP_STATE_LOGIN_FAILED,
                                       Broken ? SERVERMAP_STATE_LOGIN_FAILED : 0, &Alice));
    }

    PlvEmulatedServer Server;
    PFILE_OBJECT File = nullptr;
    PlvServerMap Alice{};
};

// A path the server knows: found, with the object's handle, times, size and
// owners; a locked one says so; a missing one is not found, with the
// connection flag while the map is connected.
TEST_F(QueryOfflineTest, RepliesDescribeTheServerObject)
{
    struct Case {
        const char16_t* Folder;
        const char16_t* Object;
        const char16_t* Path;
        ULONG Flags;
        const char16_t* Handle;
        LONGLONG EndOfFile;
    };
    const Case Cases[] = {
        {u"Collection-12", u"", u"Q1.doc", PLV_OFFLINE_FOUND, u"File-20", 5},
        {u"", u"Collection-12", u"Q1.doc", PLV_OFFLINE_FOUND, u"File-20", 5},
        {u"Collection-12", u"Collection-1", u"plans.txt", PLV_OFFLINE_FOUND | PLV_OFFLINE_LOCKED, u"File-21", 6},
        {u"Collection-12", u"", u"Missing.doc", PLV_OFFLINE_NOT_FOUND | PLV_OFFLINE_CONNECTION_STATE, u"", 0},
    };
    for (const Case& C : Cases) {
        std::u16string Path = C.Path;
        SCOPED_TRACE(std::string(Path.begin(), Path.end()));
        PlvOfflineQueryReply Reply;
        ULONG_PTR Information = 0;
        ASSERT_EQ(STATUS_SUCCESS, Ask(Query("ALICE", C.Folder, Path, C.Object), &Reply, 216, &Information));
        EXPECT_EQ(216u, Information);
        EXPECT_EQ(216u, Reply.Size);
        EXPECT_EQ(C.Flags, Reply.Flags);
        EXPECT_EQ(std::u16string(C.Handle), std::u16string(Reply.ObjectHandle));
        EXPECT_EQ(C.EndOfFile, Reply.EndOfFile);
        EXPECT_EQ(0, Reply.Reserved1);
        EXPECT_EQ(0, Reply.Reserved2);
        if (Reply.Flags & PLV_OFFLINE_FOUND) {
            EXPECT_NE(0, Reply.LastWriteTime);
            EXPECT_EQ((Reply.Flags & PLV_OFFLINE_LOCKED) != 0, Reply.LockOwnerId != 0);
        } else {
            EXPECT_EQ(0, Reply.LastWriteTime);
        }
    }
}

// While the map's connection is broken the server is not asked: a path the
// directory cache holds is found with the connection flag, any other is
// not found without it.
TEST_F(QueryOfflineTest, BrokenConnectionAnswersFromTheCache)
{
    PlvDirectoryCacheLevel = 5;
    PlvMapSession Session{};
    Session.ServerMap = &Alice;
    std::u16string Name = u"\\PLV@srv\\Home";
    UNICODE_STRING NameView = TestView(Name), Parent = TestView(u"Collection-12"), NoPath{};
    TestListing Listing({Doc(u"File-77", u"Collection-12", u"Cached.doc", 42)});
    ASSERT_EQ(STATUS_SUCCESS,
              PlvDirectoryCache_StoreListing(PlvDevice, &Session, &NameView, &Parent, &NoPath, 0, Listing.Vector));
    SetBroken(true);
    PlvOfflineQueryReply Reply;
    ASSERT_EQ(STATUS_SUCCESS, Ask(Query("ALICE", u"Collection-12", u"cached.doc"), &Reply));
    EXPECT_EQ(PLV_OFFLINE_FOUND | PLV_OFFLINE_CONNECTION_STATE, Reply.Flags);
    EXPECT_EQ(u"File-77", std::u16string(Reply.ObjectHandle));
    EXPECT_EQ(42, Reply.EndOfFile);
    size_t Seen = Server.LogLines().size();
    ASSERT_EQ(STATUS_SUCCESS, Ask(Query("ALICE", u"Collection-12", u"Q1.doc"), &Reply));
    EXPECT_EQ(PLV_OFFLINE_NOT_FOUND, Reply.Flags);
    EXPECT_EQ(Seen, Server.LogLines().size());
}

// Bob may not ask for Alice's user, and his own user has no map "srv";
// the system account acts for anyone.
TEST_F(QueryOfflineTest, CallersAskForTheirOwnUser)
{
    PlvOfflineQueryReply Reply;
    NtTest_SetCallerIdentity(1001, "bob", 9);
    EXPECT_EQ(STATUS_ACCESS_DENIED, Ask(Query("ALICE", u"Collection-12", u"Q1.doc"), &Reply));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Ask(Query("BOB", u"Collection-12", u"Q1.doc"), &Reply));
    NtTest_SetCallerSystem();
    ASSERT_EQ(STATUS_SUCCESS, Ask(Query("ALICE", u"Collection-12", u"Q1.doc"), &Reply));
    EXPECT_EQ(u"File-20", std::u16string(Reply.ObjectHandle));
}

// The dispatcher's sizes, then the record's own checks: every text ends
// inside its field (the path inside the input), the folder is a handle, the
// path fits the open's name.
TEST_F(QueryOfflineTest, SizesAndTextsAreChecked)
{
    PlvOfflineQueryReply Reply;
    std::vector<UCHAR> Good = Query("ALICE", u"Collection-12", u"Q1.doc");
    ULONG_PTR Information = 99;
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, Ask(Good, &Reply, 215, &Information));
    EXPECT_EQ(0u, Information);
    std::vector<UCHAR> Short(Good.begin(), Good.begin() + 635);
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, Ask(Short, &Reply));
    EXPECT_EQ(STATUS_SUCCESS, Ask(Good, &Reply, 4096, &Information));
    EXPECT_EQ(216u, Information);

    // A 636-byte input whose path has no terminator inside it.
    std::vector<UCHAR> Unterminated = Query("ALICE", u"Collection-12", u"Q");
    Unterminated.resize(636);
    Unterminated[632] = 'Q';
    Unterminated[634] = 'Q';
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Ask(Unterminated, &Reply));

    std::vector<UCHAR> LongMap = Query("ALICE", u"Collection-12", u"Q1.doc", u"", std::u16string(56, u's'));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Ask(LongMap, &Reply));
    std::vector<UCHAR> LongFolder = Query("ALICE", std::u16string(80, u'C'), u"Q1.doc");
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Ask(LongFolder, &Reply));
    for (const char16_t* Folder : {u"..\\..", u"Collection-12\\x", u"Collection"}) {
        EXPECT_EQ(STATUS_INVALID_PARAMETER, Ask(Query("ALICE", Folder, u"Q1.doc"), &Reply));
    }
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Ask(Query("ALICE", u"Collection-12", std::u16string(256, u'a')), &Reply));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Ask(Query("ALICE", u"Collection-12", u"Q1.doc", u"", u"other"), &Reply));
}

}  // namespace
