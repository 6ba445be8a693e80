// The front end mounted for real over the tree driver for the test's own
// user at <root>/mount/<uid> (the root's real path), for the front end's
// tests; every mount unmounted at the end, also when a test fails.
#pragma once

#include "fsfront/fsfront.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "treedriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

inline bool IsMounted(const std::string& Folder)
{
    std::vector<std::string> Points = PlvTest_MountPoints();
    return std::find(Points.begin(), Points.end(), Folder) != Points.end();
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
        Mounts = std::string(Resolved) + "/mount";
        Mount = FsFront_UserMountPoint(Mounts, getuid());
        ASSERT_EQ(FsFront_Mount(Mount, treedriver::DeviceName(), getuid()), STATUS_SUCCESS);
    }

    void TearDown() override
    {
        FsFront_UnmountAll();
        if (!Mount.empty() && IsMounted(Mount))
            umount2(Mount.c_str(), MNT_DETACH);
        treedriver::Stop();
        PlvRootTest::TearDown();
    }

    std::string Mounts;    // the parent of the users' mounts
    std::string Mount;     // the test's own
};
