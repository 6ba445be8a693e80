// Writing through the real mount: plvmrxd serves the emulated server's
// repository, the caller connects his share with plvconnect, and ordinary
// programs create, edit, truncate, rename and remove there. After each
// program closed its files the server holds exactly their bytes: a new
// document, or a new version of the edited one.
#include "mountwritetest.h"

namespace {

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
        {"redirection of nothing over a document", ": > Docs/Emptied.txt", {{"Docs/Emptied.txt", "2\n"}}},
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
    // A clone of a local path copies the object files with their times,
    // which only the directory cache keeps; git's own transport does not.
    Run Cloned = Shell("git clone -q \"file://$LOCAL/origin\" Docs/clone && cd Docs/clone && git status --porcelain");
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
// file as a document of one version. The copies into the share keep no
// times, which only the directory cache would.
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
         "mkdir Docs/Tar && tar -C \"$LOCAL/tree\" -cf - . | tar -C Docs/Tar -xmf - && mkdir \"$LOCAL/out\" &&"
         " tar -C Docs/Tar -cf - . | tar -C \"$LOCAL/out\" -xf -"},
        {"rsync -a", "tree", "Docs/Rsync",
         "rsync -a --no-times \"$LOCAL/tree/\" Docs/Rsync/ && rsync -a Docs/Rsync/ \"$LOCAL/out/\""},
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

// touch -d of a document and of a folder. The server sets times itself:
// with the directory cache off (the default) nothing would keep them, so
// the change is refused and stat shows the server's times; with the cache
// on the entry keeps them and stat shows them.
const char* TouchScript = "for Item in Docs/Letter.txt Docs/Empty; do touch -d @981173106 \"$Item\" 2>&1;"
                          " echo \"exit $?\"; test \"$(stat -c %Y \"$Item\")\" = 981173106 && echo given ||"
                          " echo \"server's\"; done";

// Copiers and archivers set the times through the file they are writing:
// where nothing keeps them after its close they fail as touch does, and
// where the cache keeps them the copy shows them.
const char* CopyTimesScript = "touch -d @981173106 \"$LOCAL/stamped.txt\" && (cd \"$LOCAL\" && tar cf stamped.tar stamped.txt) &&"
                              " { cp -p \"$LOCAL/stamped.txt\" Docs/Copied.txt 2>/dev/null; echo \"cp -p $?\"; } &&"
                              " { (cd Docs && tar xf \"$LOCAL/stamped.tar\" 2>/dev/null); echo \"tar $?\"; } &&"
                              " for Item in Docs/Copied.txt Docs/stamped.txt; do test \"$(stat -c %Y \"$Item\")\" = 981173106"
                              " && echo given || echo \"server's\"; done";

TEST_F(MountWriteTest, TimesThatNothingKeepsAreRefused)
{
    Run Done = Shell(TouchScript);
    EXPECT_EQ(Done.Out, "touch: setting times of 'Docs/Letter.txt': Operation not permitted\nexit 1\nserver's\n"
                        "touch: setting times of 'Docs/Empty': Operation not permitted\nexit 1\nserver's\n");
    std::ofstream(Local + "/stamped.txt") << "stamped\n";
    Done = Shell(CopyTimesScript);
    EXPECT_EQ(Done.Out, "cp -p 1\ntar 2\nserver's\nserver's\n");
    EXPECT_EQ(ServerItem("Docs/Copied.txt", "1\nstamped\n"), "1\nstamped\n");
    EXPECT_EQ(ServerItem("Docs/stamped.txt", "1\nstamped\n"), "1\nstamped\n");
}

class MountDirCacheTest : public MountWriteTest {
protected:
    void SetParameters() override { SetParameter(u"DirectoryCacheLevel", 1); }
};

TEST_F(MountDirCacheTest, TimesTheDirectoryCacheKeepsAreShown)
{
    Run Done = Shell(TouchScript);
    EXPECT_EQ(Done.Out, "exit 0\ngiven\nexit 0\ngiven\n");
    std::ofstream(Local + "/stamped.txt") << "stamped\n";
    Done = Shell(CopyTimesScript);
    EXPECT_EQ(Done.Out, "cp -p 0\ntar 0\ngiven\ngiven\n");
}

// fio's random writes and reads with verification on a file of the mount;
// after its close the server holds the bytes the mount reads.
TEST_F(MountWriteTest, RandomWritesVerifyAndReachTheServer)
{
    Run Done = Shell("cd Docs && fio --name=rw --filename=fio.bin --size=2m --bs=4k --rw=randrw --verify=crc32c"
                     " --do_verify=1 --ioengine=psync --output=/dev/null 2>&1 && stat -c %s fio.bin");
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
    EXPECT_NE(Rescued.begin()->first.find("/Temp/LVDrive/srv/Collection-100/"), std::string::npos)
        << Rescued.begin()->first;
    EXPECT_EQ(Rescued.begin()->second, "pending edit\n");
    EXPECT_EQ(ServerItem("Docs/Notes.txt", "1\nfirst line\n"), "1\nfirst line\n");
    EXPECT_EQ(Shell("cat Docs/Notes.txt").Out, "first line\n");
    Run Again = Shell("echo after the restart > Docs/Notes.txt");
    EXPECT_EQ(Again.Exit, 0) << Again.Out;
}

}  // namespace
