// The ground of the shell extension's tests on the real drive: the mount of
// MountWriteTest over a repository of its own, where bob holds the lock of
// Projects\Plan.txt (File-20) and Projects\Sub holds Draft.txt; the test
// process reaches the share as the shell extension does, by its UNC names
// (\\PLV@srv\Home\...), and may queue faults for the server's next commands.
#pragma once

#include "tests/driver/tests/mountwritetest.h"

#include <fstream>
#include <string>
#include <vector>

class ShellDriveTest : public MountWriteTest {
protected:
    std::string SeedUsers() const override
    {
        return R"([{"username": "alice", "password": "pw", "handle": "User-5"},)"
               R"( {"username": "bob", "password": "pw2", "handle": "User-6"}])";
    }
    std::string SeedItems() const override
    {
        return R"([{"kind": "Collection", "name": "Projects", "children": [)"
               R"({"kind": "File", "name": "Plan.txt", "handle": "File-20", "locked_by": "bob",)"
               R"( "versions": [{"document": "Plan.txt", "content": "Plan v1\n"}]},)"
               R"({"kind": "File", "name": "Notes.txt", "versions": [{"document": "Notes.txt", "content": "notes\n"}]},)"
               R"({"kind": "File", "name": "Budget.xlsx", "versions": [{"document": "Budget.xlsx", "content": "cells\n"}]},)"
               R"({"kind": "Collection", "name": "Sub", "children": [)"
               R"({"kind": "File", "name": "Draft.txt", "versions": [{"document": "Draft.txt", "content": "draft\n"}]}]}]}])";
    }
    std::vector<std::string> ServerOptions() override { return {"--fault-queue", FaultQueue()}; }

    // The queue of faults: the next request of the server command takes the
    // switches.
    std::string FaultQueue() const { return Root() + "/faults"; }
    void QueueFault(const std::string& Command, const std::string& Switches)
    {
        std::ofstream(FaultQueue(), std::ios::app) << Command << " " << Switches << "\n";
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
};
