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
