// The drive through the real mount: plvmrxd with the driver module serves
// the emulated document server's repository at <root>/mount/<uid>, the caller
// logs in and connects his share with plvconnect, and ordinary programs
// (ls, stat, df, cat, dd, cp) get exactly the bytes the server holds. A
// second local user reaches nothing of that login, only his own. The
// driver's extended attributes, chmod and file locks work through it, an
// office-suite save is one new version per save, and a read never mixes the
// version a program opened with one checked in since.
#include "testing/hosttest.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "testing/waitfor.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* SecondUser = "plvtest2";
constexpr const char* ThirdUser = "plvtest3";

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
        if (!CanMount())
            GTEST_SKIP() << "the mount needs root and /dev/fuse";
        // An installed service has its Parameters key: its absent values
        // take their defaults, under which unlocked documents are writable.
        // The lock cases run where such documents show as read-only, so the
        // write bit shows the server's lock.
        if (UnlockedReadOnly)
            ASSERT_NO_FATAL_FAILURE(SetParameter(u"GeneralOptions", 0));
        else
            ASSERT_NO_FATAL_FAILURE(SetParameter());
        if (TransportOptions != 0) {
            ASSERT_NO_FATAL_FAILURE(SetParameter(u"TransportOptions", TransportOptions));
        }
        Docs = {{"Reports/Summary.txt", "Quarter summary\nrevenue up\n"},
                {"Reports/Archive.txt", Content((5 << 20) + 12345, 7)},
                {"Reports/2026/Q1.txt", Content(70000, 11)},
                {"Reports/2026/Q2.txt", ""},
                {"Templates/Letter.txt", "Dear ,\n\nKind regards\n"}};
        std::string SeedFile = Root() + "/seed.json";
        WriteSeed(SeedFile, Docs);
        Repository = Root() + "/repository";
        if (!Server.Start(Root(), {"--seed", SeedFile, "--repository", Repository})) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
        Url = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        // The second user reaches the mount below the test's root.
        chmod(Root().c_str(), 0711);
        ASSERT_NO_FATAL_FAILURE(StartHostForMounts(PLV_HOST, &Mount));
    }
    void TearDown() override
    {
        SecondServer.Stop();
        Server.Stop();
        PlvHostTest::TearDown();
    }

    // A repository of two users, alice (pw) and bob (pw2), holding Docs in
    // the tree Reports/{Summary,Archive}.txt, Reports/2026/{Q1,Q2}.txt,
    // Templates/Letter.txt.
    static void WriteSeed(const std::string& Path, const std::vector<Document>& Docs)
    {
        std::ofstream Seed(Path);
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
    // standard input; the server at the URL At, else the first one.
    Run Connect(const std::string& Server, const std::string& Account, const std::string& Password,
                const passwd* As = nullptr, const std::string& At = "")
    {
        std::string Secret = Root() + "/password." + Account;
        std::ofstream(Secret) << Password << "\n";
        chmod(Secret.c_str(), 0644);
        return Program({"/bin/sh", "-c", "exec \"$0\" --server \"$1\" --url \"$2\" --account \"$3\" < \"$4\"", PLV_CONNECT,
                        Server, At.empty() ? Url : At, Account, Secret},
                       As);
    }
    // \\PLV@Server\Home in the mount of the user As (default: root, the test's).
    std::string Share(const std::string& Server, const passwd* As = nullptr)
    {
        return UserMount(As != nullptr ? As->pw_uid : getuid()) + "/PLV@" + Server + "/Home";
    }

    // The bytes the server holds for the document: its stored version.
    bool ServerHolds(const std::string& Bytes)
    {
        for (const auto& Entry : std::filesystem::directory_iterator(Repository + "/content"))
            if (PlvTest_ReadFile(Entry.path()) == Bytes)
                return true;
        return false;
    }
    // The same, asked again for up to 10 s: an upload runs after the
    // program's close.
    bool Uploaded(const std::string& Bytes)
    {
        bool Held = false;
        for (int I = 0; I < 100 && !Held; I++, usleep(100000))
            Held = ServerHolds(Bytes);
        return Held;
    }

    static passwd* User(const char* Name)
    {
        passwd* Found = getpwnam(Name);
        if (Found == nullptr && PlvTest_InCi())
            ADD_FAILURE() << "CI runs with the user " << Name << " (tools/setup)";
        return Found;
    }
    passwd* Second() { return User(SecondUser); }

    PlvEmulatedServer Server, SecondServer;
    std::vector<Document> Docs;
    std::string Repository, Url, Mount;
    bool UnlockedReadOnly = false;
    ULONG TransportOptions = 0;
};

class MountLockTest : public MountTest {
protected:
    void SetUp() override
    {
        UnlockedReadOnly = true;
        MountTest::SetUp();
    }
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
    EXPECT_NE(Df.Out.find(" " + UserMount() + "\n"), std::string::npos) << Df.Out;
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

// A path's inode number is that of the server object behind it: the same
// from stat to stat and for an open of the path, the handle's number in its
// low 32 bits, a different one for each object.
TEST_F(MountTest, AWrongPasswordForAConnectedShareIsRefusedAndTheShareStays)
{
    Run Connected = Connect("srv", "alice", "pw");
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;

    Run Refused = Connect("srv", "alice", "not-hers");
    EXPECT_EQ(Refused.Exit, 1) << Refused.Out;
    EXPECT_NE(Refused.Out.find("the server refused the account or its password"), std::string::npos) << Refused.Out;

    // The share still reads with the login it had, and the right password
    // connects again without a word.
    EXPECT_EQ(Program({"/bin/cat", Share("srv") + "/Reports/Summary.txt"}).Out, Docs[0].Bytes);
    Connected = Connect("srv", "alice", "pw");
    EXPECT_EQ(Connected.Exit, 0) << Connected.Out;
    EXPECT_EQ(Connected.Out, "");
    // Another account whose password the server takes is taken too.
    Connected = Connect("srv", "bob", "pw2");
    EXPECT_EQ(Connected.Exit, 0) << Connected.Out;
    EXPECT_EQ(Connected.Out, "");
}

TEST_F(MountTest, InodeNumbersStayWithTheServerObject)
{
    Run Connected = Connect("srv", "alice", "pw");
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    std::string Home = Share("srv");
    auto Inode = [&](const std::vector<std::string>& Argv) {
        Run Got = Program(Argv);
        EXPECT_EQ(Got.Exit, 0) << Got.Out;
        return Got.Exit == 0 ? std::stoull(Got.Out) : 0;
    };
    // The number of the handle the repository gave the object Name.
    auto Number = [&](const char* Name) {
        int Status;
        std::string Out = PlvTest_RunProgram(
            {"/usr/bin/python3", "-c",
             "import json, sys\n"
             "items = json.load(open(sys.argv[1]))['items']\n"
             "print([i['handle'] for i in items if i['name'] == sys.argv[2]][0].split('-')[-1])",
             Repository + "/repository.json", Name},
            &Status, {}, -1, -1, true);
        return (uint32_t)std::stoul(Out);
    };
    struct Case {
        const char* Path;
        const char* Name;
    } Cases[] = {{"Reports", "Reports"}, {"Reports/Summary.txt", "Summary.txt"}, {"Reports/Archive.txt", "Archive.txt"},
                 {"Reports/2026/Q1.txt", "Q1.txt"}, {"Templates/Letter.txt", "Letter.txt"}};
    std::set<unsigned long long> Seen;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path);
        std::string Path = Home + "/" + C.Path;
        unsigned long long First = Inode({"/usr/bin/stat", "-c", "%i", Path});
        EXPECT_EQ(Inode({"/usr/bin/stat", "-c", "%i", Path}), First);
        EXPECT_EQ((uint32_t)First, Number(C.Name));
        Seen.insert(First);
    }
    EXPECT_EQ(Seen.size(), std::size(Cases));
    std::string Summary = Home + "/Reports/Summary.txt";
    EXPECT_EQ(Inode({"/bin/sh", "-c", "stat -L -c %i /dev/stdin < \"$0\"", Summary}),
              Inode({"/usr/bin/stat", "-c", "%i", Summary}));
    // A listing's stats are answered from the listing, with the same numbers.
    EXPECT_EQ(Inode({"/bin/sh", "-c", "ls -li \"$0\" | awk '$NF == \"Summary.txt\" { print $1 }'",
                     Home + "/Reports"}),
              Inode({"/usr/bin/stat", "-c", "%i", Summary}));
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

    // His own map of the server, with bob's account, is his share; his
    // profile and work folders are made on the way, without anybody's help.
    Connected = Connect("srv2", "bob", "pw2", Other);
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    EXPECT_EQ(Connected.Out, "");
    struct stat Profile;
    ASSERT_EQ(stat((Root() + "/C/Users/" + SecondUser + "/LVDrive").c_str(), &Profile), 0);
    EXPECT_EQ(Profile.st_uid, Other->pw_uid);
    Run Cat = Program({"/bin/cat", Share("srv2", Other) + "/Reports/Summary.txt"}, Other);
    EXPECT_EQ(Cat.Exit, 0);
    EXPECT_EQ(Cat.Out, Docs[0].Bytes);
    // And the first user's own stays his alone, as does the second one's:
    // neither his map nor his mount serves the other.
    EXPECT_NE(Program({"/bin/ls", Home}, Other).Exit, 0);
    for (const std::string& Path : {Share("srv2"), Share("srv2", Other)}) {
        Run Theirs = Program({"/bin/ls", Path});
        EXPECT_NE(Theirs.Exit, 0) << Path;
        EXPECT_NE(Theirs.Out.find("Permission denied"), std::string::npos) << Theirs.Out;
    }
    EXPECT_EQ(Program({"/bin/cat", Home + "/Reports/Summary.txt"}).Out, Docs[0].Bytes);
}

// Two people of one office map one server under the same server name: each
// logs in with his own account and keeps his own session on the shared
// share, both work at once, and one leaving leaves the other working.
TEST_F(MountTest, TwoUsersOfOneServerNameEachWorkWithTheirOwnLogin)
{
    passwd* Other = Second();
    if (Other == nullptr)
        GTEST_SKIP() << "a second user needs " << SecondUser << " (tools/setup)";
    Run Connected = Connect("srv", "alice", "pw");
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    std::string Home = Share("srv");

    // A wrong password of his own is refused and leaves alice connected;
    // his right one connects him under the same name.
    Run Refused = Connect("srv", "bob", "not-his", Other);
    EXPECT_NE(Refused.Exit, 0) << Refused.Out;
    EXPECT_EQ(Program({"/bin/cat", Home + "/Reports/Summary.txt"}).Out, Docs[0].Bytes);
    Connected = Connect("srv", "bob", "pw2", Other);
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    EXPECT_EQ(Connected.Out, "");

    // Both at once, each through his own mount of the one server name.
    std::string Homes[2] = {Home, Share("srv", Other)};
    const char* Loop = R"(for i in $(seq 10); do
  ls "$1/Reports" | tr '\n' ' '; echo
  cmp -s "$1/Reports/Archive.txt" "$2" || echo "differs"
done)";
    std::string Want = Root() + "/want.txt";
    std::ofstream(Want, std::ios::binary) << Docs[1].Bytes;
    chmod(Want.c_str(), 0644);
    std::string Expected;
    for (int I = 0; I < 10; I++)
        Expected += "2026 Archive.txt Summary.txt \n";
    PlvClientProgram Loops[2];
    const passwd* Users[2] = {nullptr, Other};
    for (int I = 0; I < 2; I++)
        ASSERT_TRUE(Loops[I].Start({"/bin/sh", "-c", Loop, "loop", Homes[I], Want}, {"PLV_ROOT=" + Root(), "LC_ALL=C"},
                                   Users[I] != nullptr ? (int)Users[I]->pw_uid : -1,
                                   Users[I] != nullptr ? (int)Users[I]->pw_gid : -1, true));
    for (int I = 0; I < 2; I++) {
        int Status;
        std::string Out = Loops[I].Finish(&Status);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << I;
        EXPECT_EQ(Out, Expected) << I;
    }

    // What each writes reaches the server under his own account (the
    // repository records its owner by the account's user handle), and its
    // work file lies in his own profile.
    struct Writer {
        const passwd* As;
        const char* Name;
        const char* Account;
        const char* Handle;
    } Writers[] = {{nullptr, "from-alice.txt", "alice", "User-5"}, {Other, "from-bob.txt", "bob", "User-6"}};
    for (const Writer& W : Writers) {
        Run Wrote =
            Program({"/bin/sh", "-c", "echo \"$1\" > \"$0\"", Share("srv", W.As) + "/Reports/" + W.Name, W.Account}, W.As);
        EXPECT_EQ(Wrote.Exit, 0) << W.Name << ": " << Wrote.Out;
    }
    // The owners the server recorded for Name, once they are Expected (the
    // upload follows the close).
    auto OwnersOf = [&](const char* Name, const std::string& Expected) {
        std::string Owners;
        for (int I = 0; I < 100; I++) {
            Owners = Program({"/usr/bin/python3", "-c",
                              "import json, sys\n"
                              "items = json.load(open(sys.argv[1]))['items']\n"
                              "print([i.get('owner') for i in items if i['name'] == sys.argv[2]])",
                              Repository + "/repository.json", Name})
                         .Out;
            if (Owners == Expected)
                break;
            usleep(100000);
        }
        return Owners;
    };
    for (const Writer& W : Writers) {
        std::string Expected = std::string("['") + W.Handle + "']\n";
        EXPECT_EQ(OwnersOf(W.Name, Expected), Expected) << W.Name;
        std::string Profile = Root() + "/C/Users/" + (W.As != nullptr ? SecondUser : "root");
        std::string Others = Root() + "/C/Users/" + (W.As != nullptr ? "root" : SecondUser);
        Run Mine = Program({"/usr/bin/find", Profile, "-name", std::string("*") + W.Name});
        EXPECT_NE(Mine.Out, "") << W.Name << " has no work file in " << Profile;
        EXPECT_EQ(Program({"/usr/bin/find", Others, "-name", std::string("*") + W.Name}).Out, "") << W.Name;
    }

    // Bob leaves: his share is gone for him, alice's goes on.
    Run Left = Program({PLV_CONNECT, "--disconnect", "--server", "srv"}, Other);
    EXPECT_EQ(Left.Exit, 0) << Left.Out;
    EXPECT_NE(Program({"/bin/cat", Homes[1] + "/Reports/Summary.txt"}, Other).Exit, 0);
    EXPECT_EQ(Program({"/bin/cat", Home + "/Reports/from-bob.txt"}).Out, "bob\n");
    Run Again = Program({"/bin/sh", "-c", "echo more >> \"$0\" && cat \"$0\"", Home + "/Reports/from-alice.txt"});
    EXPECT_EQ(Again.Out, "alice\nmore\n");
}

// Two users of one server name edit one document at once: each works in his
// own work file, so neither sees the other's unsaved bytes, and each one's
// close uploads his own version and leaves the other's open alone. Either
// may be the first to open.
TEST_F(MountTest, TwoUsersOfOneDocumentEachKeepTheirOwnWork)
{
    passwd* Other = Second();
    if (Other == nullptr)
        GTEST_SKIP() << "a second user needs " << SecondUser << " (tools/setup)";
    ASSERT_EQ(Connect("srv", "alice", "pw").Exit, 0);
    ASSERT_EQ(Connect("srv", "bob", "pw2", Other).Exit, 0);
    struct Editor {
        const passwd* As;
        const char* Name;
        const char* Profile;
    } Alice{nullptr, "alice", "root"}, Bob{Other, "bob", SecondUser};
    struct Case {
        Editor First, Second;
        const Document& Doc;
    } Cases[] = {{Alice, Bob, Docs[0]}, {Bob, Alice, Docs[4]}};
    // The first writes without closing until he is told to go on.
    const char* Edit = R"(exec 3>"$0" || exit 1
printf '%s draft\n' "$3" >&3 || exit 1
echo wrote > "$1"
while [ ! -e "$2" ]; do sleep 0.05; done
printf '%s final\n' "$3" >&3 || exit 1
exec 3>&-)";
    // Where either may leave his marks.
    std::string Marks = Root() + "/marks";
    mkdir(Marks.c_str(), 0777);
    chmod(Marks.c_str(), 0777);
    auto Save = [&](const Editor& By, const std::string& Document, const std::string& Bytes) {
        Run Saved = Program({"/bin/sh", "-c", "printf %s \"$1\" > \"$0\"", Document, Bytes}, By.As);
        EXPECT_EQ(Saved.Exit, 0) << Saved.Out;
        EXPECT_TRUE(Uploaded(Bytes)) << By.Name << "'s save";
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.First.Name) + " first");
        // Each reaches the document through his own mount.
        std::string Firsts = Share("srv", C.First.As) + "/" + C.Doc.Path;
        std::string Seconds = Share("srv", C.Second.As) + "/" + C.Doc.Path;
        // The second keeps a work file of a version an hour old; the
        // server's version is then the first one's.
        Save(C.Second, Seconds, std::string(C.Second.Name) + " older\n");
        // The work folder's file system keeps a file's write time in its
        // attribute beside the disk's own.
        Run Aged = Program({"/usr/bin/python3", "-c",
                            "import glob, os, sys, time\n"
                            "files = glob.glob(sys.argv[1] + '/**/*' + os.path.basename(sys.argv[2]), recursive=True)\n"
                            "for f in files:\n"
                            "    os.utime(f, (time.time() - 3600,) * 2)\n"
                            "    os.removexattr(f, 'user.plv.lastwrite')\n"
                            "print(len(files))",
                            Root() + "/C/Users/" + C.Second.Profile, C.Doc.Path});
        ASSERT_EQ(Aged.Out, "1\n");
        std::string Current = std::string(C.First.Name) + " saved\n";
        Save(C.First, Firsts, Current);
        std::string Wrote = Marks + "/wrote." + C.First.Name, Go = Marks + "/go." + C.First.Name;
        PlvClientProgram First;
        ASSERT_TRUE(First.Start({"/bin/sh", "-c", Edit, Firsts, Wrote, Go, C.First.Name}, {"LC_ALL=C"},
                                C.First.As != nullptr ? (int)C.First.As->pw_uid : -1,
                                C.First.As != nullptr ? (int)C.First.As->pw_gid : -1, true));
        std::string Line;
        ASSERT_TRUE(PlvTest_WaitForFileLine(Wrote, 20, &Line));

        // The second opens it to change it: he reads the server's version,
        // neither his older one nor the first one's draft, and his close
        // saves his own.
        const char* Join = "exec 3<>\"$0\" && stat -c %s \"$0\" && cat <&3 && echo \"$1\" >&3";
        Run Joined = Program({"/bin/sh", "-c", Join, Seconds, C.Second.Name}, C.Second.As);
        EXPECT_EQ(Joined.Exit, 0) << Joined.Out;
        EXPECT_EQ(Joined.Out, std::to_string(Current.size()) + "\n" + Current);
        EXPECT_TRUE(Uploaded(Current + C.Second.Name + "\n")) << C.Second.Name << "'s close uploaded nothing";

        // The first one's open outlived that close: what he writes next and
        // closes is his version on the server.
        std::ofstream(Go) << "go\n";
        int Status;
        std::string Out = First.Finish(&Status);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Out;
        std::string Version = std::string(C.First.Name) + " draft\n" + C.First.Name + " final\n";
        EXPECT_TRUE(Uploaded(Version)) << C.First.Name << "'s close uploaded nothing";
        EXPECT_EQ(Program({"/bin/cat", Seconds}, C.Second.As).Out, Version);
    }
}

// alice saves a document, bob saves another text over it on his own mount,
// alice reads bob's text and edits it: her edit starts from bob's version,
// the one she read, never from the work file of her own older save (whose
// bytes under the new version's size gave NULs or a cut text).
TEST_F(MountTest, AnEditStartsFromTheVersionItsUserRead)
{
    passwd* Other = Second();
    if (Other == nullptr)
        GTEST_SKIP() << "a second user needs " << SecondUser << " (tools/setup)";
    ASSERT_EQ(Connect("srv", "alice", "pw").Exit, 0);
    ASSERT_EQ(Connect("srv", "bob", "pw2", Other).Exit, 0);
    struct Case {
        const char* Name;
        std::string Bobs;
        const char* Edit;    // alice's, of "$0", adding "alice\n"
    } Cases[] = {
        {"a longer text, appended by the shell", "bob-longer-text\n", "echo alice >> \"$0\""},
        {"a shorter text, appended by the shell", "b\n", "echo alice >> \"$0\""},
        {"a longer text, written at the end of a read-write open", "bob-longer-text\n",
         "python3 -c 'import sys; f = open(sys.argv[1], \"r+\"); f.seek(0, 2); f.write(\"alice\\n\")' \"$0\""},
        {"a shorter text, appended by dd", "b\n",
         "echo alice | dd of=\"$0\" oflag=append conv=notrunc status=none"},
    };
    int N = 0;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string Path = "Reports/edit" + std::to_string(N++) + ".txt";
        std::string Alices = Share("srv") + "/" + Path, Bobs = Share("srv", Other) + "/" + Path;
        Run Saved = Program({"/bin/sh", "-c", "printf 'v1\\n' > \"$0\"", Alices});
        ASSERT_EQ(Saved.Exit, 0) << Saved.Out;
        ASSERT_TRUE(Uploaded("v1\n"));
        Saved = Program({"/bin/sh", "-c", "printf %s \"$1\" > \"$0\"", Bobs, C.Bobs}, Other);
        ASSERT_EQ(Saved.Exit, 0) << Saved.Out;
        ASSERT_TRUE(Uploaded(C.Bobs)) << "bob's save";
        EXPECT_EQ(Program({"/bin/cat", Alices}).Out, C.Bobs);
        Run Edited = Program({"/bin/sh", "-c", C.Edit, Alices});
        EXPECT_EQ(Edited.Exit, 0) << Edited.Out;
        EXPECT_TRUE(Uploaded(C.Bobs + "alice\n")) << "alice's edit";
        EXPECT_EQ(Program({"/bin/cat", Alices}).Out, C.Bobs + "alice\n");
        EXPECT_EQ(Program({"/bin/cat", Bobs}, Other).Out, C.Bobs + "alice\n");
    }
}

// bob reads a document on his own mount while alice's logger, which keeps
// it open, makes it longer: he reads the version the server holds, whole,
// never alice's unsaved bytes nor an error; after her close, her version.
TEST_F(MountTest, AnotherUsersReaderBesideALengtheningWriterReadsTheServersVersion)
{
    passwd* Other = Second();
    if (Other == nullptr)
        GTEST_SKIP() << "a second user needs " << SecondUser << " (tools/setup)";
    ASSERT_EQ(Connect("srv", "alice", "pw").Exit, 0);
    ASSERT_EQ(Connect("srv", "bob", "pw2", Other).Exit, 0);
    std::string Alices = Share("srv") + "/Reports/log.txt", Bobs = Share("srv", Other) + "/Reports/log.txt";
    ASSERT_EQ(Program({"/bin/sh", "-c", "printf 'base\\n' > \"$0\"", Alices}).Exit, 0);
    ASSERT_TRUE(Uploaded("base\n"));
    std::string Go = Root() + "/go", Written = Root() + "/written";
    PlvClientProgram Logger;
    ASSERT_TRUE(Logger.Start({"/usr/bin/python3", "-c",
                              "import os, sys, time\n"
                              "fd = os.open(sys.argv[1], os.O_WRONLY | os.O_APPEND)\n"
                              "os.write(fd, b'A1\\n')\n"
                              "open(sys.argv[3], 'w').close()\n"
                              "while not os.path.exists(sys.argv[2]):\n"
                              "    time.sleep(0.05)\n"
                              "os.close(fd)",
                              Alices, Go, Written},
                             {"PLV_ROOT=" + Root(), "LC_ALL=C"}));
    for (int I = 0; I < 200 && !std::filesystem::exists(Written); I++)
        usleep(50000);
    Run Read = Program({"/bin/cat", Bobs}, Other);
    std::ofstream(Go) << "go\n";
    int Status;
    std::string Out = Logger.Finish(&Status);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Out;
    EXPECT_EQ(Read.Exit, 0) << Read.Out;
    EXPECT_EQ(Read.Out, "base\n");
    ASSERT_TRUE(Uploaded("base\nA1\n")) << "alice's close uploaded nothing";
    EXPECT_EQ(Program({"/bin/cat", Bobs}, Other).Out, "base\nA1\n");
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

TEST_F(MountLockTest, ExtendedAttributesReadTheDocumentAndLockItOnTheServer)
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

    // The records answer only by name: a file and a folder list none, and
    // a dump of every attribute finds nothing to show.
    for (const std::string& Path : {File, Share("srv") + "/Reports"}) {
        SCOPED_TRACE(Path);
        Run Dump = Program({"/usr/bin/getfattr", "-d", "-m", "-", Path});
        EXPECT_EQ(Dump.Exit, 0) << Dump.Out;
        EXPECT_EQ(Dump.Out, "");
    }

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
TEST_F(MountLockTest, ChmodLocksAndUnlocksOnTheServer)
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
TEST_F(MountLockTest, LocksBetweenProcessesFollowTheDriversRules)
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

// Two local users, each logged in to his own server with his own account,
// work at the same time, each on his own mount: each lists and reads
// exactly his server's documents; the other's mount refuses him, and the
// driver refuses him the other's server name in his own.
TEST_F(MountTest, TwoUsersAtOnceEachReachOnlyTheirOwnLogin)
{
    // getpwnam's entry is static, so the second lookup would overwrite the
    // first: each is copied (only its ids are used).
    passwd Alice{}, Bob{};
    passwd* Found = Second();
    if (Found != nullptr)
        Alice = *Found;
    Found = Found != nullptr ? User(ThirdUser) : nullptr;
    if (Found == nullptr)
        GTEST_SKIP() << "two users need " << SecondUser << " and " << ThirdUser << " (tools/setup)";
    Bob = *Found;
    passwd* First = &Alice;
    passwd* Last = &Bob;
    // The second server holds other bytes under the same names, so a read
    // served from the wrong login shows.
    std::vector<Document> Theirs = Docs;
    for (size_t I = 0; I < Theirs.size(); I++)
        Theirs[I].Bytes = I == 0 ? "Bob's summary\n" : Content(Docs[I].Bytes.size() + 17, 100 + (uint32_t)I);
    std::string SecondRoot = Root() + "/second";
    mkdir(SecondRoot.c_str(), 0700);
    WriteSeed(SecondRoot + "/seed.json", Theirs);
    ASSERT_TRUE(SecondServer.Start(SecondRoot, {"--seed", SecondRoot + "/seed.json", "--repository",
                                                SecondRoot + "/repository"}));
    std::string SecondUrl = "http://127.0.0.1:" + std::to_string(SecondServer.Port()) + "/";

    struct Side {
        passwd* As;
        const char* Server;
        const char* Account;
        const char* Password;
        std::string Url;
        const std::vector<Document>* Holds;
    };
    Side Sides[] = {{First, "one", "alice", "pw", Url, &Docs}, {Last, "two", "bob", "pw2", SecondUrl, &Theirs}};
    for (const Side& S : Sides) {
        Run Connected = Connect(S.Server, S.Account, S.Password, S.As, S.Url);
        ASSERT_EQ(Connected.Exit, 0) << S.Account << ": " << Connected.Out;
        // What each should read, in a folder of his own beside the mount.
        std::string Want = Root() + "/want." + S.Account;
        for (const Document& Doc : *S.Holds) {
            std::filesystem::create_directories(std::filesystem::path(Want + "/" + Doc.Path).parent_path());
            std::ofstream(Want + "/" + Doc.Path, std::ios::binary) << Doc.Bytes;
        }
        Program({"/bin/chown", "-R", std::to_string(S.As->pw_uid), Want});
    }

    // Each user's loop: his share lists and reads as his server holds it
    // (silence), the other's shares and documents fail and give nothing.
    const char* Loop = R"(own=$1 want=$2
for i in $(seq 12); do
  ls "$own" | tr '\n' ' '; echo
  for other in "$3" "$4"; do
    for f in Reports/Summary.txt Reports/Archive.txt Reports/2026/Q1.txt Reports/2026/Q2.txt Templates/Letter.txt; do
      [ "$other" = "$3" ] && { cmp -s "$own/$f" "$want/$f" || echo "differs: $f"; }
      if got=$(head -c 200 "$other/$f" 2>/dev/null) || [ -n "$got" ]; then echo "reached: $other/$f: $got"; fi
    done
    if got=$(ls "$other" 2>/dev/null) || [ -n "$got" ]; then echo "listed: $other: $got"; fi
  done
done)";
    std::string Expected;
    for (int I = 0; I < 12; I++)
        Expected += "Reports Templates \n";
    PlvClientProgram Loops[2];
    for (int I = 0; I < 2; I++) {
        const Side& S = Sides[I];
        const Side& O = Sides[1 - I];
        ASSERT_TRUE(Loops[I].Start({"/bin/sh", "-c", Loop, "loop", Share(S.Server, S.As), Root() + "/want." + S.Account,
                                    Share(O.Server, O.As), Share(O.Server, S.As)},
                                   {"PLV_ROOT=" + Root(), "LC_ALL=C"}, (int)S.As->pw_uid, (int)S.As->pw_gid, true));
    }
    for (int I = 0; I < 2; I++) {
        int Status;
        std::string Out = Loops[I].Finish(&Status);
        EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Sides[I].Account;
        EXPECT_EQ(Out, Expected) << Sides[I].Account;
    }

    // Each server heard only its own account.
    for (const auto* Log : {&Server, &SecondServer}) {
        std::string Lines;
        for (const std::string& Line : Log->LogLines())
            Lines += Line;
        EXPECT_EQ(Lines.find(Log == &Server ? "bob" : "alice"), std::string::npos);
    }
    // Root is an ordinary user with no login of his own: neither share. He
    // has no mount (no connection of his), and theirs refuse him.
    for (const Side& S : Sides) {
        Run Own = Program({"/bin/cat", Share(S.Server) + "/Reports/Summary.txt"});
        EXPECT_NE(Own.Exit, 0) << S.Server;
        Run Theirs = Program({"/bin/cat", Share(S.Server, S.As) + "/Reports/Summary.txt"});
        EXPECT_NE(Theirs.Exit, 0) << S.Server;
        EXPECT_NE(Theirs.Out.find("Permission denied"), std::string::npos) << Theirs.Out;
    }
}

// The office suite's headless save onto the mount: each conversion written
// into the share is one new version of its document on the server, and the
// drive reads back what was saved.
TEST_F(MountTest, EachOfficeSaveIsOneNewVersion)
{
    if (access("/usr/bin/soffice", X_OK) != 0) {
        if (PlvTest_InCi())
            FAIL() << "CI installs libreoffice-writer-nogui (tools/packages.txt)";
        GTEST_SKIP() << "the office-suite save needs soffice (Debian's libreoffice-writer-nogui)";
    }
    Run Connected = Connect("srv", "alice", "pw");
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    std::string Local = Root() + "/local";
    mkdir(Local.c_str(), 0700);
    auto VersionsOf = [&](const char* Name) {
        Run Count = Program({"/usr/bin/python3", "-c",
                             "import json, sys\n"
                             "items = json.load(open(sys.argv[1]))['items']\n"
                             "print(sum(len(i.get('versions', [])) for i in items if i['name'] == sys.argv[2]))",
                             Repository + "/repository.json", Name});
        return Count.Out;
    };
    for (int Save = 1; Save <= 2; Save++) {
        SCOPED_TRACE("save " + std::to_string(Save));
        std::ofstream(Local + "/Minutes.txt") << "Minutes, draft " << Save << "\n";
        Run Saved = Program({"/usr/bin/soffice", "-env:UserInstallation=file://" + Root() + "/office", "--headless",
                             "--convert-to", "odt", "--outdir", Share("srv") + "/Templates", Local + "/Minutes.txt"});
        ASSERT_EQ(Saved.Exit, 0) << Saved.Out;
        EXPECT_EQ(VersionsOf("Minutes.odt"), std::to_string(Save) + "\n");
        std::string Back = PlvTest_ReadFile(Share("srv") + "/Templates/Minutes.odt");
        EXPECT_EQ(Back.substr(0, 2), "PK") << Back.size() << " bytes";
    }
}

// A new version stored on the server by another client: the mount keeps a
// file's bytes from one open to the next only while the driver reports the
// same modification time and size, so the next open reads the new bytes.
const char* NewVersionScript = R"(
import json, sys, urllib.request
url, repository, name, content = sys.argv[1:5]
item = next(i for i in json.load(open(repository + '/repository.json'))['items'] if i['name'] == name)
body = ('<?xml version="1.0" ?><authorization><username><![CDATA[alice]]></username><password>'
        '<![CDATA[pw]]></password><domain><![CDATA[Lumavault]]></domain></authorization>').encode()
login = urllib.request.urlopen(urllib.request.Request(url + 'lvcgi/lv.py/Login', body,
                                                      {'Content-Type': 'text/xml'}))
cookie = '; '.join(c.split(';')[0] for c in login.headers.get_all('Set-Cookie'))
parts = b''
for field, value in (('parent', item['handle']), ('file1_name', name)):
    parts += ('--B\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' % (field, value)).encode()
parts += ('--B\r\nContent-Disposition: form-data; name="file1"; filename="%s"\r\n'
          'Content-Type: application/octet-stream\r\n\r\n' % name).encode() + content.encode() + b'\r\n--B--\r\n'
reply = urllib.request.urlopen(urllib.request.Request(
    url + 'lvcgi/lv.py/ApplyUpload/' + item['handle'], parts,
    {'Content-Type': 'multipart/form-data; boundary=B', 'Cookie': cookie}))
sys.stdout.write(str(reply.status))
)";

// The server dates a version in whole seconds of the clock, cut down: waits
// until the clock is in a later second than Stored, a time taken once the
// last version was in, so that the next version's date is a later one.
void AwaitLaterSecond(time_t Stored)
{
    EXPECT_TRUE(PlvTest_WaitFor([Stored] { return time(nullptr) > Stored; }));
}

TEST_F(MountTest, AServerChangeIsReadAtTheNextOpen)
{
    Run Connected = Connect("srv", "alice", "pw");
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    std::string Path = Share("srv") + "/Reports/Summary.txt";
    ASSERT_EQ(PlvTest_ReadFile(Path), Docs[0].Bytes);
    time_t Last = time(nullptr);
    // The same size (only the modification time tells the versions apart),
    // then another size.
    for (const std::string New : {"Quarter summary\nrevenue UP\n", "Quarter summary, revised\ncosts down\n"}) {
        SCOPED_TRACE(New);
        ASSERT_EQ(PlvTest_ReadFile(Path), PlvTest_ReadFile(Path));
        AwaitLaterSecond(Last);
        Run Stored = Program({"/usr/bin/python3", "-c", NewVersionScript, Url, Repository, "Summary.txt", New});
        ASSERT_EQ(Stored.Out, "200");
        ASSERT_TRUE(ServerHolds(New));
        Last = time(nullptr);
        for (int Pass = 0; Pass < 2; Pass++)
            EXPECT_EQ(PlvTest_ReadFile(Path), New);
    }
}

// Another client checks in a version of the same length while a program
// reads the document: the program goes on reading the version it opened,
// which the driver asks the server for by its number, never the new
// version's bytes after the old one's, and the next open reads the new
// version whole. O_DIRECT keeps the kernel's page cache out of the way, so
// each read reaches the driver.
TEST_F(MountTest, AReadNeverMixesTheVersionItOpenedWithOneCheckedInSince)
{
    Run Connected = Connect("srv", "alice", "pw");
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    time_t Last = time(nullptr);
    std::string Path = Share("srv") + "/Reports/2026/Q1.txt";
    const std::string& Old = Docs[2].Bytes;
    const std::string New(Old.size(), 'v');
    constexpr size_t Block = 4096;
    std::unique_ptr<char, decltype(&free)> Buffer((char*)aligned_alloc(Block, Block), free);
    int Fd = open(Path.c_str(), O_RDONLY | O_DIRECT);
    ASSERT_GE(Fd, 0) << strerror(errno);
    EXPECT_EQ(pread(Fd, Buffer.get(), Block, 0), (ssize_t)Block);
    EXPECT_TRUE(std::string(Buffer.get(), Block) == Old.substr(0, Block));
    AwaitLaterSecond(Last);
    Run Stored = Program({"/usr/bin/python3", "-c", NewVersionScript, Url, Repository, "Q1.txt", New});
    EXPECT_EQ(Stored.Out, "200");
    // Past the first read's block, so the driver must ask the server.
    ssize_t Got = pread(Fd, Buffer.get(), Block, 65536);
    EXPECT_EQ(Got, (ssize_t)Block) << strerror(errno);
    EXPECT_TRUE(Got > 0 && std::string(Buffer.get(), (size_t)Got) == Old.substr(65536, Block))
        << "not the version the open read";
    close(Fd);
    EXPECT_TRUE(PlvTest_ReadFile(Path) == New);
}

// The driver's RAM read cache on (TransportOptions 0x10, off in an empty
// Parameters key): a read's bytes are added to it, and a read of a range it
// holds is answered from it before any other copy.
class MountReadCacheTest : public MountTest {
protected:
    void SetUp() override
    {
        TransportOptions = 0x10;
        MountTest::SetUp();
    }
};

// Reads that reach the driver (O_DIRECT keeps the kernel's page cache out
// of the way) in order, out of order and overlapping, across the cache's
// blocks and the file's end, each read twice so that the second is
// answered from the cache; then a version of the same size checked in is
// read at the next open, never the old version's cached bytes.
TEST_F(MountReadCacheTest, CachedReadsGiveTheServersBytesOfTheOpenVersion)
{
    Run Connected = Connect("srv", "alice", "pw");
    ASSERT_EQ(Connected.Exit, 0) << Connected.Out;
    time_t Last = time(nullptr);
    constexpr size_t Page = 4096;
    struct Piece {
        const char* Name;
        size_t Offset, Length;  // multiples of a page, as O_DIRECT wants
    };
    auto ReadPieces = [&](const std::string& Path, const std::string& Bytes, const std::vector<Piece>& Pieces) {
        size_t Most = 0;
        for (const Piece& P : Pieces)
            Most = std::max(Most, P.Length);
        std::unique_ptr<char, decltype(&free)> Buffer((char*)aligned_alloc(Page, Most), free);
        int Fd = open(Path.c_str(), O_RDONLY | O_DIRECT);
        ASSERT_GE(Fd, 0) << strerror(errno);
        for (const Piece& P : Pieces) {
            SCOPED_TRACE(P.Name);
            size_t Want = std::min(P.Length, Bytes.size() - P.Offset);
            for (int Pass = 0; Pass < 2; Pass++) {
                ssize_t Got = pread(Fd, Buffer.get(), P.Length, (off_t)P.Offset);
                ASSERT_EQ(Got, (ssize_t)Want) << strerror(errno);
                EXPECT_TRUE(std::string(Buffer.get(), Want) == Bytes.substr(P.Offset, Want)) << "pass " << Pass;
            }
        }
        close(Fd);
    };
    const std::string& Archive = Docs[1].Bytes;
    ASSERT_NO_FATAL_FAILURE(ReadPieces(Share("srv") + "/Reports/Archive.txt", Archive,
                                       {
                                           {"in order", 0, 1 << 20},
                                           {"on from there, off the cache's block grid", 1 << 20, 100 * Page},
                                           {"backwards", 3 << 20, 64 * Page},
                                           {"before that", (3 << 20) - 80 * Page, 80 * Page},
                                           {"over both", (3 << 20) - 8 * Page, 128 * Page},
                                           {"a gap filled", (1 << 20) + 100 * Page, (2 << 20) - 180 * Page},
                                           {"to the end and past it", Archive.size() / Page * Page - 2 * Page, 4 * Page},
                                       }));

    // Q1.txt's 70,000 bytes span two of the cache's blocks.
    std::string Path = Share("srv") + "/Reports/2026/Q1.txt";
    const std::vector<Piece> Halves = {{"the second half", 8 * Page, 16 * Page}, {"the first half", 0, 8 * Page},
                                       {"the whole", 0, 20 * Page}};
    ASSERT_NO_FATAL_FAILURE(ReadPieces(Path, Docs[2].Bytes, Halves));
    std::string New = Content(Docs[2].Bytes.size(), 13);
    ASSERT_NE(New, Docs[2].Bytes);
    AwaitLaterSecond(Last);
    Run Stored = Program({"/usr/bin/python3", "-c", NewVersionScript, Url, Repository, "Q1.txt", New});
    ASSERT_EQ(Stored.Out, "200");
    ASSERT_TRUE(ServerHolds(New));
    ASSERT_NO_FATAL_FAILURE(ReadPieces(Path, New, Halves));
}

}  // namespace
