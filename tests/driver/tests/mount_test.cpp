// The drive through the real mount: plvmrxd with the driver module serves
// the emulated document server's repository at <root>/mount, the caller
// logs in and connects his share with plvconnect, and ordinary programs
// (ls, stat, df, cat, dd, cp) get exactly the bytes the server holds. A
// second local user reaches nothing of that login, only his own. The
// driver's extended attributes, chmod and file locks work through it too.
#include "testing/hosttest.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* SecondUser = "plvtest2";

// Text of Length bytes that is its own UTF-8 and JSON-safe once its line
// ends are escaped: printable ASCII without quote and backslash, a two-byte
// letter now and then, a line end every 61 characters.
std::string Content(size_t Length, uint32_t Seed)
{
    std::string Out;
    Out.reserve(Length);
    uint32_t State = Seed;
    while (Out.size() < Length) {
        State = State * 1103515245u + 12345u;
        uint32_t Pick = (State >> 16) % 97;
        if (Out.size() % 61 == 60)
            Out.push_back('\n');
        else if (Pick == 0 && Out.size() + 2 <= Length)
            Out += "\xc3\xa9";
        else
            Out.push_back((char)('#' + Pick % 57));
    }
    return Out;
}

std::string Json(const std::string& Text)
{
    std::string Out;
    for (char C : Text)
        Out += C == '\n' ? std::string("\\n") : std::string(1, C);
    return Out;
}

struct Document {
    const char* Path;    // below the share
    std::string Bytes;
};

class MountTest : public PlvHostTest {
protected:
    void SetUp() override
    {
        PlvHostTest::SetUp();
        RegisterDriver(PLV_DRIVER);
        if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
            if (PlvTest_InCi())
                FAIL() << "CI runs as root with /dev/fuse";
            GTEST_SKIP() << "the mount needs root and /dev/fuse";
        }
        // An installed service whose users see documents nobody holds as
        // read-only: the write bit then shows the server's lock.
        ASSERT_NO_FATAL_FAILURE(SetParameter(u"GeneralOptions", 0));
        Docs = {{"Reports/Summary.txt", "Quarter summary\nrevenue up\n"},
                {"Reports/Archive.txt", Content((5 << 20) + 12345, 7)},
                {"Reports/2026/Q1.txt", Content(70000, 11)},
                {"Reports/2026/Q2.txt", ""},
                {"Templates/Letter.txt", "Dear ,\n\nKind regards\n"}};
        std::string SeedFile = Root() + "/seed.json";
        std::ofstream Seed(SeedFile);
        auto File = [&](size_t I, const char* Name) {
            return std::string(R"({"kind": "File", "name": ")") + Name + R"(", "versions": [{"document": ")" + Name +
                   R"(", "content": ")" + Json(Docs[I].Bytes) + R"("}]})";
        };
        Seed << R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"},)"
             << R"( {"username": "bob", "password": "pw2", "handle": "User-6"}],)"
             << R"( "items": [{"kind": "Collection", "name": "Reports", "children": [)" << File(0, "Summary.txt")
             << ", " << File(1, "Archive.txt") << R"(, {"kind": "Collection", "name": "2026", "children": [)"
             << File(2, "Q1.txt") << ", " << File(3, "Q2.txt") << "]}]},"
             << R"( {"kind": "Collection", "name": "Templates", "children": [)" << File(4, "Letter.txt") << "]}]}";
        Seed.close();
        Repository = Root() + "/repository";
        if (!Server.Start(Root(), {"--seed", SeedFile, "--repository", Repository})) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
        Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        // The second user reaches the mount below the test's root.
        chmod(Root().c_str(), 0711);
        ASSERT_NO_FATAL_FAILURE(StartHost(PLV_HOST));
        Mount = Root() + "/mount";
        struct stat Top, Under;
        for (int I = 0; I < 100; I++) {
            if (stat(Root().c_str(), &Top) == 0 && stat(Mount.c_str(), &Under) == 0 && Top.st_dev != Under.st_dev)
                break;
            usleep(50000);
        }
        ASSERT_EQ(stat(Mount.c_str(), &Under), 0);
        ASSERT_NE(Top.st_dev, Under.st_dev) << "plvmrxd did not mount " << Mount;
    }
    void TearDown() override
    {
        Server.Stop();
        PlvHostTest::TearDown();
    }

    // A program's output and exit code, as root or as the user As.
    struct Run {
        std::string Out;
        int Exit;
    };
    Run Program(std::vector<std::string> Argv, const passwd* As = nullptr)
    {
        int Status;
        std::string Out = PlvTest_RunProgram(Argv, &Status, {"PLV_ROOT=" + Root(), "LC_ALL=C"},
                                             As != nullptr ? (int)As->pw_uid : -1,
                                             As != nullptr ? (int)As->pw_gid : -1, true);
        return {Out, WIFEXITED(Status) ? WEXITSTATUS(Status) : -1};
    }
    // plvconnect of \\PLV@Server\Home with the account, its password on
    // standard input.
    Run Connect(const std::string& Server, const std::string& Account, const std::string& Password,
                const passwd* As = nullptr)
    {
        std::string Secret = Root() + "/password." + Account;
        std::ofstream(Secret) << Password << "\n";
        chmod(Secret.c_str(), 0644);
        return Program({"/bin/sh", "-c", "exec \"$0\" --server \"$1\" --url \"$2\" --account \"$3\" < \"$4\"", PLV_CONNECT,
                        Server, Url, Account, Secret},
                       As);
    }
    std::string Share(const std::string& Server) const { return Mount + "/PLV@" + Server + "/Home"; }

    // The bytes the server holds for the document: its stored version.
    bool ServerHolds(const std::string& Bytes)
    {
        for (const auto& Entry : std::filesystem::directory_iterator(Repository + "/content"))
            if (PlvTest_ReadFile(Entry.path()) == Bytes)
                return true;
        return false;
    }

    passwd* Second()
    {
        passwd* Other = getpwnam(SecondUser);
        if (Other == nullptr && PlvTest_InCi())
            ADD_FAILURE() << "CI runs with the user " << SecondUser << " (tools/setup)";
        return Other;
    }

    PlvEmulatedServer Server;
    std::vector<Document> Docs;
    std::string Repository, Url, Mount;
};

TEST_F(MountTest, ProgramsReadExactlyTheServersBytes)
{
    Run Connected = Connect("srv", "alice", "pw");
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    std::string Home = Share("srv");

    Run Listing = Program({"/bin/ls", "-la", Home + "/Reports"});
    EXPECT_EQ(Listing.Exit, 0) << Listing.Out;
    for (const char* Name : {" .\n", " ..\n", " 2026\n", " Archive.txt\n", " Summary.txt\n"})
        EXPECT_NE(Listing.Out.find(Name), std::string::npos) << Name << " in\n" << Listing.Out;
    Run Top = Program({"/bin/ls", Home});
    EXPECT_NE(Top.Out.find("Reports\n"), std::string::npos) << Top.Out;
    EXPECT_NE(Top.Out.find("Templates\n"), std::string::npos) << Top.Out;

    for (const Document& Doc : Docs) {
        SCOPED_TRACE(Doc.Path);
        ASSERT_TRUE(ServerHolds(Doc.Bytes));
        std::string Path = Home + "/" + Doc.Path;
        Run Stat = Program({"/usr/bin/stat", "-c", "%s %F", Path});
        EXPECT_EQ(Stat.Out, std::to_string(Doc.Bytes.size()) + (Doc.Bytes.empty() ? " regular empty file\n"
                                                                                    : " regular file\n"));
        Run Cat = Program({"/bin/cat", Path});
        EXPECT_EQ(Cat.Exit, 0);
        EXPECT_TRUE(Cat.Out == Doc.Bytes) << Cat.Out.size() << " bytes for " << Doc.Bytes.size();
    }
    Run Dir = Program({"/usr/bin/stat", "-c", "%F", Home + "/Reports/2026"});
    EXPECT_EQ(Dir.Out, "directory\n");

    // Reads that start inside the file, of whole and partial blocks, of a
    // few blocks (Count) or to the end, and past the end.
    const std::string& Large = Docs[1].Bytes;
    struct Skip {
        size_t Block, Blocks, Count;    // Count 0: to the end
    };
    for (Skip S : {Skip{1, 4097, 3000}, Skip{3, 1000001, 7}, Skip{4096, 1000, 0}, Skip{65536, 80, 0},
                   Skip{1 << 20, 5, 0}, Skip{1 << 20, 6, 0}}) {
        SCOPED_TRACE(std::to_string(S.Block) + " x " + std::to_string(S.Blocks));
        std::vector<std::string> Dd = {"/bin/dd", "if=" + Home + "/Reports/Archive.txt", "bs=" + std::to_string(S.Block),
                                       "skip=" + std::to_string(S.Blocks), "status=none"};
        if (S.Count != 0)
            Dd.push_back("count=" + std::to_string(S.Count));
        Run Got = Program(Dd);
        EXPECT_EQ(Got.Exit, 0);
        size_t From = std::min(Large.size(), S.Block * S.Blocks);
        std::string Want = Large.substr(From, S.Count != 0 ? S.Block * S.Count : std::string::npos);
        EXPECT_TRUE(Got.Out == Want) << Got.Out.size() << " bytes for " << Want.size();
    }

    Run Df = Program({"/bin/df", "-P", Home});
    EXPECT_EQ(Df.Exit, 0) << Df.Out;
    EXPECT_NE(Df.Out.find(" " + Mount + "\n"), std::string::npos) << Df.Out;
    struct statvfs Volume;
    ASSERT_EQ(statvfs(Home.c_str(), &Volume), 0);
    EXPECT_GT(Volume.f_blocks, 0u);
    EXPECT_LE(Volume.f_bavail, Volume.f_blocks);

    std::string Copy = Root() + "/copy";
    Run Cp = Program({"/bin/cp", "-r", Home + "/Reports", Copy});
    ASSERT_EQ(Cp.Exit, 0) << Cp.Out;
    size_t Files = 0;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Copy))
        Files += Entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(Files, 4u);
    for (const Document& Doc : Docs) {
        std::string Path = Doc.Path;
        if (Path.rfind("Reports/", 0) == 0) {
            EXPECT_TRUE(PlvTest_ReadFile(Copy + Path.substr(7)) == Doc.Bytes) << Path;
        }
    }
}

// The session of a share logs in with the account of the user who connected
// it: another local user gets nothing of it, whatever he asks, and reaches
// the server only through a login of his own.
TEST_F(MountTest, AnotherUserSeesOnlyWhatHisOwnLoginAllows)
{
    passwd* Other = Second();
    if (Other == nullptr)
        GTEST_SKIP() << "a second user needs " << SecondUser << " (tools/setup)";
    Run Connected = Connect("srv", "alice", "pw");
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    std::string Home = Share("srv");
    ASSERT_EQ(Program({"/bin/ls", Home}).Exit, 0);

    std::vector<std::vector<std::string>> Tries = {
        {"/bin/ls", "-la", Home},
        {"/bin/ls", Home + "/Reports"},
        {"/usr/bin/stat", Home + "/Reports/Summary.txt"},
        {"/bin/cat", Home + "/Reports/Summary.txt"},
        {"/bin/dd", "if=" + Home + "/Reports/Archive.txt", "bs=4096", "skip=1", "count=1", "status=none"},
        {"/bin/cp", "-r", Home + "/Templates", "/dev/null/never"},
    };
    for (const auto& Try : Tries) {
        Run Got = Program(Try, Other);
        EXPECT_NE(Got.Exit, 0) << Try[0] << " " << Try.back() << ":\n" << Got.Out;
        EXPECT_NE(Got.Out.find("Permission denied"), std::string::npos) << Try[0] << ":\n" << Got.Out;
        EXPECT_EQ(Got.Out.find("Quarter summary"), std::string::npos);
        EXPECT_EQ(Got.Out.find("Summary.txt\n"), std::string::npos);
    }

    // His own map of the server, with bob's account, is his share.
    Connected = Connect("srv2", "bob", "pw2", Other);
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    Run Cat = Program({"/bin/cat", Share("srv2") + "/Reports/Summary.txt"}, Other);
    EXPECT_EQ(Cat.Exit, 0);
    EXPECT_EQ(Cat.Out, Docs[0].Bytes);
    // And the first user's own stays his alone, as does the second one's.
    EXPECT_NE(Program({"/bin/ls", Home}, Other).Exit, 0);
    Run Theirs = Program({"/bin/ls", Share("srv2")});
    EXPECT_NE(Theirs.Exit, 0);
    EXPECT_NE(Theirs.Out.find("Permission denied"), std::string::npos) << Theirs.Out;
    EXPECT_EQ(Program({"/bin/cat", Home + "/Reports/Summary.txt"}).Out, Docs[0].Bytes);
}

// The server's lock holder of the document Name ("None" when unlocked), as
// its repository records it.
std::string LockHolder(const std::string& Repository, const char* Name)
{
    int Status;
    std::string Out = PlvTest_RunProgram(
        {"/usr/bin/python3", "-c",
         "import json, sys\n"
         "items = json.load(open(sys.argv[1]))['items']\n"
         "print([i.get('locked_by') for i in items if i['name'] == sys.argv[2]])",
         Repository + "/repository.json", Name},
        &Status, {}, -1, -1, true);
    return Out;
}

// A getfattr value in hex, as bytes; empty when the query failed.
std::string Bytes(const std::string& GetfattrOut)
{
    size_t At = GetfattrOut.find("=0x");
    std::string Out;
    if (At == std::string::npos)
        return Out;
    for (At += 3; At + 1 < GetfattrOut.size() && isxdigit((unsigned char)GetfattrOut[At]); At += 2)
        Out.push_back((char)std::stoi(GetfattrOut.substr(At, 2), nullptr, 16));
    return Out;
}

template <typename T> T At(const std::string& Value, size_t Offset)
{
    T Out{};
    if (Offset + sizeof Out <= Value.size())
        memcpy(&Out, Value.data() + Offset, sizeof Out);
    return Out;
}

TEST_F(MountTest, ExtendedAttributesReadTheDocumentAndLockItOnTheServer)
{
    Run Connected = Connect("srv", "alice", "pw");
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    std::string File = Share("srv") + "/Reports/Summary.txt";
    auto Get = [&](const char* Name) {
        return Bytes(Program({"/usr/bin/getfattr", "-e", "hex", "-n", std::string("user.") + Name, File}).Out);
    };

    // The item record: the document's size and no lock holder; its handle.
    std::string Info = Get("PLVEAINFO1");
    ASSERT_EQ(Info.size(), 52u);
    EXPECT_EQ(At<int64_t>(Info, 12), (int64_t)Docs[0].Bytes.size());
    EXPECT_EQ(At<uint32_t>(Info, 28), 0u);
    std::string Handle = Get("PLVEAHNDL1");
    ASSERT_EQ(Handle.size(), 88u);
    EXPECT_EQ(Handle.substr(12, 5), "File-");
    std::string Parent = Get("PLVEAPAHL1");
    ASSERT_EQ(Parent.size(), 88u);
    EXPECT_EQ(Parent.substr(12, 11), "Collection-");
    EXPECT_EQ(LockHolder(Repository, "Summary.txt"), "[None]\n");

    // The attribute record's lock byte locks and unlocks the document on
    // the server; reading it back gives the open's new state.
    struct Case {
        const char* Value;
        const char* Holder;
        char Locked;
    } Cases[] = {{"0x0000000001000000", "['User-5']\n", 1}, {"0x0000000000000000", "[None]\n", 0}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Value);
        Run Set = Program({"/usr/bin/setfattr", "-n", "user.PLVEAATTR1", "-v", C.Value, File});
        EXPECT_EQ(Set.Exit, 0) << Set.Out;
        EXPECT_EQ(LockHolder(Repository, "Summary.txt"), C.Holder);
        std::string Attributes = Get("PLVEAATTR1");
        ASSERT_EQ(Attributes.size(), 8u);
        EXPECT_EQ(Attributes[4], C.Locked);
        EXPECT_EQ((At<uint32_t>(Get("PLVEAINFO1"), 28) != 0), C.Locked != 0);
    }

    // A record too short, a name the driver does not know and a folder are
    // refused and leave the server as it was.
    struct Refused {
        std::string Path;
        const char* Name;
        const char* Value;
    } Refusals[] = {{File, "user.PLVEAATTR1", "0x000000000100"},
                    {File, "user.Colour", "0x0000000001000000"},
                    {Share("srv") + "/Reports", "user.PLVEAATTR1", "0x0000000001000000"}};
    for (const Refused& R : Refusals) {
        SCOPED_TRACE(R.Path + " " + R.Name + " " + R.Value);
        Run Set = Program({"/usr/bin/setfattr", "-n", R.Name, "-v", R.Value, R.Path});
        EXPECT_NE(Set.Exit, 0);
        EXPECT_NE(Set.Out.find("Invalid argument"), std::string::npos) << Set.Out;
    }
    EXPECT_EQ(LockHolder(Repository, "Summary.txt"), "[None]\n");
    EXPECT_EQ(LockHolder(Repository, "Reports"), "[None]\n");
}

// chmod's owner write bit is the read-only attribute: making the document
// writable locks it on the server, making it read-only unlocks it.
TEST_F(MountTest, ChmodLocksAndUnlocksOnTheServer)
{
    Run Connected = Connect("srv", "alice", "pw");
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    std::string File = Share("srv") + "/Templates/Letter.txt";
    EXPECT_EQ(Program({"/usr/bin/stat", "-c", "%A", File}).Out, "-r--r--r--\n");
    struct Case {
        const char* Mode;
        const char* Shown;
        const char* Holder;
    } Cases[] = {{"u+w", "-rw-r--r--\n", "['User-5']\n"}, {"u-w", "-r--r--r--\n", "[None]\n"}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Mode);
        Run Change = Program({"/bin/chmod", C.Mode, File});
        EXPECT_EQ(Change.Exit, 0) << Change.Out;
        EXPECT_EQ(LockHolder(Repository, "Letter.txt"), C.Holder);
        EXPECT_EQ(Program({"/usr/bin/stat", "-c", "%A", File}).Out, C.Shown);
    }
}

// flock and fcntl locks of two processes, each with its own open: a holder
// keeps its lock while another process tries, and the lock goes with the
// holder's close.
TEST_F(MountTest, LocksBetweenProcessesFollowTheDriversRules)
{
    Run Connected = Connect("srv", "alice", "pw");
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    std::string File = Share("srv") + "/Reports/Summary.txt";
    struct Case {
        const char* Held;
        const char* Tried;
        int Exit;    // of the second, non-blocking flock
    } Cases[] = {{"-x", "-x", 1}, {"-x", "-s", 1}, {"-s", "-s", 0}, {"-s", "-x", 1}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Held) + " then " + C.Tried);
        Run Both = Program({"/usr/bin/flock", C.Held, "-n", File, "/bin/sh", "-c",
                            "/usr/bin/flock \"$0\" -n \"$1\" true; echo $?", C.Tried, File});
        EXPECT_EQ(Both.Exit, 0) << Both.Out;
        EXPECT_EQ(Both.Out, std::to_string(C.Exit) + "\n");
        EXPECT_EQ(Program({"/usr/bin/flock", "-x", "-n", File, "true"}).Exit, 0) << "released at the holder's close";
    }

    // Record locks: another process's shared lock gets in beside the
    // holder's shared range, F_GETLK tells a writer of the holder, a range
    // beside it is free, and the holder's close frees its range.
    std::string Script = Root() + "/records.py";
    std::ofstream(Script) << R"(
import fcntl, os, struct, subprocess, sys
path, role = sys.argv[1], sys.argv[2]
Flock = 'hhxxxxqqixxxx'
def getlk(fd, start):
    out = fcntl.fcntl(fd, fcntl.F_GETLK, struct.pack(Flock, fcntl.F_WRLCK, 0, start, 10, 0))
    return {fcntl.F_UNLCK: 'free', fcntl.F_RDLCK: 'shared', fcntl.F_WRLCK: 'exclusive'}[struct.unpack(Flock, out)[0]]
if role == 'probe':
    fd = os.open(path, os.O_RDONLY)
    print(getlk(fd, 0), getlk(fd, 20), end=' ')
    try:
        fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB, 10, 0)
        print('granted')
    except OSError as e:
        print('refused', e.errno)
    os.close(fd)
    sys.exit(0)
probe = [sys.executable, sys.argv[0], path, 'probe']
holder = os.open(path, os.O_RDONLY)
fcntl.lockf(holder, fcntl.LOCK_SH | fcntl.LOCK_NB, 10, 0)
sys.stdout.flush()
subprocess.run(probe)
os.close(holder)
sys.stdout.flush()
subprocess.run(probe)
)";
    Run Records = Program({"/usr/bin/python3", Script, File, "hold"});
    EXPECT_EQ(Records.Exit, 0) << Records.Out;
    EXPECT_EQ(Records.Out, "shared free granted\nfree free granted\n");
}

}  // namespace
