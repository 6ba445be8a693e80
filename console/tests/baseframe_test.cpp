#include "logframe.h"

#include "console/baseframe.h"
#include "console/tests/registryvalues.h"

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

// The machine's client locations as the installer writes them, up to the
// longest text the value may hold: each comes back whole, with one
// trailing backslash.
class BaseFrameLocations : public PlvRootTest {};

TEST_F(BaseFrameLocations, FoldersComeFromTheMachinesClientLocations)
{
    const WCHAR Location[] = u"Software\\Pelam\\Lumavault Client\\Location\\x64";
    const std::u16string Longest = u"C:\\" + std::u16string(MAX_PATH - 4, u'a');
    const struct {
        std::u16string Stored, Read;
    } Cases[] = {
        {u"C:\\Program Files\\Pelam\\Lumavault Client", u"C:\\Program Files\\Pelam\\Lumavault Client\\"},
        {u"D:\\data\\", u"D:\\data\\"},
        {Longest, Longest + u"\\"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Stored.begin(), C.Stored.end()));
        TestRegistry_SetText(HKEY_LOCAL_MACHINE, Location, u"Programs", C.Stored);
        TestRegistry_SetText(HKEY_LOCAL_MACHINE, Location, u"Data", C.Stored);
        LogFrame Frame;
        WString Programs, Data;
        ASSERT_TRUE(Frame.GetProgramsFolder(Programs));
        ASSERT_TRUE(Frame.GetDataFolder(Data));
        EXPECT_EQ(std::u16string(Programs.GetText()), C.Read);
        EXPECT_EQ(std::u16string(Data.GetText()), C.Read);
    }
}

}
