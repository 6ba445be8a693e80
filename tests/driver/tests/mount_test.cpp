// The drive through the real mount: plvmrxd with the driver module serves
// the emulated document server's repository at <root>/mount, the caller
// logs in and connects his share with plvconnect, and ordinary programs
// (ls, stat, df, cat, dd, cp) get exactly the bytes the server holds. A
// second local user reaches nothing of that login, only his own.
#include "testing/hosttest.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <cstdint>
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

}  // namespace
