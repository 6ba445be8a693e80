// Writing through the real mount: plvmrxd serves the emulated server's
// repository, the caller connects his share with plvconnect, and ordinary
// programs create, edit, truncate, rename and remove there. After each
// program closed its files the server holds exactly their bytes: a new
// document, or a new version of the edited one.
#include "testing/hosttest.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// What the server holds for a path below the share: the number of versions
// and the bytes of the preferred one; "folder" for a folder; nothing when
// the server has no such item; "<n> items" when a folder holds the name
// more than once.
const char* ServerItemScript = R"(
import json, sys
repository, path = sys.argv[1], sys.argv[2]
data = json.load(open(repository + '/repository.json'))
items = data['items'] if isinstance(data['items'], list) else list(data['items'].values())
parent = data['root']
item = None
for name in path.split('/'):
    named = [i for i in items if i.get('parent') == parent and i.get('name') == name]
    if not named:
        sys.exit(0)
    if len(named) > 1:
        sys.stdout.write('%d items' % len(named))
        sys.exit(0)
    item = named[0]
    parent = item['handle']
if item['kind'] != 'File':
    sys.stdout.write('folder')
    sys.exit(0)
version = next(v for v in item['versions'] if v['videntifier'] == item['preferred'])
sys.stdout.write('%d\n' % len(item['versions']))
sys.stdout.buffer.write(open(repository + '/content/' + version['handle'], 'rb').read())
)";

class MountWriteTest : public PlvHostTest {
protected:
    void SetUp() override
    {
        PlvHostTest::SetUp();
        RegisterDriver(PLV_DRIVER);
        if (!CanMount())
            GTEST_SKIP() << "the mount needs root and /dev/fuse";
        ASSERT_NO_FATAL_FAILURE(SetParameters());
        std::string SeedFile = Root() + "/seed.json";
        std::ofstream(SeedFile)
            << R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"}],)"
            << R"( "items": [{"kind": "Collection", "name": "Docs", "children": [)"
            << R"({"kind": "File", "name": "Letter.txt", "versions": [{"document": "Letter.txt", "content": "Dear ,\n\nKind regards\n"}]},)"
            << R"({"kind": "File", "name": "Notes.txt", "versions": [{"document": "Notes.txt", "content": "first line\n"}]},)"
            << R"({"kind": "File", "name": "Old.txt", "versions": [{"document": "Old.txt", "content": "to be removed\n"}]},)"
            << R"({"kind": "File", "name": "Draft.txt", "versions": [{"document": "Draft.txt", "content": "a draft\n"}]},)"
            << R"({"kind": "File", "name": "Twice.txt", "versions": [{"document": "Twice.txt", "content": "first\n"}]},)"
            << R"({"kind": "Collection", "name": "Empty", "children": []}]}]})";
        Repository = Root() + "/repository";
        if (!Server.Start(Root(), {"--seed", SeedFile, "--repository", Repository})) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
        Home = Root() + "/mount/PLV@srv/Home";
        ASSERT_NO_FATAL_FAILURE(StartAndConnect());
        Local = Root() + "/local";
        fs::create_directories(Local);
    }
    // An installed service has its Parameters key: its absent values take
    // their defaults, under which unlocked documents are writable.
    virtual void SetParameters() { SetParameter(); }
    // plvmrxd mounts, and alice connects her share.
    void StartAndConnect()
    {
        ASSERT_NO_FATAL_FAILURE(StartHostAndMount(PLV_HOST, &Mount));
        std::string Secret = Root() + "/password";
        std::ofstream(Secret) << "pw\n";
        int Status;
        std::string Out = PlvTest_RunProgram(
            {"/bin/sh", "-c", "exec \"$0\" --server srv --url \"$1\" --account alice < \"$2\"", PLV_CONNECT,
             "http://127.0.0.1:" + std::to_string(Server.Port()) + "/", Secret},
            &Status, {"PLV_ROOT=" + Root(), "LC_ALL=C", "PATH=/usr/bin:/bin", "HOME=" + Root()}, -1, -1, true);
        ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Out;
    }
    void TearDown() override
    {
        Server.Stop();
        PlvHostTest::TearDown();
    }

    struct Run {
        std::string Out;
        int Exit;
    };
    // A shell script run as root in the share, with HOME_SHARE the share and
    // LOCAL a local folder of the test.
    Run Shell(const std::string& Script, std::vector<std::string> Env = {})
    {
        Env.insert(Env.end(), {"PLV_ROOT=" + Root(), "LC_ALL=C", "PATH=/usr/bin:/bin", "HOME=" + Root(),
                               "SHARE=" + Home, "LOCAL=" + Local});
        int Status;
        std::string Out = PlvTest_RunProgram({"/bin/sh", "-c", "cd \"${SHARE:-/}\" && " + Script}, &Status, Env, -1,
                                             -1, true);
        return {Out, WIFEXITED(Status) ? WEXITSTATUS(Status) : -1};
    }
    // "<versions>\n<bytes>", "folder", or "" when the server has nothing.
    // The upload of a closed file runs when the kernel releases the open,
    // which it does after the program's close has returned: the server is
    // asked again for up to 10 s until it holds Expected.
    std::string ServerItem(const std::string& Path, const std::string& Expected)
    {
        std::string Held;
        for (int I = 0; I < 100; I++) {
            int Status;
            Held = PlvTest_RunProgram({"/usr/bin/python3", "-c", ServerItemScript, Repository, Path}, &Status);
            if (Held == Expected)
                break;
            usleep(100000);
        }
        return Held;
    }
    // A program's script, and what the server holds afterwards for the paths
    // it touched.
    struct ScriptCase {
        const char* Name;
        const char* Script;
        std::map<std::string, std::string> Holds;
    };
    void RunAndCheck(const std::vector<ScriptCase>& Cases)
    {
        for (const ScriptCase& C : Cases) {
            SCOPED_TRACE(C.Name);
            Run Done = Shell(C.Script);
            EXPECT_EQ(Done.Exit, 0) << Done.Out;
            for (const auto& [Path, Bytes] : C.Holds) {
                std::string Held = ServerItem(Path, Bytes);
                EXPECT_TRUE(Held == Bytes) << Path << " holds " << Held.size() << " bytes:\n" << Held.substr(0, 200);
            }
        }
    }

    PlvEmulatedServer Server;
    std::string Repository, Mount, Home, Local;
};

// Each program's change, and what the server holds afterwards for the
// paths it touched.
TEST_F(MountWriteTest, ProgramsChangesReachTheServer)
{
    std::ofstream(Local + "/photo.bin", std::ios::binary) << std::string(300000, '\x5a') + "tail";
    std::ofstream(Local + "/blank.bin", std::ios::binary);
    RunAndCheck({
        {"cp of a new file", "cp \"$LOCAL/photo.bin\" Docs/Photo.bin",
         {{"Docs/Photo.bin", "1\n" + std::string(300000, '\x5a') + "tail"}}},
        {"echo into a new file", "echo hello > Docs/Echo.txt", {{"Docs/Echo.txt", "1\nhello\n"}}},
        {"touch of a new file", "touch Docs/Touched.txt", {{"Docs/Touched.txt", "1\n"}}},
        {"redirection of nothing into a new file", ": > Docs/Nothing.txt", {{"Docs/Nothing.txt", "1\n"}}},
        {"cp of an empty file", "cp \"$LOCAL/blank.bin\" Docs/Blank.bin", {{"Docs/Blank.bin", "1\n"}}},
        {"echo appended to a document", "echo more >> Docs/Notes.txt", {{"Docs/Notes.txt", "2\nfirst line\nmore\n"}}},
        {"dd over a document's bytes", "printf XY | dd of=Docs/Letter.txt bs=1 seek=2 conv=notrunc status=none",
         {{"Docs/Letter.txt", "2\nDeXY ,\n\nKind regards\n"}}},
        {"truncate of a document", "truncate -s 3 Docs/Draft.txt", {{"Docs/Draft.txt", "2\na d"}}},
        // Each close of an edit is one new version of the one document, and
        // the mount reads the newest.
        {"echo appended twice to a document",
         "echo second >> Docs/Twice.txt && echo third >> Docs/Twice.txt &&"
         " test \"$(cat Docs/Twice.txt)\" = \"$(printf 'first\\nsecond\\nthird')\"",
         {{"Docs/Twice.txt", "3\nfirst\nsecond\nthird\n"}}},
        {"truncate of a file made before", "echo made here > Docs/Made.txt && truncate -s 4 Docs/Made.txt &&"
         " test \"$(cat Docs/Made.txt)\" = made",
         {{"Docs/Made.txt", "2\nmade"}}},
        {"mkdir", "mkdir Docs/New && mkdir Docs/New/Inner", {{"Docs/New", "folder"}, {"Docs/New/Inner", "folder"}}},
        {"rmdir", "rmdir Docs/Empty", {{"Docs/Empty", ""}}},
        {"rm", "rm Docs/Old.txt", {{"Docs/Old.txt", ""}}},
        {"mv of a new file", "echo moved > Docs/Before.txt && mv Docs/Before.txt Docs/After.txt",
         {{"Docs/Before.txt", ""}, {"Docs/After.txt", "1\nmoved\n"}}},
    });
}

// mv onto names that already hold a document: the server then holds the
// target with the source's bytes, and the source is gone. Lock files that
// lose their extension are how git and many others commit a file.
TEST_F(MountWriteTest, RenamesOverExistingFilesReplaceThem)
{
    RunAndCheck({
        {"a new file over a document", "echo fresh > Docs/Fresh.txt && mv Docs/Fresh.txt Docs/Letter.txt",
         {{"Docs/Fresh.txt", ""}, {"Docs/Letter.txt", "2\nfresh\n"}}},
        {"an edited document over another", "echo edited >> Docs/Notes.txt && mv Docs/Notes.txt Docs/Draft.txt",
         {{"Docs/Notes.txt", ""}, {"Docs/Draft.txt", "2\nfirst line\nedited\n"}}},
        {"a lock file onto a new extensionless name", "echo one > Docs/cfg.lock && mv Docs/cfg.lock Docs/cfg",
         {{"Docs/cfg.lock", ""}, {"Docs/cfg", "2\none\n"}}},
        {"a lock file over its extensionless document", "echo two > Docs/cfg.lock && mv Docs/cfg.lock Docs/cfg",
         {{"Docs/cfg.lock", ""}, {"Docs/cfg", "3\ntwo\n"}}},
        {"into another folder under another name", "mkdir Docs/Sub && echo across > Docs/Across.txt &&"
         " mv Docs/Across.txt Docs/Sub/Moved.txt",
         {{"Docs/Across.txt", ""}, {"Docs/Moved.txt", ""}, {"Docs/Sub/Moved.txt", "1\nacross\n"}}},
        {"across folders over a document", "echo over > Docs/Over.txt && mv Docs/Over.txt Docs/Sub/Moved.txt",
         {{"Docs/Over.txt", ""}, {"Docs/Sub/Moved.txt", "2\nover\n"}}},
        {"across folders onto the same name", "echo same > Docs/Sub/Old.txt && mv Docs/Sub/Old.txt Docs/Old.txt",
         {{"Docs/Sub/Old.txt", ""}, {"Docs/Old.txt", "2\nsame\n"}}},
    });
    // The names a rename left can be made anew, as a lock file is.
    Run Again = Shell("set -C && : > Docs/cfg.lock && : > Docs/Fresh.txt && : > Docs/Across.txt && ls Docs");
    EXPECT_EQ(Again.Exit, 0) << Again.Out;
}

// git works in a clone on the mount: the clone is clean, a commit there is
// read back by log, and fsck finds the object store sound. Without the
// directory cache each of git's many small calls asks the server, each
// request on a connection of its own: some thirty thousand connections.
TEST_F(MountWriteTest, GitCloneCommitAndFsckOnTheMount)
{
    const std::string Git = "git -c user.name=Test -c user.email=test@example.org";
    Run Made = Shell("cd \"$LOCAL\" && git init -q origin && cd origin && printf 'one\\n' > a.txt &&"
                     " mkdir sub && printf 'two\\n' > sub/b.txt && git add . && " + Git + " commit -qm first");
    ASSERT_EQ(Made.Exit, 0) << Made.Out;
    Run Cloned = Shell("git clone -q \"$LOCAL/origin\" Docs/clone && cd Docs/clone && git status --porcelain");
    ASSERT_EQ(Cloned.Exit, 0) << Cloned.Out;
    EXPECT_EQ(Cloned.Out, "");
    Run Committed = Shell("cd Docs/clone && printf 'three\\n' >> a.txt && " + Git +
                          " commit -qam second && git status --porcelain && git log --format=%s &&"
                          " git fsck --no-progress && git show HEAD:a.txt");
    EXPECT_EQ(Committed.Exit, 0) << Committed.Out;
    EXPECT_EQ(Committed.Out, "second\nfirst\none\nthree\n");
}

// The bytes of every file below Top, by its path relative to Top.
std::map<std::string, std::string> Tree(const std::string& Top)
{
    std::map<std::string, std::string> Files;
    for (const auto& Entry : fs::recursive_directory_iterator(Top))
        if (Entry.is_regular_file())
            Files[fs::relative(Entry.path(), Top).string()] = PlvTest_ReadFile(Entry.path());
    return Files;
}

// Trees copied into the share and back out by archivers and copiers: the
// copy that comes back has the same SHA-256 sums, and the server holds each
// file as a document of one version.
TEST_F(MountWriteTest, TreesGoInAndComeBackOutUnchanged)
{
    std::string Source = Local + "/tree";
    fs::create_directories(Source + "/sub/deeper");
    std::ofstream(Source + "/top.txt") << "top\n";
    std::ofstream(Source + "/sub/large.bin", std::ios::binary) << std::string(1 << 20, '\x01') + "end";
    for (int I = 0; I < 4; I++)
        std::ofstream(Source + "/sub/deeper/n" + std::to_string(I) + ".txt") << "note " << I << "\n";
    std::string Many = Local + "/many";
    fs::create_directories(Many);
    for (int I = 0; I < 40; I++)
        std::ofstream(Many + "/f" + std::to_string(I) + ".txt") << std::string(I * 7 + 1, 'a' + I % 26);
    struct Case {
        const char* Name;
        const char* Source;  // below LOCAL
        const char* Into;    // below the share (its root takes no new items)
        const char* Script;  // from LOCAL/<Source> into the share and back to LOCAL/out
    };
    const Case Cases[] = {
        {"tar", "tree", "Docs/Tar",
         "mkdir Docs/Tar && tar -C \"$LOCAL/tree\" -cf - . | tar -C Docs/Tar -xf - && mkdir \"$LOCAL/out\" &&"
         " tar -C Docs/Tar -cf - . | tar -C \"$LOCAL/out\" -xf -"},
        {"rsync -a", "tree", "Docs/Rsync",
         "rsync -a \"$LOCAL/tree/\" Docs/Rsync/ && rsync -a Docs/Rsync/ \"$LOCAL/out/\""},
        {"cp -r of many small files", "many", "Docs/Many",
         "cp -r \"$LOCAL/many\" Docs/Many && cp -r Docs/Many \"$LOCAL/out\""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        fs::remove_all(Local + "/out");
        Run Done = Shell(C.Script);
        ASSERT_EQ(Done.Exit, 0) << Done.Out;
        const std::string Sums = " && find . -type f | LC_ALL=C sort | xargs -d '\\n' sha256sum";
        Run In = Shell("cd \"$LOCAL/" + std::string(C.Source) + "\"" + Sums);
        Run Out = Shell("cd \"$LOCAL/out\"" + Sums);
        EXPECT_EQ(In.Exit, 0);
        EXPECT_FALSE(In.Out.empty());
        EXPECT_EQ(Out.Out, In.Out);
        for (const auto& [Path, Bytes] : Tree(Local + "/" + C.Source)) {
            std::string Held = ServerItem(std::string(C.Into) + "/" + Path, "1\n" + Bytes);
            EXPECT_TRUE(Held == "1\n" + Bytes) << Path << " holds " << Held.size() << " bytes";
        }
    }
}

// fio's random writes and reads with verification on a file of the mount;
// after its close the server holds the bytes the mount reads.
TEST_F(MountWriteTest, RandomWritesVerifyAndReachTheServer)
{
    Run Done = Shell("cd Docs && fio --name=rw --filename=fio.bin --size=2m --bs=4k --rw=randrw --verify=crc32c"
                     " --do_verify=1 --ioengine=psync --output=/dev/null && stat -c %s fio.bin");
    EXPECT_EQ(Done.Exit, 0) << Done.Out;
    EXPECT_EQ(Done.Out, "2097152\n");
    std::string Read = PlvTest_ReadFile(Home + "/Docs/fio.bin");
    std::string Held = ServerItem("Docs/fio.bin", "1\n" + Read);
    EXPECT_EQ(Read.size(), 2097152u);
    // fio lays the file out in one open and runs its job in a second: one
    // document of two versions.
    EXPECT_TRUE(Held == "2\n" + Read) << Held.size() << " bytes on the server: " << Held.substr(0, 8);
}

// The share stands for the whole server, whose root takes no new items:
// a file or folder made there is refused as not permitted, not failed as an
// I/O error, and the server gets nothing.
TEST_F(MountWriteTest, NewItemsInTheShareRootAreRefused)
{
    struct Case {
        const char* Script;
        const char* Name;
    } Cases[] = {{"echo x > New.txt", "New.txt"}, {"mkdir NewFolder", "NewFolder"}, {"touch Touched.txt", "Touched.txt"}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Script);
        Run Done = Shell(C.Script);
        EXPECT_NE(Done.Exit, 0);
        EXPECT_NE(Done.Out.find("Permission denied"), std::string::npos) << Done.Out;
        EXPECT_EQ(ServerItem(C.Name, ""), "");
    }
    EXPECT_EQ(Shell("ls").Out, "Docs\n");
}

// Every user's check-ins wait for the check-in dialog, so that a closed
// edit waits in its edit session and work file.
class MountRestartTest : public MountWriteTest {
protected:
    void SetParameters() override
    {
        SetParameter(u"GeneralOptions", 0x40000202 | 0x10000 | 0x40000);
        SetParameter(u"AdminOptions", 0x200000);
    }

    // The bytes of the files named Name below the test's drive folders
    // (work files, temporary folders), by path; asked again for up to 10 s
    // until there are Count of them, since the close runs after the
    // program's.
    std::map<std::string, std::string> LocalCopies(const std::string& Name, size_t Count)
    {
        std::map<std::string, std::string> Out;
        for (int I = 0; I < 100; I++) {
            Out.clear();
            for (const auto& Entry : fs::recursive_directory_iterator(Root() + "/C"))
                if (Entry.is_regular_file() && Entry.path().filename() == Name)
                    Out[Entry.path().string()] = PlvTest_ReadFile(Entry.path());
            if (Out.size() == Count)
                break;
            usleep(100000);
        }
        return Out;
    }
};

// plvmrxd stops (SIGTERM) while an edit that a program closed without an
// error waits for its check-in, and starts again: the edit's bytes are in
// a rescue copy in the temporary folder, no work file is left, the server
// still has its version, and the document opens for writing as before.
TEST_F(MountRestartTest, PendingCheckinOutlivesAHostRestart)
{
    const std::string Work = "[Collection-100]Notes.txt";
    Run Edited = Shell("echo pending edit > Docs/Notes.txt");
    ASSERT_EQ(Edited.Exit, 0) << Edited.Out;
    std::map<std::string, std::string> Pending = LocalCopies(Work, 1);
    ASSERT_EQ(Pending.size(), 1u);
    EXPECT_EQ(Pending.begin()->second, "pending edit\n");
    EXPECT_EQ(ServerItem("Docs/Notes.txt", "1\nfirst line\n"), "1\nfirst line\n");

    ASSERT_EQ(kill(Host, SIGTERM), 0);
    int Status;
    ASSERT_EQ(waitpid(Host, &Status, 0), Host);
    Host = -1;
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
    ASSERT_NO_FATAL_FAILURE(StartAndConnect());

    EXPECT_EQ(LocalCopies(Work, 0).size(), 0u);
    std::map<std::string, std::string> Rescued = LocalCopies("Notes.txt", 1);
    ASSERT_EQ(Rescued.size(), 1u);
    EXPECT_NE(Rescued.begin()->first.find("/Temp/srv/Collection-100/"), std::string::npos) << Rescued.begin()->first;
    EXPECT_EQ(Rescued.begin()->second, "pending edit\n");
    EXPECT_EQ(ServerItem("Docs/Notes.txt", "1\nfirst line\n"), "1\nfirst line\n");
    EXPECT_EQ(Shell("cat Docs/Notes.txt").Out, "first line\n");
    Run Again = Shell("echo after the restart > Docs/Notes.txt");
    EXPECT_EQ(Again.Exit, 0) << Again.Out;
}

}  // namespace
