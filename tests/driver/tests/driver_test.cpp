// The driver module in plvmrxd, called from other processes through
// plvioctl as the host's own user and as a second user: the drive table and
// the parameters answer, drive connections and user HTTP sessions reach the
// emulated document server, machine-wide changes and another user's
// credentials, maps, connections and sessions are refused, and SIGTERM
// unloads the driver cleanly (under the sanitizer build a leak fails the
// host's exit status).
#include "nt/nt.h"
#include "netdrv/mrx/inc/plvmrxio.h"
#include "testing/hosttest.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* SecondUser = "plvtest2";

std::string Hex(const void* Data, size_t Length)
{
    std::string Out;
    char Pair[3];
    for (size_t i = 0; i < Length; i++) {
        snprintf(Pair, sizeof Pair, "%02x", ((const unsigned char*)Data)[i]);
        Out += Pair;
    }
    return Out;
}

std::string Unhex(const std::string& Hex)
{
    std::string Out;
    for (size_t i = 0; i + 1 < Hex.size(); i += 2)
        Out.push_back((char)std::stoi(Hex.substr(i, 2), nullptr, 16));
    return Out;
}

class DriverHostTest : public PlvHostTest {
protected:
    void SetUp() override
    {
        PlvHostTest::SetUp();
        RegisterDriver(PLV_DRIVER);
    }
    void TearDown() override
    {
        Server.Stop();
        PlvHostTest::TearDown();
    }

    // The emulated document server with one account for each user of the
    // tests; its base URL in ServerUrl.
    void StartServer(std::vector<std::string> Options = {})
    {
        std::string SeedFile = Root() + "/seed.json";
        std::ofstream(SeedFile) << R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"},)"
                                << R"( {"username": "bob", "password": "pw2", "handle": "User-6"}],)"
                                << R"( "items": [{"kind": "Collection", "name": "Reports", "handle": "Collection-12",)"
                                << R"( "children": [{"kind": "File", "name": "Q1",)"
                                << R"( "versions": [{"document": "q1.doc"}]}]}]})";
        Options.insert(Options.end(), {"--seed", SeedFile});
        if (!Server.Start(Root(), Options)) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
        std::string Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        ServerUrl.assign(Url.begin(), Url.end());
    }

    void StartHost() { PlvHostTest::StartHost(PLV_HOST); }

    // plvioctl's answer: "status 0x...", the byte count and the bytes.
    struct Reply {
        std::string Status;
        std::string Bytes;
        std::string Raw;
        int Exit;
    };
    Reply Ioctl(std::vector<std::string> Args, const passwd* As = nullptr)
    {
        Args.insert(Args.begin(), PLV_IOCTL);
        int Status;
        int Uid = As != nullptr ? (int)As->pw_uid : -1, Gid = As != nullptr ? (int)As->pw_gid : -1;
        std::string Out = PlvTest_RunProgram(Args, &Status, {"PLV_ROOT=" + Root()}, Uid, Gid);
        Reply R{};
        R.Raw = Out;
        R.Exit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
        size_t Line1 = Out.find('\n'), Line2 = Out.find('\n', Line1 + 1);
        if (Line1 != std::string::npos && Line2 != std::string::npos) {
            R.Status = Out.substr(7, Line1 - 7);
            R.Bytes = Out.substr(Line2 + 1, Out.find('\n', Line2 + 1) - Line2 - 1);
        } else {
            R.Status = Out;
        }
        return R;
    }

    // A parameter record: user key, number, type, value.
    static std::string Param(const char* User, ULONG Number, ULONG Type, ULONG Value)
    {
        PlvDriverParam P{};
        strncpy(P.SysuserId.Name, User, sizeof P.SysuserId.Name - 1);
        P.Number = Number;
        P.Type = Type;
        P.Value = Value;
        return Hex(&P, sizeof P);
    }

    // The caller's logon as the console announces it, which binds his key;
    // its logon id is the one the host gives the caller's processes, which
    // names him to the net roots his creates build.
    Reply Logon(const char* User, const passwd* As = nullptr)
    {
        PlvLogonUser Record{};
        for (size_t I = 0; User[I] != 0; I++)
            Record.UserName[I] = (WCHAR)User[I];
        memcpy(Record.Domain, u"HOME", 8);
        ULONGLONG LogonId = PsHost_LogonIdOfUid(As != nullptr ? As->pw_uid : getuid());
        Record.LogonId.LowPart = (ULONG)LogonId;
        Record.LogonId.HighPart = (LONG)(LogonId >> 32);
        return Ioctl({"--write", "MSLOGIN", "--in", Hex(&Record, sizeof Record)}, As);
    }
    // A server map record; the account (user and password) is the one the
    // driver logs in with.
    static std::string Map(const char* Owner, const char16_t* Server, ULONG Handle,
                           const std::u16string& Address = u"http://127.0.0.1/", const std::u16string& User = u"",
                           const std::u16string& Password = u"")
    {
        PlvServerMap M{};
        memcpy(M.ServerName, Server, std::char_traits<char16_t>::length(Server) * 2);
        memcpy(M.ServerAddress, Address.data(), Address.size() * 2);
        memcpy(M.UserName, User.data(), User.size() * 2);
        memcpy(M.Password, Password.data(), Password.size() * 2);
        strncpy(M.SysuserId.Name, Owner, sizeof M.SysuserId.Name);
        M.Handle = Handle;
        return Hex(&M, sizeof M);
    }
    // A prepared GET of a session: the path, the cookie it sets (empty: the
    // session's own) and the local file for the body (empty: the reply).
    static std::string Get(ULONGLONG Session, const std::string& Path, const std::string& Cookie,
                           const std::string& BodyFile)
    {
        PlvUserHttpRequest R{};
        R.Session = Session;
        R.Kind = PLV_HTTPREQ_PREPARED;
        R.Command = PLV_HTTPREQ_COMMAND_GET;
        R.Flags = PLV_HTTPREQ_HEADER_FIELDS;
        std::string Area;
        for (auto [Ref, Text] : {std::pair{&R.Target, &Path}, {&R.Cookie, &Cookie}, {&R.BodyFile, &BodyFile}}) {
            *Ref = {(ULONG)Text->size(), (ULONG)Area.size()};
            Area += *Text;
        }
        // The record is never shorter than its head and text-area start.
        Area.resize(std::max(Area.size(), sizeof R - PLV_HTTPREQ_TEXT_AREA));
        R.Size = (ULONG)(PLV_HTTPREQ_TEXT_AREA + Area.size());
        return Hex(&R, PLV_HTTPREQ_TEXT_AREA) + Hex(Area.data(), Area.size());
    }
    static std::string Wide(const std::u16string& Text) { return Hex(Text.data(), Text.size() * 2); }
    static std::string Connect(const char16_t* Path)
    {
        PlvConnectRequest R{};
        R.Size = sizeof R;
        memcpy(R.Path, Path, std::char_traits<char16_t>::length(Path) * 2);
        return Hex(&R, sizeof R);
    }
    // A user's key: his name in capitals.
    static std::string KeyOf(std::string Name)
    {
        for (char& C : Name)
            C = (char)toupper((unsigned char)C);
        return Name;
    }
    std::string Key() const { return KeyOf(Name()); }
    const char* Name() const
    {
        passwd* Me = getpwuid(getuid());
        return Me != nullptr ? Me->pw_name : "";
    }

    passwd* Second()
    {
        passwd* Other = getpwnam(SecondUser);
        if (getuid() == 0 && Other != nullptr) {
            chmod(Root().c_str(), 0711);
            return Other;
        }
        if (PlvTest_InCi())
            ADD_FAILURE() << "CI runs as root with the user " << SecondUser << " (tools/setup)";
        else
            std::printf("skipped: a client as a second user needs root and the user %s (tools/setup)\n", SecondUser);
        return nullptr;
    }

    PlvEmulatedServer Server;
    std::u16string ServerUrl;
};

TEST_F(DriverHostTest, AnswersOtherProcessesByTheRuleAndUnloadsOnSigterm)
{
    StartHost();
    Reply List = Ioctl({"GETLIST", "--out", "26"});
    EXPECT_EQ(List.Status, "0x00000000");
    EXPECT_EQ(List.Bytes, std::string(52, '0'));
    EXPECT_EQ(Ioctl({"GETLIST", "--out", "25"}).Status, "0xC0000023");  // STATUS_BUFFER_TOO_SMALL

    Reply Version = Ioctl({"GETPARAM", "--in", Param("*", 91, 0, 0), "--out", "48"});
    EXPECT_EQ(Version.Status, "0x00000000");
    ASSERT_EQ(Version.Bytes.size(), 96u);
    EXPECT_EQ(Version.Bytes.substr(64, 32), "5b000000020000000500010000000000");  // number 91, type 2, 0x10005

    // SETPARAM needs a handle opened for writing; root may change the machine.
    EXPECT_EQ(Ioctl({"SETPARAM", "--in", Param("*", 22, 1, 1)}).Status, "0xC0000022");
    EXPECT_EQ(Ioctl({"--write", "SETPARAM", "--in", Param("*", 22, 1, 1)}).Status, "0x00000000");

    if (passwd* Other = Second()) {
        EXPECT_EQ(Ioctl({"GETLIST", "--out", "26"}, Other).Status, "0x00000000");
        EXPECT_EQ(Ioctl({"--write", "SETPARAM", "--in", Param("*", 22, 1, 0)}, Other).Status, "0xC0000022");
        // Root's stored credentials asked for by the second user.
        PlvCredReply Request{};
        Request.Flags = PLV_CREDREQ_PASSWORD_UTF8;
        std::u16string RootName = u"root";
        memcpy(Request.UserName, RootName.data(), RootName.size() * 2);
        Reply Cred = Ioctl({"GETUSERCRED", "--in", Hex(&Request, sizeof Request), "--out", "776"}, Other);
        EXPECT_EQ(Cred.Status, "0xC0000022");
        EXPECT_EQ(Cred.Bytes, "");
    }

    ASSERT_EQ(kill(Host, SIGTERM), 0);
    int Status;
    ASSERT_EQ(waitpid(Host, &Status, 0), Host);
    Host = -1;
    ASSERT_TRUE(WIFEXITED(Status)) << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 0);
}

TEST_F(DriverHostTest, ServerMapsOfEachUserStayHis)
{
    StartHost();
    ASSERT_EQ(Logon(Name()).Status, "0x00000000");
    Reply Added = Ioctl({"ADDMAP", "--in", Map(Key().c_str(), u"srv", 5), "--out", "4"});
    EXPECT_EQ(Added.Status, "0x00000000");
    EXPECT_EQ(Added.Bytes, "00000100");  // one map, at position 0
    EXPECT_EQ(Ioctl({"COUNTMAPS", "--in", Hex(Key().data(), Key().size()), "--out", "2"}).Bytes, "0100");
    Reply Maps = Ioctl({"GETMAPLIST", "--in", "0000", "--out", "2496"});
    EXPECT_EQ(Maps.Bytes, Map(Key().c_str(), u"srv", 5));
    // No connection of Q: yet, and none to delete.
    EXPECT_EQ(Ioctl({"GETCONN", "--in", Wide(u"Q:"), "--out", "256"}).Status, "0xC000005F");
    EXPECT_EQ(Ioctl({"DELCONN", "--in", Connect(u"\\Device\\PLVMRX\\;Q:\\PLV@srv\\home")}).Status, "0x80000025");

    if (passwd* Other = Second()) {
        ASSERT_EQ(Logon(SecondUser, Other).Status, "0x00000000");
        std::string Named = "0000" + Hex(Key().c_str(), Key().size()) + std::string(2 * (32 - Key().size()), '0');
        EXPECT_EQ(Ioctl({"GETMAPLIST", "--in", Named, "--out", "2496"}, Other).Status, "0xC0000022");
        EXPECT_EQ(Ioctl({"GETMAPLIST", "--in", "0000", "--out", "2496"}, Other).Bytes, "");
        EXPECT_EQ(Ioctl({"DELMAP", "--in", Map(Key().c_str(), u"srv", 5), "--out", "2"}, Other).Status, "0xC0000022");
        // By name he removes only maps of his own: there are none.
        EXPECT_EQ(Ioctl({"DELMAP", "--in", Wide(u"\\\\PLV@srv\\home"), "--out", "2"}, Other).Status, "0xC000000D");
        EXPECT_EQ(Ioctl({"COUNTMAPS", "--in", Hex(Key().data(), Key().size()), "--out", "2"}).Bytes, "0100");
    }
    Reply Removed = Ioctl({"DELMAP", "--in", Wide(u"\\\\PLV@srv\\home"), "--out", "2"});
    EXPECT_EQ(Removed.Status, "0x00000000");
    EXPECT_EQ(Removed.Bytes, "0000");
    EXPECT_EQ(Ioctl({"COUNTMAPS", "--in", Hex(Key().data(), Key().size()), "--out", "2"}).Bytes, "0000");
}

// A machine map (no owner) made by the elevated caller: a second user's
// records naming its server neither re-point, take over nor delete it, and
// his copies of it carry no password.
TEST_F(DriverHostTest, AMachineMapChangesOnlyForTheElevatedCallerAndKeepsItsPassword)
{
    StartHost();
    ASSERT_EQ(Logon(Name()).Status, "0x00000000");
    std::string Machine = Map("", u"shared", 7, u"http://127.0.0.1/", u"alice", u"pw");
    ASSERT_EQ(Ioctl({"ADDMAP", "--in", Machine, "--out", "4"}).Status, "0x00000000");
    Reply Before = Ioctl({"GETMAPLIST", "--in", "0000", "--out", "1248"});
    ASSERT_EQ(Before.Bytes.size(), 2 * sizeof(PlvServerMap));
    passwd* Other = Second();
    if (Other == nullptr)
        return;
    ASSERT_EQ(Logon(SecondUser, Other).Status, "0x00000000");
    std::string His = KeyOf(SecondUser);
    PlvServerMap Repoint{};
    std::string Raw = Unhex(Map(His.c_str(), u"shared", 7, u"http://127.0.0.1/", u"alice"));
    memcpy(&Repoint, Raw.data(), sizeof Repoint);
    memcpy(Repoint.ProxyAddress, u"127.0.0.1:9", 22);
    Repoint.AccessFlags = SERVERMAP_ACCESS_HTTP_PROXY;
    std::string Save = Hex(&Repoint, sizeof Repoint) + std::string(2 * 24, '0');
    EXPECT_EQ(Ioctl({"ADDMAP", "--in", Hex(&Repoint, sizeof Repoint), "--out", "4"}, Other).Status, "0xC0000022");
    EXPECT_EQ(Ioctl({"SAVEMAP", "--in", Save, "--out", "4"}, Other).Status, "0xC0000022");
    EXPECT_EQ(Ioctl({"DELMAP", "--in", Hex(&Repoint, sizeof Repoint), "--out", "2"}, Other).Status, "0xC0000022");
    EXPECT_EQ(Ioctl({"ADDMAP", "--in", Machine, "--out", "4"}, Other).Status, "0xC0000022");
    Reply Seen = Ioctl({"GETMAPLIST", "--in", "0000", "--out", "1248"}, Other);
    ASSERT_EQ(Seen.Bytes.size(), 2 * sizeof(PlvServerMap));
    PlvServerMap Copy;
    std::string Bytes = Unhex(Seen.Bytes);
    memcpy(&Copy, Bytes.data(), sizeof Copy);
    EXPECT_EQ(Copy.Handle, 7u);
    EXPECT_EQ(Copy.ProxyAddress[0], 0);
    EXPECT_EQ(Hex(Copy.Password, sizeof Copy.Password), std::string(2 * sizeof Copy.Password, '0'));
    // The elevated caller still reads the map as he made it.
    EXPECT_EQ(Ioctl({"GETMAPLIST", "--in", "0000", "--out", "1248"}).Bytes, Before.Bytes);
}

// Drive connections made through the control device, each user's to a map
// of his own with his account on the server: each user sees his own in
// GETCONN and the connection list, and not the other's.
TEST_F(DriverHostTest, ADriveConnectionIsSeenByItsOwnUserOnly)
{
    StartHost();
    ASSERT_NO_FATAL_FAILURE(StartServer());
    if (IsSkipped())
        return;
    struct Owner {
        const passwd* As;
        std::string Name;
        std::u16string Server, Account, Password;
        ULONG Handle;
        std::u16string Share() const { return u"\\PLV@" + Server + u"\\Home"; }
        std::string Request() const { return Connect((u"\\Device\\PLVMRX\\;Q:" + Share()).c_str()); }
    };
    std::vector<Owner> Owners{{nullptr, Name(), u"srv", u"alice", u"pw", 5}};
    if (passwd* Other = Second())
        Owners.push_back({Other, SecondUser, u"srv2", u"bob", u"pw2", 6});
    for (const Owner& O : Owners) {
        SCOPED_TRACE(O.Name);
        ASSERT_EQ(Logon(O.Name.c_str(), O.As).Status, "0x00000000");
        std::string Record = Map(KeyOf(O.Name).c_str(), O.Server.c_str(), O.Handle, ServerUrl, O.Account, O.Password);
        ASSERT_EQ(Ioctl({"ADDMAP", "--in", Record, "--out", "4"}, O.As).Status, "0x00000000");
        ASSERT_EQ(Ioctl({"ADDCONN", "--in", O.Request()}, O.As).Status, "0x00000000");
    }
    for (const Owner& O : Owners) {
        SCOPED_TRACE(O.Name);
        Reply Name = Ioctl({"GETCONN", "--in", Wide(u"Q:"), "--out", "256"}, O.As);
        EXPECT_EQ(Name.Status, "0x00000000");
        EXPECT_EQ(Name.Bytes, Wide(O.Share()));
        Reply Cut = Ioctl({"GETCONN", "--in", Wide(u"Q:"), "--out", "6"}, O.As);
        EXPECT_EQ(Cut.Status, "0x80000005");
        EXPECT_EQ(Cut.Bytes, Wide(O.Share().substr(0, 3)));
        Reply List = Ioctl({"GETLIST", "--in", "01000000", "--out", "9124"}, O.As);
        EXPECT_EQ(List.Status, "0x00000000");
        for (const Owner& Any : Owners)
            EXPECT_EQ(List.Bytes.find(Wide(Any.Share())) != std::string::npos, &Any == &O) << std::string(Any.Server.begin(), Any.Server.end());
    }
    for (const Owner& O : Owners) {
        SCOPED_TRACE(O.Name);
        EXPECT_EQ(Ioctl({"DELCONN", "--in", O.Request()}, O.As).Status, "0x00000000");
        EXPECT_EQ(Ioctl({"GETCONN", "--in", Wide(u"Q:"), "--out", "256"}, O.As).Status, "0xC000005F");
    }
}

// A user HTTP session opened through the control device sends prepared
// GETs to the emulated server, the body into the reply or into a file of
// the caller's; another user reaches neither the session nor its cookie.
TEST_F(DriverHostTest, AUserHttpSessionFetchesFromTheServerForItsOwnerOnly)
{
    StartHost();
    ASSERT_NO_FATAL_FAILURE(StartServer());
    if (IsSkipped())
        return;
    std::ofstream(Server.Folder() + "/doc.txt") << "the document's body";
    ASSERT_EQ(Logon(Name()).Status, "0x00000000");
    PlvUserHttpSetup Setup{};
    Setup.Size = sizeof Setup;
    memcpy(Setup.Map.ServerName, u"srv", 6);
    memcpy(Setup.Map.ServerAddress, ServerUrl.data(), ServerUrl.size() * 2);
    strncpy(Setup.Map.SysuserId.Name, Key().c_str(), sizeof Setup.Map.SysuserId.Name);
    Reply Opened = Ioctl({"OPENHTTPSESSION", "--in", Hex(&Setup, sizeof Setup), "--out", "8"});
    ASSERT_EQ(Opened.Status, "0x00000000");
    std::string Handle = Unhex(Opened.Bytes);
    ASSERT_EQ(Handle.size(), 8u);
    ULONGLONG Session;
    memcpy(&Session, Handle.data(), 8);

    std::string Folder = Root() + "/C/Users/me";
    std::filesystem::create_directories(Folder);
    struct Case {
        const char* BodyFile;
        USHORT ResultFlags;
    } Cases[] = {{"", PLV_HTTPREPLY_BODY_WHOLE}, {"C:\\Users\\me\\body.txt", PLV_HTTPREPLY_BODY_IN_FILE}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.BodyFile);
        Reply Got = Ioctl({"HTTPREQUEST", "--in", Get(Session, "doc.txt", "VelinUser=e2e", C.BodyFile), "--out", "1024"});
        ASSERT_EQ(Got.Status, "0x00000000");
        std::string Out = Unhex(Got.Bytes);
        ASSERT_GE(Out.size(), sizeof(PlvUserHttpReply));
        PlvUserHttpReply R;
        memcpy(&R, Out.data(), sizeof R);
        EXPECT_EQ(R.Bytes, Out.size());
        EXPECT_EQ(R.Status, 0u);
        EXPECT_EQ(R.HttpStatus, 200u);
        EXPECT_EQ(R.ResultFlags, C.ResultFlags);
        EXPECT_EQ(Out.substr(PLV_HTTPREPLY_DATA_AREA + R.Header.Offset, 12), "HTTP/1.1 200");
        std::string Body = C.BodyFile[0] == 0 ? Out.substr(PLV_HTTPREPLY_DATA_AREA + R.Body.Offset, R.Body.Length)
                                              : PlvTest_ReadFile(Folder + "/body.txt");
        EXPECT_EQ(Body, "the document's body");
        std::vector<std::string> Log = Server.LogLines();
        ASSERT_FALSE(Log.empty());
        EXPECT_NE(Log.back().find("GET /doc.txt HTTP/1.1"), std::string::npos) << Log.back();
        EXPECT_NE(Log.back().find("VelinUser=e2e"), std::string::npos) << Log.back();
    }
    // A body path outside the drives is refused before anything is sent.
    size_t Sent = Server.LogLines().size();
    EXPECT_NE(Ioctl({"HTTPREQUEST", "--in", Get(Session, "doc.txt", "", "\\\\server\\share\\a.txt"), "--out", "1024"})
                  .Status,
              "0x00000000");
    EXPECT_EQ(Server.LogLines().size(), Sent);

    // QUERYHTTPSESSION: the handle at 8, the cookie mode at 16.
    std::string Query = std::string(16, '0') + Hex(&Session, 8) + "01000000" + std::string(8, '0');
    if (passwd* Other = Second()) {
        ASSERT_EQ(Logon(SecondUser, Other).Status, "0x00000000");
        EXPECT_EQ(Ioctl({"HTTPREQUEST", "--in", Get(Session, "doc.txt", "", ""), "--out", "1024"}, Other).Status,
                  "0xC000000D");
        Reply Foreign = Ioctl({"QUERYHTTPSESSION", "--in", Query, "--out", "64"}, Other);
        EXPECT_EQ(Foreign.Status, "0xC0000034");
        EXPECT_EQ(Foreign.Bytes.find(Hex("VelinUser", 9)), std::string::npos);
        EXPECT_EQ(Ioctl({"CLOSEHTTPSESSION", "--in", Hex(&Session, 8)}, Other).Status, "0xC0000034");
        EXPECT_EQ(Sent, Server.LogLines().size());
    }
    Reply Cookie = Ioctl({"QUERYHTTPSESSION", "--in", Query, "--out", "64"});
    EXPECT_EQ(Cookie.Status, "0x00000000");
    EXPECT_EQ(Unhex(Cookie.Bytes).substr(4, 13), "VelinUser=e2e");
    EXPECT_EQ(Ioctl({"CLOSEHTTPSESSION", "--in", Hex(&Session, 8)}).Status, "0x00000000");
    EXPECT_EQ(Ioctl({"HTTPREQUEST", "--in", Get(Session, "doc.txt", "", ""), "--out", "1024"}).Status, "0xC000000D");
}

// A directory query of a user HTTP session stores its listing in the
// directory cache when asked and the cache is on; the host's unload frees
// it again (under the sanitizer build a leak fails the host's exit).
TEST_F(DriverHostTest, AUserHttpSessionStoresItsListingInTheDirectoryCache)
{
    StartHost();
    ASSERT_NO_FATAL_FAILURE(StartServer({"--guest"}));
    if (IsSkipped())
        return;
    ASSERT_EQ(Logon(Name()).Status, "0x00000000");
    PlvUserHttpSetup Setup{};
    Setup.Size = sizeof Setup;
    memcpy(Setup.Map.ServerName, u"srv", 6);
    memcpy(Setup.Map.ServerAddress, ServerUrl.data(), ServerUrl.size() * 2);
    strncpy(Setup.Map.SysuserId.Name, Key().c_str(), sizeof Setup.Map.SysuserId.Name);
    Reply Opened = Ioctl({"OPENHTTPSESSION", "--in", Hex(&Setup, sizeof Setup), "--out", "8"});
    ASSERT_EQ(Opened.Status, "0x00000000");
    ULONGLONG Session;
    memcpy(&Session, Unhex(Opened.Bytes).data(), 8);

    PlvUserHttpRequest R{};
    R.Session = Session;
    R.Kind = PLV_HTTPREQ_QUERY;
    R.Command = 6;
    R.Flags = PLV_HTTPREQ_STORE_LISTING;
    const std::string Area = "Collection-12Home";
    R.Target = {13, 0};
    R.FolderPath = {4, 13};
    R.Size = (ULONG)(PLV_HTTPREQ_TEXT_AREA + Area.size());
    std::string In = Hex(&R, PLV_HTTPREQ_TEXT_AREA) + Hex(Area.data(), Area.size());
    // The cache is off until its level is set (parameter 29).
    for (ULONG Level : {0u, 5u}) {
        SCOPED_TRACE(Level);
        ASSERT_EQ(Ioctl({"--write", "SETPARAM", "--in", Param("*", 29, 1, Level)}).Status, "0x00000000");
        Reply Got = Ioctl({"HTTPREQUEST", "--in", In, "--out", "4096"});
        ASSERT_EQ(Got.Status, "0x00000000");
        std::string Out = Unhex(Got.Bytes);
        ASSERT_GE(Out.size(), sizeof(PlvUserHttpReply));
        PlvUserHttpReply Answer;
        memcpy(&Answer, Out.data(), sizeof Answer);
        EXPECT_EQ(Answer.Status, 0u);
        EXPECT_EQ(Answer.EntriesCopied, 1u);
        EXPECT_EQ(Answer.ResultFlags, Level != 0 ? PLV_HTTPREPLY_STORED : PLV_HTTPREPLY_NOT_STORED);
    }
    EXPECT_EQ(Ioctl({"CLOSEHTTPSESSION", "--in", Hex(&Session, 8)}).Status, "0x00000000");
}

TEST_F(DriverHostTest, PlvioctlExplainsItselfAndRefusesBadArguments)
{
    Reply Help = Ioctl({"--help"});
    EXPECT_EQ(Help.Exit, 0);
    EXPECT_NE(Help.Raw.find("Usage"), std::string::npos);
    EXPECT_EQ(Ioctl({"NOSUCHCODE"}).Exit, 2);
    EXPECT_EQ(Ioctl({"--in", "abc", "GETLIST"}).Exit, 2);
    // No host: the device cannot be opened.
    EXPECT_EQ(Ioctl({"0x14219C", "--out", "26"}).Exit, 1);
}

}  // namespace
