// Faults under the real mount: plvmrxd killed, the work folder's disk full,
// the emulated server restarted. Whatever happens, bytes a program was told
// were written reach the server or a rescue copy that the driver reports,
// and the server never holds a cut version as the current one.
#include "mountwritetest.h"

#include "netdrv/mrx/inc/plvmrxio.h"
#include "testing/waitfor.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/mount.h>

namespace {

// AdminOptions: every file-activity event is kept for GETACTIVITYHISTORY,
// so that a test reads what the driver reported.
constexpr ULONG AdminActivityHistory = 0x4000000;
// The event bits of a failed check-in whose work file went to the
// temporary folder.
constexpr ULONG ActivityRescueSaved = 0x2000000;

class MountFaultTest : public MountRestartTest {
protected:
    void SetParameters() override { SetParameter(u"AdminOptions", AdminActivityHistory); }
    // A test writes "COMMAND SWITCHES" lines there for the server's next
    // requests of COMMAND.
    std::vector<std::string> ServerOptions() override { return {"--fault-queue", Root() + "/faults"}; }

    // plvmrxd dies without a chance to finish anything; its dead mount goes
    // and it starts again, and alice connects once more.
    void KillAndRestartHost()
    {
        ASSERT_EQ(kill(Host, SIGKILL), 0);
        ASSERT_EQ(waitpid(Host, nullptr, 0), Host);
        Host = -1;
        PlvTest_UnmountBelow(Mount);
        ASSERT_NO_FATAL_FAILURE(StartAndConnect());
    }

    // The emulated server stops; with Again it starts again on its port over
    // the same repository, which forgets every session it had.
    void StopServer() { Server.Stop(); }
    void StartServerAgain()
    {
        int Port = Server.Port();
        ASSERT_TRUE(Server.Start(Root(), {"--port", std::to_string(Port), "--repository", Repository}));
        ASSERT_EQ(Server.Port(), Port);
    }

    struct Reported {
        ULONG Kind;
        std::string Name;
    };
    // The file-activity events the driver kept since the last call; asked
    // again for up to 10 s until one reports a rescue copy of Name.
    std::vector<Reported> RescueReports(const std::string& Name)
    {
        std::vector<Reported> All;
        for (int I = 0; I < 100; I++) {
            int Status;
            // The call's input is a 48-byte record that it does not read.
            std::string Out = PlvTest_RunProgram({PLV_IOCTL, "--in", std::string(96, '0'), "--out", "65536",
                                                  "GETACTIVITYHISTORY"}, &Status,
                                                 {"PLV_ROOT=" + Root()});
            size_t Line1 = Out.find('\n'), Line2 = Out.find('\n', Line1 + 1);
            std::string Hex = Line2 == std::string::npos ? "" : Out.substr(Line2 + 1);
            std::string Bytes;
            for (size_t At = 0; At + 1 < Hex.size() && Hex[At] != '\n'; At += 2)
                Bytes.push_back((char)std::stoi(Hex.substr(At, 2), nullptr, 16));
            for (size_t At = 0; At + PLV_HISTORY_RECORD_HEAD <= Bytes.size();) {
                PlvHistoryRecord R;
                memcpy(&R, Bytes.data() + At, sizeof R);
                if (R.Size < PLV_HISTORY_RECORD_MIN || At + R.Size > Bytes.size())
                    break;
                std::string Text;
                for (USHORT C = 0; C < R.Name.Length / 2; C++)
                    Text.push_back(Bytes[At + PLV_HISTORY_RECORD_HEAD + (R.Name.Offset + C) * 2]);
                All.push_back({R.Kind, Text});
                At += R.Size;
            }
            for (const Reported& E : All)
                if ((E.Kind & ActivityRescueSaved) != 0 && E.Name == Name)
                    return All;
            usleep(100000);
        }
        return All;
    }
    static bool HasRescue(const std::vector<Reported>& Events, const std::string& Name)
    {
        for (const Reported& E : Events)
            if ((E.Kind & ActivityRescueSaved) != 0 && E.Name == Name)
                return true;
        return false;
    }

    // Copies of Name in the map's temporary folder.
    std::map<std::string, std::string> RescueCopies(const std::string& Name, size_t Count)
    {
        std::map<std::string, std::string> Copies;
        for (const auto& [Path, Bytes] : LocalCopies(Name, Count))
            if (Path.find("/Temp/LVDrive/srv/") != std::string::npos)
                Copies[Path] = Bytes;
        return Copies;
    }

    // The bytes of every version of the document that Path names.
    std::vector<std::string> ServerVersions(const std::string& Path)
    {
        static const char* Script = R"(
import json, sys
repository, path = sys.argv[1], sys.argv[2]
data = json.load(open(repository + '/repository.json'))
items = data['items'] if isinstance(data['items'], list) else list(data['items'].values())
parent, item = data['root'], None
for name in path.split('/'):
    item = next(i for i in items if i.get('parent') == parent and i.get('name') == name)
    parent = item['handle']
for v in item['versions']:
    sys.stdout.write(open(repository + '/content/' + v['handle'], 'rb').read().hex() + '\n')
)";
        int Status;
        std::istringstream Lines(PlvTest_RunProgram({"/usr/bin/python3", "-c", Script, Repository, Path}, &Status));
        std::vector<std::string> Versions;
        for (std::string Hex; std::getline(Lines, Hex);) {
            std::string Bytes;
            for (size_t At = 0; At + 1 < Hex.size(); At += 2)
                Bytes.push_back((char)std::stoi(Hex.substr(At, 2), nullptr, 16));
            Versions.push_back(Bytes);
        }
        return Versions;
    }

    // The script Body run in a local folder and then in the share's Docs,
    // each time with DIR the folder; the bytes it left in the local file
    // Leaf, which the share's file must come to.
    std::string WriteHereAndThere(const std::string& Body, const std::string& Leaf)
    {
        for (const std::string& Dir : {Local, std::string("Docs")}) {
            Run Done = Shell(Body, {"DIR=" + Dir, "LEAF=" + Leaf});
            EXPECT_EQ(Done.Exit, 0) << Dir << ": " << Done.Out;
        }
        return PlvTest_ReadFile(Local + "/" + Leaf);
    }
    // The ApplyUpload requests the server read whole from log line Since on:
    // "chunked" for a body streamed while its file was written, "sized"
    // for one sent from the closed file.
    std::vector<std::string> UploadsSince(size_t Since)
    {
        std::vector<std::string> Log = Server.LogLines(), Kinds;
        for (size_t At = Since; At < Log.size(); At++)
            if (Log[At].find("/ApplyUpload") != std::string::npos)
                Kinds.push_back(Log[At].find("Transfer-Encoding: chunked") != std::string::npos ? "chunked" : "sized");
        return Kinds;
    }

    // After the fault: the server holds Bytes as a new version of Path, or
    // the server still holds Before and a reported rescue copy holds Bytes.
    void ExpectOnServerOrRescued(const std::string& Path, const std::string& Before, const std::string& Bytes)
    {
        std::string Held = ServerItem(Path, "2\n" + Bytes);
        if (Held == "2\n" + Bytes)
            return;
        EXPECT_TRUE(Held == "1\n" + Before) << Path << " holds " << Held.size() << " bytes";
        std::string Leaf = Path.substr(Path.rfind('/') + 1);
        std::map<std::string, std::string> Copies = RescueCopies(Leaf, 1);
        ASSERT_EQ(Copies.size(), 1u) << "no rescue copy of " << Path;
        EXPECT_TRUE(Copies.begin()->second == Bytes) << Copies.begin()->first;
        EXPECT_TRUE(HasRescue(RescueReports(Leaf), Leaf)) << "the rescue copy of " << Path << " was not reported";
    }
};

// plvmrxd is killed as soon as a program's close or fsync has returned:
// the bytes are on the server (after an fsync always), or, for a close,
// the driver's next start turns the work file into a reported rescue copy.
// The next edit of the document works on the server's version.
TEST_F(MountFaultTest, KilledHostLosesNoClosedOrSyncedFile)
{
    const std::string Large(60 << 20, 'c');
    std::ofstream(Local + "/large.bin", std::ios::binary) << Large;
    struct Case {
        const char* Name;
        const char* Script;
        const char* Path;
        std::string Before, Bytes;
        bool Synced;
    };
    const Case Cases[] = {
        {"kill after close", "cp \"$LOCAL/large.bin\" Docs/Letter.txt", "Docs/Letter.txt",
         "Dear ,\n\nKind regards\n", Large, false},
        {"kill after fsync", "dd if=\"$LOCAL/large.bin\" of=Docs/Notes.txt bs=1M conv=fsync status=none",
         "Docs/Notes.txt", "first line\n", Large, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Run Done = Shell(C.Script);
        ASSERT_EQ(Done.Exit, 0) << Done.Out;
        if (C.Synced) {
            std::string Held = ServerItem(C.Path, "2\n" + C.Bytes);
            EXPECT_TRUE(Held == "2\n" + C.Bytes) << "fsync returned before the server held the bytes";
        }
        ASSERT_NO_FATAL_FAILURE(KillAndRestartHost());
        ExpectOnServerOrRescued(C.Path, C.Before, C.Bytes);
        Run Again = Shell(std::string("echo again >> ") + C.Path + " && tail -c 6 " + C.Path);
        EXPECT_EQ(Again.Exit, 0) << Again.Out;
        EXPECT_EQ(Again.Out, "again\n");
    }
}

// fsync of a new file returns once the server holds it as a document: the
// server has it while the program still holds the file open, what the
// program writes after it is the document's next version, and a kill of
// plvmrxd with the file still open loses none of the synced bytes.
TEST_F(MountFaultTest, FsyncOfANewFileReachesTheServer)
{
    struct Case {
        const char* Name;
        bool Kill;
        const char* Path;
        std::string Closed;    // what the server holds once the program ended
    };
    const Case Cases[] = {
        {"more written and closed", false, "Docs/Synced.txt", "2\nsynced\nmore\n"},
        {"plvmrxd killed with the file open", true, "Docs/Killed.txt", "1\nsynced\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        fs::remove(Local + "/synced");
        fs::remove(Local + "/go");
        std::thread Program([this, &C] {
            Shell(std::string("exec 3>") + C.Path + " && echo synced >&3 && python3 -c 'import os; os.fsync(3)' &&"
                  " : > \"$LOCAL/synced\" && while [ ! -e \"$LOCAL/go\" ]; do sleep 0.05; done;"
                  " echo more >&3; exec 3>&-");
        });
        ASSERT_TRUE(PlvTest_WaitFor([&] { return fs::exists(Local + "/synced"); }, 20)) << "fsync did not return";
        EXPECT_EQ(ServerItem(C.Path, [](const std::string&) { return true; }), "1\nsynced\n")
            << "fsync returned before the server held the file";
        if (C.Kill) {
            ASSERT_NO_FATAL_FAILURE(KillAndRestartHost());
        }
        std::ofstream(Local + "/go");
        Program.join();
        EXPECT_EQ(ServerItem(C.Path, C.Closed), C.Closed);
    }
    Run Again = Shell("echo again >> Docs/Killed.txt && cat Docs/Killed.txt");
    EXPECT_EQ(Again.Out, "synced\nagain\n");
    EXPECT_EQ(ServerItem("Docs/Killed.txt", "2\nsynced\nagain\n"), "2\nsynced\nagain\n");
}

// plvmrxd is killed while programs hold written files open: an edited
// document appended to, a new file. The next start turns each into a
// reported rescue copy; the server keeps the version it had, and the next
// edit of the name starts from the server's, never from the work file the
// dead start left.
TEST_F(MountFaultTest, KilledHostRescuesFilesWrittenAndStillOpen)
{
    const std::string Large(16000, 'n');
    struct Case {
        const char* Name;
        const char* Flags;    // of the program's open, which writes the file without a close
        const char* Path;
        std::string Before, Written, After;    // the server's, the rescue copy's, after the next edit
        const char* Edit;
    };
    const Case Cases[] = {
        {"an edited document open for appends", "os.O_WRONLY | os.O_APPEND", "Docs/Notes.txt", "1\nfirst line\n",
         "first line\nstill open\n", "2\nfirst line\nnext edit\n", "echo next edit >> Docs/Notes.txt"},
        {"a new file", "os.O_WRONLY | os.O_CREAT | os.O_EXCL", "Docs/Ghost.txt", "", Large, "1\nx\n",
         "echo x > Docs/Ghost.txt"},
        {"an edited document rewritten from its start", "os.O_WRONLY | os.O_TRUNC", "Docs/Letter.txt",
         "1\nDear ,\n\nKind regards\n", "still open\n", "2\nDear ,\n\nKind regards\nnext edit\n",
         "echo next edit >> Docs/Letter.txt"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        fs::remove(Local + "/written");
        fs::remove(Local + "/go");
        const std::string Bytes = C.Before.empty() ? C.Written : "still open\n";
        std::thread Program([this, &C, &Bytes] {
            Shell(std::string("python3 -c 'import os, sys, time\n"
                              "fd = os.open(sys.argv[1], ") + C.Flags + ", 0o644)\n"
                  "os.write(fd, sys.argv[2].encode())\n"
                  "open(sys.argv[3] + \"/written\", \"w\").close()\n"
                  "while not os.path.exists(sys.argv[3] + \"/go\"):\n"
                  "    time.sleep(0.05)' " + C.Path + " \"" + Bytes + "\" \"$LOCAL\"");
        });
        ASSERT_TRUE(PlvTest_WaitFor([&] { return fs::exists(Local + "/written"); }, 20));
        ASSERT_NO_FATAL_FAILURE(KillAndRestartHost());
        std::ofstream(Local + "/go");
        Program.join();
        std::string Leaf = fs::path(C.Path).filename().string();
        std::map<std::string, std::string> Copies = RescueCopies(Leaf, 1);
        ASSERT_EQ(Copies.size(), 1u) << "no rescue copy of " << C.Path;
        EXPECT_TRUE(Copies.begin()->second == C.Written) << Copies.begin()->first;
        EXPECT_TRUE(HasRescue(RescueReports(Leaf), Leaf)) << "the rescue copy was not reported";
        EXPECT_EQ(ServerItem(C.Path, C.Before), C.Before);
        Run Edited = Shell(std::string(C.Edit) + " && ls Docs | grep -c '^" + Leaf + "$'");
        EXPECT_EQ(Edited.Out, "1\n");
        EXPECT_EQ(ServerItem(C.Path, C.After), C.After);
    }
}

// plvmrxd is killed at the steps of a save that the tests above do not
// stop at: while the server holds back its answer to the check-in that a
// close started (the server has the request), and right after a program
// saved by writing a new name and renaming it over the document. The
// server then holds what the program wrote, or keeps its version and a
// reported rescue copy holds it; no version holds anything else.
TEST_F(MountFaultTest, KilledHostMidSaveLosesNothing)
{
    struct Case {
        const char* Name;
        const char* Script;     // run in the background; the kill waits for Ready
        const char* Faults;     // the server's next requests, or ""
        const char* Path;
        std::string Before, Bytes;
    };
    const Case Cases[] = {
        {"kill while the check-in waits for its answer", "printf 'answer held back\\n' >> Docs/Letter.txt", "ApplyUpload stall=4000\n",
         "Docs/Letter.txt", "Dear ,\n\nKind regards\n", "Dear ,\n\nKind regards\nanswer held back\n"},
        {"kill after a rename over it", "printf 'saved by rename\\n' > Docs/Notes.new && mv Docs/Notes.new Docs/Notes.txt",
         "", "Docs/Notes.txt", "first line\n", "saved by rename\n"},
    };
    const std::string Faults = Root() + "/faults";
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::ofstream(Faults) << C.Faults;
        std::thread Program([this, &C] { Shell(C.Script); });
        // The server takes a queued line off the file as its request comes in.
        if (C.Faults[0] != 0)
            EXPECT_TRUE(PlvTest_WaitFor([&] { return fs::file_size(Faults) == 0; }, 20)) << "no check-in came";
        else
            Program.join();
        ASSERT_NO_FATAL_FAILURE(KillAndRestartHost());
        if (Program.joinable())
            Program.join();
        std::string Leaf = fs::path(C.Path).filename().string();
        std::string Held = ServerItem(C.Path, [&C](const std::string& H) {
            return H.size() >= C.Bytes.size() && H.compare(H.size() - C.Bytes.size(), C.Bytes.size(), C.Bytes) == 0;
        });
        std::string Content = Held.substr(Held.find('\n') + 1);
        std::vector<std::string> Versions = ServerVersions(C.Path);
        EXPECT_FALSE(Versions.empty());
        for (const std::string& Version : Versions)
            EXPECT_TRUE(Version == C.Before || Version == C.Bytes) << "a version no program wrote: " << Version;
        if (Content == C.Bytes)
            continue;
        EXPECT_TRUE(Content == C.Before) << C.Path << " holds " << Content;
        std::map<std::string, std::string> Copies = RescueCopies(Leaf, 1);
        ASSERT_EQ(Copies.size(), 1u) << "no rescue copy of " << C.Path;
        EXPECT_TRUE(Copies.begin()->second == C.Bytes) << Copies.begin()->first;
        EXPECT_TRUE(HasRescue(RescueReports(Leaf), Leaf)) << "the rescue copy was not reported";
    }
}

// The server is slow to answer the uploads of two closed files (a new one
// and an edit): stat of each, a listing of their folder and stat of the
// folder answer meanwhile, with what the programs left, and the server
// then holds both.
TEST_F(MountFaultTest, StatAndListingsDoNotWaitForAnUpload)
{
    Run Done = Shell("python3 - <<'PY'\n" R"(
import os, time
new = os.open('Docs/Held.txt', os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
os.write(new, b'held\n')
edit = os.open('Docs/Notes.txt', os.O_WRONLY | os.O_APPEND)
os.write(edit, b'more\n')
with open(os.environ['FAULTS'], 'w') as f:
    f.write('ApplyUpload stall=20000\n' * 2)
os.close(new)
os.close(edit)
for step, call in [('stat of the new file', lambda: os.stat('Docs/Held.txt').st_size),
                   ('stat of the edit', lambda: os.stat('Docs/Notes.txt').st_size),
                   ('listing', lambda: 'Held.txt' in os.listdir('Docs')),
                   ('stat of the folder', lambda: os.path.isdir('Docs'))]:
    start = time.monotonic()
    answer = call()
    print(step, answer, time.monotonic() - start < 10)
)" "\nPY\n", {"FAULTS=" + Root() + "/faults"});
    EXPECT_EQ(Done.Exit, 0) << Done.Out;
    EXPECT_EQ(Done.Out, "stat of the new file 5 True\nstat of the edit 16 True\nlisting True True\n"
                        "stat of the folder True True\n");
    EXPECT_EQ(ServerItem("Docs/Held.txt", "1\nheld\n"), "1\nheld\n");
    EXPECT_EQ(ServerItem("Docs/Notes.txt", "2\nfirst line\nmore\n"), "2\nfirst line\nmore\n");
}

// The server takes the first bytes of its replies 3 s at most.
class MountSlowServerTest : public MountFaultTest {
protected:
    void SetParameters() override
    {
        MountFaultTest::SetParameters();
        SetParameter(u"SocketReceiveTimeout1", 3);
    }
};

// The server stores an upload (an edit's new version, a new file's first
// one) but answers it only after the driver's wait for the reply has
// ended: the server holds the bytes, so no rescue copy of them is saved or
// reported, and the next edit builds on them.
TEST_F(MountSlowServerTest, AnUploadTheServerHeldIsNotRescued)
{
    const std::string Edited = "Dear ,\n\nKind regards\nedited\n";
    struct Case {
        const char* Leaf;
        const char* Write;
        std::string Held;
        std::string Next;
    };
    const Case Cases[] = {
        {"Letter.txt", "echo edited >> Docs/Letter.txt", "2\n" + Edited, "3\n" + Edited + "again\n"},
        {"Fresh.txt", "echo fresh > Docs/Fresh.txt", "1\nfresh\n", "2\nfresh\nagain\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Leaf);
        const std::string Path = std::string("Docs/") + C.Leaf;
        std::ofstream(Root() + "/faults") << "ApplyUpload stall=8000\n";
        Run Done = Shell(C.Write);
        ASSERT_EQ(Done.Exit, 0) << Done.Out;
        EXPECT_EQ(ServerItem(Path, C.Held), C.Held);
        EXPECT_FALSE(HasRescue(RescueReports(C.Leaf), C.Leaf));
        EXPECT_TRUE(RescueCopies(C.Leaf, 0).empty());
        Run Again = Shell("echo again >> " + Path);
        ASSERT_EQ(Again.Exit, 0) << Again.Out;
        EXPECT_EQ(ServerItem(Path, C.Next), C.Next);
    }
}

// A new file closed while the server is away: the server holds nothing of
// it, so its bytes go into a reported rescue copy.
TEST_F(MountSlowServerTest, ANewFileTheServerLacksIsRescued)
{
    std::thread Program([this] {
        Run Done = Shell("exec 3>Docs/Away.txt && echo closed while away >&3 && : > \"$LOCAL/written\" &&"
                         " while [ ! -e \"$LOCAL/stopped\" ]; do sleep 0.05; done && exec 3>&-");
        EXPECT_EQ(Done.Exit, 0) << Done.Out;
    });
    EXPECT_TRUE(PlvTest_WaitFor([&] { return fs::exists(Local + "/written"); }, 20));
    StopServer();
    std::ofstream(Local + "/stopped");
    Program.join();
    std::map<std::string, std::string> Copies = RescueCopies("Away.txt", 1);
    ASSERT_EQ(Copies.size(), 1u) << "no rescue copy of the new file";
    EXPECT_EQ(Copies.begin()->second, "closed while away\n");
    EXPECT_TRUE(HasRescue(RescueReports("Away.txt"), "Away.txt")) << "the rescue copy was not reported";
}

// A new file written in order from its start streams to the server while
// it is written, and arrives whole.
const char* InOrderWriter = R"(python3 - "$DIR/$LEAF" <<'PY'
import random, sys
with open(sys.argv[1], 'wb', buffering=0) as f:
    for i in range(24):
        f.write(random.Random(i).randbytes((1 << 20) - 3 * i))
PY
)";

TEST_F(MountFaultTest, ANewFileWrittenInOrderStreamsWhileWritten)
{
    size_t Since = Server.LogLines().size();
    std::string Bytes = WriteHereAndThere(InOrderWriter, "Streamed.bin");
    ASSERT_GT(Bytes.size(), 20u << 20);
    std::string Held = ServerItem("Docs/Streamed.bin", "1\n" + Bytes);
    EXPECT_TRUE(Held == "1\n" + Bytes) << "the server holds " << Held.size() << " bytes";
    EXPECT_EQ(UploadsSince(Since), std::vector<std::string>{"chunked"});
    EXPECT_TRUE(LocalCopies("Streamed.bin", 0).empty()) << "a streamed file left its work file";
}

// A file not written in order from its start (a seek back, a hole, a
// truncate, a second writer) goes up from its closed work file as before:
// the server holds exactly the file's last bytes, and no stream stored
// anything beside it.
TEST_F(MountFaultTest, AFileWrittenOutOfOrderGoesUpWhole)
{
    struct Case {
        const char* Leaf;
        const char* Writes;
    };
    const Case Cases[] = {
        {"SeekBack.bin", "f.write(block(0)); f.write(block(1)); f.seek(5000); f.write(b'x' * 70000); f.seek(0, 2);"
                         " f.write(block(2))"},
        {"Hole.bin", "f.write(block(0)); f.seek(3 << 20); f.write(block(1))"},
        {"Truncated.bin", "f.write(block(0)); f.write(block(1)); f.truncate(1500000); f.seek(0, 2);"
                          " f.write(block(2))"},
        {"TwoWriters.bin", "f.write(block(0)); g = open(sys.argv[1], 'r+b', buffering=0); g.seek(1 << 20);"
                           " g.write(block(1)); g.close(); f.seek(2 << 20); f.write(block(2))"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Leaf);
        std::string Script = std::string(R"(python3 - "$DIR/$LEAF" <<'PY'
import random, sys
def block(i): return random.Random(i).randbytes(1 << 20)
with open(sys.argv[1], 'wb', buffering=0) as f:
    )") + C.Writes + "\nPY\n";
        size_t Since = Server.LogLines().size();
        std::string Bytes = WriteHereAndThere(Script, C.Leaf);
        std::string Held = ServerItem(std::string("Docs/") + C.Leaf,
                                      [&Bytes](const std::string& H) { return H.ends_with("\n" + Bytes); });
        EXPECT_TRUE(Held.ends_with("\n" + Bytes) && Held.find(" items") == std::string::npos)
            << "the server holds " << Held.size() << " bytes for " << Bytes.size();
        for (const std::string& Kind : UploadsSince(Since))
            EXPECT_EQ(Kind, "sized");
    }
}

// A server that fails a streamed upload (refuses it once its body is in,
// answers a failure after storing it, drops the connection mid-body, ends
// the session) leaves the file on the server or in a reported rescue copy,
// exactly the bytes written, and never twice.
TEST_F(MountFaultTest, AFailedStreamLeavesTheServerVersionOrARescueCopy)
{
    struct Case {
        const char* Leaf;
        const char* Fault;
        bool Rescued;
    };
    const Case Cases[] = {
        {"Refused.bin", "refuse=500", true},
        {"Answered.bin", "status=500", false},
        {"Reset.bin", "reset=mid-request", false},
        {"Expired.bin", "session=expired", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Leaf);
        std::ofstream(Root() + "/faults") << "ApplyUpload " << C.Fault << "\n";
        Run Done = Shell(InOrderWriter, {"DIR=Docs", std::string("LEAF=") + C.Leaf});
        ASSERT_EQ(Done.Exit, 0) << Done.Out;
        Run Written = Shell(InOrderWriter, {"DIR=" + Local, std::string("LEAF=") + C.Leaf});
        ASSERT_EQ(Written.Exit, 0) << Written.Out;
        std::string Bytes = PlvTest_ReadFile(Local + "/" + C.Leaf);
        const std::string Path = std::string("Docs/") + C.Leaf;
        if (C.Rescued) {
            std::map<std::string, std::string> Copies = RescueCopies(C.Leaf, 1);
            ASSERT_EQ(Copies.size(), 1u) << "no rescue copy";
            EXPECT_TRUE(Copies.begin()->second == Bytes) << Copies.begin()->first;
            EXPECT_TRUE(HasRescue(RescueReports(C.Leaf), C.Leaf)) << "the rescue copy was not reported";
            EXPECT_EQ(ServerItem(Path, ""), "");
        } else {
            std::string Held = ServerItem(Path, "1\n" + Bytes);
            EXPECT_TRUE(Held == "1\n" + Bytes) << "the server holds " << Held.size() << " bytes";
            EXPECT_TRUE(RescueCopies(C.Leaf, 0).empty());
        }
    }
}

// The emulated server stops while a program holds a changed document
// open, and starts again, forgetting every session: the content closed
// while it was away reaches a reported rescue copy (or the server), and
// afterwards the driver logs in again with the map's stored password on
// "session has expired" and serves reads and writes.
TEST_F(MountFaultTest, RestartedServerIsLoggedInAgain)
{
    ASSERT_EQ(Shell("cat Docs/Notes.txt").Out, "first line\n");
    // The program writes, waits until the server is gone, then closes.
    std::thread Program([this] {
        Run Done = Shell("exec 3>>Docs/Letter.txt && echo closed while away >&3 && : > \"$LOCAL/written\" &&"
                         " while [ ! -e \"$LOCAL/stopped\" ]; do sleep 0.05; done && exec 3>&-");
        EXPECT_EQ(Done.Exit, 0) << Done.Out;
    });
    for (int I = 0; I < 200 && !fs::exists(Local + "/written"); I++)
        usleep(50000);
    StopServer();
    std::ofstream(Local + "/stopped");
    Program.join();
    const std::string Edited = "Dear ,\n\nKind regards\nclosed while away\n";
    std::map<std::string, std::string> Copies = RescueCopies("Letter.txt", 1);
    ASSERT_NO_FATAL_FAILURE(StartServerAgain());
    std::string Held = ServerItem("Docs/Letter.txt", "2\n" + Edited);
    if (Held != "2\n" + Edited) {
        EXPECT_EQ(Held, "1\nDear ,\n\nKind regards\n");
        ASSERT_EQ(Copies.size(), 1u) << "no rescue copy of the content closed while the server was away";
        EXPECT_EQ(Copies.begin()->second, Edited);
        EXPECT_TRUE(HasRescue(RescueReports("Letter.txt"), "Letter.txt")) << "the rescue copy was not reported";
    }
    // A connection that failed is not tried again for a few seconds.
    Run Read;
    for (int I = 0; I < 100 && (Read = Shell("cat Docs/Notes.txt")).Exit != 0; I++)
        usleep(100000);
    EXPECT_EQ(Read.Exit, 0) << Read.Out;
    EXPECT_EQ(Read.Out, "first line\n");
    Run Written = Shell("echo after the restart >> Docs/Notes.txt");
    EXPECT_EQ(Written.Exit, 0) << Written.Out;
    EXPECT_EQ(ServerItem("Docs/Notes.txt", "2\nfirst line\nafter the restart\n"), "2\nfirst line\nafter the restart\n");
}

// The disk of the work files fills while a program overwrites a document:
// the program is told (ENOSPC), and the server keeps the version it had,
// never the cut work file as the current one.
TEST_F(MountFaultTest, FullWorkDiskLeavesTheServerVersion)
{
    std::string WorkFiles;
    ASSERT_EQ(Shell("cat Docs/Letter.txt").Exit, 0);
    // The user's work files go below his profile's LVDrive folder, in the
    // map's folder, which the first work file makes; the LVDrive folder of
    // his Temp folder holds rescue copies (which of the two a walk meets
    // last depends on the file system's order).
    for (const auto& Entry : fs::recursive_directory_iterator(Root() + "/C/Users"))
        if (Entry.is_directory() && Entry.path().filename() == "LVDrive" &&
            Entry.path().parent_path().filename() != "Temp")
            WorkFiles = Entry.path().string() + "/WorkFiles/srv";
    ASSERT_FALSE(WorkFiles.empty()) << "no profile with a work folder below " << Root() << "/C/Users";
    fs::create_directories(WorkFiles);
    ASSERT_EQ(mount("tmpfs", WorkFiles.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    Mounts.push_back(WorkFiles);
    Run Done = Shell("dd if=/dev/zero of=Docs/Letter.txt bs=64k count=64 status=none");
    EXPECT_NE(Done.Exit, 0);
    EXPECT_NE(Done.Out.find("No space left on device"), std::string::npos) << Done.Out;
    // The close runs after the program's; for a few seconds the server must
    // go on holding its one version.
    const std::string Before = "1\nDear ,\n\nKind regards\n";
    std::string Held;
    for (int I = 0; I < 30 && (Held = ServerItem("Docs/Letter.txt", Before)) == Before; I++)
        usleep(100000);
    EXPECT_TRUE(Held == Before) << "the server holds " << Held.size() << " bytes";
    Run Read = Shell("cat Docs/Letter.txt");
    EXPECT_EQ(Read.Out, "Dear ,\n\nKind regards\n");
}

// A file past 2 GiB (sparse, so that the test's disk holds little of it)
// closed without an error: the server holds it whole as the document's new
// version, or the close saved it into a reported rescue copy (the emulated
// server refuses bodies past 512 MiB).
TEST_F(MountFaultTest, FilePastTwoGigabytesIsNotLost)
{
    const unsigned long long Size = (2ULL << 30) + 4099;
    Run Done = Shell("truncate -s " + std::to_string(Size) + " Docs/Draft.txt");
    ASSERT_EQ(Done.Exit, 0) << Done.Out;
    // The versions and the size of the preferred one, from the repository.
    const char* Script = R"(
import json, os, sys
data = json.load(open(sys.argv[1] + '/repository.json'))
items = data['items'] if isinstance(data['items'], list) else list(data['items'].values())
item = next(i for i in items if i.get('name') == 'Draft.txt')
version = next(v for v in item['versions'] if v['videntifier'] == item['preferred'])
sys.stdout.write('%d %d' % (len(item['versions']), os.path.getsize(sys.argv[1] + '/content/' + version['handle'])))
)";
    const std::string Whole = "2 " + std::to_string(Size);
    std::string Held, Copy;
    for (int I = 0; I < 1200 && Held != Whole && Copy.empty(); I++) {
        int Status;
        Held = PlvTest_RunProgram({"/usr/bin/python3", "-c", Script, Repository}, &Status);
        for (const auto& Entry : fs::recursive_directory_iterator(Root() + "/C"))
            if (Entry.is_regular_file() && Entry.path().filename() == "Draft.txt" &&
                Entry.path().string().find("/Temp/LVDrive/srv/") != std::string::npos && Entry.file_size() == Size)
                Copy = Entry.path().string();
        usleep(100000);
    }
    if (Held == Whole)
        return;
    EXPECT_EQ(Held, "1 8") << "the server holds neither the old version nor the whole new one";
    ASSERT_FALSE(Copy.empty()) << "the file was lost";
    EXPECT_TRUE(HasRescue(RescueReports("Draft.txt"), "Draft.txt")) << "the rescue copy was not reported";
}

}  // namespace
