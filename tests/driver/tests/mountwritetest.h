// The real mount over the emulated server for the tests that write through
// it: plvmrxd serves the server's repository, alice connects her share with
// plvconnect, programs run in the share, and the tests read what the server
// holds afterwards.
#pragma once

#include "testing/hosttest.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
        std::ofstream(SeedFile) << R"({"users": )" << SeedUsers() << R"(, "items": )" << SeedItems() << "}";
        Repository = Root() + "/repository";
        std::vector<std::string> Options = {"--seed", SeedFile, "--repository", Repository};
        for (const std::string& Option : ServerOptions())
            Options.push_back(Option);
        if (!Server.Start(Root(), Options)) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
        Home = UserMount() + "/PLV@srv/Home";
        ASSERT_NO_FATAL_FAILURE(StartAndConnect());
        Local = Root() + "/local";
        fs::create_directories(Local);
    }
    // The repository's folder tree as a seed's "items" list: the folder
    // Docs with its documents.
    virtual std::string SeedItems() const
    {
        return R"([{"kind": "Collection", "name": "Docs", "children": [)"
               R"({"kind": "File", "name": "Letter.txt", "versions": [{"document": "Letter.txt", "content": "Dear ,\n\nKind regards\n"}]},)"
               R"({"kind": "File", "name": "Notes.txt", "versions": [{"document": "Notes.txt", "content": "first line\n"}]},)"
               R"({"kind": "File", "name": "Old.txt", "versions": [{"document": "Old.txt", "content": "to be removed\n"}]},)"
               R"({"kind": "File", "name": "Draft.txt", "versions": [{"document": "Draft.txt", "content": "a draft\n"}]},)"
               R"({"kind": "File", "name": "Twice.txt", "versions": [{"document": "Twice.txt", "content": "first\n"}]},)"
               R"({"kind": "File", "name": "Emptied.txt", "versions": [{"document": "Emptied.txt", "content": "old content\n"}]},)"
               R"({"kind": "Collection", "name": "Empty", "children": []}]}])";
    }
    // Further options of the emulated server.
    virtual std::vector<std::string> ServerOptions() { return {}; }
    // The repository's users: alice, the share's user, alone.
    virtual std::string SeedUsers() const { return R"([{"username": "alice", "password": "pw", "handle": "User-5"}])"; }
    // An installed service has its Parameters key: its absent values take
    // their defaults, under which unlocked documents are writable.
    virtual void SetParameters() { SetParameter(); }
    // plvmrxd mounts, and alice connects her share.
    void StartAndConnect()
    {
        ASSERT_NO_FATAL_FAILURE(StartHostForMounts(PLV_HOST, &Mount));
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
    // The script Body (a folder in DIR) run in a local folder and in the
    // share's Docs: each prints Expected, the local folder's being what
    // programs expect of a file system.
    void ExpectAsOnALocalFolder(const std::string& Body, const std::string& Expected)
    {
        for (const std::string& Dir : {Local, std::string("Docs")}) {
            SCOPED_TRACE(Dir);
            Run Done = Shell(Body, {"DIR=" + Dir});
            EXPECT_EQ(Done.Exit, 0) << Done.Out;
            EXPECT_EQ(Done.Out, Expected);
        }
    }
    // "<versions>\n<bytes>", "folder", or "" when the server has nothing.
    // The upload of a closed file runs when the kernel releases the open,
    // which it does after the program's close has returned: the server is
    // asked again for up to 10 s until it holds Expected.
    std::string ServerItem(const std::string& Path, const std::string& Expected)
    {
        return ServerItem(Path, [&Expected](const std::string& Held) { return Held == Expected; });
    }
    // The same, asked again until Settled accepts what the server holds.
    std::string ServerItem(const std::string& Path, const std::function<bool(const std::string&)>& Settled)
    {
        std::string Held;
        for (int I = 0; I < 100; I++) {
            int Status;
            Held = PlvTest_RunProgram({"/usr/bin/python3", "-c", ServerItemScript, Repository, Path}, &Status);
            if (Settled(Held))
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
