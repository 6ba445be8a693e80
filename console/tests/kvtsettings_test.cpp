// The client's namespace settings copied for the low-integrity components:
// the logon mode into both low-integrity keys when it is a number, the
// server list in any case, nothing without the user's SID.
#include "console/kvtsettings.h"

#include "console/tests/logframe.h"
#include "support/productkeys.h"
#include "testing/plvtest.h"

namespace {

const WCHAR Sid[] = u"S-1-5-21-7-1001";
const WCHAR Client[] = u"Software\\Pelam\\Lumavault Client";

class SidFrame : public LogFrame {
public:
    const WCHAR* GetUserSidString() override { return Known ? Sid : u""; }
    bool Known = true;
};

class KvtSettingsTest : public PlvRootTest {
protected:
    SidFrame Frame;
};

TEST_F(KvtSettingsTest, TheLogonModeAndTheServerListReachTheLowIntegrityCopy)
{
    RegistryKeyHolder(HKEY_CURRENT_USER, Client, u"LVKVT\\Servers").WriteDword(u"Count", 0);
    // No logon mode: only the list.
    WriteKvtSettings(&Frame);
    EXPECT_EQ(LowIntegrityClientKey(Sid, u"LVKVT\\RootFolder").QueryDword(u"LogonMode", 77), 77u);
    EXPECT_EQ(LowIntegrityPreferencesKey(Sid, u"Network").QueryDword(u"LogonMode", 77), 77u);
    EXPECT_EQ(LowIntegrityClientKey(Sid, u"LVKVT\\Servers").QueryDword(u"Count", 77), 0u);

    RegistryKeyHolder(HKEY_CURRENT_USER, Client, u"LVKVT\\RootFolder").WriteDword(u"LogonMode", 5);
    WriteKvtSettings(&Frame);
    EXPECT_EQ(LowIntegrityClientKey(Sid, u"LVKVT\\RootFolder").QueryDword(u"LogonMode", 77), 5u);
    EXPECT_EQ(LowIntegrityPreferencesKey(Sid, u"Network").QueryDword(u"LogonMode", 77), 5u);

    // A logon mode that is no number is not copied.
    RegistryKeyHolder(HKEY_CURRENT_USER, Client, u"LVKVT\\RootFolder").WriteString(u"LogonMode", u"6");
    WriteKvtSettings(&Frame);
    EXPECT_EQ(LowIntegrityClientKey(Sid, u"LVKVT\\RootFolder").QueryDword(u"LogonMode", 77), 5u);

    // Without the SID nothing is written.
    RegistryKeyHolder(HKEY_CURRENT_USER, Client, u"LVKVT\\RootFolder").WriteDword(u"LogonMode", 8);
    Frame.Known = false;
    WriteKvtSettings(&Frame);
    EXPECT_EQ(LowIntegrityClientKey(Sid, u"LVKVT\\RootFolder").QueryDword(u"LogonMode", 77), 5u);
}

}
