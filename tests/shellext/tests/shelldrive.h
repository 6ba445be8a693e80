// The ground of the shell extension's tests on the real drive: plvmrxd
// mounts the emulated server's repository, alice connects her share with
// plvconnect, and the test process reaches the share as the shell
// extension does, by its UNC names (\\PLV@srv\Home\...). Bob holds the lock
// of Projects\Plan.txt (File-20).
#pragma once

#include "testing/hosttest.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

class ShellDriveTest : public PlvHostTest {
protected:
    void SetUp() override
    {
        PlvHostTest::SetUp();
        RegisterDriver(PLV_DRIVER);
        if (!CanMount())
            GTEST_SKIP() << "the mount needs root and /dev/fuse";
        SetParameter();
        std::string SeedFile = Root() + "/seed.json";
        std::ofstream(SeedFile)
            << R"({"users": [{"username": "alice", "password": "pw", "handle": "User-5"},)"
            << R"( {"username": "bob", "password": "pw2", "handle": "User-6"}],)"
            << R"( "items": [{"kind": "Collection", "name": "Projects", "children": [)"
            << R"({"kind": "File", "name": "Plan.txt", "handle": "File-20", "locked_by": "bob", "versions": [{"document": "Plan.txt", "content": "Plan v1\n"}]},)"
            << R"({"kind": "File", "name": "Notes.txt", "versions": [{"document": "Notes.txt", "content": "notes\n"}]},)"
            << R"({"kind": "File", "name": "Budget.xlsx", "versions": [{"document": "Budget.xlsx", "content": "cells\n"}]},)"
            << R"({"kind": "Collection", "name": "Sub", "children": []}]}]})";
        Repository = Root() + "/repository";
        FaultQueue = Root() + "/faults";
        if (!Server.Start(Root(), {"--seed", SeedFile, "--repository", Repository, "--fault-queue", FaultQueue})) {
            if (PlvTest_InCi())
                FAIL() << "the emulated server did not start";
            GTEST_SKIP() << "the emulated server did not start";
        }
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

    // A value of the repository's item named Name (a Python expression on
    // the item i), as Python prints it.
    std::string ItemValue(const char* Name, const char* Expression)
    {
        int Status;
        return PlvTest_RunProgram({"/usr/bin/python3", "-c",
                                   std::string("import json, sys\n"
                                               "items = json.load(open(sys.argv[1]))['items']\n"
                                               "print([") +
                                       Expression + " for i in items if i['name'] == sys.argv[2]])",
                                   Repository + "/repository.json", Name},
                                  &Status, {}, -1, -1, true);
    }

    // The next request of the server command takes the switches.
    void QueueFault(const std::string& Command, const std::string& Switches)
    {
        std::ofstream(FaultQueue, std::ios::app) << Command << " " << Switches << "\n";
    }

    PlvEmulatedServer Server;
    std::string Repository, Mount, FaultQueue;
};
