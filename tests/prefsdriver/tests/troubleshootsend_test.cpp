// The troubleshooting settings' Apply tells the driver in plvmrxd what
// changed: the driver then reports the new trace options, buffer size and
// debugger options.
#include "prefs/prefsdriver.h"
#include "prefs/troubleshoot.h"

#include "support/productkeys.h"
#include "testing/hosttest.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

namespace {
class TroubleshootSendTest : public PlvHostTest {
protected:
    void SetUp() override
    {
        PlvHostTest::SetUp();
        if (!CanMount())
            GTEST_SKIP() << "the host needs root and /dev/fuse";
        ASSERT_NO_FATAL_FAILURE(RegisterDriver(PLV_DRIVER));
        ASSERT_NO_FATAL_FAILURE(StartHost(PLV_HOST));
    }
};

TEST_F(TroubleshootSendTest, ApplySendsWhatChangedToTheDriver)
{
    DWORD Buffer = 0;
    ASSERT_EQ(PrefsDriverGetParam(90, &Buffer), S_OK);
    AdminTroubleshootConfigDlg Dialog(NULL);
    std::u16string Shown;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            Shown = D.Text(1147);
            D.Choose(1146, u"Critical events");
            D.Check(1201);
            D.Choose(1147, u"1 MB");
            D.Press(IDOK);
        },
        u"Admin Troubleshooting Settings");
    EXPECT_EQ(Dialog.DoModal(), 1);
    // The size shown is the one the driver reported, not the registry's.
    EXPECT_EQ(Buffer, 0x10000u);
    EXPECT_EQ(Shown, u"64 KB");
    DWORD Troubleshoot = 0, Size = 0;
    ASSERT_EQ(PrefsDriverGetParam(23, &Troubleshoot), S_OK);
    ASSERT_EQ(PrefsDriverGetParam(90, &Size), S_OK);
    EXPECT_EQ(Troubleshoot, 0x00020001u);
    EXPECT_EQ(Size, 0x100000u);
    RegistryKey Defaults(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options\\DefaultSettings");
    EXPECT_EQ(Defaults.QueryDword(u"TroubleshootOptions", 0), 0x00020001u);
}

// The debugger options are shown, not edited: an OK after a change takes
// the administrator's defaults for their bytes 0 and 1, writes the word and
// sends it, and the driver reports it.
TEST_F(TroubleshootSendTest, TheDefaultsDebuggerBytesReachTheDriver)
{
    DWORD Before = 0xDEAD;
    ASSERT_EQ(PrefsDriverGetParam(89, &Before), S_OK);
    EXPECT_EQ(Before, 0u);
    ASSERT_EQ(OpenMrxServiceKey(u"Parameters").WriteDword(u"DbgLoggingOptions", 0x00010001), ERROR_SUCCESS);
    RegistryKeyHolder Defaults(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options",
                               u"DefaultSettings");
    ASSERT_EQ(Defaults.WriteDword(u"DbgLoggingOptions", 0xCFFF0303), ERROR_SUCCESS);
    AdminTroubleshootConfigDlg Dialog(NULL);
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Choose(1146, u"Critical events");
            D.Press(IDOK);
        },
        u"Admin Troubleshooting Settings");
    EXPECT_EQ(Dialog.DoModal(), 1);
    DWORD Debugger = 0;
    ASSERT_EQ(PrefsDriverGetParam(89, &Debugger), S_OK);
    EXPECT_EQ(Debugger, 0x00010003u);
    EXPECT_EQ(OpenMrxServiceKey(u"Parameters").QueryDword(u"DbgLoggingOptions", 0), 0x00010003u);
}
}
