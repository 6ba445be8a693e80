// Test fixture base: every test gets its own root folder (PLV_ROOT) and a
// freshly reset platform, and the root is removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

class PlvRootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const std::string& Root() const { return m_root; }

private:
    std::string m_root;
};

// True when running under CI, where a missing peer fails instead of skipping.
bool PlvTest_InCi();

struct passwd;
// The test users plvtest2 and plvtest3 (tools/setup) copied into Second and
// Third, the test's root made passable for them and each one's shared
// folders made, as his logon would. Empty when they are ready, else why not
// (the test skips, or fails under CI).
std::string PlvTest_TwoUsers(const std::string& Root, passwd& Second, passwd& Third);
