// The front end mounted for real over the tree driver at <root>/mount (the
// root's real path), for the front end's tests; unmounted at the end, also
// when a test fails.
#pragma once

#include "fsfront/fsfront.h"
#include "testing/plvtest.h"
#include "treedriver.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/mount.h>
#include <unistd.h>

inline bool IsMounted(const std::string& Folder)
{
    std::ifstream Table("/proc/self/mountinfo");
    std::string Line;
    while (std::getline(Table, Line)) {
        std::istringstream Fields(Line);
        std::string Id, Parent, Dev, Root, Point;
        Fields >> Id >> Parent >> Dev >> Root >> Point;
        if (Point == Folder)
            return true;
    }
    return false;
}

class TreeMountTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        if (access("/dev/fuse", R_OK | W_OK) != 0) {
            if (PlvTest_InCi())
                FAIL() << "CI needs /dev/fuse (tools/setup loads the fuse module)";
            GTEST_SKIP() << "skipped: no usable /dev/fuse (the fuse kernel module, run as root)";
        }
        treedriver::Start();
        char Resolved[PATH_MAX];
        ASSERT_NE(realpath(Root().c_str(), Resolved), nullptr);
        Mount = std::string(Resolved) + "/mount";
        ASSERT_EQ(FsFront_Mount(Mount, treedriver::DeviceName()), STATUS_SUCCESS);
    }

    void TearDown() override
    {
        FsFront_Unmount();
        if (!Mount.empty() && IsMounted(Mount))
            umount2(Mount.c_str(), MNT_DETACH);
        treedriver::Stop();
        PlvRootTest::TearDown();
    }

    std::string Mount;
};
