#include "logframe.h"

#include "console/baseframe.h"

#include "support/wstring.h"

#include <gtest/gtest.h>

#include <thread>

namespace {


TEST(BaseFrame, ModifyFlagsReturnsTheClearedBitsAsTheyWere)
{
    LogFrame Frame;
    DWORD Start = Frame.GetFlags();
    Frame.ModifyFlags(0, DRVUIFLAG_DRIVERCALL | DRVUIFLAG_QUIET);
    EXPECT_EQ(Frame.ModifyFlags(DRVUIFLAG_DRIVERCALL, 0), (DWORD)DRVUIFLAG_DRIVERCALL);
    EXPECT_EQ(Frame.GetFlags(), Start | DRVUIFLAG_QUIET);
    EXPECT_EQ(Frame.ModifyFlags(DRVUIFLAG_DRIVERCALL, 0), 0u);
    // Set bits win over the clear mask.
    EXPECT_EQ(Frame.ModifyFlags(DRVUIFLAG_QUIET, DRVUIFLAG_QUIET), (DWORD)DRVUIFLAG_QUIET);
    EXPECT_EQ(Frame.GetFlags(), Start | DRVUIFLAG_QUIET);
}

// Two threads each toggle their own bit; a read-modify-write that is not
// atomic sooner or later writes back the other thread's bit as it was.
TEST(BaseFrame, TogglingFromTwoThreadsLosesNoUpdate)
{
    LogFrame Frame;
    Frame.ModifyFlags(0xFFFFFFFF, 0);
    auto Toggle = [&](DWORD Bit, int* Lost) {
        for (int i = 0; i < 100000; i++) {
            Frame.ModifyFlags(0, Bit);
            if (!(Frame.GetFlags() & Bit))
                ++*Lost;
            if (Frame.ModifyFlags(Bit, 0) != Bit)
                ++*Lost;
            if (Frame.GetFlags() & Bit)
                ++*Lost;
        }
    };
    int LostA = 0, LostB = 0;
    std::thread A(Toggle, 0x1u, &LostA);
    std::thread B(Toggle, 0x1000u, &LostB);
    A.join();
    B.join();
    EXPECT_EQ(LostA, 0);
    EXPECT_EQ(LostB, 0);
    EXPECT_EQ(Frame.GetFlags(), 0u);
}

TEST(BaseFrame, FoldersDefaultWithATrailingBackslash)
{
    LogFrame Frame;
    WString Programs, Data;
    ASSERT_TRUE(Frame.GetProgramsFolder(Programs));
    ASSERT_TRUE(Frame.GetDataFolder(Data));
    EXPECT_EQ(std::u16string(Programs.GetText()).back(), u'\\');
    EXPECT_EQ(std::u16string(Data.GetText()).back(), u'\\');
}

}
