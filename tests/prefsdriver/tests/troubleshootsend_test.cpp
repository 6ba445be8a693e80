// The troubleshooting settings' Apply tells the driver in plvmrxd what
// changed: the driver then reports the new trace options and buffer size.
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
}
